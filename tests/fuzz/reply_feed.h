// Camera replies served from memory to every HTTP request of the process, and a clock whose
// sleeps take no time: the fuzz targets of the reply parsing reach the same routines as a
// camera on the network would, without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/test_clock.h"

namespace zorv::test {

// The input split at every '|' into reply bodies, served in turn, one a request; a request
// after the last body finds no camera. Installed for the feed's lifetime.
class ReplyFeed {
  public:
    ReplyFeed(const std::uint8_t* data, std::size_t size);
    ~ReplyFeed();
    ReplyFeed(const ReplyFeed&) = delete;
    ReplyFeed& operator=(const ReplyFeed&) = delete;

    // The URLs requested so far.
    const std::vector<std::string>& Requests() const { return requests_; }

  private:
    friend struct ReplyFeedAccess;
    TestClock clock_;
    std::vector<std::string> bodies_;
    std::vector<std::string> requests_;
};

// The requests every feed of the process has answered, with a body or without.
std::size_t RequestsServed();

// Joins reply bodies into one input for ReplyFeed, after a leading selector byte.
std::vector<std::uint8_t> FeedInput(std::uint8_t selector, const std::vector<std::string>& bodies);

}  // namespace zorv::test
