// The library's fixed pauses (a second at a time, such as the two in every stop) at a fiftieth,
// every shorter sleep in real time: polls keep their real bounds, so a busy machine makes a wait
// longer but never makes it give up sooner than the library would.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace zorv::test {

// Installs itself for its lifetime and puts the previous clock back afterwards.
class ShortPauseClock final : public platform::Clock {
  public:
    ShortPauseClock() { previous_ = platform::SetClock(this); }
    ~ShortPauseClock() override { platform::SetClock(previous_); }
    ShortPauseClock(const ShortPauseClock&) = delete;
    ShortPauseClock& operator=(const ShortPauseClock&) = delete;

    void SleepMs(std::uint32_t ms) override {
        const std::uint32_t real = ms >= 1000 ? ms / 50 : ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(real));
        skipped_ += ms - real;
    }
    // The tick and the calendar run on by the time the pauses skipped.
    std::uint64_t TickMs() override { return previous_->TickMs() + skipped_; }
    std::int64_t EpochMs() override {
        return previous_->EpochMs() + static_cast<std::int64_t>(skipped_.load());
    }

  private:
    std::atomic<std::uint64_t> skipped_{0};
    platform::Clock* previous_ = nullptr;
};

}  // namespace zorv::test
