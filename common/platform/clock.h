// Time for the whole system: sleeping, a monotonic millisecond tick and the UTC calendar.
// Everything that waits or reads the time goes through the current clock, so tests can
// replace it and drive long waits without waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zorv::platform {

// Lets one thread cut another's sleep short: Notify ends the sleep in progress, or the next
// one when no thread sleeps (a notification is kept until a sleep takes it).
class Wakeup {
  public:
    void Notify();
    // Waits until notified or until ms have passed, and takes the notification.
    void WaitMs(std::uint32_t ms);

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool notified_ = false;
};

// Calendar time broken down as UTC.
struct CalendarTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;      // 1..12
    std::uint16_t dayofweek = 0;  // 0 = Sunday
    std::uint16_t day = 0;        // 1..31
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t msecond = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual void SleepMs(std::uint32_t ms) = 0;
    // A sleep of at most ms that wake may end early. A clock whose sleeps take no real time
    // sleeps the whole ms.
    virtual void SleepMsOrWake(std::uint32_t ms, Wakeup& wake) {
        (void)wake;
        SleepMs(ms);
    }
    // Monotonic milliseconds since an arbitrary start.
    virtual std::uint64_t TickMs() = 0;
    // Wall-clock milliseconds since 1970-01-01 UTC.
    virtual std::int64_t EpochMs() = 0;
};

// The clock in force (the real one unless a test installed another).
Clock& CurrentClock();
// Installs a clock; nullptr puts the real clock back. Returns the previous one.
Clock* SetClock(Clock* clock);

inline void SleepMs(std::uint32_t ms) {
    CurrentClock().SleepMs(ms);
}
inline void SleepMsOrWake(std::uint32_t ms, Wakeup& wake) {
    CurrentClock().SleepMsOrWake(ms, wake);
}
inline std::uint64_t TickMs() {
    return CurrentClock().TickMs();
}
inline std::int64_t EpochSeconds() {
    std::int64_t ms = CurrentClock().EpochMs();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}
// The current time broken down as UTC.
CalendarTime UtcNow();
// Breaks milliseconds since the epoch down as UTC.
CalendarTime ToCalendar(std::int64_t epochMs);

}  // namespace zorv::platform
