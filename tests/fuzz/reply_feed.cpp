/*
 * Serves the input's '|'-separated bodies as HTTP replies. The constructor splits the bytes and
 * installs Answer as the process-wide transport; Answer hands out the next body for each request
 * and records its URL; the destructor uninstalls it. A file-scope pointer names the live feed, so
 * only one may exist at a time.
 */
#include "fuzz/reply_feed.h"

#include <cstdlib>

#include "platform/http_get.h"

namespace zorv::test {
namespace {

ReplyFeed* current = nullptr;
std::size_t served = 0;

}  // namespace

struct ReplyFeedAccess {
    static platform::HttpResult Answer(const std::string& url, const platform::HttpSettings&) {
        platform::HttpResult r;
        ReplyFeed* feed = current;
        const std::size_t n = feed->requests_.size();
        feed->requests_.push_back(url);
        ++served;
        // Past the last body the reply fails at the connect stage, as if no camera answered.
        if (n >= feed->bodies_.size()) {
            r.stage = platform::HttpStage::Connect;
            return r;
        }
        r.stage = platform::HttpStage::None;
        r.status = 200;
        r.body = feed->bodies_[n];
        return r;
    }
};

ReplyFeed::ReplyFeed(const std::uint8_t* data, std::size_t size) {
    if (current != nullptr) std::abort();  // one feed at a time
    std::string body;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '|') {
            bodies_.push_back(std::move(body));
            body.clear();
        } else {
            body.push_back(static_cast<char>(data[i]));
        }
    }
    // The last body is pushed even when empty, so n separators give n + 1 bodies: "a|" gives "a"
    // and "".
    bodies_.push_back(std::move(body));
    current = this;
    platform::SetHttpTransport(&ReplyFeedAccess::Answer);
}

ReplyFeed::~ReplyFeed() {
    platform::SetHttpTransport(nullptr);
    current = nullptr;
}

std::size_t RequestsServed() {
    return served;
}

std::vector<std::uint8_t> FeedInput(std::uint8_t selector, const std::vector<std::string>& bodies) {
    std::vector<std::uint8_t> input{selector};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (i > 0) input.push_back('|');
        input.insert(input.end(), bodies[i].begin(), bodies[i].end());
    }
    return input;
}

}  // namespace zorv::test
