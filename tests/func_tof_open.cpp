// Opening and closing a live camera against the fake camera: the camera-type decision, the
// standard settings sent, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/default_lens.h"
#include "fakes/fake_camera.h"
#include "fakes/test_clock.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

using test::FakeCamera;
using test::FakeFault;
using test::FakeFaultSpec;
using test::Fault;
using test::TestClock;

// The test clock's calendar time (2025-12-06 05:46:40 UTC) as the camera's clock text.
constexpr const char* ClockText = "2025,12,06,05,46,40";

// Builds a record aimed at the fake camera with a fixed Id, MAC and port 50000. The open tests
// check that Open keeps these texts and that Close empties them.
TofInfo InfoFor(const FakeCamera& camera) {
    TofInfo info;
    info.Id = "front";
    info.Mac = "00:11:22:33:44:AA";
    info.Ip = camera.Ip();
    info.Rtp = 50000;
    return info;
}

using test::DefaultLens;

// The lens model of the fake camera's replies.
LensParameters CameraLens() {
    // The values are written as quotients, e.g. 9000.0f / 100.0f = 90 and -300000 / 1e6 = -0.3.
    // SameBytes compares bits, so a value that rounds differently in its last bit fails.
    return LensParameters{500000.0f / 1000.0f,
                          9000.0f / 100.0f,
                          7000.0f / 100.0f,
                          101.0f / 100.0f,
                          {-300000 / 1e6, 100000 / 1e6, 1000 / 1e6, 2000 / 1e6, 0, 0, 0, 0},
                          {20 / 1e6, 400 / 1e6, 45800 / 1e6, 149500 / 1e6, 0}};
}

// Compares the raw bytes, not the floats, so equality is bitwise: +0.0 and -0.0 differ.
bool SameBytes(const LensParameters& a, const LensParameters& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Member order matters: clock is built before camera and tof and destroyed after them, so both
// only ever see the test clock. Setting verbose to false in the constructor keeps the shared Tof
// quiet.
struct OpenFixture : ::testing::Test {
    TestClock clock;
    FakeCamera camera;
    Tof tof;
    OpenFixture() { tof.verbose = false; }
};

// Checks how Open picks CameraType from the replies to Configuration, PicByte and the two version
// fields of VersionInfo.
TEST_F(OpenFixture, CameraTypeDecision) {
    struct Case {
        const char* config;   // nullptr: the query fails
        const char* picbyte;  // nullptr: the query fails
        const char* fpga;
        const char* rootfs;
        int type;
        Result result;
    };
    // Each row gives the camera's replies, then the expected type and result. With Configuration
    // 0x02, PicByte 1 gives type 2, 2 gives type 1 and 3 gives -1. Without a pixel width, FPGA
    // 0x0400 gives type 1, while 0x0401 gives 2 with rootfs 0x0067 but 1 with 0x0066.
    const Case cases[] = {
        // The pixel width decides whenever the camera reports it.
        {"0x02", "1", "0x0300", "0x0066", 2, OK},
        {"0x02", "2", "0x0501", "0x0067", 1, OK},
        {"0x02", "3", "0x0501", "0x0067", -1, OK},
        {"0x03", "1", "0x0300", "0x0066", 2, OK},
        // Otherwise the versions decide.
        {"0x00", "1", "0x0400", "0x0067", 1, OK},
        {"0x01", "1", "0x0400", "0x0067", 1, OK},
        {"0x00", "1", "0x0401", "0x0066", 1, OK},
        {"0x00", "1", "0x0401", "0x0067", 2, OK},
        {"0x00", "1", "000400", "0x0067", 1, OK},
        {"0x00", "1", "-00001", "0x0067", 2, OK},  // negative: a large unsigned number
        {nullptr, "1", "0x0401", "0x0067", 2, OK},
        {"0x02", nullptr, "0x0300", "0x0067", 1, OK},
        {"0x02", "x", "0x0501", "0x0067", 2, OK},
        // A version text without digits ends the open, even one that would not be compared.
        {"0x00", "1", "ZZZZZZ", "0x0066", 1, UndefinedResponse},
        {"0x00", "1", "0x0300", "ZZZZZZ", 1, UndefinedResponse},
        {nullptr, "1", "", "", 1, UndefinedResponse},
    };
    // One fake camera serves every row, so its faults and request log are cleared and its playback
    // reset first. Otherwise a fault from an earlier row would still apply.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config ? c.config : "fail") + " " +
                     (c.picbyte ? c.picbyte : "fail") + " " + c.fpga + " " + c.rootfs);
        camera.ClearFaults();
        camera.ClearRequests();
        camera.PlayCameraType(2);
        camera.SetValue("ImageKind", "0");
        // VersionInfo is three comma-separated fields. The middle one is fixed here, and the first
        // and last are the row's FPGA and rootfs texts.
        camera.SetValue("VersionInfo", std::string(c.fpga) + ",0x0203," + c.rootfs);
        if (c.config)
            camera.SetValue("Configuration", c.config);
        else
            camera.AddFault(Fault(FakeFault::Ng, "Configuration"));
        if (c.picbyte)
            camera.SetValue("PicByte", c.picbyte);
        else
            camera.AddFault(Fault(FakeFault::Ng, "PicByte"));

        // A fresh Tof for each row, since an object left opened by the previous row would refuse
        // Open with StateError.
        Tof t;
        t.verbose = false;
        EXPECT_EQ(t.Open(InfoFor(camera)), c.result);
        EXPECT_EQ(t.info.CameraType, c.type);
        // Open leaves the object opened even when the version text ends it with UndefinedResponse.
        EXPECT_EQ(TofInternal::State(t)->state, TofOpened);
        const auto commands = camera.Commands();
        const bool nrLevelSent =
            std::find(commands.begin(), commands.end(), "Set S_NrLevel=1") != commands.end();
        // S_NrLevel is sent only on a successful type-2 open. Types 1 and -1 never get it.
        EXPECT_EQ(nrLevelSent, c.result == OK && c.type == 2);
        // rfind with position 0 tests for the "Get " prefix, so any Set issued before the failure
        // shows up here.
        if (c.result != OK) {
            // Nothing is set on a camera whose type is not known.
            for (const std::string& command : commands) EXPECT_EQ(command.rfind("Get ", 0), 0u);
        }
    }
}

// The caller's MinDistance, MaxDistance and CameraType (1, 2 and 7) must be replaced by values
// derived from the camera.
TEST_F(OpenFixture, TypeOneRequestSequenceAndRecord) {
    camera.PlayCameraType(1);
    TofInfo given = InfoFor(camera);
    given.MinDistance = 1.0f;
    given.MaxDistance = 2.0f;
    given.CameraType = 7;
    ASSERT_EQ(tof.Open(given), OK);

    // The exact order of requests for type 1: it asks ImageKind where type 2 asks the output
    // images and sets S_NrLevel. The clock is set before the lens queries.
    const std::vector<std::string> expected = {
        "Get VersionInfo",
        "Get Configuration",
        "Get PicByte",
        "Set Downscale=1",
        "Set VGain=8",
        "Get DistanceMode",
        "Get NearDistance",
        "Get ImageKind",
        std::string("Set Date=") + ClockText,
        "Get FOV",
        "Get FocalLengthInPixel",
        "Get DistCoeff",
        "Get ShadingCoeff",
        "Get Ellipticity",
    };
    EXPECT_EQ(camera.Commands(), expected);
    // A Get carries value=0 in the query string.
    EXPECT_EQ(camera.Requests()[0], "/cgi-bin/camera_control?func=Get&cmd=VersionInfo&value=0");

    const TofState* s = TofInternal::State(tof);
    EXPECT_EQ(s->state, TofOpened);
    EXPECT_EQ(s->runMode, RunModeNormal);
    EXPECT_EQ(tof.info.CameraType, 1);
    EXPECT_EQ(tof.info.Id, "front");
    EXPECT_EQ(tof.info.Mac, "00:11:22:33:44:AA");
    EXPECT_EQ(tof.info.Rtp, 50000);
    EXPECT_EQ(tof.info.MinDistance, 500.0f);
    // Computed in double and narrowed to float for an exact match: 218273714.2519749 / 65534 is
    // about 3330.72, plus the 500 minimum gives about 3830.72.
    EXPECT_EQ(tof.info.MaxDistance, static_cast<float>(218273714.2519749 / 65534 + 500.0));
    EXPECT_EQ(s->distanceMode, DistanceMode1T);
    EXPECT_EQ(s->cameraMode, CameraModeDepth);
    EXPECT_EQ(s->cameraPixel, CameraPixelDiv2);
    EXPECT_TRUE(SameBytes(s->lens, CameraLens()));
    // The camera keeps what was set.
    EXPECT_EQ(camera.Value("VGain"), "8");
    EXPECT_EQ(camera.Value("Date"), ClockText);
}

TEST_F(OpenFixture, TypeTwoRequestSequence) {
    camera.PlayCameraType(2);
    // Two output images with kinds 1 and 4 are expected to yield CameraModeDepthIr, and
    // DistanceMode 2 is expected to yield DistanceMode4T.
    camera.SetValue("NumOfOutputImage", "2");
    camera.SetValue("S_OutputImage1", "1");
    camera.SetValue("S_OutputImage2", "4");
    camera.SetValue("DistanceMode", "2");
    ASSERT_EQ(tof.Open(InfoFor(camera)), OK);

    const std::vector<std::string> expected = {
        "Get VersionInfo",
        "Get Configuration",
        "Get PicByte",
        "Set Downscale=1",
        "Set VGain=8",
        "Get DistanceMode",
        "Get NearDistance",
        "Get NumOfOutputImage",
        "Get S_OutputImage1",
        "Get S_OutputImage2",
        "Set S_NrLevel=1",
        std::string("Set Date=") + ClockText,
        "Get FOV",
        "Get FocalLengthInPixel",
        "Get DistCoeff",
        "Get ShadingCoeff",
        "Get Ellipticity",
    };
    EXPECT_EQ(camera.Commands(), expected);
    const TofState* s = TofInternal::State(tof);
    EXPECT_EQ(tof.info.CameraType, 2);
    EXPECT_EQ(s->cameraMode, CameraModeDepthIr);
    EXPECT_EQ(s->distanceMode, DistanceMode4T);
    // The 4T range is four times the 1T span: about 3330.72 × 4 = 13322.88, plus 500 gives about
    // 13822.88.
    EXPECT_EQ(tof.info.MaxDistance, static_cast<float>(218273714.2519749 * 4 / 65534 + 500.0));
    EXPECT_TRUE(SameBytes(s->lens, CameraLens()));
}

// A failed Date set keeps the camera's lens. Any failed or malformed lens reply (a seven-value
// DistCoeff, a trailing letter, a timeout word) replaces the whole lens with DefaultLens, not just
// that field, and Open still returns OK.
TEST_F(OpenFixture, FailedDateOrLensQueryStillOpens) {
    struct Case {
        FakeFaultSpec fault;
        bool cameraLens;
    };
    const Case cases[] = {
        {Fault(FakeFault::Ng, "Date"), true},
        {Fault(FakeFault::Ng, "FOV"), false},
        {Fault(FakeFault::Text, "DistCoeff", "OK:1,2,3,4,5,6,7"), false},
        {Fault(FakeFault::Text, "FocalLengthInPixel", "OK:463440x"), false},
        {Fault(FakeFault::TimeoutWord, "Ellipticity"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.command);
        camera.ClearFaults();
        camera.PlayCameraType(2);
        camera.AddFault(c.fault);
        Tof t;
        t.verbose = false;
        EXPECT_EQ(t.Open(InfoFor(camera)), OK);
        EXPECT_TRUE(
            SameBytes(TofInternal::State(t)->lens, c.cameraLens ? CameraLens() : DefaultLens()));
    }
}

// A refused VGain ends Open with NgResponse right after the Set. The Date set and the lens queries
// never run, so the lens stays all zero while the state still reads opened.
TEST_F(OpenFixture, FailedSettingStopsTheOpenBeforeClockAndLens) {
    camera.PlayCameraType(1);
    camera.AddFault(Fault(FakeFault::Ng, "VGain"));
    EXPECT_EQ(tof.Open(InfoFor(camera)), NgResponse);
    const auto commands = camera.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "Set VGain=8");  // both attempts, nothing after them
    EXPECT_EQ(TofInternal::State(tof)->state, TofOpened);
    const LensParameters zero{};
    EXPECT_TRUE(SameBytes(TofInternal::State(tof)->lens, zero));
}

// A refused connection reports ConnectFailure but leaves the object opened with type 1 and the
// given Ip. A second Open is then refused without contacting the camera, so Close must come first.
TEST_F(OpenFixture, SilentCameraLeavesTheObjectOpenedUntilClosed) {
    camera.AddFault(Fault(FakeFault::Refuse));
    TofInfo given = InfoFor(camera);
    EXPECT_EQ(tof.Open(given), ConnectFailure);
    EXPECT_EQ(TofInternal::State(tof)->state, TofOpened);
    EXPECT_EQ(tof.info.CameraType, 1);
    EXPECT_EQ(tof.info.Ip, given.Ip);

    camera.ClearFaults();
    camera.PlayCameraType(1);
    camera.ClearRequests();
    EXPECT_EQ(tof.Open(given), StateError);
    EXPECT_TRUE(camera.Requests().empty());

    // Close clears Id, Mac, Ip and sets Rtp to -1, but these distances and CameraType survive it.
    tof.info.MinDistance = 10.0f;
    tof.info.MaxDistance = 20.0f;
    ASSERT_EQ(tof.Close(), OK);
    EXPECT_EQ(TofInternal::State(tof)->state, TofClosed);
    EXPECT_TRUE(tof.info.Id.empty());
    EXPECT_TRUE(tof.info.Mac.empty());
    EXPECT_TRUE(tof.info.Ip.empty());
    EXPECT_EQ(tof.info.Rtp, -1);
    EXPECT_EQ(tof.info.MinDistance, 10.0f);
    EXPECT_EQ(tof.info.MaxDistance, 20.0f);
    EXPECT_EQ(tof.info.CameraType, 1);
    EXPECT_EQ(tof.Close(), StateError);

    EXPECT_EQ(tof.Open(given), OK);
}

// Capture flags set directly through TofInternal stand for replay and recording on an earlier
// camera. Open must clear all four, so Capture(true) is refused until a file is created for this
// camera.
TEST_F(OpenFixture, OpenOfAReplayedObjectTalksToTheCamera) {
    camera.PlayCameraType(2);
    TofState* s = TofInternal::State(tof);
    s->capture.emulation = true;
    s->capture.perFrameSettings = true;
    // A file created and a recording asked for on an earlier camera of this object.
    s->capture.fileCreated = true;
    s->capture.recording = true;
    EXPECT_EQ(tof.Open(InfoFor(camera)), OK);
    EXPECT_FALSE(s->capture.emulation);
    EXPECT_FALSE(s->capture.perFrameSettings);
    EXPECT_FALSE(s->capture.fileCreated);
    EXPECT_FALSE(s->capture.recording);
    EXPECT_EQ(tof.Capture(true), StateError) << "a file must be created for this camera";
    EXPECT_EQ(tof.info.CameraType, 2);
    // A command count of 16 shows Open queried the camera despite the emulation flag it found set.
    EXPECT_EQ(camera.Commands().size(), 16u);
}

}  // namespace
}  // namespace zorv
