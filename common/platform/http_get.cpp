#include "platform/http_get.h"

#include <curl/curl.h>

#include <mutex>

namespace zorv::platform {
namespace {

struct BodySink {
    std::string* body;
    std::size_t cap;
    bool overflow = false;
};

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

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

HttpStage StageOf(CURLcode code, bool headerSeen) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpStage::Url;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return HttpStage::Connect;
        case CURLE_SEND_ERROR:
            return HttpStage::Send;
        default:
            return headerSeen ? HttpStage::Body : HttpStage::Receive;
    }
}

}  // namespace

HttpSettings& HttpDefaults() {
    static HttpSettings settings;
    return settings;
}

HttpResult HttpGet(const std::string& url, const HttpSettings& settings) {
    HttpResult result;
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
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "quorlet/1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    result.status = status;
    result.errorCode = static_cast<int>(code);
    if (code != CURLE_OK) {
        result.stage = sink.overflow ? HttpStage::Body : StageOf(code, status != 0);
        return result;
    }
    if (status != 200) {
        result.stage = HttpStage::Status;
        return result;
    }
    result.stage = HttpStage::None;
    result.body = std::move(body);
    return result;
}

}  // namespace zorv::platform
