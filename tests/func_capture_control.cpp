// Recording requests and emulated cameras against the stand-in receiver: the answers to
// Capture, the recording status, and a replayed object reopened on a live camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/capture_builder.h"
#include "fakes/standin_run.h"
#include "map_data.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using test::FastClock;

class CaptureControl : public test::StandinRun {
  protected:
    // A failed GetCaptureStatus is reported without ending the test, and the status value is
    // returned anyway.
    CaptureStatus Status() {
        CaptureStatus status = static_cast<CaptureStatus>(-1);
        EXPECT_EQ(tof.GetCaptureStatus(&status), OK);
        return status;
    }
    // Matches the directory "dir/" plus the name "rec.cap" that each test passes to
    // CreateCaptureFile.
    std::string CapturePath() { return dir + "/rec.cap"; }
};

TEST_F(CaptureControl, RecordingRequestsWhileRunning) {
    FastClock clock;
    struct Case {
        const char* faults;
        Result start;
        CaptureStatus started;
        std::uint8_t flagAfterStart;
        // -1 marks a case whose start is answered: no run-out is set and no sleep count is
        // checked.
        int sleeps;  // 500 ms polls of the answer
    };
    const Case cases[] = {
        {"", OK, CaptureStatusCapturing, CaptureRecording, -1},
        // A start the receiver did not carry out fails as it does at Run; the request stays.
        {"refuse-recording", CaptureFileError, CaptureStatusRequested, CaptureIdle, -1},
        // No answer: 12 looks, 11 sleeps; the request stays in the block.
        {"no-capture-answer", TimeoutError, CaptureStatusRequested, CaptureStart, 11},
    };
    // Each case sets its faults in the environment before Run starts the receiver, then reuses the
    // same handle.
    for (const Case& c : cases) {
        setenv("ZORV_STANDIN_FAULTS", c.faults, 1);
        ClearLog();
        // Clears the request and recording left by the previous case, so the StateError before a
        // file is created holds in every case.
        st->capture = CaptureState{};
        ASSERT_EQ(tof.Run(), OK) << c.faults;
        EXPECT_EQ(tof.Capture(true), StateError) << "before a file is created";
        ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir + "/", "rec.cap"}), OK) << c.faults;
        EXPECT_EQ(Status(), CaptureStatusIdle) << c.faults;

        // Only an unanswered request runs out; an answer is waited for in real time.
        const std::uint32_t runOutMs = c.sleeps >= 0 ? 500 : 0;
        // Reset here so the count covers only the Capture call below.
        clock.captureSleeps = 0;
        {
            // With 500 the clock runs out the unanswered wait: 12 looks at 500 ms apart give the
            // 11 sleeps expected. The braces end the run-out before the status is read.
            const FastClock::RunOut runOut(clock, runOutMs);
            EXPECT_EQ(tof.Capture(true), c.start) << c.faults;
        }
        if (c.sleeps >= 0) {
            EXPECT_EQ(clock.captureSleeps.load(), c.sleeps) << c.faults;
        }
        EXPECT_EQ(Status(), c.started) << c.faults;
        // In the unanswered case, the start request is still written in the shared block.
        EXPECT_EQ(MapLoad(st->mapView->captureFlag), c.flagAfterStart) << c.faults;
        EXPECT_EQ(std::string(st->mapView->capturePath), CapturePath()) << c.faults;
        // The request is kept in all three cases, even when the start was refused or timed out.
        EXPECT_TRUE(st->capture.recording) << c.faults;
        EXPECT_EQ(tof.Capture(true), StateError) << c.faults << ": already requested";

        clock.captureSleeps = 0;
        Result stop;
        {
            const FastClock::RunOut runOut(clock, runOutMs);
            stop = tof.Capture(false);
        }
        // The stop also goes unanswered when the receiver never answers the capture. Either way
        // the status and the recording flag are cleared.
        EXPECT_EQ(stop, c.sleeps >= 0 ? TimeoutError : OK) << c.faults;
        EXPECT_EQ(Status(), CaptureStatusIdle) << c.faults;
        EXPECT_FALSE(st->capture.recording) << c.faults;
        ASSERT_EQ(tof.Stop(), OK) << c.faults;
        // The receiver logs a record line with the path whenever it answered, even for the refused
        // start. The unanswered case logs none.
        EXPECT_EQ(LogValue("record "), c.sleeps >= 0 ? "" : CapturePath()) << c.faults;
    }
}

// A request made before Run is handed to the receiver at Run, and it is handed over again after a
// Stop.
TEST_F(CaptureControl, RequestOfAnOpenedCameraIsHandedOverAtRunAndAgainAfterStop) {
    FastClock clock;
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir + "/", "rec.cap"}), OK);
    ASSERT_EQ(tof.Capture(true), OK);
    EXPECT_EQ(Status(), CaptureStatusRequested);
    for (int run = 0; run < 2; ++run) {
        ClearLog();
        ASSERT_EQ(tof.Run(), OK) << run;
        // Compare capture=1 here with capture=0 for a live run that has no request.
        EXPECT_EQ(LogValue("start "), "latest=-2 stop=0 capture=1 boot=0 pause=0 large=1");
        EXPECT_EQ(LogValue("path="), CapturePath());
        EXPECT_EQ(Status(), CaptureStatusCapturing) << run;
        ASSERT_EQ(tof.Stop(), OK) << run;
        EXPECT_EQ(Status(), CaptureStatusRequested) << run << ": the request outlives the run";
    }
}

// A capture file of one camera with two small records.
std::string WriteReplayFile(const std::string& path) {
    test::CaptureHeaderFields header;
    header.id = "00:11:22:33:44:55";
    header.ip = "192.168.0.7";
    header.cameraType = 1;
    test::CaptureFileBuilder b;
    b.Header(header).Record(test::OneImageRecord(1, 4, 3)).Record(test::OneImageRecord(2, 4, 3));
    // EXPECT rather than ASSERT: the path is returned even if the write failed.
    EXPECT_TRUE(b.WriteTo(path));
    return path;
}

// On an emulated camera, CreateCaptureFile succeeds but writes no file. The start returns at once
// without polling, points the block at the replay file, and leaves the status idle.
TEST_F(CaptureControl, EmulatedCameraRecordsNothing) {
    FastClock clock;
    WriteReplayFile(dir + "/replay.cap");
    st->state = TofClosed;
    ASSERT_EQ(tof.Open(CaptureInfo{dir + "/", "replay.cap"}), OK);
    ASSERT_EQ(tof.Run(), OK);
    EXPECT_EQ(LogValue("start "), "latest=-2 stop=0 capture=4 boot=0 pause=0 large=1");
    // The receiver is given the replay header's IP with an "e_" prefix rather than a camera
    // address.
    EXPECT_EQ(LoggedArgs().at(1), "e_192.168.0.7");
    EXPECT_EQ(LoggedArgs().at(2), "0");
    EXPECT_EQ(tof.CreateCaptureFile(CaptureInfo{dir + "/", "rec.cap"}), OK);
    EXPECT_FALSE(fs::exists(CapturePath()));
    clock.captureSleeps = 0;
    EXPECT_EQ(tof.Capture(true), OK);
    EXPECT_EQ(clock.captureSleeps.load(), 0);
    EXPECT_EQ(MapLoad(st->mapView->captureFlag), CaptureReplaying);
    EXPECT_EQ(std::string(st->mapView->capturePath), dir + "/replay.cap");
    EXPECT_EQ(Status(), CaptureStatusIdle);
    EXPECT_EQ(tof.Stop(), OK);
}

TEST_F(CaptureControl, ReplayedObjectReopenedOnALiveCamera) {
    FastClock clock;
    camera.PlayCameraType(1);
    camera.SetValue("Status", "0");
    WriteReplayFile(dir + "/replay.cap");
    st->state = TofClosed;
    ASSERT_EQ(tof.Open(CaptureInfo{"", "../replay.cap"}), OK);
    ASSERT_EQ(tof.Run(), OK);
    ASSERT_EQ(tof.Stop(), OK);
    // The replayed object is closed before it is reopened live, so any emulation must be dropped
    // by the next Open.
    ASSERT_EQ(tof.Close(), OK);

    TofInfo live;
    live.Id = "front";
    live.Mac = "00:11:22:33:44:AA";
    live.Ip = camera.Ip();
    live.Rtp = 50000;
    // Cleared so that the check below sees only the requests made by this Open.
    camera.ClearRequests();
    ASSERT_EQ(tof.Open(live), OK);
    EXPECT_FALSE(st->capture.emulation);
    EXPECT_FALSE(camera.Requests().empty()) << "the camera is asked again";
    EXPECT_EQ(tof.Capture(true), StateError) << "no file created for this camera";

    ClearLog();
    ASSERT_EQ(tof.Run(), OK);
    // Nothing from the replay carries over: no capture flag and no path reach the live run.
    EXPECT_EQ(LogValue("start "), "latest=-2 stop=0 capture=0 boot=0 pause=0 large=1");
    EXPECT_EQ(LogValue("path="), "");
    EXPECT_EQ(LoggedArgs().at(1), camera.Ip());
    FrameDepth frame;
    ASSERT_EQ(tof.ReadFrame(&frame), OK);
    EXPECT_GE(frame.FrameNumber, 1) << "live frames, not the recorded ones";
    EXPECT_EQ(frame.Info.Id, "front");
    // A start while running is refused until a file exists. Once the file is created, it starts
    // recording at once.
    EXPECT_EQ(tof.Capture(true), StateError);
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir + "/", "rec.cap"}), OK);
    EXPECT_EQ(tof.Capture(true), OK);
    EXPECT_EQ(Status(), CaptureStatusCapturing);
    EXPECT_EQ(LogValue("record "), CapturePath());
    ASSERT_EQ(tof.Stop(), OK);
}

}  // namespace
}  // namespace zorv
