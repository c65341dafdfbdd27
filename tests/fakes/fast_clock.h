// Real time running 50 times faster, for tests that start the receiver: every wait of the
// library keeps its number of polls but takes a fiftieth of the time, while the receiver (another
// process) still gets real time between the polls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/clock.h"

namespace zorv::test {

// Installs itself for its lifetime and puts the previous clock back afterwards.
class FastClock final : public platform::Clock {
  public:
    FastClock() { previous_ = platform::SetClock(this); }
    ~FastClock() override { platform::SetClock(previous_); }
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;

    void SleepMs(std::uint32_t ms) override {
        if (onSleep) onSleep(ms);
        std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / 50));
        tick_ += ms;
        if (ms == 100) ++handshakeSleeps;
        if (ms == 500) ++captureSleeps;
    }
    std::uint64_t TickMs() override { return tick_; }
    std::int64_t EpochMs() override { return 1765000000000 + static_cast<std::int64_t>(tick_); }

    // Sleeps of 100 ms: the polls of the ready flag, the detection thread's end and the stop
    // answer.
    std::atomic<int> handshakeSleeps{0};
    // Sleeps of 500 ms: the polls of the answer to a recording request.
    std::atomic<int> captureSleeps{0};
    // Called at every sleep, on the sleeping thread; set before any thread sleeps.
    std::function<void(std::uint32_t ms)> onSleep;

  private:
    std::atomic<std::uint64_t> tick_{0};
    platform::Clock* previous_ = nullptr;
};

}  // namespace zorv::test
