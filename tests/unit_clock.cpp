// The replaceable clock, its sleeps that another thread can end early, and the UTC calendar.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/test_clock.h"
#include "platform/clock.h"

namespace zorv::platform {
namespace {

TEST(Clock, CalendarBreakdownIsUtc) {
    struct Case {
        std::int64_t epochMs;
        CalendarTime expected;
    };
    const Case cases[] = {
        {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {951782400123, {2000, 2, 2, 29, 0, 0, 0, 123}},  // leap day
        {1798934399999, {2027, 1, 6, 2, 23, 59, 59, 999}},
        {-1, {1969, 12, 3, 31, 23, 59, 59, 999}},
    };
    for (const Case& c : cases) {
        CalendarTime t = ToCalendar(c.epochMs);
        EXPECT_EQ(t.year, c.expected.year) << c.epochMs;
        EXPECT_EQ(t.month, c.expected.month) << c.epochMs;
        EXPECT_EQ(t.dayofweek, c.expected.dayofweek) << c.epochMs;
        EXPECT_EQ(t.day, c.expected.day) << c.epochMs;
        EXPECT_EQ(t.hour, c.expected.hour) << c.epochMs;
        EXPECT_EQ(t.minute, c.expected.minute) << c.epochMs;
        EXPECT_EQ(t.second, c.expected.second) << c.epochMs;
        EXPECT_EQ(t.msecond, c.expected.msecond) << c.epochMs;
    }
}

TEST(Clock, TestClockReplacesTheRealOneAndAdvancesOnSleep) {
    {
        test::TestClock clock(1000, 1700000000000);
        SleepMs(180000);
        EXPECT_EQ(TickMs(), 181000u);
        EXPECT_EQ(EpochSeconds(), 1700000180);
        EXPECT_EQ(clock.TotalSleptMs(), 180000u);
        EXPECT_EQ(UtcNow().year, 2023);
    }
    // Back on the real clock: a real sleep takes real time.
    std::uint64_t before = TickMs();
    SleepMs(5);
    EXPECT_GE(TickMs() - before, 4u);
}

// A minute-long sleep stands for "never ends by itself": each must end through the wakeup
// within the test's time.
TEST(Clock, WakeupEndsTheSleepInProgressOrTheNextOne) {
    using Steady = std::chrono::steady_clock;
    Wakeup wake;
    const auto before = Steady::now();
    wake.Notify();  // before the sleep: kept for it
    SleepMsOrWake(60000, wake);
    std::thread notifier([&wake] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake.Notify();
    });
    SleepMsOrWake(60000, wake);
    notifier.join();
    EXPECT_LT(Steady::now() - before, std::chrono::seconds(10));
}

TEST(Clock, TestClockSleepsTheWholeTimeWhateverTheWakeup) {
    test::TestClock clock;
    Wakeup wake;
    wake.Notify();
    SleepMsOrWake(10, wake);
    EXPECT_EQ(clock.TotalSleptMs(), 10u);
}

}  // namespace
}  // namespace zorv::platform
