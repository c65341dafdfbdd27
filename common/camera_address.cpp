/*
 * Checks a camera address text. A leading '[' means a bracketed IPv6 literal, parsed by inet_pton,
 * with an optional ":port". Otherwise the text splits at its first colon and the port must be
 * 1..65535. A host of only digits and dots must then parse as IPv4, and any other host must pass
 * the label rules.
 */
#include "camera_address.h"

#include <arpa/inet.h>

#include <cctype>

namespace zorv {
namespace {

bool ValidPort(const std::string& port) {
    // Five digits at most keeps v small, so "99999" cannot overflow before the range check; "0"
    // and "65536" still fail.
    if (port.empty() || port.size() > 5) return false;
    long v = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 65535;
}

// RFC 1123 host name: dot-separated labels of letters, digits and inner hyphens.
bool ValidHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = host.find('.', start);
        std::size_t end = dot == std::string::npos ? host.size() : dot;
        std::size_t len = end - start;
        // An empty label from a leading, trailing or doubled dot (as in "a..b") fails here.
        if (len == 0 || len > 63) return false;
        for (std::size_t i = start; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(host[i]);
            if (!std::isalnum(c) && c != '-') return false;
        }
        if (host[start] == '-' || host[end - 1] == '-') return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

bool AllDigitsAndDots(const std::string& host) {
    for (char c : host)
        if (c != '.' && (c < '0' || c > '9')) return false;
    return true;
}

}  // namespace

bool IsValidCameraAddress(const std::string& address) {
    if (address.empty()) return false;
    std::string host;
    std::string port;
    if (address[0] == '[') {
        std::size_t close = address.find(']');
        if (close == std::string::npos) return false;
        std::string inner = address.substr(1, close - 1);
        in6_addr a6{};
        if (inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return false;
        std::string rest = address.substr(close + 1);
        if (rest.empty()) return true;
        return rest[0] == ':' && ValidPort(rest.substr(1));
    }
    // A second colon lands in the port and fails its digit check, so unbracketed IPv6 text is
    // refused.
    std::size_t colon = address.find(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (!ValidPort(port)) return false;
    } else {
        host = address;
    }
    // Such a host is never treated as a host name, so "1.2.3" is refused.
    if (AllDigitsAndDots(host)) {
        in_addr a4{};
        return inet_pton(AF_INET, host.c_str(), &a4) == 1;
    }
    return ValidHostName(host);
}

}  // namespace zorv
