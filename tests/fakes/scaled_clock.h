// Real time running `factor` times faster: every wait keeps its number of polls but takes
// 1/factor of the time. The tick and the calendar follow the real clock, scaled, so that the
// time between two polls is still real work time, only faster.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"

namespace zorv::test {

class ScaledClock final : public platform::Clock {
  public:
    // Installs itself for its lifetime. Sleeps of exactly countMs are counted (0: none).
    explicit ScaledClock(double factor, std::uint32_t countMs = 0)
        : factor_(factor > 0 ? factor : 1), countMs_(countMs) {
        previous_ = platform::SetClock(this);
    }
    ~ScaledClock() override { platform::SetClock(previous_); }
    ScaledClock(const ScaledClock&) = delete;
    ScaledClock& operator=(const ScaledClock&) = delete;

    void SleepMs(std::uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::microseconds(
            static_cast<std::int64_t>(static_cast<double>(ms) * 1000.0 / factor_)));
        if (countMs_ != 0 && ms == countMs_) ++countedSleeps;
    }
    std::uint64_t TickMs() override { return static_cast<std::uint64_t>(ScaledMs()); }
    std::int64_t EpochMs() override { return epochStartMs_ + ScaledMs(); }

    // The factor named by an environment variable (a positive number), else `fallback`.
    static double FactorFrom(const char* variable, double fallback) {
        const char* v = std::getenv(variable);
        double f = v != nullptr ? std::strtod(v, nullptr) : 0;
        return f > 0 ? f : fallback;
    }

    std::atomic<int> countedSleeps{0};

  private:
    std::int64_t ScaledMs() const {
        auto real = std::chrono::steady_clock::now() - start_;
        return static_cast<std::int64_t>(std::chrono::duration<double, std::milli>(real).count() *
                                         factor_);
    }

    const double factor_;
    const std::uint32_t countMs_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    const std::int64_t epochStartMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
    platform::Clock* previous_ = nullptr;
};

}  // namespace zorv::test
