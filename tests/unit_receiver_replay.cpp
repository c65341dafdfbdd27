// The receiver's replay run in this process on a frame exchange block in memory: pacing from
// the base record, pauses and step mode, skipped records, unusable files and the end marker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "fakes/capture_builder.h"
#include "fakes/memory_receiver.h"
#include "fakes/trace_capture.h"
#include "frame_check.h"
#include "map_data.h"
#include "platform/clock.h"
#include "receiver_context.h"

namespace zorv::receiver {
namespace {

using test::CaptureFileBuilder;
using test::CaptureRecordFields;

constexpr std::uint32_t Hour = 3600000;

// A one-image 4 x 3 record stamped at ms milliseconds of the day.
CaptureRecordFields At(std::int32_t frameNumber, std::uint32_t ms, bool segmentStart = false) {
    CaptureRecordFields r = test::OneImageRecord(frameNumber, 4, 3);
    r.segmentStart = segmentStart ? 1 : 0;
    r.ts[4] = static_cast<std::uint16_t>(ms / Hour);
    r.ts[5] = static_cast<std::uint16_t>(ms / 60000 % 60);
    r.ts[6] = static_cast<std::uint16_t>(ms / 1000 % 60);
    r.ts[7] = static_cast<std::uint16_t>(ms % 1000);
    return r;
}

CaptureRecordFields ZeroStamp(CaptureRecordFields r) {
    std::fill(std::begin(r.ts), std::end(r.ts), std::uint16_t{0});
    return r;
}

struct Publication {
    std::int32_t frameNumber;
    std::uint64_t tick;
};

// Sleeping advances the tick at once (or, in real time, takes real time). Every look at the clock
// notes the newly published slots (frame number and the tick they were published at) and then lets
// the test act as the library would at that moment.
class ReplayClock final : public platform::Clock {
  public:
    // realTime: the tick follows the steady clock and sleeps take real time.
    explicit ReplayClock(MapData* map, bool realTime = false) : map_(map), realTime_(realTime) {
        previous_ = platform::SetClock(this);
        lookedAt_ = tick_ = Now();
    }

    ~ReplayClock() override { platform::SetClock(previous_); }

    void SleepMs(std::uint32_t ms) override {
        if (realTime_)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        else
            tick_ += ms;
        inSleep = true;
        Look();
        inSleep = false;
    }
    std::uint64_t TickMs() override {
        Look();
        return Now();
    }
    std::int64_t EpochMs() override { return static_cast<std::int64_t>(Now()); }

    std::uint64_t tick_ = 1000000;
    bool inSleep = false;  // the look is a sleep's (time spent waiting may be stretched)
    std::vector<Publication> published;
    // Called at every look with the clock; may write flags or advance the tick.
    std::function<void(ReplayClock&)> act = [](ReplayClock&) {};
    // Stops the replay at the end marker or after this much time.
    std::uint64_t stopAt = 1000000 + 48ull * Hour;

  private:
    std::uint64_t Now() const {
        if (!realTime_) return tick_;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }

    void Look() {
        // Slots are written in ring order: every slot up to the newest one was published since
        // the last look (a record and the end marker can follow each other without a look).
        const std::int32_t k = MapLoad(map_->latest);
        while (k >= 0 && k != lastSlot_) {
            lastSlot_ = lastSlot_ < 0 ? 0 : (lastSlot_ + 1) % MapSlotCount;
            published.push_back({map_->slots[lastSlot_].header.frameNumber, lookedAt_});
        }
        act(*this);
        if ((!realTime_ && tick_ >= stopAt) ||
            (!published.empty() && published.back().frameNumber == EndOfReplayFrameNumber))
            MapStore(map_->stopFlag, StopRequested);
        lookedAt_ = Now();
    }

    MapData* map_;
    const bool realTime_;
    std::int32_t lastSlot_ = LatestNone;
    // The tick when the last look ended: the time of anything published since (the test clock's
    // time moves only in sleeps; in real time the replay looks right after every publication).
    std::uint64_t lookedAt_ = 0;
    platform::Clock* previous_ = nullptr;
};

// A frame exchange block in memory as the library creates it, a receiver context viewing it,
// and a capture file in a temporary folder.
class Replay : public ::testing::Test {
  protected:
    void SetUp() override { MapStore(block->captureFlag, CaptureReplay); }

    void Write(const std::vector<CaptureRecordFields>& records) {
        CaptureFileBuilder b;
        b.Header();
        for (const CaptureRecordFields& r : records) b.Record(r);
        ASSERT_TRUE(b.WriteTo(path));
    }

    // Runs the replay to its end, or stops it after bound ms, with the replay clock; the
    // publications seen.
    std::vector<Publication> Play(const std::function<void(ReplayClock&)>& act = {},
                                  std::uint64_t bound = 48ull * Hour) {
        ReplayClock clock(block.get());
        clock.stopAt = clock.tick_ + bound;
        if (act) clock.act = act;
        ExecuteReplay(ctx);
        return clock.published;
    }

    // Appends a live frame to the recording: its slot header and the conversion buffers.
    void Record(const RawHeader& h) {
        ExecuteCapture(ctx, h, {ctx.tempbuf.data(), MapImageBytes},
                       {ctx.tempbuf2.data(), MapImageBytes});
    }

    // The block as the library hands the file over for a replay.
    void HandOverForReplay() {
        block->latest = LatestNone;
        block->stopFlag = StopIdle;
        ctx.isStop = false;
        MapStore(block->captureFlag, CaptureReplay);
    }

    std::vector<std::int32_t> Numbers(const std::vector<Publication>& p) {
        std::vector<std::int32_t> n;
        for (const Publication& x : p) n.push_back(x.frameNumber);
        return n;
    }

    test::MemoryReceiver receiver;
    std::unique_ptr<MapData>& block = receiver.block;
    ReceiverContext& ctx = receiver.ctx;
    const std::string& path = receiver.path;
};

// The slot header of a live frame of width x height pixels (4 x 3 unless given), stamped ms
// milliseconds of the day.
RawHeader LiveFrame(std::int32_t frameNumber, std::uint32_t ms, bool dual, std::int32_t width = 4,
                    std::int32_t height = 3) {
    RawHeader h{};
    h.frameNumber = frameNumber;
    h.outputMode = dual ? 2 : 1;
    h.ts = TimeStamp{2026,
                     12,
                     1,
                     14,
                     static_cast<std::uint16_t>(ms / Hour),
                     static_cast<std::uint16_t>(ms / 60000 % 60),
                     static_cast<std::uint16_t>(ms / 1000 % 60),
                     static_cast<std::uint16_t>(ms % 1000)};
    h.width1 = width;
    h.height1 = height;
    h.pixel1 = 2;
    h.dataSize1 = 2 * width * height;
    if (dual) {
        h.width2 = width;
        h.height2 = height;
        h.pixel2 = 2;
        h.cameraMode2 = ImageKindIr;
        h.dataSize2 = 2 * width * height;
    }
    return h;
}

struct PacingCase {
    const char* name;
    std::vector<CaptureRecordFields> records;
    std::vector<std::uint64_t> busyAfter;  // ms the program is busy after publishing record i
    std::vector<std::uint64_t> publishAt;  // ms after the first publication
    std::uint64_t pauseFor = 0;            // a pause right after the first publication
    std::uint64_t readAfter = 0;  // step run mode: a reader asks for the next record this long
                                  // after it got one
};

class ReplayPacing : public Replay, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(ReplayPacing, RecordsFollowTheirRecordedOffsetsFromTheBase) {
    const PacingCase& c = GetParam();
    Write(c.records);
    if (c.readAfter != 0) block->pauseFlag = 1;  // the library's start in the step run mode
    std::size_t seen = 0;
    std::uint64_t pausedAt = 0;
    const auto published = Play(
        [&](ReplayClock& clock) {
            const std::size_t n = clock.published.size();
            if (clock.inSleep && n > seen) {
                seen = n;
                if (seen <= c.busyAfter.size()) clock.tick_ += c.busyAfter[seen - 1];
            }
            if (c.pauseFor != 0 && n == 1 && pausedAt == 0) {
                pausedAt = clock.published[0].tick;
                MapStore(block->pauseFlag, std::uint8_t{1});
            }
            if (pausedAt != 0 && clock.tick_ == pausedAt + c.pauseFor)
                MapStore(block->pauseFlag, std::uint8_t{0});
            if (c.readAfter != 0 && n > 0 &&
                clock.tick_ == clock.published.back().tick + c.readAfter)
                MapStore(block->pauseFlag, std::uint8_t{0});
        },
        Hour);
    ASSERT_EQ(published.size(), c.publishAt.size() + 1) << "the records, then the end marker";
    EXPECT_EQ(published.back().frameNumber, EndOfReplayFrameNumber);
    for (std::size_t i = 0; i < c.publishAt.size(); ++i) {
        EXPECT_EQ(published[i].frameNumber, static_cast<std::int32_t>(i)) << i;
        EXPECT_EQ(published[i].tick - published[0].tick, c.publishAt[i]) << "record " << i;
    }
    // Slots still holding a record carry its time stamp as recorded.
    for (const MapSlot& slot : block->slots) {
        for (const CaptureRecordFields& r : c.records) {
            if (slot.header.outputMode == 0 || r.frameNumber != slot.header.frameNumber) continue;
            EXPECT_EQ(std::memcmp(&slot.header.ts, r.ts, sizeof r.ts), 0) << r.frameNumber;
        }
    }
}

// Record r stamped at hour 1000 of the day.
CaptureRecordFields Hour1000(CaptureRecordFields r) {
    r.ts[4] = 1000;
    return r;
}

// Record r stamped 12:00:60.000: second 60 is out of range.
CaptureRecordFields Second60(CaptureRecordFields r) {
    r.ts[4] = 12;
    r.ts[5] = 0;
    r.ts[6] = 60;
    r.ts[7] = 0;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, ReplayPacing,
    ::testing::Values(
        // Time spent publishing is caught up: offsets, not gaps, are reproduced.
        PacingCase{"Offsets",
                   {At(0, 12 * Hour, true), At(1, 12 * Hour + 100), At(2, 12 * Hour + 200)},
                   {30, 30, 30},
                   {0, 100, 200}},
        // A replay that fell behind publishes at once until it is on time again.
        PacingCase{"CatchUp",
                   {At(0, 12 * Hour, true), At(1, 12 * Hour + 100), At(2, 12 * Hour + 200),
                    At(3, 12 * Hour + 300)},
                   {150},
                   {0, 151, 200, 300}},
        PacingCase{
            "MidnightWrap", {At(0, 24 * Hour - 100, true), At(1, 0), At(2, 50)}, {}, {0, 100, 150}},
        // A clock set back: a record stamped less than half a day before the base is due at once.
        PacingCase{
            "BackJustUnderHalfADay", {At(0, 20 * Hour, true), At(1, 8 * Hour + 1)}, {}, {0, 0}},
        // Each step makes the held record the base; the next one lies 100 ms before it.
        PacingCase{"StepModeRecordBack",
                   {At(0, 12 * Hour, true), At(1, 12 * Hour + 100), At(2, 12 * Hour)},
                   {},
                   {0, 500, 1000},
                   0,
                   500},
        PacingCase{"PauseThenRecordBack",
                   {At(0, 12 * Hour, true), At(1, 12 * Hour + 100), At(2, 12 * Hour + 90)},
                   {},
                   {0, 1000, 1000},
                   1000},
        // A time of day out of range is due at once, and so is the record after it when the
        // stamp is the base.
        PacingCase{"Hour1000",
                   {At(0, 12 * Hour, true), Hour1000(At(1, 0)), At(2, 12 * Hour + 100)},
                   {},
                   {0, 0, 100}},
        PacingCase{"Hour1000Base", {Hour1000(At(0, 0, true)), At(1, 12 * Hour)}, {}, {0, 0}},
        // A base out of range hands the base on to the first record in range after it.
        PacingCase{"Second60Base",
                   {Second60(At(0, 0, true)), At(1, 12 * Hour + 60000), At(2, 12 * Hour + 60100),
                    At(3, 12 * Hour + 60200), At(4, 12 * Hour + 60300), At(5, 12 * Hour + 60400)},
                   {},
                   {0, 0, 100, 200, 300, 400}},
        // The first record of a later recording follows at once and is the new base.
        PacingCase{"NewSegment",
                   {At(0, 12 * Hour, true), At(1, 12 * Hour + 100), At(2, 13 * Hour, true),
                    At(3, 13 * Hour + 50)},
                   {},
                   {0, 100, 100, 150}},
        // Without a segment start the first published record is the base.
        PacingCase{"NoSegmentStart", {At(0, 12 * Hour), At(1, 12 * Hour + 100)}, {}, {0, 100}},
        // A zero-stamp record is passed over at once and hands its segment start on.
        PacingCase{"ZeroStampSkipped",
                   {ZeroStamp(At(-9, 0, true)), At(0, 12 * Hour), ZeroStamp(At(-8, 0)),
                    At(1, 12 * Hour + 100), ZeroStamp(At(-7, 0, true)), At(2, 14 * Hour)},
                   {},
                   {0, 100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Replay, ZeroStampRecordsConsumeNoSlot) {
    Write({At(0, 12 * Hour, true), ZeroStamp(At(-1, 0)), At(1, 12 * Hour + 10)});
    const auto published = Play();
    EXPECT_EQ(Numbers(published), (std::vector<std::int32_t>{0, 1, EndOfReplayFrameNumber}));
    EXPECT_EQ(block->slots[0].header.frameNumber, 0);
    EXPECT_EQ(block->slots[1].header.frameNumber, 1);
    EXPECT_EQ(block->slots[2].header.frameNumber, EndOfReplayFrameNumber);
    EXPECT_EQ(MapLoad(block->latest), 2);
}

TEST_F(Replay, PauseHoldsTheNextRecordAndResumeMakesItTheBase) {
    Write({At(0, 12 * Hour, true), At(1, 12 * Hour + 100), At(2, 12 * Hour + 200)});
    std::uint64_t start = 0;
    std::int32_t latestWhilePaused = -3;
    const auto published = Play([&](ReplayClock& clock) {
        if (clock.published.size() == 1 && start == 0) {
            start = clock.published[0].tick;
            MapStore(block->pauseFlag, std::uint8_t{1});
        }
        if (start != 0 && clock.tick_ == start + 9000) latestWhilePaused = MapLoad(block->latest);
        if (start != 0 && clock.tick_ >= start + 10000) MapStore(block->pauseFlag, std::uint8_t{0});
    });
    ASSERT_EQ(Numbers(published), (std::vector<std::int32_t>{0, 1, 2, EndOfReplayFrameNumber}));
    EXPECT_EQ(latestWhilePaused, 0) << "nothing new while paused";
    EXPECT_EQ(published[1].tick - start, 10000u) << "the held record goes on resume";
    EXPECT_EQ(published[2].tick - published[1].tick, 100u) << "paused time is not caught up";
}

TEST_F(Replay, StepModeReleasesOneRecordPerReadNoEarlierThanItsDistance) {
    for (std::uint64_t readAfter : {20u, 500u}) {
        SCOPED_TRACE(readAfter);
        Write({At(0, 12 * Hour, true), At(1, 12 * Hour + 100), At(2, 12 * Hour + 200)});
        block->latest = LatestNone;
        block->stopFlag = StopIdle;
        block->pauseFlag = 1;  // the library's start in the step run mode
        ctx.isStop = false;
        std::vector<std::uint8_t> pauseAtPublication;
        const auto published = Play([&](ReplayClock& clock) {
            const std::size_t n = clock.published.size();
            if (n > pauseAtPublication.size()) pauseAtPublication.push_back(block->pauseFlag);
            // A reader asks for the next record readAfter ms after it got the last one.
            if (n > 0 && clock.tick_ == clock.published.back().tick + readAfter)
                MapStore(block->pauseFlag, std::uint8_t{0});
        });
        ASSERT_EQ(Numbers(published), (std::vector<std::int32_t>{0, 1, 2, EndOfReplayFrameNumber}));
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pauseAtPublication[i], 1) << i;
        const std::uint64_t gap = std::max<std::uint64_t>(readAfter, 100);
        EXPECT_EQ(published[1].tick - published[0].tick, gap);
        EXPECT_EQ(published[2].tick - published[1].tick, gap);
    }
}

TEST_F(Replay, StopIsSeenDuringALongWait) {
    // The next record lies 22 hours ahead.
    Write({At(0, 1 * Hour, true), At(1, 23 * Hour)});
    std::uint64_t stopTick = 0;
    std::uint64_t endTick = 0;
    {
        ReplayClock clock(block.get());
        clock.act = [&](ReplayClock& c) {
            if (stopTick == 0 && !c.published.empty() && c.tick_ >= c.published[0].tick + 5000) {
                stopTick = c.tick_;
                MapStore(block->stopFlag, StopRequested);
            }
        };
        ExecuteReplay(ctx);
        endTick = clock.tick_;
        EXPECT_EQ(Numbers(clock.published), std::vector<std::int32_t>{0}) << "no end marker";
    }
    EXPECT_TRUE(ctx.isStop);
    EXPECT_LE(endTick - stopTick, 30u);
}

// A recording goes on in a new run of the receiver after the file was left with a tail that a
// replay stops at: the tail is cut, and both runs play to the end.
TEST_F(Replay, RecordingAfterABrokenTailPlaysToTheEnd) {
    struct Case {
        const char* name;
        int whole;         // whole records of the first run
        std::size_t tail;  // bytes after them
        bool zeros;        // the tail holds zeros, not a record cut off
    };
    const Case cases[] = {
        {"receiver killed while it appended a record", 2, 60, false},
        {"killed while it appended the first record", 0, 60, false},
        // A power cut can leave a file extended with zero bytes.
        {"zero bytes after a power cut", 2, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFileBuilder b;
        b.Header();
        for (int i = 0; i < c.whole; ++i) b.Record(At(i, 12 * Hour + 10 * i, i == 0));
        const std::size_t wholeBytes = b.Bytes().size();
        if (!c.zeros) b.Record(At(c.whole, 12 * Hour + 50));
        b.Bytes().resize(wholeBytes + c.tail);
        ASSERT_TRUE(b.WriteTo(path));

        test::TraceCapture trace;
        MapStore(block->captureFlag, CaptureStart);
        ASSERT_EQ(StartCapture(ctx), 0);
        EXPECT_EQ(test::ReadFileBytes(path).size(), wholeBytes) << "cut back to the whole records";
        EXPECT_EQ(trace.Count("capture file cut back by " + std::to_string(c.tail) +
                              " bytes to its last whole record"),
                  1);
        for (int i = 10; i < 13; ++i) Record(LiveFrame(i, 13 * Hour + 10 * i, false));
        CloseCaptureFile(ctx.capture);

        HandOverForReplay();
        std::vector<std::int32_t> expected;
        for (int i = 0; i < c.whole; ++i) expected.push_back(i);
        expected.insert(expected.end(), {10, 11, 12, EndOfReplayFrameNumber});
        EXPECT_EQ(Numbers(Play()), expected);
    }
}

// A second receiver starts recordings into the file that a first one is appending to: no
// record the first one writes is removed, whole or being written.
TEST_F(Replay, AStartBesideARecordingRemovesNothing) {
    constexpr int Records = 400;
    ASSERT_TRUE(CaptureFileBuilder().Header().WriteTo(path));
    test::MemoryReceiver second;
    std::snprintf(second.block->capturePath, MapCapturePathSize, "%s", path.c_str());
    MapStore(block->captureFlag, CaptureStart);
    ASSERT_EQ(StartCapture(ctx), 0);

    test::TraceCapture trace;
    std::atomic<bool> done{false};
    int secondStarts = 0, refusals = 0;
    std::thread starter([&] {
        while (!done.load()) {
            MapStore(second.block->captureFlag, CaptureStart);
            if (StartCapture(second.ctx) == 0) {
                ++secondStarts;
                StopCapture(second.ctx, CaptureRecording);
            } else {
                ++refusals;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Pictures of 320 x 240 are written over many pages: a start sees them half written.
    for (int i = 0; i < Records; ++i) Record(LiveFrame(i, 12 * Hour + 100 * i, false, 320, 240));
    done = true;
    starter.join();
    CloseCaptureFile(ctx.capture);
    EXPECT_EQ(secondStarts, 0) << "a file being recorded is refused";
    EXPECT_EQ(trace.Count("capture file is being recorded by another receiver"), refusals);

    HandOverForReplay();
    std::vector<std::int32_t> expected;
    for (int i = 0; i < Records; ++i) expected.push_back(i);
    expected.push_back(EndOfReplayFrameNumber);
    EXPECT_EQ(Numbers(Play()), expected);
}

// A picture without pixels fails the live check. Recordings made before it did hold such
// records between whole ones: the replay passes over them and plays on to the end.
TEST_F(Replay, PictureWithoutPixelsIsDroppedLiveAndPassedOverInReplay) {
    struct Case {
        const char* name;
        bool dual;
        std::function<void(RawHeader&)> empty;
    };
    const Case cases[] = {
        {"image 1 width 0", false, [](RawHeader& h) { h.width1 = 0; }},
        {"image 1 height 0", false, [](RawHeader& h) { h.height1 = 0; }},
        {"image 2 width 0", true, [](RawHeader& h) { h.width2 = 0; }},
        {"image 2 height 0", true, [](RawHeader& h) { h.height2 = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHeader empty = LiveFrame(-1, 12 * Hour + 50, c.dual);
        c.empty(empty);
        empty.dataSize1 = 2 * empty.width1 * empty.height1;
        empty.dataSize2 = 2 * empty.width2 * empty.height2;
        gen2::DistanceData::DISTANCE_HEADER camera;
        camera.dataSize = (empty.dataSize1 + empty.dataSize2) / 2;
        EXPECT_EQ(gen2::CheckHeader(empty, camera), HeaderDrop);
        if (!c.dual) {
            EXPECT_EQ(gen1::CheckHeader(empty), HeaderDrop);
        }

        CaptureFileBuilder b;
        ASSERT_TRUE(b.Header().WriteTo(path));
        MapStore(block->captureFlag, CaptureStart);
        ASSERT_EQ(StartCapture(ctx), 0);
        Record(LiveFrame(0, 12 * Hour, c.dual));
        Record(empty);
        Record(LiveFrame(1, 12 * Hour + 100, c.dual));
        CloseCaptureFile(ctx.capture);

        HandOverForReplay();
        EXPECT_EQ(Numbers(Play()), (std::vector<std::int32_t>{0, 1, EndOfReplayFrameNumber}));
    }
}

struct BadFileCase {
    const char* name;
    Generation generation;
    std::function<void(std::vector<std::uint8_t>&, CaptureFileBuilder&)> spoil;
    int goodRecords;
};

// Three good records of 4 x 3, then what the case does to the file.
class ReplayBadFiles : public Replay, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(ReplayBadFiles, PublishTheGoodRecordsThenTheMarker) {
    const BadFileCase& c = GetParam();
    ctx.generation = c.generation;
    CaptureFileBuilder b;
    b.Header();
    for (int i = 0; i < 3; ++i) b.Record(At(i, 12 * Hour + 10 * i, i == 0));
    c.spoil(b.Bytes(), b);
    if (!b.Bytes().empty()) {
        ASSERT_TRUE(b.WriteTo(path));
    }
    const auto published = Play();
    ASSERT_EQ(published.size(), static_cast<std::size_t>(c.goodRecords) + 1);
    for (int i = 0; i < c.goodRecords; ++i) EXPECT_EQ(published[i].frameNumber, i);
    const int k = MapLoad(block->latest);
    ASSERT_EQ(k, c.goodRecords % MapSlotCount);
    const MapSlot& marker = block->slots[k];
    EXPECT_EQ(marker.header.frameNumber, EndOfReplayFrameNumber);
    const TimeStamp zero{};
    EXPECT_EQ(std::memcmp(&marker.header.ts, &zero, sizeof zero), 0);
    // The marker keeps the last published record's geometry, or none without one.
    EXPECT_EQ(marker.header.width1, c.goodRecords > 0 ? 4 : 0);
    for (std::size_t i : {std::size_t{0}, MapImageBytes - 1}) {
        EXPECT_EQ(marker.image1[i], 0xFF) << i;
        EXPECT_EQ(marker.image2[i], c.generation == Generation::Type2 ? 0xFF : 0x00) << i;
    }
    EXPECT_EQ(MapLoad(block->captureFlag), CaptureReplaying);
    EXPECT_EQ(MapLoad(block->bootFlag), 1);
}

void Cut(std::vector<std::uint8_t>& bytes, std::size_t size) {
    bytes.resize(size);
}
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

constexpr std::size_t RecordBytes = 96 + 24;

INSTANTIATE_TEST_SUITE_P(
    Receiver, ReplayBadFiles,
    ::testing::Values(
        BadFileCase{"Missing", Generation::Type2, [](auto& v, auto&) { v.clear(); }, 0},
        BadFileCase{"WrongMagic", Generation::Type2, [](auto& v, auto&) { v[7] = 'X'; }, 0},
        BadFileCase{"CutInTheHeader", Generation::Type2, [](auto& v, auto&) { Cut(v, 100); }, 0},
        BadFileCase{"HeaderAlone", Generation::Type2, [](auto& v, auto&) { Cut(v, 256); }, 0},
        BadFileCase{"CutInTheFirstRecordHeader", Generation::Type2,
                    [](auto& v, auto&) { Cut(v, 256 + 50); }, 0},
        BadFileCase{"CutInTheFirstRecordImages", Generation::Type2,
                    [](auto& v, auto&) { Cut(v, 256 + 96 + 10); }, 0},
        BadFileCase{"CutInTheThirdRecordHeader", Generation::Type2,
                    [](auto& v, auto& b) { Cut(v, b.RecordOffset(2) + 95); }, 2},
        BadFileCase{"CutInTheThirdRecordImages", Generation::Type2,
                    [](auto& v, auto& b) { Cut(v, b.RecordOffset(2) + RecordBytes - 1); }, 2},
        BadFileCase{"ImageSizeOverTheLimit", Generation::Type2,
                    [](auto& v, auto& b) { Put32(v, b.RecordOffset(1) + 68, 614402); }, 1},
        BadFileCase{"NegativeImageSize", Generation::Type2,
                    [](auto& v, auto& b) { Put32(v, b.RecordOffset(1) + 92, -1); }, 1},
        BadFileCase{"WidthOverTheLimit", Generation::Type2,
                    [](auto& v, auto& b) { Put32(v, b.RecordOffset(2) + 56, 641); }, 2},
        BadFileCase{"ThreeImages", Generation::Type2,
                    [](auto& v, auto& b) { v[b.RecordOffset(1) + 8] = 3; }, 1},
        // An 8-bit record of 4 x 3 pixels needs 12 bytes: 11 are too few.
        BadFileCase{"EightBitRecordShort", Generation::Type2,
                    [](auto& v, auto& b) {
                        v[b.RecordOffset(1) + 12] = 1;
                        Put32(v, b.RecordOffset(1) + 68, 11);
                    },
                    1},
        // strevo publishes stored bytes only: a record of 12 bytes for 12 pixels is short.
        BadFileCase{"FirstGenerationEightBitRecord", Generation::Type1,
                    [](auto& v, auto& b) {
                        v[b.RecordOffset(1) + 12] = 1;
                        Put32(v, b.RecordOffset(1) + 68, 12);
                    },
                    1},
        BadFileCase{"FirstGenerationCutInTheSecondRecordImages", Generation::Type1,
                    [](auto& v, auto& b) { Cut(v, b.RecordOffset(1) + 100); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Replay, AFifoOrAFolderAtThePathIsNotWaitedOn) {
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "fifo" : "folder");
        std::filesystem::remove_all(path);
        ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
        block->latest = LatestNone;
        block->stopFlag = StopIdle;
        ctx.isStop = false;
        const auto published = Play();
        EXPECT_EQ(Numbers(published), std::vector<std::int32_t>{EndOfReplayFrameNumber});
    }
}

TEST_F(Replay, SlotsHoldTheRecordedImagesAndEightBitPixelsAsWords) {
    CaptureRecordFields two = test::TwoImageRecord(0, 4, 3, 1);
    two.segmentStart = 1;
    two.distanceMode = 2;
    two.maxDistance = 7000;
    CaptureRecordFields ir8 = test::OneImageRecord(1, 4, 3, 10);
    ir8.rawPixels = 1;
    ir8.cameraMode1 = 1;
    ir8.dataSize1 = 12;
    ir8.image1 = {255, 0, 1, 0x12};
    CaptureRecordFields depth8 = ir8;
    depth8.frameNumber = 2;
    depth8.cameraMode1 = 0;
    CaptureFileBuilder b;
    b.Header().Record(two).Record(ir8).Record(depth8);
    ASSERT_TRUE(b.WriteTo(path));
    Play();

    const MapSlot& s0 = block->slots[0];
    EXPECT_EQ(s0.header.outputMode, 2);
    EXPECT_EQ(s0.header.distanceMode, 2);
    EXPECT_EQ(s0.header.maxDistance, 7000);
    EXPECT_EQ(s0.header.cameraMode2, 1);
    EXPECT_EQ(s0.header.pixel1, 2);
    EXPECT_EQ(s0.header.dataSize2, 24);
    const std::uint8_t* rec = b.Bytes().data() + b.RecordOffset(0) + 96;
    EXPECT_EQ(std::memcmp(s0.image1, rec, 24), 0);
    EXPECT_EQ(std::memcmp(s0.image2, rec + 24, 24), 0);

    const std::uint8_t ir[] = {0x0F, 0xF0, 0x00, 0x00, 0x00, 0x10, 0x01, 0x20};
    EXPECT_EQ(std::memcmp(block->slots[1].image1, ir, sizeof ir), 0);
    const std::uint8_t depth[] = {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x12, 0x00};
    EXPECT_EQ(std::memcmp(block->slots[2].image1, depth, sizeof depth), 0);
}

TEST_F(Replay, FirstGenerationPublishesImageOneAsStored) {
    ctx.generation = Generation::Type1;
    CaptureRecordFields r = test::TwoImageRecord(5, 4, 3, 1);
    r.segmentStart = 1;
    r.rawPixels = 1;  // ignored: the bytes are published as they are
    r.dataSize1 = 24;
    r.pixel1 = 2;
    CaptureFileBuilder b;
    b.Header().Record(r);
    ASSERT_TRUE(b.WriteTo(path));
    Play();
    const MapSlot& s = block->slots[0];
    EXPECT_EQ(s.header.frameNumber, 5);
    EXPECT_EQ(s.header.width1, 4);
    EXPECT_EQ(s.header.dataSize1, 0);
    EXPECT_EQ(s.header.width2, 0);
    EXPECT_EQ(std::memcmp(s.image1, b.Bytes().data() + b.RecordOffset(0) + 96, 24), 0);
    EXPECT_EQ(s.image2[0], 0) << "image 2 is never written";
}

// Real time: the publications as the replay's own clock sees them.
TEST_F(Replay, RealTimePacing) {
    std::vector<CaptureRecordFields> records;
    for (int i = 0; i < 10; ++i) records.push_back(At(i, 12 * Hour + 100 * i, i == 0));
    Write(records);
    ReplayClock clock(block.get(), true);
    clock.act = [&](ReplayClock& c) {
        if (c.published.size() >= 9) MapStore(block->stopFlag, StopRequested);
    };
    ExecuteReplay(ctx);
    ASSERT_GE(clock.published.size(), 9u);
    EXPECT_EQ(clock.published[8].frameNumber, 8);
    const std::uint64_t ms = clock.published[8].tick - clock.published[0].tick;
    EXPECT_GE(ms, 800u - 5);
    EXPECT_LE(ms, 800u + 150);
}

// A reader in the step run mode that asks for the next record as soon as it got one, also
// right after the start: every record arrives, one per read.
TEST_F(Replay, StepModeReaderRacingTheReplayGetsEveryRecordOnce) {
    std::vector<CaptureRecordFields> records;
    for (int i = 0; i < 40; ++i) records.push_back(At(i, 12 * Hour, i == 0));
    Write(records);
    block->pauseFlag = 1;
    std::thread replay([&] { ExecuteReplay(ctx); });
    while (MapLoad(block->bootFlag) == 0) std::this_thread::yield();
    std::vector<std::int32_t> got;
    std::int32_t held = -100;
    bool stalled = false;
    while (!stalled && held != EndOfReplayFrameNumber) {
        MapStore(block->pauseFlag, std::uint8_t{0});  // the read's release
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const std::int32_t k = MapLoad(block->latest);
            const std::int32_t n = k >= 0 ? block->slots[k].header.frameNumber : -100;
            if (n != held) {
                got.push_back(held = n);
                break;
            }
            if (std::chrono::steady_clock::now() > limit) {
                stalled = true;
                break;
            }
        }
        // Between two reads the replay must hold: it never publishes two records per release.
        if (!stalled && held != EndOfReplayFrameNumber && got.size() == 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::int32_t k = MapLoad(block->latest);
            EXPECT_EQ(block->slots[k].header.frameNumber, held) << "stepped without a read";
        }
    }
    MapStore(block->stopFlag, StopRequested);
    replay.join();
    ASSERT_FALSE(stalled) << "a release was lost after record " << held;
    ASSERT_EQ(got.size(), 41u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(got[i], i);
}

}  // namespace
}  // namespace zorv::receiver
