// People detection switched on and off in turns with the receiver on a loaded machine:
// runs with detection give people frames and depth frames, plain runs give depth frames and no
// people, and every stop ends the thread and the receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/eventually.h"
#include "fakes/fake_camera.h"
#include "fakes/live_camera.h"
#include "fakes/short_pause_clock.h"
#include "fakes/stress_fixture.h"
#include "map_data.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

using Clock = std::chrono::steady_clock;

class DetectToggle : public test::StressTest {
  protected:
    // Reads n new depth frames within a bounded time; how many it got.
    int ReadDepth(Tof& tof, int n) {
        FrameDepth depth;
        int got = 0;
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (got < n && Clock::now() < limit) {
            const Result r = tof.ReadFrame(&depth);
            if (r == OK) {
                EXPECT_EQ(depth.Width, 320);
                EXPECT_GE(depth.FrameNumber, 1);
                ++got;
            } else {
                EXPECT_EQ(r, TimeoutError);
            }
        }
        return got;
    }
};

TEST_F(DetectToggle, DetectionOnAndOffInTurns) {
    constexpr int Cycles = 10;
    test::FakeCamera camera;
    Tof tof;
    test::OpenLiveCamera(camera, tof, 2, CameraModeDepth, CameraPixelDiv2, 30);
    ASSERT_FALSE(HasFatalFailure());
    UseReceiverTwins();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(tof.SetAttribute(0.0f, 0.0f, -3000.0f, 30.0f, 0.0f, 0.0f), OK);
    TofState* st = TofInternal::State(tof);
    test::ShortPauseClock clock;

    for (int cycle = 0; cycle < Cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(tof.Run(RunModeHumanDetect), OK);
        EXPECT_EQ(MapLoad(st->humanRunning), 1);
        int people = 0;
        FrameHumans humans;
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (people < 3 && Clock::now() < limit) {
            const Result r = tof.ReadFrame(&humans);
            if (r != OK) {
                EXPECT_EQ(r, TimeoutError);
                continue;
            }
            ++people;
            EXPECT_EQ(humans.Count, static_cast<int>(humans.Humans.size()));
            EXPECT_GE(humans.FrameNumber, 1);
        }
        EXPECT_EQ(people, 3) << "people frames with detection on";
        EXPECT_EQ(ReadDepth(tof, 3), 3) << "depth frames with detection on";
        ASSERT_EQ(tof.Stop(), OK);
        EXPECT_EQ(MapLoad(st->humanRunning), 0);
        EXPECT_EQ(MapLoad(st->humanLatest), -1);
        EXPECT_EQ(st->owners.load(), 1) << "the thread gave up its share";

        ASSERT_EQ(tof.Run(), OK);
        EXPECT_EQ(ReadDepth(tof, 3), 3) << "depth frames with detection off";
        EXPECT_EQ(MapLoad(st->humanRunning), 0) << "no detection thread";
        EXPECT_EQ(MapLoad(st->humanLatest), -1) << "no people frame named";
        ASSERT_EQ(tof.Stop(), OK);
    }
    ASSERT_EQ(tof.Close(), OK);
    ExpectNothingLeft();
}

}  // namespace
}  // namespace zorv
