/*
 * Fetches one URL through the platform HTTP layer and hands back its body as a NUL-terminated
 * malloc buffer. The URL is split first, and its host and target are checked against length
 * limits. The request then runs; each failing stage returns -1 and, when verbose is set, prints
 * its own line on standard error. Only full success writes *body and *length.
 */
#include "http_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/http_get.h"

namespace zorv {
namespace {

// The limits of the host and of the path with query that a request may carry.
constexpr std::size_t MaxHostChars = 255;
constexpr std::size_t MaxTargetChars = 2047;

}  // namespace

int HttpGet(const std::string& url, char** body, std::uint32_t* length, bool verbose) {
    platform::UrlParts parts;
    int urlError = 0;
    if (!platform::SplitUrl(url, &parts, &urlError) || parts.host.size() > MaxHostChars ||
        parts.target.size() > MaxTargetChars) {
        if (verbose) std::fprintf(stderr, "Error - Invalid URI : %d\n", urlError);
        return -1;
    }
    // Used only in messages; it points into parts, which lives until the call returns.
    const char* host = parts.host.c_str();

    // The whole url string is sent, not the split parts.
    platform::HttpResult r = platform::HttpGet(url);
    switch (r.stage) {
        // None is the one success stage and falls through to the copy.
        case platform::HttpStage::None:
            break;
        case platform::HttpStage::Init:
            if (verbose)
                std::fprintf(stderr, "Error - Cannot Establish Session : %d : %s\n", r.errorCode,
                             host);
            return -1;
        case platform::HttpStage::Url:
            if (verbose) std::fprintf(stderr, "Error - Invalid URI : %d\n", r.errorCode);
            return -1;
        case platform::HttpStage::Connect:
            if (verbose)
                std::fprintf(stderr, "Error - Cannot Establish Connect : %d : %s\n", r.errorCode,
                             host);
            return -1;
        case platform::HttpStage::Send:
            if (verbose)
                std::fprintf(stderr, "Error - Cannot Send Request (content) : %d : %s\n",
                             r.errorCode, host);
            return -1;
        case platform::HttpStage::Receive:
            if (verbose)
                std::fprintf(stderr, "Error - Cannot Receive Response (content) : %d : %s\n",
                             r.errorCode, host);
            return -1;
        case platform::HttpStage::Status:
            if (verbose) {
                // A 401 is reported as denied, any other failing status as a remote server error.
                if (r.status == 401)
                    std::fprintf(stderr, "Error - ProtocolError (denied) : (%d) : %d : %s\n",
                                 static_cast<int>(r.status), r.errorCode, host);
                else
                    std::fprintf(stderr,
                                 "Error - ProtocolError (Remote Server Error) : (%d) : %d : %s\n",
                                 static_cast<int>(r.status), r.errorCode, host);
            }
            return -1;
        case platform::HttpStage::Body:
            if (verbose) std::fprintf(stderr, "Error - Read Data : %d : %s\n", r.errorCode, host);
            return -1;
    }

    // The body cap of the platform layer keeps the size far below 32 bits.
    auto* buffer = static_cast<char*>(std::malloc(r.body.size() + 1));
    if (buffer == nullptr) {
        if (verbose) std::fprintf(stderr, "malloc error\n");
        return -1;
    }
    // The extra byte holds the NUL, so an empty body still yields a one-byte buffer with length 0.
    std::memcpy(buffer, r.body.data(), r.body.size());
    buffer[r.body.size()] = '\0';
    *body = buffer;
    *length = static_cast<std::uint32_t>(r.body.size());
    return 0;
}

}  // namespace zorv
