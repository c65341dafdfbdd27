// The frame readers against a frame exchange block in plain memory (no receiver process).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "fakes/test_clock.h"
#include "frame_exchange.h"
#include "map_data.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

constexpr std::uint16_t NoData = 65535;

// Writes word i into the byte area big-endian, high byte first, at offset 2*i. For example, 0x1234
// becomes the bytes 0x12 and 0x34. The readers decode words from slots in this order.
void PutWord(std::uint8_t* area, int i, std::uint16_t v) {
    area[2 * i] = static_cast<std::uint8_t>(v >> 8);
    area[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Builds a slot header for one image (count 1) or two (count 2). outputMode carries the image
// count and every pixel is 2 bytes. The fixed time stamp lets tests check year 2026 and msecond 8.
// Image 2 fields are set only for count 2, so a one-image header has zero image 2 sizes.
RawHeader Header(int width, int height, std::uint8_t kind1, std::int32_t frameNumber, int count = 1,
                 std::uint8_t kind2 = 0) {
    // Value-initialised, so every field this helper does not set is zero.
    RawHeader h{};
    h.width1 = width;
    h.height1 = height;
    h.pixel1 = 2;
    h.cameraMode1 = kind1;
    h.frameNumber = frameNumber;
    h.outputMode = static_cast<std::uint8_t>(count);
    h.ts = TimeStamp{2026, 2, 3, 4, 5, 6, 7, 8};
    if (count == 2) {
        h.width2 = width;
        h.height2 = height;
        h.pixel2 = 2;
        h.cameraMode2 = kind2;
    }
    return h;
}

// A clock whose sleeps take no time and can act (for instance publish a frame) on a given sleep.
class ScriptClock final : public platform::Clock {
  public:
    // Installs itself as the process clock and keeps the one it replaced, which the destructor
    // puts back. An instance must therefore not outlive a clock installed after it; the tests
    // scope it inside a loop body.
    ScriptClock() { previous_ = platform::SetClock(this); }
    ~ScriptClock() override { platform::SetClock(previous_); }
    // Takes no real time. It counts the sleep, advances the tick by ms, then calls onSleep with
    // the 1-based sleep count, so a test can publish a frame on, say, the fifth sleep of a waiting
    // read.
    void SleepMs(std::uint32_t ms) override {
        ++sleeps;
        tick_ += ms;
        if (onSleep) onSleep(sleeps);
    }
    std::uint64_t TickMs() override { return tick_; }
    // Epoch time moves with the tick from a fixed base.
    std::int64_t EpochMs() override { return 1765000000000 + static_cast<std::int64_t>(tick_); }

    int sleeps = 0;
    std::function<void(int)> onSleep;

  private:
    std::uint64_t tick_ = 0;
    platform::Clock* previous_ = nullptr;
};

// Each test gets a fresh exchange block with nothing published and a running camera whose state
// points at that block. Lens and camera record values are distinctive so that copies into frames
// can be checked.
class Reader : public ::testing::Test {
  protected:
    void SetUp() override {
        map = std::make_unique<MapData>();
        // LatestNone means no slot published; reads wait and time out until Publish sets an index.
        map->latest = LatestNone;
        map->largeLayout = 1;
        // Gives direct access to tof's internal state, which the tests edit in place.
        st = TofInternal::State(tof);
        st->state = TofRunning;
        st->mapView = map.get();
        st->lens.FocalLength = 463.44f;
        st->lens.DistCoeff[7] = 0.25;
        tof.verbose = false;
        tof.info.Id = "cam-a";
        tof.info.Mac = "00:11:22:33:44:55";
        tof.info.Ip = "127.0.0.9";
        tof.info.Rtp = 50002;
        tof.info.MinDistance = 500.0f;
        tof.info.MaxDistance = 3830.69f;
        tof.info.CameraType = 2;
    }
    // Detaches the block before the unique_ptr frees it. It also resets the global
    // DualImageCapture flag, which one test sets, so later tests start with it false.
    void TearDown() override {
        st->mapView = nullptr;
        st->state = TofClosed;
        DualImageCapture.store(false);
    }

    // Writes slot k with its header and publishes it.
    MapSlot& Publish(int k, const RawHeader& h) {
        // The header is copied first and latest is set only afterwards, the same order a writer
        // uses so that the published index always names a written slot.
        std::memcpy(&map->slots[k].header, &h, sizeof h);
        map->latest = k;
        return map->slots[k];
    }
    // A slot whose every pixel of both images holds value.
    void PublishFilled(int k, const RawHeader& h, std::uint16_t v1, std::uint16_t v2 = 0) {
        MapSlot& s = Publish(k, h);
        // For a one-image header width2 and height2 are zero, so the second loop writes nothing.
        for (int i = 0; i < h.width1 * h.height1; ++i) PutWord(s.image1, i, v1);
        for (int i = 0; i < h.width2 * h.height2; ++i) PutWord(s.image2, i, v2);
    }

    // Tests read TotalSleptMs from it to measure how long a read waited.
    test::TestClock clock;
    Tof tof;
    // Points into tof's internal state; set in SetUp.
    TofState* st = nullptr;
    std::unique_ptr<MapData> map;
};

// Words 0, 1 and 7 decode as 0x1234 = 4660, 0xFFFE = 65534 and 1. Length is 4 x 2 = 8. The frame's
// own Text and CameraType survive, while Id, Mac, Ip, Rtp, range and lens come from the camera
// record and state.
TEST_F(Reader, DepthReadDecodesBigEndianWordsAndFillsTheFrame) {
    MapSlot& s = Publish(2, Header(4, 2, ImageKindDepth, 41));
    PutWord(s.image1, 0, 0x1234);
    PutWord(s.image1, 1, 0xFFFE);
    PutWord(s.image1, 7, 0x0001);
    FrameDepth f;
    f.Text = "kept";
    f.Info.CameraType = 77;
    // Pre-filled so elements the read does not write can be told apart.
    std::fill(f.Data.begin(), f.Data.end(), 0x7777);

    ASSERT_EQ(tof.ReadFrame(&f), OK);
    EXPECT_EQ(f.Data[0], 4660);
    EXPECT_EQ(f.Data[1], 65534);
    EXPECT_EQ(f.Data[7], 1);
    EXPECT_EQ(f.Data[8], 0x7777) << "elements beyond the length keep what they held";
    EXPECT_EQ(f.Width, 4);
    EXPECT_EQ(f.Height, 2);
    EXPECT_EQ(f.BytesPerPixel, 2);
    EXPECT_EQ(f.Length, 8);
    EXPECT_EQ(f.FrameNumber, 41);
    EXPECT_EQ(f.Time.year, 2026);
    EXPECT_EQ(f.Time.msecond, 8);
    EXPECT_EQ(f.Info.Id, "cam-a");
    EXPECT_EQ(f.Info.Mac, "00:11:22:33:44:55");
    EXPECT_EQ(f.Info.Ip, "127.0.0.9");
    EXPECT_EQ(f.Info.Rtp, 50002);
    // 77 is kept, although tof.info.CameraType is 2.
    EXPECT_EQ(f.Info.CameraType, 77);
    EXPECT_EQ(f.MinDistance, 500.0f);
    EXPECT_EQ(f.MaxDistance, 3830.69f);
    EXPECT_EQ(std::memcmp(&f.Lens, &st->lens, sizeof(LensParameters)), 0);
    EXPECT_EQ(f.Text, "kept");
}

// An infrared word keeps its low 12 bits shifted up by 4. For example, 0xF123 becomes 0x1230 =
// 4656, 0x0FFF becomes 0xFFF0 = 65520 and 0xA001 becomes 0x0010 = 16. The infrared read does not
// write the range or the lens.
TEST_F(Reader, InfraredReadDropsTheHighNibbleAndLeavesRangeAndLensAlone) {
    MapSlot& s = Publish(0, Header(3, 1, ImageKindIr, 9));
    PutWord(s.image1, 0, 0xF123);
    PutWord(s.image1, 1, 0x0FFF);
    PutWord(s.image1, 2, 0xA001);
    FrameIr f;
    f.MinDistance = -1.0f;
    f.MaxDistance = -2.0f;

    ASSERT_EQ(tof.ReadFrame(&f), OK);
    EXPECT_EQ(f.Data[0], 4656);
    EXPECT_EQ(f.Data[1], 65520);
    EXPECT_EQ(f.Data[2], 16);
    EXPECT_EQ(f.Length, 3);
    EXPECT_EQ(f.FrameNumber, 9);
    // The negative sentinels and the zero focal length show the infrared read leaves these fields
    // alone.
    EXPECT_EQ(f.MinDistance, -1.0f);
    EXPECT_EQ(f.MaxDistance, -2.0f);
    EXPECT_EQ(f.Lens.FocalLength, 0.0f);
}

// One value for each frame-reading overload that ReadForm calls.
enum class Form { Depth, Ir, DepthDepth, DepthIr };

// Runs one read form into fresh frames; returns the result and the first frame's number.
Result ReadForm(Tof& tof, Form form, std::int32_t* number) {
    // Fresh frames each call, so every held frame number is 0 and no read waits on an older
    // number.
    FrameDepth d1, d2;
    FrameIr ir;
    Result r = OK;
    switch (form) {
        case Form::Depth:
            r = tof.ReadFrame(&d1);
            *number = d1.FrameNumber;
            break;
        case Form::Ir:
            r = tof.ReadFrame(&ir);
            *number = ir.FrameNumber;
            break;
        case Form::DepthDepth:
            r = tof.ReadFrame(&d1, &d2);
            *number = d1.FrameNumber;
            // Both frames of a two-image read carry the slot's frame number.
            EXPECT_EQ(d2.FrameNumber, d1.FrameNumber);
            break;
        case Form::DepthIr:
            r = tof.ReadFrame(&d1, &ir);
            *number = d1.FrameNumber;
            EXPECT_EQ(ir.FrameNumber, d1.FrameNumber);
            break;
    }
    return r;
}

// Judging by the table, the one-image depth read accepts image kinds 0, 2 and 3 and reports 1. The
// infrared read accepts only 1. Two-image reads check both images. A mismatch returns
// ArgumentError, yet the frame is still filled.
TEST_F(Reader, ImageKindChecksReportMismatchButDeliverTheFrame) {
    struct Case {
        Form form;
        int count;
        std::uint8_t kind1, kind2;
        Result expected;
    };
    const Case cases[] = {
        {Form::Depth, 1, 0, 0, OK},
        {Form::Depth, 1, 1, 0, ArgumentError},
        {Form::Depth, 1, 2, 0, OK},  // motion passes the depth check
        {Form::Depth, 1, 3, 0, OK},  // so does background
        {Form::Depth, 2, 0, 1, OK},  // only image 1 is looked at
        {Form::Ir, 1, 1, 0, OK},
        {Form::Ir, 1, 0, 0, ArgumentError},
        {Form::Ir, 1, 255, 0, ArgumentError},
        {Form::DepthDepth, 2, 0, 2, OK},
        {Form::DepthDepth, 2, 2, 3, OK},
        {Form::DepthDepth, 2, 0, 1, ArgumentError},
        {Form::DepthDepth, 2, 1, 0, ArgumentError},
        {Form::DepthIr, 2, 0, 1, OK},
        {Form::DepthIr, 2, 3, 1, OK},
        {Form::DepthIr, 2, 1, 1, ArgumentError},
        {Form::DepthIr, 2, 0, 3, ArgumentError},
    };
    std::int32_t frameNumber = 100;
    // With DualImageCapture set every case returns OK, so mismatches are reported only when it is
    // false.
    for (bool dual : {false, true}) {
        DualImageCapture.store(dual);
        for (const Case& c : cases) {
            ++frameNumber;
            // The slot index cycles 0..3 and the frame number rises by one per case.
            PublishFilled(frameNumber % 4, Header(8, 6, c.kind1, frameNumber, c.count, c.kind2),
                          0x0102, 0x0304);
            std::int32_t got = 0;
            const Result expected = dual ? OK : c.expected;
            EXPECT_EQ(ReadForm(tof, c.form, &got), expected)
                << "form " << static_cast<int>(c.form) << " kinds " << int(c.kind1) << ","
                << int(c.kind2) << " dual " << dual;
            EXPECT_EQ(got, frameNumber) << "the frame is delivered all the same";
        }
    }
}

// A two-image read of a slot whose header says one image returns StateError at once. It does not
// sleep, and all three frames keep their defaults (number 0, width 640, data 0).
TEST_F(Reader, TwoImageReadOfOneImageSlotFailsAtOnceAndTouchesNothing) {
    PublishFilled(1, Header(8, 6, ImageKindDepth, 5), 0x0102);
    FrameDepth d1, d2;
    FrameIr ir;
    EXPECT_EQ(tof.ReadFrame(&d1, &d2), StateError);
    EXPECT_EQ(tof.ReadFrame(&d1, &ir), StateError);
    EXPECT_EQ(clock.TotalSleptMs(), 0u);
    EXPECT_EQ(d1.FrameNumber, 0);
    EXPECT_EQ(d2.FrameNumber, 0);
    EXPECT_EQ(ir.FrameNumber, 0);
    EXPECT_EQ(d1.Width, 640);
    EXPECT_EQ(d1.Data[0], 0);
}

// A read whose frame already holds the newest slot's number waits for a newer one.
TEST_F(Reader, ReadWaitsForAFrameNewerThanTheOneItHolds) {
    PublishFilled(0, Header(4, 4, ImageKindDepth, 7), 100);
    FrameDepth f;
    ASSERT_EQ(tof.ReadFrame(&f), OK);
    EXPECT_EQ(clock.TotalSleptMs(), 0u);

    // Nothing new: 2000 sleeps of 10 ms, then a time-out with the frame untouched.
    f.Data[0] = 1;
    EXPECT_EQ(tof.ReadFrame(&f), TimeoutError);
    // 2000 sleeps x 10 ms = 20000 ms before TimeoutError.
    EXPECT_EQ(clock.TotalSleptMs(), 20000u);
    EXPECT_EQ(f.Data[0], 1);

    // A fresh frame object takes the same newest frame at once.
    FrameDepth fresh;
    // fresh holds number 0, which differs from 7, so the newest frame is taken without sleeping.
    EXPECT_EQ(tof.ReadFrame(&fresh), OK);
    EXPECT_EQ(fresh.FrameNumber, 7);
    EXPECT_EQ(clock.TotalSleptMs(), 20000u);
}

// Slot 3 holds frame 12 and latest is then overwritten per case. Each read waits, and on the fifth
// sleep frame 13 appears in slot 1. In the third case the frame already holds 12, equal to the
// newest, so it waits as well.
TEST_F(Reader, ReadTakesTheFrameThatIsPublishedWhileItWaits) {
    struct Case {
        std::int32_t latestBefore;
        std::int32_t heldNumber;
    };
    // No frame yet, first frame written but unpublished, and the held frame still newest.
    const Case cases[] = {{LatestNone, 0}, {LatestUnpublished, 0}, {3, 12}};
    for (const Case& c : cases) {
        // Scoped to one case, so the sleep count restarts and the previous clock comes back each
        // time.
        ScriptClock script;
        PublishFilled(3, Header(4, 4, ImageKindDepth, 12), 100);
        map->latest = c.latestBefore;
        script.onSleep = [&](int n) {
            if (n == 5) PublishFilled(1, Header(4, 4, ImageKindDepth, 13), 200);
        };
        FrameDepth f;
        f.FrameNumber = c.heldNumber;
        EXPECT_EQ(tof.ReadFrame(&f), OK) << c.latestBefore;
        EXPECT_EQ(f.FrameNumber, 13) << c.latestBefore;
        EXPECT_EQ(f.Data[0], 200) << c.latestBefore;
        EXPECT_EQ(script.sleeps, 5) << c.latestBefore;
    }
}

// Only indices 0..3 name a slot. LatestNone, LatestUnpublished, 4, 5 and extreme values all make
// the read time out with the frame untouched. GetFrameStatus still returns OK, giving number -1
// and a zero time stamp.
TEST_F(Reader, NewestIndexOutsideTheRingIsNoFrame) {
    for (std::int32_t k : {LatestNone, LatestUnpublished, 4, 5, 1000000, INT_MAX, INT_MIN}) {
        map->latest = k;
        FrameDepth f;
        f.Data[0] = 9;
        EXPECT_EQ(tof.ReadFrame(&f), TimeoutError) << k;
        EXPECT_EQ(f.FrameNumber, 0) << k;
        EXPECT_EQ(f.Data[0], 9) << k;

        // Seeded with non-zero values to show that both are overwritten.
        long number = 55;
        TimeStamp ts{1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(tof.GetFrameStatus(&number, &ts), OK) << k;
        EXPECT_EQ(number, -1) << k;
        EXPECT_EQ(ts.year, 0) << k;
        EXPECT_EQ(ts.msecond, 0) << k;
    }
    long number = 0;
    TimeStamp ts;
    // Either null output pointer is refused before anything is written.
    EXPECT_EQ(tof.GetFrameStatus(nullptr, &ts), ArgumentError);
    EXPECT_EQ(tof.GetFrameStatus(&number, nullptr), ArgumentError);
}

// Slots are rejected in these cases: width above 640, height above 480, zero, negative or huge
// sizes, pixel size other than 2, an image count other than 1 or 2, or bad image 2 sizes. A
// rejected slot counts as no frame, so the read times out and leaves the frame unwritten.
TEST_F(Reader, SlotWhoseSizesDoNotFitIsNeverCopied) {
    struct Case {
        const char* what;
        bool twoImages;
        std::function<void(RawHeader&)> spoil;
    };
    const Case cases[] = {
        {"width above 640", false, [](RawHeader& h) { h.width1 = 641; }},
        {"height above 480", false, [](RawHeader& h) { h.height1 = 481; }},
        {"huge sizes", false, [](RawHeader& h) { h.width1 = h.height1 = 100000; }},
        {"negative width", false, [](RawHeader& h) { h.width1 = -640; }},
        {"zero height", false, [](RawHeader& h) { h.height1 = 0; }},
        {"one byte per pixel", false, [](RawHeader& h) { h.pixel1 = 1; }},
        {"four bytes per pixel", false, [](RawHeader& h) { h.pixel1 = 4; }},
        {"no image", false, [](RawHeader& h) { h.outputMode = 0; }},
        {"three images", false, [](RawHeader& h) { h.outputMode = 3; }},
        {"image 2 too wide", true, [](RawHeader& h) { h.width2 = 700; }},
        {"image 2 negative height", true, [](RawHeader& h) { h.height2 = -1; }},
        {"image 2 pixel size", true, [](RawHeader& h) { h.pixel2 = 0; }},
    };
    std::int32_t number = 0;
    for (const Case& c : cases) {
        // Image 2 is infrared so the two-image cases use the depth and infrared read.
        RawHeader h = Header(640, 480, ImageKindDepth, ++number, c.twoImages ? 2 : 1, ImageKindIr);
        c.spoil(h);
        Publish(3, h);
        FrameDepth d;
        FrameIr ir;
        d.Data[0] = 3;
        const Result r = c.twoImages ? tof.ReadFrame(&d, &ir) : tof.ReadFrame(&d);
        EXPECT_EQ(r, TimeoutError) << c.what;
        EXPECT_EQ(d.FrameNumber, 0) << c.what;
        EXPECT_EQ(d.Width, 640) << c.what;
        EXPECT_EQ(d.Data[0], 3) << c.what;
    }
    // A good slot after the bad ones is read as usual.
    PublishFilled(0, Header(640, 480, ImageKindDepth, 99), 0x0A0B);
    FrameDepth d;
    EXPECT_EQ(tof.ReadFrame(&d), OK);
    // The last pixel of a full 640 x 480 slot, index 307199, shows the largest accepted size is
    // copied whole.
    EXPECT_EQ(d.Data[640 * 480 - 1], 0x0A0B);
}

// In step mode every depth read writes pauseFlag 0, which lets the replay move on by one frame.
// This happens whether the read succeeds or only waits; in normal mode the flag stays 1.
TEST_F(Reader, StepModeLetsTheReplayOnByOneFrameAtEveryBlockRead) {
    PublishFilled(0, Header(4, 4, ImageKindDepth, 1), 5);
    struct Case {
        RunMode mode;
        std::uint8_t expected;
    };
    for (const Case c : {Case{RunModeNormal, 1}, Case{RunModeStep, 0}}) {
        st->runMode = c.mode;
        map->pauseFlag = 1;
        FrameDepth f;
        EXPECT_EQ(tof.ReadFrame(&f), OK);
        EXPECT_EQ(map->pauseFlag, c.expected) << c.mode;
        // A read that only waits writes the flag too (before its wait).
        map->pauseFlag = 1;
        // f now holds frame 1, the newest, so this read waits and times out.
        EXPECT_EQ(tof.ReadFrame(&f), TimeoutError);
        EXPECT_EQ(map->pauseFlag, c.expected) << c.mode;
        // The people read does not serve step mode.
        map->pauseFlag = 1;
        FrameHumans humans;
        // The people read leaves pauseFlag untouched in either mode.
        EXPECT_EQ(tof.ReadFrame(&humans), TimeoutError);
        EXPECT_EQ(map->pauseFlag, 1) << c.mode;
    }
}

// The end-of-replay marker is delivered once with number -2, a zero time and every pixel NoData.
// The second read already holds -2 and times out.
TEST_F(Reader, EndOfReplayMarkerIsDeliveredOnceAsNoData) {
    RawHeader h = Header(16, 8, ImageKindDepth, EndOfReplayFrameNumber);
    h.ts = TimeStamp{};
    MapSlot& s = Publish(2, h);
    // All 0xFF bytes make every word 0xFFFF, that is NoData.
    std::memset(s.image1, 0xFF, sizeof s.image1);
    FrameDepth f;
    f.FrameNumber = 250;
    ASSERT_EQ(tof.ReadFrame(&f), OK);
    EXPECT_EQ(f.FrameNumber, -2);
    EXPECT_EQ(f.Time.year, 0);
    for (int i = 0; i < f.Length; ++i) ASSERT_EQ(f.Data[i], NoData) << i;
    EXPECT_EQ(tof.ReadFrame(&f), TimeoutError);
}

// A marker header with zero sizes is refused by both two-image reads with StateError, for either
// image count. The one-image reads deliver it with zero sizes and no decoded pixels, and they
// apply none of the per-frame settings even though the mark is set.
TEST_F(Reader, EndMarkerWithoutAnImageIsDeliveredEmpty) {
    // A replay that had no usable record publishes the marker with an otherwise zero header.
    st->capture.perFrameSettings = true;
    st->distanceMode = 1;
    st->cameraMode = CameraModeDepthIr;
    for (std::uint8_t outputMode : {0, 2}) {
        RawHeader h{};
        h.frameNumber = EndOfReplayFrameNumber;
        h.outputMode = outputMode;
        MapSlot& s = Publish(0, h);
        std::memset(s.image1, 0xFF, sizeof s.image1);
        std::memset(s.image2, 0xFF, sizeof s.image2);

        FrameDepth d1, d2;
        FrameIr ir;
        d1.Time.year = 2020;
        d1.Data[0] = 7;
        ir.Data[0] = 7;
        EXPECT_EQ(tof.ReadFrame(&d1, &d2), StateError) << int{outputMode};
        EXPECT_EQ(tof.ReadFrame(&d1, &ir), StateError) << int{outputMode};
        EXPECT_EQ(d1.FrameNumber, 0);
        for (FrameMatrix* f : {static_cast<FrameMatrix*>(&d1), static_cast<FrameMatrix*>(&ir)}) {
            // Picks the overload by which frame f points at.
            const Result r = f == &d1 ? tof.ReadFrame(&d1) : tof.ReadFrame(&ir);
            EXPECT_EQ(r, OK) << int{outputMode};
            EXPECT_EQ(f->FrameNumber, EndOfReplayFrameNumber);
            EXPECT_EQ(f->Time.year, 0);
            EXPECT_EQ(f->Width, 0);
            EXPECT_EQ(f->Height, 0);
            EXPECT_EQ(f->Length, 0);
            EXPECT_EQ(f->Data[0], 7) << "nothing decoded";
            EXPECT_EQ(f->Info.Id, "cam-a");
        }
        // The per-frame mark is set, yet the camera record and state keep their values.
        EXPECT_EQ(tof.info.MaxDistance, 3830.69f) << "the marker carries no settings";
        EXPECT_EQ(st->distanceMode, 1);
        EXPECT_EQ(st->cameraMode, CameraModeDepthIr);
        Frame3d points;
        // No image to convert, so ArgumentError, and points keeps its default width.
        EXPECT_EQ(tof.ReadFrame(&points), ArgumentError) << "nothing to convert";
        EXPECT_EQ(points.Width, 640);
        // Delivered once: the next read waits for a newer frame.
        EXPECT_EQ(tof.ReadFrame(&d1), TimeoutError);
    }
}

// Step mode with pauseFlag 1 means any read that got past its checks would clear the flag. Every
// null-pointer form returns ArgumentError without stepping the replay or writing d.
TEST_F(Reader, NullFramePointersAreRefused) {
    PublishFilled(0, Header(4, 4, ImageKindDepth, 1, 2, ImageKindIr), 5, 6);
    st->runMode = RunModeStep;
    map->pauseFlag = 1;
    FrameDepth d;
    FrameIr ir;
    const std::function<Result()> reads[] = {
        [&] { return tof.ReadFrame(static_cast<FrameDepth*>(nullptr)); },
        [&] { return tof.ReadFrame(static_cast<FrameIr*>(nullptr)); },
        [&] { return tof.ReadFrame(static_cast<FrameDepth*>(nullptr), &d); },
        [&] { return tof.ReadFrame(&d, static_cast<FrameDepth*>(nullptr)); },
        [&] { return tof.ReadFrame(static_cast<FrameDepth*>(nullptr), &ir); },
        [&] { return tof.ReadFrame(&d, static_cast<FrameIr*>(nullptr)); },
        [&] { return tof.ReadFrame(static_cast<Frame3d*>(nullptr)); },
        [&] { return tof.ReadFrame(static_cast<FrameHumans*>(nullptr)); },
    };
    int form = 0;
    for (const auto& read : reads) {
        ++form;
        EXPECT_EQ(read(), ArgumentError) << "form " << form;
        EXPECT_EQ(map->pauseFlag, 1) << "a refused read does not step the replay, form " << form;
        EXPECT_EQ(d.FrameNumber, 0) << "form " << form;
    }
    // The state is looked at first.
    st->state = TofOpened;
    form = 0;
    for (const auto& read : reads) EXPECT_EQ(read(), StateError) << "form " << ++form;
    // None of the refused reads slept.
    EXPECT_EQ(clock.TotalSleptMs(), 0u);
}

// With perFrameSettings set, a two-image depth and infrared read takes the slot's distance mode,
// minimum and maximum into the camera record, the state and both frames. It also sets the camera
// mode from the image kinds.
TEST_F(Reader, PerFrameSettingsOfAReplayComeFromEachSlot) {
    st->capture.perFrameSettings = true;
    st->distanceMode = 0;
    st->cameraMode = CameraModeDepth;
    RawHeader h = Header(4, 4, ImageKindDepth, 3, 2, ImageKindIr);
    h.distanceMode = 1;
    h.maxDistance = 7161;
    h.minDistance = 500;
    PublishFilled(0, h, 1, 2);
    FrameDepth d;
    FrameIr ir;
    ASSERT_EQ(tof.ReadFrame(&d, &ir), OK);
    // 7161 from the slot replaces the fixture's 3830.69.
    EXPECT_EQ(tof.info.MaxDistance, 7161.0f);
    EXPECT_EQ(tof.info.MinDistance, 500.0f);
    EXPECT_EQ(st->distanceMode, 1);
    EXPECT_EQ(st->cameraMode, CameraModeDepthIr);
    EXPECT_EQ(d.MaxDistance, 7161.0f);
    EXPECT_EQ(d.MinDistance, 500.0f);
    EXPECT_EQ(ir.MaxDistance, 7161.0f);

    // The one-image infrared read takes only the camera mode.
    RawHeader h2 = Header(4, 4, ImageKindIr, 4);
    h2.distanceMode = 3;
    h2.maxDistance = 13822;
    h2.minDistance = 0;
    PublishFilled(1, h2, 1);
    FrameIr ir2;
    ASSERT_EQ(tof.ReadFrame(&ir2), OK);
    // Only the camera mode follows the infrared slot; distance mode and range keep the values from
    // the first read.
    EXPECT_EQ(st->cameraMode, CameraModeIr);
    EXPECT_EQ(st->distanceMode, 1);
    EXPECT_EQ(tof.info.MaxDistance, 7161.0f);

    // Without the mark the camera record stays as it is.
    st->capture.perFrameSettings = false;
    PublishFilled(2, Header(4, 4, ImageKindDepth, 5), 1);
    FrameDepth d3;
    ASSERT_EQ(tof.ReadFrame(&d3), OK);
    // The slot's zero range is ignored while the mark is off.
    EXPECT_EQ(tof.info.MaxDistance, 7161.0f);
    EXPECT_EQ(st->cameraMode, CameraModeIr);
}

// Each read form and GetFrameStatus return StateError, first with the camera only opened and then
// with no block attached. Nothing is written and nothing sleeps.
TEST_F(Reader, RefusedWithoutARunningCameraOrBlock) {
    PublishFilled(0, Header(4, 4, ImageKindDepth, 1), 5);
    long number = 3;
    TimeStamp ts{};
    for (int refusal = 0; refusal < 2; ++refusal) {
        if (refusal == 0) st->state = TofOpened;
        if (refusal == 1) {
            st->state = TofRunning;
            st->mapView = nullptr;
        }
        FrameDepth d1, d2;
        FrameIr ir;
        Frame3d points;
        EXPECT_EQ(tof.ReadFrame(&d1), StateError);
        EXPECT_EQ(tof.ReadFrame(&ir), StateError);
        EXPECT_EQ(tof.ReadFrame(&d1, &d2), StateError);
        EXPECT_EQ(tof.ReadFrame(&d1, &ir), StateError);
        EXPECT_EQ(tof.ReadFrame(&points), StateError);
        EXPECT_EQ(tof.GetFrameStatus(&number, &ts), StateError);
        EXPECT_EQ(d1.FrameNumber, 0);
        EXPECT_EQ(number, 3);
    }
    // mapView is still null after the loop; pausing with no block returns SystemError.
    EXPECT_EQ(tof.PauseEmulationTof(true), SystemError);
    EXPECT_EQ(clock.TotalSleptMs(), 0u);
}

// GetFrameStatus reports the newest slot's number and time stamp. PauseEmulationTof writes 1 or 0
// into the block's pauseFlag even while the camera is only opened.
TEST_F(Reader, FrameStatusAndPauseWorkOnTheBlock) {
    PublishFilled(2, Header(4, 4, ImageKindDepth, 321), 5);
    long number = 0;
    TimeStamp ts{};
    ASSERT_EQ(tof.GetFrameStatus(&number, &ts), OK);
    EXPECT_EQ(number, 321);
    EXPECT_EQ(ts.year, 2026);
    EXPECT_EQ(ts.msecond, 8);

    // The pause flag is written whatever the state and run mode.
    st->state = TofOpened;
    EXPECT_EQ(tof.PauseEmulationTof(true), OK);
    EXPECT_EQ(map->pauseFlag, 1);
    EXPECT_EQ(tof.PauseEmulationTof(false), OK);
    EXPECT_EQ(map->pauseFlag, 0);
}

// The point read goes through a temporary depth frame numbered 0, so it never waits on the number
// it last delivered. A slot of infrared kind fails the depth check and the points frame is left
// unconverted.
TEST_F(Reader, PointReadTakesTheNewestFrameAtOnceAndSkipsConversionOnKindMismatch) {
    PublishFilled(0, Header(8, 6, ImageKindDepth, 17), 0x2000);
    Frame3d points;
    ASSERT_EQ(tof.ReadFrame(&points), OK);
    EXPECT_EQ(points.Width, 8);
    EXPECT_EQ(points.Height, 6);
    // The temporary depth frame holds number 0, so the same frame is delivered again at once.
    EXPECT_EQ(tof.ReadFrame(&points), OK);
    EXPECT_EQ(clock.TotalSleptMs(), 0u);

    PublishFilled(1, Header(4, 2, ImageKindIr, 18), 0x0100);
    EXPECT_EQ(tof.ReadFrame(&points), ArgumentError);
    EXPECT_EQ(points.Width, 8) << "not converted";
}

TEST_F(Reader, PeopleReadCopiesTheNewestRingFrame) {
    // The people read copies the ring entry at st->humanLatest whole, texts and list included.
    FrameHumans& ring = st->humans[2];
    ring.FrameNumber = 77;
    ring.Text = "people";
    ring.Humans.assign(3, Human{});
    ring.Humans[1].Id = 42;
    ring.Count = 2;
    ring.MaxZ = 1.5f;
    ring.MinZ = -1.5f;
    st->humanLatest = 2;
    FrameHumans f;
    ASSERT_EQ(tof.ReadFrame(&f), OK);
    EXPECT_EQ(f.FrameNumber, 77);
    EXPECT_EQ(f.Text, "people");
    ASSERT_EQ(f.Humans.size(), 3u);
    EXPECT_EQ(f.Humans[1].Id, 42);
    EXPECT_EQ(f.Count, 2);
    EXPECT_EQ(f.MaxZ, 1.5f);
    // No new frame is needed: the same ring frame again.
    EXPECT_EQ(tof.ReadFrame(&f), OK);

    // Indices -1, 4 and INT_MAX are no frame: the people read waits the full 20000 ms and leaves
    // the frame untouched.
    for (std::int32_t k : {-1, 4, INT_MAX}) {
        st->humanLatest = k;
        FrameHumans none;
        const std::uint64_t before = clock.TotalSleptMs();
        EXPECT_EQ(tof.ReadFrame(&none), TimeoutError) << k;
        EXPECT_EQ(clock.TotalSleptMs() - before, 20000u) << k;
        EXPECT_EQ(none.FrameNumber, 0) << k;
    }
}

// A non-zero farSignalCutoff filters every depth frame of a read, including a second depth frame
// taken from a motion-kind image. Infrared frames are never filtered. With ratio 0.5 the limit is
// 65534 x 0.5 = 32767, so both 40000 and 50000 become NoData.
TEST_F(Reader, FiltersRunOnEveryDepthFrameOfARead) {
    st->farSignalCutoff = 0.5f;
    PublishFilled(0, Header(4, 4, ImageKindDepth, 1, 2, ImageKindMotion), 40000, 50000);
    FrameDepth d1, d2;
    ASSERT_EQ(tof.ReadFrame(&d1, &d2), OK);
    EXPECT_EQ(d1.Data[5], NoData);
    EXPECT_EQ(d2.Data[5], NoData);

    PublishFilled(1, Header(4, 4, ImageKindDepth, 2, 2, ImageKindIr), 40000, 0x0FFF);
    FrameIr ir;
    ASSERT_EQ(tof.ReadFrame(&d1, &ir), OK);
    EXPECT_EQ(d1.Data[5], NoData);
    // 0x0FFF decoded as infrared is 65520, unchanged by the filter.
    EXPECT_EQ(ir.Data[5], 65520) << "infrared frames are not filtered";

    // A ratio that is not a number runs the far filter, which then changes nothing.
    st->farSignalCutoff = std::numeric_limits<float>::quiet_NaN();
    PublishFilled(2, Header(4, 4, ImageKindDepth, 3), 40000);
    ASSERT_EQ(tof.ReadFrame(&d1), OK);
    EXPECT_EQ(d1.Data[5], 40000);

    // Edge filter on: the centre of a 3 x 3 frame far behind its neighbours goes.
    st->farSignalCutoff = 0.0f;
    st->edgeSignalCutoff = EdgeSignalCutoffOn;
    MapSlot& s = Publish(3, Header(3, 3, ImageKindDepth, 4));
    for (int i = 0; i < 9; ++i) PutWord(s.image1, i, i == 4 ? 30000 : 1000);
    ASSERT_EQ(tof.ReadFrame(&d1), OK);
    EXPECT_EQ(d1.Data[4], NoData);
    EXPECT_EQ(d1.Data[0], 1000);
}

// ---- The filters on their own ----

FrameDepth DepthFrame(int width, int height, std::uint16_t fill) {
    // Only the first width*height elements are filled; the rest keep their defaults.
    FrameDepth f;
    f.Width = width;
    f.Height = height;
    f.Length = width * height;
    std::fill(f.Data.begin(), f.Data.begin() + f.Length, fill);
    return f;
}

// Pixels strictly above 65534 x (1 - ratio) become NoData, with ratios above 1 acting as 1. For
// ratio 0.1 the limit is 58980.6, so 58980 stays and 58981 goes. Zero always stays. A zero,
// negative or NaN ratio changes nothing, and 65535 is already NoData.
TEST(DepthFilters, FarCutoffMarksTheFarthestFractionOfTheRange) {
    const std::uint16_t values[] = {0, 1, 32767, 58980, 58981, 65534, 65535};
    struct Case {
        float ratio;
        std::uint16_t expected[7];
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.1f, {0, 1, 32767, 58980, NoData, NoData, NoData}},  // threshold 58980.6
        {0.5f, {0, 1, 32767, NoData, NoData, NoData, NoData}},
        {1.0f, {0, NoData, NoData, NoData, NoData, NoData, NoData}},
        {7.0f, {0, NoData, NoData, NoData, NoData, NoData, NoData}},  // above 1 counts as 1
        {0.0f, {0, 1, 32767, 58980, 58981, 65534, NoData}},
        {-0.5f, {0, 1, 32767, 58980, 58981, 65534, NoData}},
        {nan, {0, 1, 32767, 58980, 58981, 65534, NoData}},
    };
    for (const Case& c : cases) {
        FrameDepth f = DepthFrame(7, 2, 0);
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 7; ++i) f.Data[row * 7 + i] = values[i];
        // Index 14 is just past the 7 x 2 frame, so it must stay 60000.
        f.Data[14] = 60000;  // beyond the frame: never touched
        FarSignalCutoffFilter(c.ratio, &f);
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 7; ++i)
                EXPECT_EQ(f.Data[row * 7 + i], c.expected[i]) << c.ratio << " value " << values[i];
        EXPECT_EQ(f.Data[14], 60000);
    }
}

// A frame of the range of distance mode k (1..4) starting at 500 mm.
void SetRange(FrameDepth* f, int k) {
    f->MinDistance = 500.0f;
    // MaxDistance grows linearly with k from a 500 mm minimum; the edge threshold is derived from
    // this range.
    f->MaxDistance = static_cast<float>(500.0 + k * 218273714.2519749 / 65534);
}

// For each range the centre may lie exactly the threshold behind its neighbours and stay; one raw
// step more makes it NoData. The thresholds roughly follow 6099 / k.
TEST(DepthFilters, EdgeThresholdIs310MillimetresInRawSteps) {
    struct Case {
        int k;
        int threshold;
    };
    for (const Case c : {Case{1, 6099}, Case{2, 3050}, Case{3, 2033}, Case{4, 1525}}) {
        for (int excess : {0, 1}) {
            FrameDepth f = DepthFrame(3, 3, 1000);
            SetRange(&f, c.k);
            f.Data[4] = static_cast<std::uint16_t>(1000 + c.threshold + excess);
            EdgeSignalCutoffFilter(&f);
            EXPECT_EQ(f.Data[4], excess == 0 ? 1000 + c.threshold : NoData)
                << "k " << c.k << " excess " << excess;
        }
    }
}

// A pixel goes when it lies more than 6099 behind a valid neighbour. A = 7000 goes because of its
// 0 neighbour. B = 13100 then goes against A, since a removed pixel still counts with its old
// value, while A + 6099 stays.
TEST(DepthFilters, EdgeFilterCases) {
    // Threshold 6099 (range of distance mode 1). H is a far value.
    constexpr std::uint16_t A = 7000, B = A + 6100, H = 13100;
    struct Case {
        const char* what;
        int width, height;
        std::vector<std::uint16_t> in;
        std::vector<std::uint16_t> out;
    };
    const Case cases[] = {
        {"outer rows and columns are never changed; the second last ones are",
         5,
         4,
         {0, 0, 0, 0, H, 0, 0, 0, 0, H, 0, 0, 0, H, H, H, H, H, H, H},
         {0, 0, 0, 0, H, 0, 0, 0, 0, H, 0, 0, 0, NoData, H, H, H, H, H, H}},
        {"no-data neighbours never remove a pixel",
         3,
         3,
         {NoData, NoData, NoData, NoData, 30000, NoData, NoData, NoData, NoData},
         {NoData, NoData, NoData, NoData, 30000, NoData, NoData, NoData, NoData}},
        {"a removed pixel still counts with its value for its neighbours",
         5,
         3,
         {0, H, H, H, H, 0, A, B, H, H, 0, H, H, H, H},
         {0, H, H, H, H, 0, NoData, NoData, H, H, 0, H, H, H, H}},
        {"a difference of exactly the threshold stays",
         5,
         3,
         {0, H, H, H, H, 0, A, A + 6099, H, H, 0, H, H, H, H},
         {0, H, H, H, H, 0, NoData, A + 6099, H, H, 0, H, H, H, H}},
        {"nearer pixels never go",
         3,
         3,
         {30000, 30000, 30000, 30000, 0, 30000, 30000, 30000, 30000},
         {30000, 30000, 30000, 30000, 0, 30000, 30000, 30000, 30000}},
        {"too small to have an inner pixel", 2, 2, {0, H, H, 0}, {0, H, H, 0}},
    };
    for (const Case& c : cases) {
        FrameDepth f = DepthFrame(c.width, c.height, 0);
        SetRange(&f, 1);
        std::copy(c.in.begin(), c.in.end(), f.Data.begin());
        EdgeSignalCutoffFilter(&f);
        // Only the listed elements are compared.
        for (std::size_t i = 0; i < c.out.size(); ++i)
            EXPECT_EQ(f.Data[i], c.out[i]) << c.what << " at " << i;
    }
}

// The edge filter changes nothing in these cases: a maximum at or below the minimum, a zero range,
// NaN on either side, or a range so small that no depth difference exceeds the threshold. The
// centre 65534 among zeros survives each case.
TEST(DepthFilters, EdgeFilterWithoutAUsableRangeChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float min, max;
    };
    const Case cases[] = {
        {500, 500},  {3000, 500}, {0, 0},
        {nan, 3000}, {500, nan},  {0, 1e-30f}};  // last: a threshold beyond every depth difference
    for (const Case c : cases) {
        FrameDepth f = DepthFrame(3, 3, 0);
        f.MinDistance = c.min;
        f.MaxDistance = c.max;
        f.Data[4] = 65534;
        EdgeSignalCutoffFilter(&f);
        EXPECT_EQ(f.Data[4], 65534) << c.min << " .. " << c.max;
    }
}

}  // namespace
}  // namespace zorv
