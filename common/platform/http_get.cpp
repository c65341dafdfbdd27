#include "platform/http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace zorv::platform {
namespace {

struct BodySink {
    std::string* body;
    std::size_t cap;
    bool overflow = false;
};

// Returning fewer bytes than given makes curl abort. With a 65536-byte cap, 65000 bytes held and
// 1000 arriving, the whole chunk is refused and overflow is recorded, so HttpGet reports Body.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    size_t n = size * count;
    if (sink->body->size() + n > sink->cap) {
        sink->overflow = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    sink->body->append(data, n);
    return n;
}

// The HTTP library's progress callback: non-zero ends the transfer.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // user is the address of settings.cancel, which is installed only when it is non-empty.
    return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    // A failed global init is remembered: every later call returns false without trying again.
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// connected, sent and headerSeen come from the connect time, the request size and a non-zero
// status, all read after the transfer.
HttpStage StageOf(CURLcode code, bool connected, bool sent, bool headerSeen) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
            return HttpStage::Url;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Once the request is out, this is a reply without a status line (HTTP/0.9).
            return sent ? HttpStage::Receive : HttpStage::Url;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return HttpStage::Connect;
        case CURLE_SEND_ERROR:
            return HttpStage::Send;
        default:
            // A time-out (or TLS failure) before the connection stood belongs to the connect.
            if (!connected) return HttpStage::Connect;
            return headerSeen ? HttpStage::Body : HttpStage::Receive;
    }
}

std::atomic<HttpTransport> transport{nullptr};

std::string UrlPart(CURLU* u, CURLUPart what) {
    char* text = nullptr;
    // A missing part, such as no port or no query, yields an empty string, which callers read as
    // absent.
    if (curl_url_get(u, what, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string s(text);
    curl_free(text);
    return s;
}

}  // namespace

HttpSettings& HttpDefaults() {
    static HttpSettings settings;
    return settings;
}

bool SplitUrl(const std::string& url, UrlParts* parts, int* errorCode) {
    *errorCode = 0;
    CURLU* u = curl_url();
    if (u == nullptr) return false;
    // CURLU_PATH_AS_IS keeps dot segments in the path, matching CURLOPT_PATH_AS_IS in HttpGet.
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
    bool ok = rc == CURLUE_OK;
    if (ok) {
        std::string scheme = UrlPart(u, CURLUPART_SCHEME);
        ok = scheme == "http" || scheme == "https";
        if (ok) {
            parts->secure = scheme == "https";
            parts->host = UrlPart(u, CURLUPART_HOST);
            std::string port = UrlPart(u, CURLUPART_PORT);
            parts->port = port.empty() ? (parts->secure ? 443 : 80)
                                       : static_cast<unsigned short>(std::stoul(port));
            parts->target = UrlPart(u, CURLUPART_PATH);
            std::string query = UrlPart(u, CURLUPART_QUERY);
            if (!query.empty()) parts->target += "?" + query;
        } else {
            // The reported code then tells a foreign scheme apart from a URL that failed to parse.
            rc = CURLUE_UNSUPPORTED_SCHEME;
        }
    }
    curl_url_cleanup(u);
    *errorCode = static_cast<int>(rc);
    return ok;
}

HttpTransport SetHttpTransport(HttpTransport standIn) {
    return transport.exchange(standIn);
}

HttpResult HttpGet(const std::string& url, const HttpSettings& settings) {
    if (HttpTransport standIn = transport.load(); standIn != nullptr) return standIn(url, settings);
    HttpResult result;
    // Both setup failures leave stage at its Init default.
    if (!GlobalInit()) return result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return result;

    std::string body;
    BodySink sink{&body, settings.maxBodyBytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // To the HTTP library a time-out of 0 means none at all: every request here is bounded.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, settings.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, settings.totalTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "quorlet/1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (settings.cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &settings.cancel);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t connectUs = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectUs);
    long requestBytes = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
    curl_easy_cleanup(curl);

    result.status = status;
    result.errorCode = static_cast<int>(code);
    // The status decides before the body: a refusal stays a refusal even if its body broke.
    if (status != 0 && status != 200) {
        result.stage = HttpStage::Status;
        return result;
    }
    if (code != CURLE_OK) {
        // Overflow is checked first because curl reports it only as a write error, which StageOf
        // would map to another stage.
        result.stage = sink.overflow ? HttpStage::Body
                                     : StageOf(code, connectUs > 0, requestBytes > 0, status != 0);
        return result;
    }
    result.stage = HttpStage::None;
    result.body = std::move(body);
    return result;
}

}  // namespace zorv::platform
