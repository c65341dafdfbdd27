// The receivers' settings snapshot and camera recovery against the fake camera, with a test
// clock: which commands are sent in which order, what the snapshot holds, and how a
// recovery ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_setting.h"
#include "fakes/fake_camera.h"
#include "fakes/test_clock.h"

namespace zorv::receiver {
namespace {

using Result = Commands::Result;
using Commands::DistanceMode;
using test::FakeCamera;
using test::FakeFault;
using test::Fault;

// 2026-01-05 09:03:07 UTC.
constexpr std::int64_t DateEpochMs = 1767603787000;

// Keeps only the "Get " entries of a camera log, in their order. rfind at position 0 checks the
// prefix without searching the rest of the line. Sets and the reboot entry are dropped, but status
// polls ("Get Status") are kept.
std::vector<std::string> Gets(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& l : log)
        if (l.rfind("Get ", 0) == 0) out.push_back(l);
    return out;
}

// A sensor of each generation whose stream start and stop only leave a line in the
// camera's log order (no stream is opened).
template <class Sensor>
class SettingTest : public testing::Test {
  protected:
    FakeCamera camera;
    // The date text that SetCurrentDate sends comes from this clock, so a test that sleeps on it
    // changes the date it expects.
    test::TestClock clock{1000, DateEpochMs};
    Sensor sensor;
    // Each stream start adds one line that records how many commands the camera had logged at that
    // moment. This lets a test prove the stream started only after a given command.
    std::vector<std::string> streamLog;

    void SetUp() override {
        // Sets the fake's camera type from the sensor generation: 2 for gen2::TOFSensor and 1 for
        // the first generation.
        camera.PlayCameraType(std::is_same_v<Sensor, gen2::TOFSensor> ? 2 : 1);
        // Long exposure is reported as on, so a snapshot reads it as 1. A case that sees 0 must
        // then have got it from a failed read.
        camera.SetValue("LongExposureMode", "1");
        sensor.Cmd.IPAddress(camera.Ip());
        // This replaces opening a stream. It returns OK so that a recovery can finish, and it only
        // notes the command count.
        sensor.Cmd.RunDelegate = [this](const std::string&, std::uint16_t) {
            streamLog.push_back("Run after " + std::to_string(camera.Commands().size()));
            return Result::OK;
        };
        // Stopping does nothing and always succeeds.
        sensor.Cmd.StopDelegate = [] { return Result::OK; };
    }
};

using Gen2Setting = SettingTest<gen2::TOFSensor>;
using Gen1Setting = SettingTest<gen1::TOFSensor>;

// The values not set here are the fake camera's own. The far end is derived from the near
// distance: with mode 2 and a near distance of 500, maxDistance is 500 + 13322 = 13822. The range
// index (3) is not the mode number (2).
TEST_F(Gen2Setting, SnapshotReadsEverySettingInOrderAndDerivesTheRange) {
    camera.SetValue("DistanceMode", "2");  // _4T
    camera.SetValue("NearDistance", "500");
    camera.SetValue("NumOfOutputImage", "2");
    gen2::CameraSetting s;
    EXPECT_EQ(GetCameraSetting(sensor, s), Result::OK);
    EXPECT_EQ(Gets(camera.Commands()),
              (std::vector<std::string>{
                  "Get NumOfOutputImage", "Get S_OutputImage1", "Get S_OutputImage2",
                  "Get Downscale", "Get FrameRateParam", "Get LongExposureMode", "Get DistanceMode",
                  "Get NearDistance", "Get VGain", "Get SignalThresh1", "Get S_NrLevel",
                  "Get S_BgUpdateInterval", "Get S_BgUpdateQuantity", "Get S_MoveDetectParam"}));
    EXPECT_EQ(s.outputMode, 2);
    EXPECT_EQ(s.dataType1, 1);
    EXPECT_EQ(s.dataType2, 4);
    EXPECT_EQ(s.downScale, 1);
    EXPECT_EQ(s.frameRate, 3);
    EXPECT_EQ(s.longExposure, 1);
    EXPECT_EQ(s.distanceMode, 2);
    EXPECT_EQ(s.rangeIndex, 3);
    EXPECT_EQ(s.nearestDistance, 500);
    EXPECT_EQ(s.minDistance, 500);
    EXPECT_EQ(s.maxDistance, 13822);
    EXPECT_EQ(s.vGain, 8);
    EXPECT_EQ(s.signalThresh, 100);
    EXPECT_EQ(s.nrLevel, 1);
    EXPECT_EQ(s.bgUpdateInterval, 4);
    EXPECT_EQ(s.bgUpdateQuantity, 5);
    EXPECT_EQ(s.moveDetectParam, 1);
    // The reads change the sensor's image types as the camera reports them.
    EXPECT_EQ(sensor.OpMode.load(), gen2::OutputModeDual);
}

// The snapshot keeps reading after a failure. A failed LongExposureMode read does not affect the
// result, but a failed VGain or S_MoveDetectParam read (the last read) makes it CommandError.
TEST_F(Gen2Setting, FailedReadsDecideTheResultExceptLongExposure) {
    struct Case {
        const char* failing;
        Result result;
    };
    const Case cases[] = {
        {"LongExposureMode", Result::OK},
        {"VGain", Result::CommandError},
        {"S_MoveDetectParam", Result::CommandError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // Faults and the log are cleared for each case, so each case has only its own fault and
        // its read count starts at zero.
        camera.ClearFaults();
        camera.ClearRequests();
        camera.AddFault(Fault(FakeFault::Ng, c.failing));
        gen2::CameraSetting s;
        // Seeds that differ from the reads' results show two things: a failed LongExposureMode
        // read writes 0, while a failed VGain read leaves 77 as it was.
        s.longExposure = 1;
        s.vGain = 77;
        EXPECT_EQ(GetCameraSetting(sensor, s), c.result);
        // Every read still runs.
        EXPECT_EQ(Gets(camera.Commands()).size(), 14u);
        if (std::string(c.failing) == "LongExposureMode") {
            EXPECT_EQ(s.longExposure, 0);
        }
        if (std::string(c.failing) == "VGain") {
            EXPECT_EQ(s.vGain, 77);
        }
    }
}

// The first generation reads eight settings. It has no output-image, noise, background or movement
// reads, and ImageKind takes the place of the output mode. Mode 3 with a near distance of 0 gives
// range index 2 and a far end of 9992.
TEST_F(Gen1Setting, SnapshotReadsItsSettingsInOrder) {
    camera.SetValue("DistanceMode", "3");  // _3T
    camera.SetValue("NearDistance", "0");
    camera.AddFault(Fault(FakeFault::Ng, "LongExposureMode"));
    gen1::CameraSetting s;
    EXPECT_EQ(GetCameraSetting(sensor, s), Result::OK);
    EXPECT_EQ(Gets(camera.Commands()),
              (std::vector<std::string>{"Get ImageKind", "Get Downscale", "Get FrameRateParam",
                                        "Get LongExposureMode", "Get DistanceMode",
                                        "Get NearDistance", "Get VGain", "Get SignalThresh1"}));
    EXPECT_EQ(s.longExposure, 0);
    EXPECT_EQ(s.rangeIndex, 2);
    EXPECT_EQ(s.maxDistance, 9992);
    // Faults are not cleared, so LongExposureMode still fails here too. The failure of ImageKind,
    // the first read, is what turns the result into CommandError.
    camera.AddFault(Fault(FakeFault::Ng, "ImageKind"));
    EXPECT_EQ(GetCameraSetting(sensor, s), Result::CommandError);
}

// Both generations' CalcLength must give the same far end for each mode. Unknown modes (5, -1)
// give a far end equal to the near distance. Mode 2 with 2147483000 would overflow past 2147483647
// and is held at that maximum.
TEST(CameraSettingRange, FarDistanceAndRangeIndexOfEachDistanceMode) {
    struct Case {
        std::int32_t mode;
        std::int32_t nearest;
        std::int32_t rangeIndex;  // 9 = left as it was
        std::int32_t far;
    };
    const Case cases[] = {
        {0, 0, 0, 3330},
        {1, 100, 1, 6761},
        {2, 500, 3, 13822},
        {3, 0, 2, 9992},
        {5, 700, 9, 700},
        {-1, 0, 9, 0},
        // Near distances at the ends of what a reply can hold: the far end stays an int32.
        {2, 2147483000, 3, 2147483647},
        {0, -2147483647 - 1, 0, -2147480317},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The -1 seeds show that each call writes both outputs. minDistance is checked only after
        // the second-generation call.
        std::int32_t minDistance = -1, maxDistance = -1;
        gen2::CalcLength(c.nearest, static_cast<DistanceMode>(c.mode), minDistance, maxDistance);
        EXPECT_EQ(minDistance, c.nearest);
        EXPECT_EQ(maxDistance, c.far);
        gen1::CalcLength(c.nearest, static_cast<DistanceMode>(c.mode), minDistance, maxDistance);
        EXPECT_EQ(maxDistance, c.far);
    }
}

// The range the snapshot derives when the camera reports a distance mode outside the four.
TEST_F(Gen2Setting, UnknownDistanceModeKeepsTheRangeIndex) {
    camera.SetValue("NearDistance", "700");
    // The camera answers DistanceMode with 5, which is outside the enumeration. The seeded
    // distanceMode 5 and rangeIndex 9 are therefore what the range step sees.
    camera.AddFault(Fault(FakeFault::Text, "DistanceMode", "OK:5"));
    gen2::CameraSetting s;
    s.rangeIndex = 9;
    s.distanceMode = 5;
    // The result is not checked. Only the derived range matters here: the index stays 9, and both
    // ends equal the near distance of 700.
    GetCameraSetting(sensor, s);
    EXPECT_EQ(s.rangeIndex, 9);
    EXPECT_EQ(s.minDistance, 700);
    EXPECT_EQ(s.maxDistance, 700);
}

// Month, day, hour, minute and second are sent without zero padding (1, 5, 9, 3, 7), and no other
// command is sent.
TEST_F(Gen2Setting, DateTextHasNoLeadingZeros) {
    EXPECT_EQ(SetCurrentDate(sensor), Result::OK);
    EXPECT_EQ(camera.Commands(), std::vector<std::string>{"Set Date=2026,1,5,9,3,7"});
}

// The values differ from the fake's own values, so every Set in the log must come from the
// snapshot. maxDistance 6961 is 300 + 6661, the mode-1 far end from the range table.
gen2::CameraSetting Gen2Snapshot(std::int32_t longExposure) {
    gen2::CameraSetting s;
    s.outputMode = 2;
    s.dataType1 = 1;
    s.dataType2 = 4;
    s.downScale = 2;
    s.distanceMode = 1;
    s.rangeIndex = 1;
    s.nearestDistance = 300;
    s.maxDistance = 6961;
    s.minDistance = 300;
    s.longExposure = longExposure;
    s.frameRate = 5;
    s.vGain = 6;
    s.signalThresh = 70;
    s.nrLevel = 2;
    s.bgUpdateInterval = 9;
    s.bgUpdateQuantity = 3;
    s.moveDetectParam = 4;
    return s;
}

TEST_F(Gen2Setting, RestoreSendsDateThenEverySettingAndLongExposureOnlyWhenOn) {
    for (std::int32_t longExposure : {1, 0}) {
        SCOPED_TRACE(longExposure);
        // Only the log is cleared between the two rounds; no faults are set yet.
        camera.ClearRequests();
        EXPECT_EQ(SetCameraSetting(sensor, Gen2Snapshot(longExposure)), Result::OK);
        std::vector<std::string> expected = {"Set Date=2026,1,5,9,3,7",  "Set Downscale=2",
                                             "Set NumOfOutputImage=2",   "Set S_OutputImage1=1",
                                             "Set S_OutputImage2=4",     "Set FrameRateParam=5",
                                             "Set LongExposureMode=1",   "Set DistanceMode=1",
                                             "Set NearDistance=300",     "Set VGain=6",
                                             "Set SignalThresh1=70",     "Set S_NrLevel=2",
                                             "Set S_BgUpdateInterval=9", "Set S_BgUpdateQuantity=3",
                                             "Set S_MoveDetectParam=4"};
        // Entry 6 is "Set LongExposureMode=1". With long exposure off, that command is left out
        // rather than sent as 0.
        if (longExposure == 0) expected.erase(expected.begin() + 6);
        EXPECT_EQ(camera.Commands(), expected);
    }
    // Only the last setting decides the result; a refused date does not stop the restore.
    camera.AddFault(Fault(FakeFault::Ng, "Date"));
    // Faults accumulate: Date and VGain are refused, yet the restore still returns OK. Adding a
    // refusal of S_MoveDetectParam, the last Set, turns the result into CommandError.
    camera.AddFault(Fault(FakeFault::Ng, "VGain"));
    EXPECT_EQ(SetCameraSetting(sensor, Gen2Snapshot(0)), Result::OK);
    camera.AddFault(Fault(FakeFault::Ng, "S_MoveDetectParam"));
    EXPECT_EQ(SetCameraSetting(sensor, Gen2Snapshot(0)), Result::CommandError);
}

// Downscale is sent before ImageKind here. With longExposure 0 there is no LongExposureMode
// command, and SignalThresh1 is last, so its refusal alone decides the result.
TEST_F(Gen1Setting, RestoreSendsItsSettingsAndReturnsTheLastResult) {
    gen1::CameraSetting s;
    s.dataType1 = 1;
    s.downScale = 1;
    s.distanceMode = 2;
    s.nearestDistance = 400;
    s.longExposure = 0;
    s.frameRate = 2;
    s.vGain = 3;
    s.signalThresh = 50;
    EXPECT_EQ(SetCameraSetting(sensor, s), Result::OK);
    EXPECT_EQ(
        camera.Commands(),
        (std::vector<std::string>{"Set Date=2026,1,5,9,3,7", "Set Downscale=1", "Set ImageKind=1",
                                  "Set FrameRateParam=2", "Set DistanceMode=2",
                                  "Set NearDistance=400", "Set VGain=3", "Set SignalThresh1=50"}));
    camera.AddFault(Fault(FakeFault::Ng, "SignalThresh1"));
    EXPECT_EQ(SetCameraSetting(sensor, s), Result::CommandError);
}

// Recovery: reboot, 20 s, status polls 1 s apart, standby off, restore, stream start, 2 s.
class Gen2Recovery : public Gen2Setting {
  protected:
    // Each recovery is expected to leave this at 0, so tests that repeat reset it to 11 each
    // round.
    std::int32_t timeoutCount = 11;
    bool parentAlive = true;
    // The link holds a pointer to timeoutCount and a parent-alive check that reads parentAlive.
    // The parent-gone test replaces the check with one driven by the clock.
    RecoveryLink link{&timeoutCount, [this] { return parentAlive; }};
    // Long exposure is on, so the restore includes LongExposureMode=1.
    gen2::CameraSetting snapshot = Gen2Snapshot(1);

    // The camera's log with the date's value left out (the recovery's sleeps move it).
    std::vector<std::string> Log() {
        std::vector<std::string> log = camera.Commands();
        for (std::string& l : log)
            if (l.rfind("Set Date=", 0) == 0) l = "Set Date";
        return log;
    }
    // The recovery first turns standby off, then sends the same sequence as SetCameraSetting: 16
    // commands in all.
    std::vector<std::string> Restore() {
        return {"Set StandbyMode=0",
                "Set Date",
                "Set Downscale=2",
                "Set NumOfOutputImage=2",
                "Set S_OutputImage1=1",
                "Set S_OutputImage2=4",
                "Set FrameRateParam=5",
                "Set LongExposureMode=1",
                "Set DistanceMode=1",
                "Set NearDistance=300",
                "Set VGain=6",
                "Set SignalThresh1=70",
                "Set S_NrLevel=2",
                "Set S_BgUpdateInterval=9",
                "Set S_BgUpdateQuantity=3",
                "Set S_MoveDetectParam=4"};
    }
};

TEST_F(Gen2Recovery, CameraBackAfterSilentPollsIsRestoredAndStreamed) {
    // silent is the number of status polls the camera leaves unanswered, so silent + 1 polls are
    // made. With silent 7: 8 polls, and 20000 + 7000 + 2000 = 29000 ms of sleep.
    for (int silent : {0, 1, 7}) {
        SCOPED_TRACE(silent);
        camera.ClearRequests();
        streamLog.clear();
        // Reset because the previous round left it at 0.
        timeoutCount = 11;
        camera.SetRebootSilence(silent);
        const std::uint64_t before = clock.TotalSleptMs();
        EXPECT_EQ(RecoverTofConnection(sensor, snapshot, link), Result::OK);
        std::vector<std::string> expected = {"reboot"};
        for (int i = 0; i <= silent; ++i) expected.push_back("Get Status");
        for (const std::string& s : Restore()) expected.push_back(s);
        EXPECT_EQ(Log(), expected);
        // The stream starts after the whole restore.
        EXPECT_EQ(streamLog,
                  std::vector<std::string>{"Run after " + std::to_string(expected.size())});
        EXPECT_EQ(clock.TotalSleptMs() - before, 20000u + 1000u * silent + 2000u);
        EXPECT_EQ(timeoutCount, 0);
    }
}

TEST_F(Gen2Recovery, EndsWithoutStreamWhenTheCameraFailsAStep) {
    struct Case {
        const char* name;
        int silence;          // requests the camera leaves unanswered after the reboot
        const char* refused;  // a command the camera refuses
        Result result;
        std::size_t statusPolls;
        bool restored;  // the settings were sent
    };
    // Silence -1 means the camera never answers: 201 polls, then OtherError with no Set. A refused
    // StandbyMode stops the recovery after its single Set. A refused last setting comes after all
    // 16 Sets have been sent. No case starts the stream.
    const Case cases[] = {
        {"never back", -1, "", Result::OtherError, 201, false},
        {"standby refused", 0, "StandbyMode", Result::CommandError, 1, false},
        {"last setting refused", 0, "S_MoveDetectParam", Result::CommandError, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.ClearFaults();
        camera.ClearRequests();
        // Ends any reboot the fake is still in from the previous case, so each case begins from a
        // fresh reboot.
        camera.FinishReboot();
        streamLog.clear();
        timeoutCount = 11;
        camera.SetRebootSilence(c.silence);
        // An empty refused text means no fault is added.
        if (*c.refused != '\0') camera.AddFault(Fault(FakeFault::Ng, c.refused));
        EXPECT_EQ(RecoverTofConnection(sensor, snapshot, link), c.result);
        std::size_t polls = 0, sets = 0;
        for (const std::string& l : camera.Commands()) {
            polls += l == "Get Status" ? 1 : 0;
            sets += l.rfind("Set ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(polls, c.statusPolls);
        // 16 Sets if the restore ran. Otherwise 1 (the refused StandbyMode) when the camera
        // answered, and 0 when it never came back.
        EXPECT_EQ(sets, c.restored ? Restore().size() : c.silence == 0 ? 1u : 0u);
        EXPECT_TRUE(streamLog.empty());
        EXPECT_EQ(timeoutCount, 0);
    }
}

TEST_F(Gen2Recovery, ParentGoneEndsTheWaitsAtOnce) {
    struct Case {
        const char* name;
        std::uint64_t aliveForMs;  // of test-clock sleeps
        std::size_t statusPolls;
    };
    // The cut at 5000 falls inside the 20 s reboot wait, so no poll is made. The cut at 23500
    // comes after polls at 20, 21, 22 and 23 s of sleep, which makes 4.
    const Case cases[] = {{"during the reboot wait", 5000, 0}, {"between status polls", 23500, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.ClearRequests();
        // The camera never answers, so only the parent's end can stop the waits.
        camera.SetRebootSilence(-1);
        const std::uint64_t start = clock.TotalSleptMs();
        // Replaces the link's check with one that measures test-clock sleep from this case's
        // start.
        link.parentAlive = [&] { return clock.TotalSleptMs() - start < c.aliveForMs; };
        EXPECT_EQ(RecoverTofConnection(sensor, snapshot, link), Result::OtherError);
        // Left within one 100 ms slice of the parent's end.
        EXPECT_LE(clock.TotalSleptMs() - start, c.aliveForMs + 100);
        std::size_t polls = 0;
        for (const std::string& l : camera.Commands()) polls += l == "Get Status" ? 1 : 0;
        EXPECT_EQ(polls, c.statusPolls);
        EXPECT_TRUE(streamLog.empty());
    }
}

// Gives the first-generation recovery test its own fixture name on top of Gen1Setting.
class Gen1Recovery : public Gen1Setting {};

TEST_F(Gen1Recovery, RestoresTheFirstGenerationSnapshot) {
    std::int32_t timeoutCount = 11;
    RecoveryLink link{&timeoutCount, [] { return true; }};
    gen1::CameraSetting s;
    // Apart from this distinctive last value, the snapshot is left at its defaults, which makes
    // the final restore command easy to recognise.
    s.signalThresh = 50;
    camera.SetRebootSilence(2);
    EXPECT_EQ(RecoverTofConnection(sensor, s, link), Result::OK);
    const std::vector<std::string> log = camera.Commands();
    // 1 reboot + 3 polls (silence 2) + 1 standby-off + 8 first-generation Sets = 13. log[4] is the
    // command that directly follows the polls.
    ASSERT_EQ(log.size(), 1u + 3u + 1u + 8u);
    EXPECT_EQ(log[0], "reboot");
    EXPECT_EQ(log[4], "Set StandbyMode=0");
    EXPECT_EQ(log.back(), "Set SignalThresh1=50");
    EXPECT_EQ(streamLog.size(), 1u);
    EXPECT_EQ(timeoutCount, 0);
}

}  // namespace
}  // namespace zorv::receiver
