// Restarting a camera and waiting for its status, with the test clock driving the long waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/test_clock.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

using test::FakeCamera;
using test::FakeFault;
using test::FakeFaultSpec;
using test::TestClock;
using Commands = std::vector<std::string>;

// The camera's web server does not answer (each status query costs its two attempts).
FakeFaultSpec Unavailable(int requests = -1) {
    FakeFaultSpec rule;
    rule.fault = FakeFault::HttpStatus;
    rule.status = 503;
    rule.count = requests;
    return rule;
}

long Count(const Commands& commands, const std::string& command) {
    return std::count(commands.begin(), commands.end(), command);
}

struct RestartFixture : ::testing::Test {
    TestClock clock;
    FakeCamera camera;
    Tof tof;

    RestartFixture() {
        camera.PlayCameraType(2);
        tof.verbose = false;
        tof.info.Ip = camera.Ip();
        tof.info.CameraType = 2;
        TofInternal::State(tof)->state = TofOpened;
    }
    int State() { return TofInternal::State(tof)->state; }
};

TEST_F(RestartFixture, WaitForCameraAsksTwelveTimes) {
    camera.AddFault(Unavailable());
    EXPECT_EQ(TofInternal::WaitForCamera(tof), TimeoutError);
    EXPECT_EQ(Count(camera.Commands(), "Get Status"), 24);  // 12 queries of two attempts
    EXPECT_EQ(clock.TotalSleptMs(), 11000u);

    // A camera that answers the third query.
    camera.ClearFaults();
    camera.ClearRequests();
    camera.AddFault(Unavailable(4));
    const auto slept = clock.TotalSleptMs();
    EXPECT_EQ(TofInternal::WaitForCamera(tof), OK);
    EXPECT_EQ(Count(camera.Commands(), "Get Status"), 5);
    EXPECT_EQ(clock.TotalSleptMs() - slept, 2000u + 10u);  // two pauses, one reply pause
}

TEST_F(RestartFixture, RestartEndsOpenedWhenTheCameraAnswersAgain) {
    camera.SetRebootSilence(10);  // five status queries go unanswered
    EXPECT_EQ(tof.Restart(), OK);
    EXPECT_EQ(State(), TofOpened);
    Commands expected = {"reboot"};
    expected.insert(expected.end(), 11, "Get Status");
    EXPECT_EQ(camera.Commands(), expected);
    EXPECT_EQ(camera.Requests()[0], "/cgi-bin/reboot");
    EXPECT_EQ(camera.RebootCount(), 1);
    // The 20 s pause, five 1 s pauses and the sender's reply pauses.
    EXPECT_EQ(clock.TotalSleptMs(), 20000u + 5000u + 20u);
}

TEST_F(RestartFixture, RunningCameraIsStoppedAndEndsOpened) {
    TofInternal::State(tof)->state = TofRunning;
    EXPECT_EQ(tof.Restart(), OK);
    EXPECT_EQ(State(), TofOpened);
    const Commands sent = camera.Commands();
    ASSERT_GE(sent.size(), 3u);
    // The stop's status check and standby come before the reboot.
    const auto reboot = std::find(sent.begin(), sent.end(), "reboot");
    ASSERT_NE(reboot, sent.end());
    EXPECT_NE(std::find(sent.begin(), reboot, "Set StandbyMode=1"), reboot);
    EXPECT_EQ(sent.back(), "Get Status");
}

TEST_F(RestartFixture, SilentCameraStaysRestartingUntilAnotherRestart) {
    camera.SetRebootSilence(-1);
    const auto before = clock.TotalSleptMs();
    EXPECT_EQ(tof.Restart(), TimeoutError);
    EXPECT_EQ(State(), TofRestarting);
    // Queries at 0..181 s after the 20 s pause: the last one is made once 180 s have passed.
    EXPECT_EQ(Count(camera.Commands(), "Get Status"), 2 * 182);
    EXPECT_EQ(clock.TotalSleptMs() - before, 20000u + 181000u + 10u);  // and the reboot reply pause

    // Nothing but a second restart leads out; the refusals of a restarting camera hold.
    CameraMode mode;
    EXPECT_EQ(tof.GetCameraMode(&mode), StateError);
    EXPECT_EQ(tof.Close(), StateError);
    camera.FinishReboot();
    camera.SetRebootSilence(0);
    camera.ClearRequests();
    EXPECT_EQ(tof.Restart(), OK);
    EXPECT_EQ(State(), TofOpened);
    EXPECT_EQ(camera.Commands(), (Commands{"reboot", "Get Status"}));
}

TEST_F(RestartFixture, ClosedCameraIsNotRestarted) {
    TofInternal::State(tof)->state = TofClosed;
    EXPECT_EQ(tof.Restart(), StateError);
    EXPECT_TRUE(camera.Requests().empty());
    EXPECT_EQ(clock.TotalSleptMs(), 0u);
}

}  // namespace
}  // namespace zorv
