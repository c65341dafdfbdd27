// One synchronous HTTP GET: no proxy, no redirects, bounded in time and in body size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zorv::platform {

// Time-outs under 1 ms are taken as 1 ms.
struct HttpSettings {
    long connectTimeoutMs = 5000;
    long totalTimeoutMs = 30000;
    std::size_t maxBodyBytes = 64 * 1024;
    // Asked while the request runs, at least about once a second also while nothing arrives:
    // true ends the request at once, as a failure of the stage it had reached. Empty: the
    // request runs to its end or its time-out.
    std::function<bool()> cancel{};
};

// The settings every HttpGet uses. Tests may shorten them; the product keeps the defaults.
HttpSettings& HttpDefaults();

// Where a failed request stopped.
enum class HttpStage {
    None,     // success: status and body are valid
    Init,     // the HTTP library could not be set up
    Url,      // the URL was refused
    Connect,  // no connection to the host
    Send,     // the request could not be sent
    Receive,  // no complete response head arrived (including a time-out)
    Status,   // a response arrived with a status other than 200
    Body,     // the body broke off, timed out or exceeded its cap
};

struct HttpResult {
    HttpStage stage = HttpStage::Init;
    int errorCode = 0;  // the HTTP library's code for the failed step
    long status = 0;    // the response's status code, when one arrived
    std::string body;   // the whole body on success
};

// The parts of an http or https URL as they will be requested. Nothing is unescaped; the
// target is the path followed by the query exactly as written.
struct UrlParts {
    std::string host;
    std::string target;
    unsigned short port = 0;  // the URL's port, else 80 (http) or 443 (https)
    bool secure = false;
};

// Splits an http or https URL; false (and the HTTP library's code in *errorCode) when the
// URL cannot be taken apart or names another scheme.
bool SplitUrl(const std::string& url, UrlParts* parts, int* errorCode);

HttpResult HttpGet(const std::string& url, const HttpSettings& settings);
inline HttpResult HttpGet(const std::string& url) {
    return HttpGet(url, HttpDefaults());
}

// What answers HttpGet: the network unless a fuzz target or a test installed a stand-in that
// answers from memory. nullptr puts the network back. Returns the previous stand-in.
using HttpTransport = HttpResult (*)(const std::string& url, const HttpSettings& settings);
HttpTransport SetHttpTransport(HttpTransport transport);

}  // namespace zorv::platform
