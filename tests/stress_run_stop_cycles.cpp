// Starting and stopping the receiver of each camera type over and over on a loaded machine, while
// another thread of the application reads frames of the same camera the whole time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fakes/eventually.h"
#include "fakes/fake_camera.h"
#include "fakes/live_camera.h"
#include "fakes/short_pause_clock.h"
#include "fakes/stress_fixture.h"
#include "platform/process.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

using test::Eventually;

// Runs once per integer parameter, which is passed to OpenLiveCamera as its third argument; the
// suite is instantiated for 2 and then 1, named Type2 and Type1.
class RunStopCycles : public test::StressTest, public testing::WithParamInterface<int> {};

TEST_P(RunStopCycles, EveryStopSucceedsWhileAnotherThreadReads) {
    constexpr int Cycles = 200;
    test::FakeCamera camera;
    Tof tof;
    test::OpenLiveCamera(camera, tof, GetParam(), CameraModeDepth, CameraPixelDiv2, 30);
    // OpenLiveCamera reports its failures through assertions that only leave the helper itself, so
    // the test has to check here and stop before using a half-opened camera.
    ASSERT_FALSE(HasFatalFailure());
    UseReceiverTwins();
    // The same check for UseReceiverTwins, before the internal state is read.
    ASSERT_FALSE(HasFatalFailure());
    // The internal state gives each run's map name and receiver pid, so both can be checked once
    // that run has stopped.
    TofState* st = TofInternal::State(tof);
    test::ShortPauseClock clock;

    // Between runs a read is refused; during a run it gives a frame or times out.
    std::atomic<long> frames{0}, wrongFrames{0}, otherResults{0};
    // Holds the most recent result that was neither OK, StateError nor TimeoutError, only for the
    // failure message; it is atomic because the reader thread writes it and the main thread reads
    // it after Join.
    std::atomic<int> lastOther{OK};
    // Keeps reading from before the first Run until after the last Stop, so its reads land at
    // every point of every cycle, including the start and stop.
    test::BackgroundThread reader([&](std::atomic<bool>& stop) {
        FrameDepth frame;
        while (!stop) {
            const Result r = tof.ReadFrame(&frame);
            if (r == OK) {
                ++frames;
                // A frame counts as wrong if it is not 320 by 240 or if its frame number is below
                // 1.
                if (frame.Width != 320 || frame.Height != 240 || frame.FrameNumber < 1)
                    ++wrongFrames;
            } else if (r == StateError) {
                // StateError is the expected answer between runs; the 1 ms sleep keeps the loop
                // from spinning while the receiver is stopped.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (r != TimeoutError) {
                // Any result other than OK, StateError and TimeoutError counts against the test.
                ++otherResults;
                lastOther = r;
            }
        }
    });

    for (int cycle = 0; cycle < Cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Taken before Run, so the wait below needs at least one more frame after this cycle
        // started.
        const long before = frames;
        ASSERT_EQ(tof.Run(), OK);
        // Map name and pid are copied while the run is up so that both can be checked after Stop.
        const std::string name = st->mapName;
        const int receiver = st->process.pid;
        // The reader thread has to see frames flow within the 30000 limit in every cycle, not just
        // once.
        EXPECT_TRUE(Eventually([&] { return frames > before; }, 30000)) << "frames flow";
        ASSERT_EQ(tof.Stop(), OK);
        // The map name has to be free as soon as Stop returns, with no waiting, while the receiver
        // process is given time below.
        EXPECT_TRUE(test::NameIsFree(name));
        EXPECT_TRUE(Eventually(
            [&] {
                // Pending ended children are reaped on each poll before asking whether this run's
                // receiver pid is gone.
                platform::ReapPending();
                return test::ProcessGone(receiver);
            },
            10000))
            << "receiver " << receiver << " ends";
    }
    // After Join no thread writes the counters, so the checks below see their final values.
    reader.Join();
    EXPECT_EQ(wrongFrames, 0);
    EXPECT_EQ(otherResults, 0) << "last unexpected result " << lastOther;
    ASSERT_EQ(tof.Close(), OK);
    // Takes all 200 cycles and the Close into account, not just the last run.
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Receivers, RunStopCycles, testing::Values(2, 1),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

}  // namespace
}  // namespace zorv
