// The library's clock for tests that start the receiver: its fixed pauses (a second or more, such
// as the two in every stop) take a fiftieth of the time, its polls (shorter sleeps) their real
// time, so that a wait for another process or thread keeps its real bound however slow the
// machine. A test that expects a wait to run out (a receiver that never answers) makes the polls
// of that wait fast too, with RunOut: the wait still makes all its polls, in a fiftieth of the
// time.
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

    // While it lives, the polls of `ms` take a fiftieth of the time: for a wait that the test
    // expects to run out. Polls of other lengths keep their real time.
    class [[nodiscard]] RunOut {
      public:
        RunOut(FastClock& clock, std::uint32_t ms) : clock_(clock) { clock_.fastPollMs_ = ms; }
        ~RunOut() { clock_.fastPollMs_ = 0; }
        RunOut(const RunOut&) = delete;
        RunOut& operator=(const RunOut&) = delete;

      private:
        FastClock& clock_;
    };

    void SleepMs(std::uint32_t ms) override {
        if (onSleep) onSleep(ms);
        const bool fast = ms >= 1000 || ms == fastPollMs_.load();
        std::this_thread::sleep_for(std::chrono::microseconds(fast ? ms * 1000 / 50 : ms * 1000));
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
    std::atomic<std::uint32_t> fastPollMs_{0};
    platform::Clock* previous_ = nullptr;
};

}  // namespace zorv::test
