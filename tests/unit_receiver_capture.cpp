// The receiver's recording run in this process: starting against good and unusable files, the
// records it appends, the time limit, and the capture byte shared with the library's requests.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "fakes/capture_builder.h"
#include "fakes/memory_receiver.h"
#include "fakes/test_clock.h"
#include "map_data.h"
#include "platform/clock.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv::receiver {
namespace {

using test::CaptureFileBuilder;
using test::ReadFileBytes;

std::int32_t Int32At(const std::vector<std::uint8_t>& v, std::size_t at) {
    std::int32_t x;
    std::memcpy(&x, v.data() + at, 4);
    return x;
}

struct StartCase {
    const char* name;
    std::size_t keep;  // bytes of a good header-only file kept; 0: no file
    char magicByte7;   // byte 7 of the file
    int result;
    std::uint8_t answer;
};

class StartCaptureFiles : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartCaptureFiles, AnswerAndFileUntouchedOnRefusal) {
    const StartCase& c = GetParam();
    test::MemoryReceiver r;
    CaptureFileBuilder b;
    b.Header();
    b.Bytes()[7] = static_cast<std::uint8_t>(c.magicByte7);
    b.Bytes().resize(c.keep);
    if (c.keep > 0) {
        ASSERT_TRUE(b.WriteTo(r.path));
    }
    MapStore(r.block->captureFlag, CaptureStart);
    EXPECT_EQ(StartCapture(r.ctx), c.result);
    EXPECT_EQ(MapLoad(r.block->captureFlag), c.answer);
    EXPECT_EQ(r.ctx.capture.capturing, c.result == 0);
    if (c.keep > 0) {
        EXPECT_EQ(ReadFileBytes(r.path), b.Bytes()) << "nothing written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, StartCaptureFiles,
    ::testing::Values(StartCase{"Missing", 0, '\0', -1, CaptureIdle},
                      // Records after a short header would be read as part of the header.
                      StartCase{"HeaderCutShort", 255, '\0', -1, CaptureIdle},
                      StartCase{"WrongMagic", 256, 'X', -1, CaptureIdle},
                      StartCase{"HeaderAlone", 256, '\0', 0, CaptureRecording}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiverRecording, AFifoOrAFolderAtThePathIsRefused) {
    for (bool fifo : {true, false}) {
        test::MemoryReceiver r;
        ASSERT_EQ(fifo ? mkfifo(r.path.c_str(), 0600) : mkdir(r.path.c_str(), 0700), 0);
        MapStore(r.block->captureFlag, CaptureStart);
        EXPECT_EQ(StartCapture(r.ctx), -1) << fifo;
        EXPECT_EQ(MapLoad(r.block->captureFlag), CaptureIdle);
    }
}

// Read calls this thread has made so far; -1 where the kernel does not count them.
long ThreadReadCalls() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

// A start on a long file reads a few record headers when the file ends on a whole record, also
// when its records change size, and cuts a torn one back to its last whole record.
TEST(ReceiverRecording, StartReadsAFewHeadersOfAWholeFileAndCutsATornOne) {
    constexpr int Records = 18000;
    constexpr std::size_t RecordBytes = 96 + 24;  // 4 x 3 pixels
    struct Case {
        const char* name;
        std::function<void(CaptureFileBuilder&)> tail;  // what follows the 18,000 records
        std::size_t kept;                               // bytes of it that stay
        long maxReads;  // read calls of the start at most; 0: not counted
    };
    // Records of width x 3 pixels, the last one cut by cutBy bytes.
    auto tail = [](int count, std::int32_t width, std::size_t cutBy) {
        return [=](CaptureFileBuilder& b) {
            for (int i = 0; i < count; ++i) b.Record(test::OneImageRecord(Records + i, width, 3));
            b.Bytes().resize(b.Bytes().size() - cutBy);
        };
    };
    const Case cases[] = {
        {"whole", tail(0, 4, 0), 0, 8},
        {"whole, ending on three larger records", tail(3, 8, 0), 3 * (96 + 48), 64},
        {"cut in the last header", tail(1, 4, RecordBytes - 60), 0, 0},
        {"cut in the last images", tail(1, 4, 1), 0, 0},
        // What is left of it is as long as a record of the others' size.
        {"larger record cut to the others' size", tail(1, 8, 24), 0, 0},
        {"larger records, the last cut in its images", tail(3, 8, 1), 2 * (96 + 48), 0},
        // A power cut can leave a file extended with zero bytes: a replay stops at them.
        {"followed by 1,000 zero bytes",
         [](CaptureFileBuilder& b) { b.Bytes().resize(b.Bytes().size() + 1000); }, 0, 0},
        // No reader looks at a record's header size: such a record plays and stays.
        {"followed by a record whose header size is not 96",
         [](CaptureFileBuilder& b) {
             b.Record(test::OneImageRecord(Records, 4, 3));
             b.Bytes()[b.RecordOffset(Records)] = 100;
         },
         RecordBytes, 0},
    };
    CaptureFileBuilder base;
    base.Header();
    for (int i = 0; i < Records; ++i) base.Record(test::OneImageRecord(i, 4, 3, i));
    const std::size_t records = base.Bytes().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryReceiver r;
        CaptureFileBuilder b = base;
        c.tail(b);
        ASSERT_TRUE(b.WriteTo(r.path));
        MapStore(r.block->captureFlag, CaptureStart);
        const long before = ThreadReadCalls();
        ASSERT_EQ(StartCapture(r.ctx), 0);
        const long reads = ThreadReadCalls() - before;
        CloseCaptureFile(r.ctx.capture);
        const std::vector<std::uint8_t> after = ReadFileBytes(r.path);
        ASSERT_EQ(after.size(), records + c.kept);
        EXPECT_TRUE(std::equal(after.begin(), after.end(), b.Bytes().begin()));
        if (c.maxReads == 0) continue;
        if (before < 0) {
            std::printf("read calls not counted: /proc/thread-self/io cannot be read\n");
            continue;
        }
        EXPECT_LE(reads, c.maxReads) << "a whole file is not walked record by record";
    }
}

// The walk's distances stay within the file whatever its size: a sparse file of 2^63 - 1 bytes
// whose records at doubling distances look alike, and zeros elsewhere.
TEST(ReceiverRecording, WalkOfAFileOfAnySizeStaysWithinIt) {
    const int fd = memfd_create("walk", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr std::int64_t Size = INT64_MAX;
    ASSERT_EQ(ftruncate(fd, Size), 0);
    CaptureFileBuilder record;
    record.Record(test::OneImageRecord(1, 4, 3));
    const auto bytes = static_cast<std::int64_t>(record.Bytes().size());
    const std::int64_t last = (Size - 256) / bytes - 1;
    // Records 0, 1, 2, 4, ... up to the last power of two the file holds: the records read as one
    // run up to the furthest of them, which zeros follow.
    std::vector<std::int64_t> alike{0};
    for (std::int64_t k = 1; k <= last; k *= 2) alike.push_back(k);
    for (std::int64_t k : alike)
        ASSERT_EQ(pwrite(fd, record.Bytes().data(), bytes, 256 + k * bytes), bytes);
    EXPECT_EQ(CaptureWholeRecordsEnd(fd, Size), 256 + (alike.back() + 1) * bytes);
    close(fd);
}

// A two-image frame's header and images in the conversion buffers, as the frame loop has them.
RawHeader Frame(test::MemoryReceiver& r, std::int32_t number, bool dual) {
    RawHeader h{};
    h.frameNumber = number;
    h.outputMode = dual ? 2 : 1;
    h.width1 = h.width2 = 4;
    h.height1 = h.height2 = 3;
    h.pixel1 = h.pixel2 = 2;
    h.cameraMode1 = ImageKindDepth;
    h.cameraMode2 = ImageKindIr;
    h.dataSize1 = h.dataSize2 = 24;
    h.distanceMode = 3;
    h.maxDistance = 7000;
    h.minDistance = 300;
    h.ts = TimeStamp{2026, 12, 1, 14, 18, 30, 15, 250};
    for (std::size_t i = 0; i < 24; ++i) {
        r.ctx.tempbuf[i] = static_cast<std::uint8_t>(number * 10 + i);
        r.ctx.tempbuf2[i] = static_cast<std::uint8_t>(200 - i);
    }
    return h;
}

void Append(test::MemoryReceiver& r, const RawHeader& h) {
    ExecuteCapture(r.ctx, h, {r.ctx.tempbuf.data(), MapImageBytes},
                   {r.ctx.tempbuf2.data(), MapImageBytes});
}

TEST(ReceiverRecording, RecordsFollowTheSlotsAndEachStartBeginsASegment) {
    test::MemoryReceiver r;
    CaptureFileBuilder b;
    b.Header();
    ASSERT_TRUE(b.WriteTo(r.path));
    std::uint8_t& flag = r.block->captureFlag;
    MapStore(flag, CaptureStart);
    ASSERT_EQ(StartCapture(r.ctx), 0);
    Append(r, Frame(r, 1, true));
    Append(r, Frame(r, 2, false));  // one image after two
    MapStore(flag, CaptureStart);
    ASSERT_EQ(StartCapture(r.ctx), 0) << "a repeated start changes nothing";
    EXPECT_EQ(MapLoad(flag), CaptureRecording);
    Append(r, Frame(r, 3, false));
    MapStore(flag, CaptureStop);
    EXPECT_EQ(StopCapture(r.ctx, CaptureStop), 0);
    EXPECT_EQ(MapLoad(flag), CaptureIdle);
    Append(r, Frame(r, 99, false));  // not recording: not written
    MapStore(flag, CaptureStart);
    ASSERT_EQ(StartCapture(r.ctx), 0);
    Append(r, Frame(r, 4, false));
    StopCapture(r.ctx, CaptureRecording);  // the time limit
    EXPECT_EQ(MapLoad(flag), CaptureIdle);

    const std::vector<std::uint8_t> v = ReadFileBytes(r.path);
    const std::size_t sizes[] = {96 + 48, 96 + 24, 96 + 24, 96 + 24};
    ASSERT_EQ(v.size(), 256 + sizes[0] + sizes[1] + sizes[2] + sizes[3]);
    std::size_t at = 256;
    const std::int32_t numbers[] = {1, 2, 3, 4};
    const std::uint8_t segment[] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const bool dual = i == 0;
        EXPECT_EQ(Int32At(v, at + 0), 96);
        EXPECT_EQ(Int32At(v, at + 4), numbers[i]);
        EXPECT_EQ(v[at + 8], dual ? 2 : 1);
        EXPECT_EQ(v[at + 9], segment[i]);
        EXPECT_EQ(v[at + 10], 1);  // settings valid
        EXPECT_EQ(v[at + 11], 3);
        EXPECT_EQ(v[at + 12], 0);  // 16-bit pixels
        EXPECT_EQ(Int32At(v, at + 16), 7000);
        EXPECT_EQ(Int32At(v, at + 20), 300);
        const std::uint16_t ts[8] = {2026, 12, 1, 14, 18, 30, 15, 250};
        EXPECT_EQ(std::memcmp(v.data() + at + 32, ts, 16), 0);
        EXPECT_EQ(v[at + 48], ImageKindDepth);
        EXPECT_EQ(Int32At(v, at + 56), 4);
        EXPECT_EQ(Int32At(v, at + 60), 3);
        EXPECT_EQ(v[at + 64], 2);
        EXPECT_EQ(Int32At(v, at + 68), 24);
        // A one-image record keeps no image 2 field of the frame.
        EXPECT_EQ(v[at + 72], dual ? ImageKindIr : 0);
        EXPECT_EQ(Int32At(v, at + 80), dual ? 4 : 0);
        EXPECT_EQ(Int32At(v, at + 84), dual ? 3 : 0);
        EXPECT_EQ(v[at + 88], dual ? 2 : 0);
        EXPECT_EQ(Int32At(v, at + 92), dual ? 24 : 0);
        for (std::size_t j : {13, 14, 15, 24, 31, 49, 55, 65, 67, 73, 79, 89, 91})
            EXPECT_EQ(v[at + j], 0) << "reserved byte " << j;
        EXPECT_EQ(v[at + 96], static_cast<std::uint8_t>(numbers[i] * 10));
        EXPECT_EQ(v[at + 96 + 23], static_cast<std::uint8_t>(numbers[i] * 10 + 23));
        if (dual) {
            EXPECT_EQ(v[at + 96 + 24], 200);
        }
        at += sizes[i];
    }
}

struct LimitCase {
    std::int32_t timeLimit;  // s
    std::uint64_t age;       // ms since the start
    bool up;
};

TEST(ReceiverRecording, TimeLimitIsComparedWithoutOverflow) {
    const LimitCase cases[] = {
        {0, 0, false},
        {0, 1, true},
        {600, 600000, false},
        {600, 600001, true},
        // 2,147,484 s in milliseconds does not fit 32 bits.
        {2147484, 3600000, false},
    };
    for (const LimitCase& c : cases) {
        CaptureParam p;
        p.fileHeader.timeLimit = c.timeLimit;
        p.startTick = 5000;
        p.lastTick = 5000 + c.age;
        EXPECT_EQ(CaptureTimeUp(p), c.up) << c.timeLimit << " s after " << c.age << " ms";
    }
}

// One pass of the frame loop over the capture byte.
void LoopPass(test::MemoryReceiver& r) {
    if (MapLoad(r.block->captureFlag) == CaptureStart) StartCapture(r.ctx);
    if (MapLoad(r.block->captureFlag) == CaptureStop) StopCapture(r.ctx, CaptureStop);
}

// The library's Capture against the receiver's recording code on one block, step by step: a
// start request that timed out is picked up by the receiver just before the application asks
// for the stop, and carried out just after.
TEST(ReceiverRecording, StopRequestWrittenWhileTheReceiverStartsEndsTheRecording) {
    struct Case {
        const char* name;
        bool answerOverwritesStop;  // as a receiver that answers without looking at the byte
    };
    const Case cases[] = {{"receiver", false}, {"receiver answering over the stop", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryReceiver r;
        CaptureFileBuilder b;
        b.Header();
        ASSERT_TRUE(b.WriteTo(r.path));
        Tof tof;
        tof.verbose = false;
        TofState* st = TofInternal::State(tof);
        st->state = TofRunning;
        st->mapView = r.block.get();
        st->capture.path = r.path;
        st->capture.fileCreated = true;
        std::uint8_t& flag = r.block->captureFlag;
        {
            test::TestClock clock;
            ASSERT_EQ(tof.Capture(true), TimeoutError);
            ASSERT_EQ(MapLoad(flag), CaptureStart) << "the request stays";
            // The receiver's loop has seen the 1; the library's stop request comes next.
            int sleeps = 0;
            clock.onSleep = [&](std::uint32_t) {
                if (sleeps++ > 0) return LoopPass(r);
                StartCapture(r.ctx);
                if (c.answerOverwritesStop) {
                    MapStore(flag, CaptureRecording);
                } else {
                    EXPECT_FALSE(r.ctx.capture.capturing) << "the stop is honoured at once";
                    EXPECT_EQ(MapLoad(flag), CaptureIdle);
                }
            };
            EXPECT_EQ(tof.Capture(false), OK);
            EXPECT_EQ(MapLoad(flag), CaptureIdle) << "OK only once the recording has ended";
            EXPECT_FALSE(r.ctx.capture.capturing);
            CaptureStatus status = CaptureStatusCapturing;
            EXPECT_EQ(tof.GetCaptureStatus(&status), OK);
            EXPECT_EQ(status, CaptureStatusIdle);
            clock.onSleep = nullptr;
        }
        st->mapView = nullptr;
        st->state = TofClosed;
    }
}

}  // namespace
}  // namespace zorv::receiver
