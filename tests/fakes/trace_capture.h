// Captures the receivers' debug trace for the lifetime of the object.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "debug_trace.h"

namespace zorv::test {

// Keeps every line of the receivers' debug trace so that tests can look at what was traced, and
// passes the lines on to no other sink while it is in place.
class TraceCapture {
  public:
    TraceCapture() {
        // Each line is copied into lines_ under mu_, because the sink can be called from other
        // threads while the test reads; the sink it replaces is kept in previous_.
        previous_ = receiver::SetTraceSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mu_);
            lines_.emplace_back(line);
        });
    }
    // Puts the replaced sink back, so no trace lines arrive in this object once it is gone.
    ~TraceCapture() { receiver::SetTraceSink(std::move(previous_)); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Returns a copy made under the lock, so the caller can go through it while new lines keep
    // arriving.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }
    // Lines that contain the text.
    int Count(std::string_view text) const {
        std::lock_guard<std::mutex> lock(mu_);
        int n = 0;
        for (const std::string& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

  private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    receiver::TraceSink previous_;
};

}  // namespace zorv::test
