// Recording and replay end to end: the library runs the real receiver for the fake camera and
// records into a capture file; the file is then opened as a camera and replayed by the real
// receiver.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/capture_builder.h"
#include "fakes/fake_camera.h"
#include "fakes/live_camera.h"
#include "fakes/receiver_block.h"
#include "fakes/standin_run.h"
#include "platform/process.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using test::Eventually;
using test::FakeCamera;

// One record of a capture file, read at the documented offsets.
struct Record {
    std::int32_t frameNumber;
    std::uint8_t segmentStart;
    TimeStamp ts;
    std::int32_t width1, height1;
    const std::uint8_t* image1;
    std::int32_t size1;
};

std::int32_t Int32At(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The whole records after the 256-byte header; *whole tells whether the file ends right after
// the last one.
std::vector<Record> Records(const std::vector<std::uint8_t>& file, bool* whole = nullptr) {
    std::vector<Record> records;
    std::size_t at = 256;
    while (file.size() >= at + 96) {
        const std::uint8_t* h = file.data() + at;
        Record r{};
        r.frameNumber = Int32At(h + 4);
        r.segmentStart = h[9];
        std::memcpy(&r.ts, h + 32, sizeof r.ts);
        r.width1 = Int32At(h + 56);
        r.height1 = Int32At(h + 60);
        r.size1 = Int32At(h + 68);
        const std::int32_t size2 = Int32At(h + 92);
        const std::size_t end = at + 96 + static_cast<std::size_t>(r.size1) + size2;
        if (end > file.size()) break;
        r.image1 = h + 96;
        records.push_back(r);
        at = end;
    }
    if (whole != nullptr) *whole = at == file.size();
    return records;
}

// Whether a frame holds exactly the record's image 1 (16-bit big-endian words).
bool SameImage(const FrameMatrix& frame, const Record& r) {
    const std::size_t n = static_cast<std::size_t>(frame.Width) * frame.Height;
    if (frame.Width != r.width1 || frame.Height != r.height1 || r.size1 < 0 ||
        static_cast<std::size_t>(r.size1) != 2 * n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (frame.Data[i] != (r.image1[2 * i] << 8 | r.image1[2 * i + 1])) return false;
    return true;
}

std::int64_t TimeStampToMillisecondOf(const TimeStamp& t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.msecond;
}

bool SameTime(const TimeStamp& a, const TimeStamp& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct LiveFrame {
    long number;
    TimeStamp time;
    std::vector<std::uint16_t> data;
};

class CaptureRoundTrip : public testing::Test {
  protected:
    void SetUp() override {
        setenv("ZEROZOZAZO", ZORV_PROGRAM_DIR, 1);
        char pattern[] = "/tmp/zorv-capture-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir + "/rec.cap";
        tof.verbose = false;
    }
    void TearDown() override {
        if (TofInternal::State(tof)->state == TofRunning) tof.Stop();
        unsetenv("ZEROZOZAZO");
        EXPECT_TRUE(Eventually([] { return platform::ReapPending() == 0; }));
        fs::remove_all(dir);
    }

    // Opens the fake camera of the given type streaming depth pictures.
    void OpenLive(int type, double fps = 15) {
        test::OpenLiveCamera(camera, tof, type, CameraModeDepth, CameraPixelDiv2, fps);
    }

    // Reads n new frames live.
    std::vector<LiveFrame> ReadLive(int n) {
        std::vector<LiveFrame> frames;
        FrameDepth depth;
        depth.FrameNumber = -1;
        for (int i = 0; i < n; ++i) {
            const Result r = tof.ReadFrame(&depth);
            EXPECT_EQ(r, OK);
            if (r != OK) break;
            const std::size_t pixels = static_cast<std::size_t>(depth.Width) * depth.Height;
            frames.push_back(
                {depth.FrameNumber, depth.Time, {depth.Data.begin(), depth.Data.begin() + pixels}});
        }
        return frames;
    }

    void OpenReplay() {
        ASSERT_EQ(tof.Close(), OK);
        ASSERT_EQ(tof.Open(CaptureInfo{dir + "/", "rec.cap"}), OK);
    }

    FakeCamera camera;
    Tof tof;
    std::string dir;
    std::string file;
};

class CaptureRoundTripTypes : public CaptureRoundTrip, public testing::WithParamInterface<int> {};

// Every frame read live is in the file byte for byte; a stepped replay gives the records one
// per read, then the end marker, then nothing more.
TEST_P(CaptureRoundTripTypes, LiveFramesAreRecordedAndSteppedBackByteEqual) {
    OpenLive(GetParam());
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir + "/", "rec.cap"}), OK);
    ASSERT_EQ(tof.Capture(true), OK);  // recorded from the start of the run
    ASSERT_EQ(tof.Run(), OK);
    CaptureStatus status{};
    ASSERT_EQ(tof.GetCaptureStatus(&status), OK);
    EXPECT_EQ(status, CaptureStatusCapturing);
    const std::vector<LiveFrame> live = ReadLive(5);
    ASSERT_EQ(tof.Capture(false), OK);
    ASSERT_EQ(tof.Stop(), OK);

    bool whole = false;
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(file);
    const std::vector<Record> records = Records(bytes, &whole);
    EXPECT_TRUE(whole);
    ASSERT_GE(records.size(), live.size());
    EXPECT_EQ(records[0].segmentStart, 1);
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].segmentStart, 0) << i;
    for (const LiveFrame& f : live) {
        SCOPED_TRACE(f.number);
        const Record* r = nullptr;
        for (const Record& x : records)
            if (x.frameNumber == f.number) r = &x;
        ASSERT_NE(r, nullptr) << "frame read live is not in the file";
        EXPECT_TRUE(SameTime(r->ts, f.time));
        FrameDepth asRead;
        asRead.Width = r->width1;
        asRead.Height = r->height1;
        asRead.Data = f.data;
        EXPECT_TRUE(SameImage(asRead, *r));
    }

    test::FastClock clock;  // the stop's pauses; the last read runs out in a fiftieth of its time
    OpenReplay();
    ASSERT_EQ(tof.Run(RunModeStep), OK);
    FrameDepth frame;
    for (const Record& r : records) {
        ASSERT_EQ(tof.ReadFrame(&frame), OK);
        EXPECT_EQ(frame.FrameNumber, r.frameNumber);
        EXPECT_TRUE(SameTime(frame.Time, r.ts));
        EXPECT_TRUE(SameImage(frame, r)) << r.frameNumber;
    }
    ASSERT_EQ(tof.ReadFrame(&frame), OK);
    EXPECT_EQ(frame.FrameNumber, EndOfReplayFrameNumber);
    EXPECT_TRUE(SameTime(frame.Time, TimeStamp{}));
    EXPECT_EQ(frame.Data[0], 0xFFFF);
    EXPECT_EQ(frame.Data[static_cast<std::size_t>(frame.Width) * frame.Height - 1], 0xFFFF);
    const test::FastClock::RunOut runOut(clock, 10);
    EXPECT_EQ(tof.ReadFrame(&frame), TimeoutError);
}

INSTANTIATE_TEST_SUITE_P(Receivers, CaptureRoundTripTypes, testing::Values(2, 1),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

// Two recordings into one file an hour of real gap apart replay back to back; the time limit
// of one second ends a recording by itself.
TEST_F(CaptureRoundTrip, SegmentsReplayWithoutTheGapAndTheLimitStopsARecording) {
    OpenLive(2);
    tof.captureLimit = 1;
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir + "/", "rec.cap"}), OK);
    ASSERT_EQ(tof.Run(), OK);
    for (int segment = 0; segment < 2; ++segment) {
        ASSERT_EQ(tof.Capture(true), OK);
        CaptureStatus status{};
        ASSERT_TRUE(Eventually(
            [&] { return tof.GetCaptureStatus(&status) == OK && status != CaptureStatusCapturing; },
            30000))
            << "the limit of one second stops the recording";
        EXPECT_EQ(status, CaptureStatusRequested);
        ASSERT_EQ(tof.Capture(false), OK);
        if (segment == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    ASSERT_EQ(tof.Stop(), OK);

    bool whole = false;
    const std::vector<Record> records = Records(test::ReadFileBytes(file), &whole);
    EXPECT_TRUE(whole);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].segmentStart != 0) starts.push_back(i);
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(starts[0], 0u);
    const std::size_t second = starts[1];
    // About 1 s of pictures at 15 per second, and no more than one past the limit.
    EXPECT_LE(second, 20u);
    EXPECT_LE(records.size() - second, 20u);

    OpenReplay();
    ASSERT_EQ(tof.Run(), OK);
    // The second recording starts as long after a record of the first one as the recording
    // between them lasted. The replay may be past the first record when the polls begin, so the
    // first record seen stands for its segment.
    using Steady = std::chrono::steady_clock;
    Steady::time_point firstSeen{}, firstOfSecond{};
    std::size_t seenIndex = 0;
    const std::int32_t secondNumber = records[second].frameNumber;
    const auto limit = Steady::now() + std::chrono::seconds(10);
    while (firstOfSecond == Steady::time_point{} && Steady::now() < limit) {
        long number = 0;
        TimeStamp time;
        ASSERT_EQ(tof.GetFrameStatus(&number, &time), OK);
        if (firstSeen == Steady::time_point{}) {
            for (std::size_t i = 0; i < second; ++i) {
                if (records[i].frameNumber == number) {
                    firstSeen = Steady::now();
                    seenIndex = i;
                }
            }
        }
        if (number == secondNumber) firstOfSecond = Steady::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(firstSeen, Steady::time_point{});
    ASSERT_NE(firstOfSecond, Steady::time_point{});
    const auto recorded =
        std::chrono::milliseconds(TimeStampToMillisecondOf(records[second - 1].ts) -
                                  TimeStampToMillisecondOf(records[seenIndex].ts));
    EXPECT_LT(firstOfSecond - firstSeen, recorded + std::chrono::milliseconds(400))
        << "the 1.5 s between the recordings is skipped";
}

// Pausing holds the replay where it is; resuming lets it go on.
TEST_F(CaptureRoundTrip, PauseHoldsTheReplayAndResumeGoesOn) {
    test::CaptureFileBuilder b;
    b.Header();
    for (int i = 0; i < 30; ++i) {
        test::CaptureRecordFields r = test::OneImageRecord(i, 32, 24, 50u * i);
        r.segmentStart = i == 0 ? 1 : 0;
        b.Record(r);
    }
    ASSERT_TRUE(b.WriteTo(file));
    ASSERT_EQ(tof.Open(CaptureInfo{dir + "/", "rec.cap"}), OK);
    ASSERT_EQ(tof.Run(), OK);
    long number = -1;
    TimeStamp time;
    ASSERT_TRUE(
        Eventually([&] { return tof.GetFrameStatus(&number, &time) == OK && number >= 2; }));
    ASSERT_EQ(tof.PauseEmulationTof(true), OK);
    long held = -1;
    ASSERT_EQ(tof.GetFrameStatus(&held, &time), OK);
    // Paused: at most the record that was under way when the pause came follows.
    for (int look = 0; look < 2; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ASSERT_EQ(tof.GetFrameStatus(&number, &time), OK);
        EXPECT_LE(number, held + 1) << "paused";
    }
    held = number;
    ASSERT_EQ(tof.PauseEmulationTof(false), OK);
    EXPECT_TRUE(
        Eventually([&] { return tof.GetFrameStatus(&number, &time) == OK && number > held; }));
}

// A file that a receiver records into is neither emptied nor given a new header, by another
// camera or by the recording one; once the recording has ended it is created anew.
TEST_F(CaptureRoundTrip, FileBeingRecordedIsNotCreatedAnewUntilTheRecordingEnds) {
    OpenLive(2);
    FakeCamera otherCamera;
    Tof other;
    test::OpenLiveCamera(otherCamera, other, 2, CameraModeDepth, CameraPixelDiv2);
    const CaptureInfo where{dir + "/", "rec.cap"};
    ASSERT_EQ(tof.CreateCaptureFile(where), OK);
    ASSERT_EQ(tof.Capture(true), OK);
    ASSERT_EQ(tof.Run(), OK);
    ASSERT_TRUE(Eventually([&] { return Records(test::ReadFileBytes(file)).size() >= 3; }, 30000));
    const std::vector<std::uint8_t> before = test::ReadFileBytes(file);

    EXPECT_EQ(other.CreateCaptureFile(where), CaptureFileError);
    EXPECT_EQ(other.Capture(true), StateError) << "no file remembered";
    EXPECT_EQ(tof.CreateCaptureFile(where), CaptureFileError) << "by the recording camera";
    EXPECT_EQ(ReadLive(3).size(), 3u);
    ASSERT_EQ(tof.Capture(false), OK);

    const std::vector<std::uint8_t> after = test::ReadFileBytes(file);
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()))
        << "every byte recorded before stays";
    bool whole = false;
    const std::vector<Record> records = Records(after, &whole);
    EXPECT_TRUE(whole);
    EXPECT_GT(records.size(), Records(before).size()) << "recorded on";
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].segmentStart, i == 0 ? 1 : 0) << i;

    ASSERT_EQ(other.CreateCaptureFile(where), OK);
    EXPECT_EQ(fs::file_size(file), 256u);
}

// A disk that fills up: the receiver gets a file size limit; the recording stops, the
// file keeps its header and whole records, and the live stream goes on.
TEST_F(CaptureRoundTrip, FileSizeLimitStopsTheRecordingAtAWholeRecord) {
    OpenLive(2, 5);
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir + "/", "rec.cap"}), OK);
    ASSERT_EQ(tof.Capture(true), OK);
    // The limit is put on the receiver as soon as it runs (the library's own frame exchange
    // block is larger than the limit), long before its third record at 5 pictures a second.
    // Two and a half records of 320 x 240 (one image) fit.
    ASSERT_EQ(tof.Run(), OK);
    constexpr rlim_t RecordBytes = 96 + 320 * 240 * 2;
    rlimit limited{};
    limited.rlim_cur = limited.rlim_max = 256 + 2 * RecordBytes + RecordBytes / 2;
    ASSERT_EQ(prlimit(TofInternal::State(tof)->process.pid, RLIMIT_FSIZE, &limited, nullptr), 0);
    CaptureStatus status{};
    ASSERT_TRUE(Eventually(
        [&] { return tof.GetCaptureStatus(&status) == OK && status == CaptureStatusRequested; },
        30000));
    EXPECT_EQ(ReadLive(3).size(), 3u) << "the stream goes on";
    ASSERT_EQ(tof.Stop(), OK);
    EXPECT_EQ(fs::file_size(file), 256 + 2 * RecordBytes);
    bool whole = false;
    EXPECT_EQ(Records(test::ReadFileBytes(file), &whole).size(), 2u);
    EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace zorv
