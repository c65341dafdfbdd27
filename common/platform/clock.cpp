/*
 * Every sleep and time read goes through one swappable Clock. An atomic pointer starts at a real
 * clock backed by steady_clock and CLOCK_REALTIME, and SetClock can swap it at any time. Wakeup
 * pairs a mutex, a condition variable and a flag that stays set until consumed, so that a sleep
 * can be cut short. ToCalendar floors epoch milliseconds to whole seconds before gmtime_r breaks
 * them down.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace zorv::platform {
namespace {

class RealClock final : public Clock {
  public:
    void SleepMs(std::uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // Hands the sleep to the Wakeup, so a Notify sent before or during the sleep ends it early.
    void SleepMsOrWake(std::uint32_t ms, Wakeup& wake) override { wake.WaitMs(ms); }
    std::uint64_t TickMs() override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    std::int64_t EpochMs() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
};

RealClock realClock;
std::atomic<Clock*> current{&realClock};

}  // namespace

void Wakeup::Notify() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        notified_ = true;
    }
    cv_.notify_one();
}

void Wakeup::WaitMs(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate makes a notification sent before the wait return at once, and it makes
    // spurious wakeups wait on.
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return notified_; });
    // Cleared whether the wait ended by notification or by time-out, so each notification ends at
    // most one sleep.
    notified_ = false;
}

Clock& CurrentClock() {
    return *current.load(std::memory_order_acquire);
}

Clock* SetClock(Clock* clock) {
    // Nullptr is never stored, so CurrentClock can dereference the pointer without a check.
    return current.exchange(clock != nullptr ? clock : &realClock, std::memory_order_acq_rel);
}

CalendarTime ToCalendar(std::int64_t epochMs) {
    std::int64_t ms = epochMs % 1000;
    std::int64_t secs = epochMs / 1000;
    // Division truncates toward zero, and this step turns it into a floor: -1 ms gives ms -1 and
    // secs 0, which become 999 ms of second -1.
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    time_t t = static_cast<time_t>(secs);
    tm parts{};
    gmtime_r(&t, &parts);
    CalendarTime c;
    c.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    c.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    c.dayofweek = static_cast<std::uint16_t>(parts.tm_wday);
    c.day = static_cast<std::uint16_t>(parts.tm_mday);
    c.hour = static_cast<std::uint16_t>(parts.tm_hour);
    c.minute = static_cast<std::uint16_t>(parts.tm_min);
    c.second = static_cast<std::uint16_t>(parts.tm_sec);
    c.msecond = static_cast<std::uint16_t>(ms);
    return c;
}

CalendarTime UtcNow() {
    return ToCalendar(CurrentClock().EpochMs());
}

}  // namespace zorv::platform
