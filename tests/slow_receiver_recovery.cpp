// The receiver's camera recovery in real time: eleven one-second frame time-outs, the reboot
// wait of 20 s, the restore and the stream start of the real strevo2.
#include <gtest/gtest.h>

#include "fakes/fake_camera.h"
#include "fakes/receiver_block.h"
#include "fakes/recovery_scenario.h"

namespace zorv::test {
namespace {

// A camera silent for 15 s over UDP: the stream is given up, the camera rebooted once, and
// frames go on after the recovery.
TEST(SlowReceiverRecovery, Strevo2RecoversACameraSilentFor15sOnceInRealTime) {
    FakeCamera camera;
    camera.PlayCameraType(2);
    camera.SetStreamType(2);
    camera.SetFrameRate(15);
    camera.StartStream();
    LibrarySide lib;
    lib.Start("strevo2", camera.Ip(), FreeRtpPort());
    // About 11 s until the reboot request, 20 s until the camera is asked again.
    ExpectRecovery(camera, lib, 15000, 20000, 40000, 15000);
    EXPECT_EQ(lib.Map()->reconnectCount, 1);
    EXPECT_EQ(camera.RebootCount(), 1);
    EXPECT_TRUE(lib.Stop(5000));
    EXPECT_EQ(lib.Exit(30000), 0);
}

}  // namespace
}  // namespace zorv::test
