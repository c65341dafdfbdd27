// A clock for tests: sleeping advances the time at once, so long waits take no time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace zorv::test {

// Installs itself for its lifetime and puts the previous clock back afterwards.
class TestClock final : public platform::Clock {
  public:
    explicit TestClock(std::uint64_t tickMs = 1000, std::int64_t epochMs = 1765000000000)
        : tick_(tickMs), epoch_(epochMs) {
        previous_ = platform::SetClock(this);
    }
    ~TestClock() override { platform::SetClock(previous_); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void SleepMs(std::uint32_t ms) override {
        tick_ += ms;
        epoch_ += ms;
        slept_ += ms;
        if (onSleep) onSleep(ms);
    }
    std::uint64_t TickMs() override { return tick_.fetch_add(perRead_); }
    std::int64_t EpochMs() override { return epoch_; }

    // Moves time forward without a sleep (as if the program had been busy).
    void Advance(std::uint64_t ms) {
        tick_ += ms;
        epoch_ += static_cast<std::int64_t>(ms);
    }
    std::uint64_t TotalSleptMs() const { return slept_; }
    // From now on every reading of the tick moves it on by ms afterwards, as the millisecond tick
    // of a busy machine may between two readings (0: readings leave it alone).
    void AdvanceOnRead(std::uint64_t ms) { perRead_ = ms; }

    // Called at every sleep, after the time has moved on, on the sleeping thread; set before any
    // thread sleeps.
    std::function<void(std::uint32_t ms)> onSleep;

  private:
    std::atomic<std::uint64_t> tick_;
    std::atomic<std::int64_t> epoch_;
    std::atomic<std::uint64_t> slept_{0};
    std::atomic<std::uint64_t> perRead_{0};
    platform::Clock* previous_ = nullptr;
};

}  // namespace zorv::test
