// One synchronous HTTP GET: no proxy, no redirects, bounded in time and in body size.
#pragma once

#include <cstddef>
#include <string>

namespace zorv::platform {

struct HttpSettings {
    long connectTimeoutMs = 5000;
    long totalTimeoutMs = 30000;
    std::size_t maxBodyBytes = 64 * 1024;
};

// The settings every HttpGet uses. Tests may shorten them; the product keeps the defaults.
HttpSettings& HttpDefaults();

// Where a failed request stopped.
enum class HttpStage {
    None,      // success: status and body are valid
    Init,      // the HTTP library could not be set up
    Url,       // the URL was refused
    Connect,   // no connection to the host
    Send,      // the request could not be sent
    Receive,   // no complete response head arrived (including a time-out)
    Status,    // a response arrived with a status other than 200
    Body,      // the body broke off, timed out or exceeded its cap
};

struct HttpResult {
    HttpStage stage = HttpStage::Init;
    int errorCode = 0;  // the HTTP library's code for the failed step
    long status = 0;    // the response's status code, when one arrived
    std::string body;   // the whole body on success
};

HttpResult HttpGet(const std::string& url, const HttpSettings& settings);
inline HttpResult HttpGet(const std::string& url) { return HttpGet(url, HttpDefaults()); }

}  // namespace zorv::platform
