// The sensor's image buffers of both generations: geometry that follows the picture length,
// which rows each buffer takes, refused pictures, header parsing, the frame flag, the event
// flags, the change handlers and the two locks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "fakes/trace_capture.h"
#include "frame_flag.h"
#include "tof_sensor.h"

namespace zorv::receiver {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A second-generation picture at divisor d with `images` images: d header rows (byte 4 =
// `outputByte`), then image rows whose bytes tell row and column apart.
Bytes Picture(int d, int images, std::uint8_t outputByte = 1) {
    // d header rows of width 640/d always make 640 header bytes. For d = 4, one image gives 160 x
    // (4 + 120) = 19840 bytes, a length in the size table.
    int w = 640 / d, h = 480 / d;
    Bytes p(static_cast<std::size_t>(w) * (d + h * images));
    for (std::size_t i = 0; i < 640; ++i) p[i] = static_cast<std::uint8_t>(i * 3);
    p[4] = outputByte;
    // Adding (i / w) x 7 to i makes the same column differ from row to row, so a buffer that
    // copies the wrong rows fails the comparison.
    for (std::size_t i = 640; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i / w) * 7 + i);
    return p;
}

// Rows [first, first + count) of a picture of width w.
Bytes Rows(const Bytes& p, int w, int first, int count) {
    // Row indices count from the picture's start, header rows included.
    return Bytes(p.begin() + first * w, p.begin() + (first + count) * w);
}

Bytes Concat(Bytes a, const Bytes& b) {
    // Takes a by value, so the caller's vector stays as it was.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RecvSizeTable, LengthsGiveTheirDivisor) {
    struct Case {
        std::int32_t length;
        DownScaleMode gen2;
        DownScaleMode gen1;
    };
    // Second-generation lengths are (640/d) x (d + (480/d) x images): for d = 2, that is 320 x (2
    // + 240) = 77440 with one image and 320 x (2 + 480) = 154240 with two. First-generation
    // lengths are (640/d) x (480/d), such as 320 x 240 = 76800, so no listed length belongs to
    // both.
    const Case cases[] = {
        {307840, DownScaleMode1, DownScaleModeUnkown},
        {961 * 640, DownScaleModeUnkown, DownScaleModeUnkown},
        {307200, DownScaleModeUnkown, DownScaleMode1},
        {77440, DownScaleMode2, DownScaleModeUnkown},
        {154240, DownScaleMode2, DownScaleModeUnkown},
        {76800, DownScaleModeUnkown, DownScaleMode2},
        {19840, DownScaleMode4, DownScaleModeUnkown},
        {39040, DownScaleMode4, DownScaleModeUnkown},
        {19200, DownScaleModeUnkown, DownScaleMode4},
        {5440, DownScaleMode8, DownScaleModeUnkown},
        {10240, DownScaleMode8, DownScaleModeUnkown},
        {4800, DownScaleModeUnkown, DownScaleMode8},
        {3712, DownScaleMode10, DownScaleModeUnkown},
        {6784, DownScaleMode10, DownScaleModeUnkown},
        {3072, DownScaleModeUnkown, DownScaleMode10},
        {1840, DownScaleMode16, DownScaleModeUnkown},
        {3040, DownScaleMode16, DownScaleModeUnkown},
        {1200, DownScaleModeUnkown, DownScaleMode16},
        {1408, DownScaleMode20, DownScaleModeUnkown},
        {2176, DownScaleMode20, DownScaleModeUnkown},
        {768, DownScaleModeUnkown, DownScaleMode20},
        {0, DownScaleModeUnkown, DownScaleModeUnkown},
        {-1, DownScaleModeUnkown, DownScaleModeUnkown},
    };
    // Both generations read each length. A length valid for one is unknown to the other, and zero
    // or negative lengths are unknown to both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(gen2::DistanceData::GetDownScaleMode(c.length), c.gen2);
        EXPECT_EQ(gen1::DistanceData::GetDownScaleMode(c.length), c.gen1);
    }
}

TEST(RecvDistanceData, EveryDivisorStoresItsRowsInBothBuffers) {
    for (int d : {1, 2, 4, 8, 10, 16, 20}) {
        SCOPED_TRACE(d);
        int w = 640 / d, h = 480 / d;
        for (int images : {1, 2}) {
            if (d == 1 && images == 2) continue;  // not in the size table
            // Byte 4 carries the image count, because the header parser reads the output mode from
            // it.
            Bytes p = Picture(d, images, static_cast<std::uint8_t>(images));
            gen2::DistanceData one(gen2::DataTypeDepth, gen2::OutputModeSingle);
            // The dual-mode buffer takes image 2 when byte 4 says two images, and image 1
            // otherwise.
            gen2::DistanceData two(gen2::DataTypeIr, gen2::OutputModeDual);
            one.SetDistanceData(p, static_cast<std::int32_t>(p.size()));
            two.SetDistanceData(p, static_cast<std::int32_t>(p.size()));
            for (const auto* b : {&one, &two}) {
                // The divisor enum values equal the divisors themselves, so d casts straight to
                // its mode.
                EXPECT_EQ(b->DownScale(), static_cast<DownScaleMode>(d));
                EXPECT_EQ(b->Width(), w);
                EXPECT_EQ(b->Height(), h);
                // The array keeps room for the header rows above the image rows, d + h in all.
                EXPECT_EQ(b->DataArray().rows, d + h);
                EXPECT_EQ(b->DataArray().cols, w);
            }
            // The single-mode buffer hands back header rows and image rows; the dual-mode one
            // hands back only the h image rows.
            EXPECT_EQ(one.GetRawData(), Concat(Rows(p, w, 0, d), Rows(p, w, d, h)));
            EXPECT_EQ(two.GetRawData(), Rows(p, w, images == 2 ? d + h : d, h));
        }
    }
}

TEST(RecvDistanceData, GeometryChangesOnlyWithTheLength) {
    gen2::DistanceData b(gen2::DataTypeDepth, gen2::OutputModeSingle);
    b.DownScale(DownScaleMode4);  // a full-size picture keeps the geometry it finds
    Bytes full = Picture(1, 1);
    b.SetDistanceData(full, static_cast<std::int32_t>(full.size()));
    // At divisor 4 the width is 160, and the raw data keeps the 640 header bytes followed by 160 x
    // 120 image bytes.
    EXPECT_EQ(b.Width(), 160);
    EXPECT_EQ(b.GetRawData().size(), 640u + 160 * 120);

    b.DownScale(DownScaleModeUnkown);
    // Setting the mode to unknown leaves the geometry as it was; only a stored picture changes it.
    EXPECT_EQ(b.Width(), 160);
    Bytes half = Picture(2, 1);
    b.SetDistanceData(half, static_cast<std::int32_t>(half.size()));
    EXPECT_EQ(b.DownScale(), DownScaleMode2);
    // 242 rows are 2 header rows plus 240 image rows at divisor 2.
    EXPECT_EQ(b.DataArray().rows, 242);
    EXPECT_EQ(b.DataArray().cols, 320);

    // Only the first `length` bytes count.
    Bytes longer = Picture(4, 1);
    longer.resize(longer.size() + 100, 9);
    // 19840 is the one-image length at divisor 4, so the 100 trailing bytes of 9 are ignored.
    b.SetDistanceData(longer, 19840);
    EXPECT_EQ(b.DownScale(), DownScaleMode4);
}

TEST(RecvDistanceData, ShortOrOneImagePicturesAndRefusals) {
    // Byte 4 says two images but the length is that of one: image 2 copies no rows and the
    // flag is still raised.
    Bytes p = Picture(2, 1, 2);
    gen2::DistanceData two(gen2::DataTypeDepth, gen2::OutputModeDual);
    Bytes before = two.GetRawData();
    SetFrameFlag(0);
    // The length fits divisor 2 with one image, so the buffer is resized to 320 x 240. With image
    // 2 absent, nothing fills it.
    two.SetDistanceData(p, static_cast<std::int32_t>(p.size()));
    EXPECT_EQ(GetFrameFlag(), 1);
    EXPECT_EQ(two.GetRawData(), Bytes(320 * 240, 0));  // the new array, no rows copied
    // The buffer held its constructed full-size geometry until the store.
    EXPECT_NE(before.size(), two.GetRawData().size());

    struct Case {
        const char* name;
        std::size_t dataSize;
        std::int32_t length;
        const char* message;
    };
    // The first three cases get the message for a length below 1 or above the data's size. A
    // full-size two-image length matches no size-table entry and gets the other message.
    const Case cases[] = {
        {"zero length", 19840, 0, "距離データ数は1以上かつdata長以下を指定して下さい"},
        {"negative length", 19840, -5, "距離データ数は1以上かつdata長以下を指定して下さい"},
        {"data shorter than length", 19839, 19840,
         "距離データ数は1以上かつdata長以下を指定して下さい"},
        {"two images at full size", 961 * 640, 961 * 640, "入力データサイズが既定ではありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gen2::DistanceData b(gen2::DataTypeDepth, gen2::OutputModeSingle);
        // The flag is cleared first, so only a store that succeeds can raise it again.
        SetFrameFlag(0);
        Bytes data(c.dataSize, 1);
        try {
            b.SetDistanceData(data, c.length);
            ADD_FAILURE() << "stored";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // A refused picture raises no flag and leaves the constructed divisor 1 in place.
        EXPECT_EQ(GetFrameFlag(), 0);
        EXPECT_EQ(b.DownScale(), DownScaleMode1);
        // The lock is free again: the next picture is stored.
        Bytes good = Picture(4, 1);
        // A good divisor-4 picture in the same buffer raises the flag again.
        b.SetDistanceData(good, static_cast<std::int32_t>(good.size()));
        EXPECT_EQ(GetFrameFlag(), 1);
    }
}

TEST(RecvDistanceData, ConstructionAndThresholdChecks) {
    try {
        // An unknown type is refused at construction with out_of_range, in both generations.
        gen2::DistanceData b(gen2::DataTypeUnknown, gen2::OutputModeSingle);
        ADD_FAILURE() << "built";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "コンストラクタの引数として指定しないでください");
    }
    EXPECT_THROW(gen1::DistanceData{gen1::DataTypeUnknown}, std::out_of_range);

    gen2::DistanceData b(gen2::DataTypeMotion, gen2::OutputModeSingle);
    // Defaults follow the data type given at construction; for motion, they are an upper threshold
    // of 254 and channel 3.
    EXPECT_EQ(b.UpperThreshold(), 254);
    EXPECT_EQ(b.ColorChannel(), 3);
    b.LowerThreshold(10);
    try {
        // Upper must stay at or above lower. Equal values are accepted, as the call after the
        // refusal shows.
        b.UpperThreshold(9);
        ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "UpperThresholdはLowerThreshold以上の値を指定して下さい");
    }
    b.UpperThreshold(10);
    try {
        b.LowerThreshold(11);
        ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "LowerThresholdはUpperThreshold以下の値を指定して下さい");
    }
    // The refused lower value of 11 left the earlier value in place.
    EXPECT_EQ(b.LowerThreshold(), 10);
    // First-generation upper thresholds default by type: 4094 for infrared and 65534 for depth.
    EXPECT_EQ(gen1::DistanceData(gen1::DataTypeIr).UpperThreshold(), 4094);
    EXPECT_EQ(gen1::DistanceData(gen1::DataTypeDepth).UpperThreshold(), 65534);

    // An empty buffer has no image of a known kind to store into.
    gen2::DistanceData empty;
    Bytes p = Picture(4, 1);
    EXPECT_THROW(empty.SetDistanceData(p, static_cast<std::int32_t>(p.size())), std::logic_error);
}

TEST(RecvDistanceData, HeaderFieldsAreReadBigEndian) {
    // Header fields sit at fixed offsets: byte 4 output mode, 5 compression, 6 distance mode, 12
    // to 15 picture size, 32 to 47 the eight timestamp words, 128 onward image 1 and 192 onward
    // image 2.
    Bytes p(640, 0);
    p[4] = 2;
    p[5] = 1;
    p[6] = 3;
    p[12] = 0x00, p[13] = 0x12, p[14] = 0xC0, p[15] = 0x00;  // 1,228,800
    const std::uint16_t ts[] = {2026, 12, 1, 14, 17, 45, 59, 999};
    for (int i = 0; i < 8; ++i) {
        p[32 + 2 * i] = static_cast<std::uint8_t>(ts[i] >> 8);
        p[33 + 2 * i] = static_cast<std::uint8_t>(ts[i]);
    }
    // Each image block has a 4-byte width at +0, a 4-byte height at +4, the pixel at +8, the type
    // at +9 and a 4-byte size at +12, all high byte first.
    p[128 + 2] = 0x02, p[128 + 3] = 0x80;  // width 640
    p[132 + 3] = 0xF0;                     // height 240
    // Type byte 4 reads as infrared; on image 2, type byte 1 reads as depth.
    p[136] = 1, p[137] = 4;
    p[140] = 0xFF, p[141] = 0xFF, p[142] = 0xFF, p[143] = 0xFE;  // -2 as assembled
    p[192 + 3] = 160, p[196 + 3] = 120, p[200] = 1, p[201] = 1, p[204 + 2] = 0x4B;

    gen2::DistanceData b(gen2::DataTypeDepth, gen2::OutputModeSingle);
    gen2::DistanceData::DISTANCE_HEADER h;
    b.GetDistanceHeader(p, h);
    // Output mode byte 2 reads as dual.
    EXPECT_EQ(h.outputMode, gen2::OutputModeDual);
    EXPECT_EQ(h.compression, 1);
    EXPECT_EQ(h.distanceMode, 3);
    EXPECT_EQ(h.dataSize, 1228800);
    EXPECT_EQ(h.ts.year, 2026);
    EXPECT_EQ(h.ts.dayofweek, 1);
    EXPECT_EQ(h.ts.msecond, 999);
    EXPECT_EQ(h.Image1.width, 640);
    EXPECT_EQ(h.Image1.height, 240);
    EXPECT_EQ(h.Image1.pixel, 1);
    EXPECT_EQ(h.Image1.dataType, gen2::DataTypeIr);
    EXPECT_EQ(h.Image1.dataSize, -2);
    EXPECT_EQ(h.Image2.width, 160);
    EXPECT_EQ(h.Image2.height, 120);
    EXPECT_EQ(h.Image2.dataType, gen2::DataTypeDepth);
    EXPECT_EQ(h.Image2.dataSize, 0x4B00);

    Bytes shortHeader(639, 7);
    // 639 bytes, one short of a header, are refused with invalid_argument before h is written.
    try {
        b.GetDistanceHeader(shortHeader, h);
        ADD_FAILURE() << "parsed";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "距離データは1以上を指定して下さい");
    }
    EXPECT_EQ(h.ts.year, 2026);  // untouched
    b.GetDistanceHeader(p, h);   // the lock was released
}

TEST(RecvDistanceData, FirstGenerationValues) {
    std::vector<std::uint16_t> v(4800);
    std::iota(v.begin(), v.end(), std::uint16_t{60000});  // runs past 65535 and wraps
    v[0] = 65535;
    v[1] = 65534;
    // First-generation data counts 16-bit values, not bytes: 4800 values give 80 x 60, which is
    // divisor 8.
    gen1::DistanceData depth(gen1::DataTypeDepth);
    gen1::DistanceData ir(gen1::DataTypeIr);
    depth.SetDistanceData(v, 4800);
    ir.SetDistanceData(v, 4800);
    std::int32_t w = 0, h = 0;
    // Width and height come back through the pointers, and the raw data holds two bytes per value.
    Bytes raw = depth.GetRawData(&w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 60);
    ASSERT_EQ(raw.size(), 9600u);
    EXPECT_EQ(raw[0], 0xFF);
    EXPECT_EQ(raw[1], 0xFF);
    EXPECT_EQ(raw[2], 0xFF);  // 65534, high byte first
    EXPECT_EQ(raw[3], 0xFE);
    // Data takes column first, then row. (2, 0) is the third value, and (79, 59) is the last, at
    // index 59 x 80 + 79 = 4799.
    EXPECT_EQ(depth.Data(2, 0), 60002);
    // Infrared values keep only the bits under the 0x0FFF mask, so 65535 reads as 0x0FFF.
    EXPECT_EQ(ir.Data(0, 0), 0x0FFF);
    EXPECT_EQ(ir.Data(2, 0), 60002 & 0x0FFF);
    EXPECT_EQ(ir.Data(79, 59), static_cast<std::uint16_t>(60000 + 4799) & 0x0FFF);

    // A depth buffer with a lowered upper threshold stores values above it as 65535.
    depth.LowerThreshold(0);
    depth.UpperThreshold(1000);
    std::vector<std::uint16_t> small(768, 1001);
    small[1] = 1000;
    // 768 values are 32 x 24, which is divisor 20. 1001 lies above the upper threshold and reads
    // 65535, while 1000 equals it and is kept.
    depth.SetDistanceData(small, 768);
    EXPECT_EQ(depth.Data(0, 0), 65535);
    EXPECT_EQ(depth.Data(1, 0), 1000);
    EXPECT_EQ(depth.Width(), 32);

    std::vector<std::uint16_t> odd(1000, 1);
    // 1000 values match no size in the table and are refused.
    EXPECT_THROW(depth.SetDistanceData(odd, 1000), std::invalid_argument);
}

class RecvSensorTest : public testing::Test {
  protected:
    // Declared before the sensor, so the capture is installed while the sensor is built and
    // removed only after the sensor is destroyed.
    test::TraceCapture trace;
    gen2::TOFSensor sensor;
};

TEST_F(RecvSensorTest, StartsWithTheBlankPictureFlagged) {
    // Building the sensor stores its start picture and raises the frame flag.
    EXPECT_EQ(GetFrameFlag(), 1);
    Bytes raw = sensor.Data1().GetRawData();
    ASSERT_EQ(raw.size(), 640u + 640 * 480);
    // The start picture is a full-size header and image of 255s, whose output mode then parses to
    // 255.
    EXPECT_EQ(raw, Bytes(raw.size(), 255));
    gen2::DistanceData::DISTANCE_HEADER h;
    sensor.Data1().GetDistanceHeader(raw, h);
    EXPECT_EQ(static_cast<int>(h.outputMode), 255);
    // Ir1 has not been stored into and holds zeros at full size.
    EXPECT_EQ(sensor.Ir1.GetRawData(), Concat(Bytes(640, 0), Bytes(640 * 480, 0)));
    EXPECT_EQ(sensor.EventFlag(), None);
    EXPECT_EQ(sensor.Rtsp(), nullptr);
    // Stopping with no client yet still reports OK.
    EXPECT_EQ(sensor.RtspStop(), Commands::Result::OK);  // no client yet

    gen1::TOFSensor first;
    std::int32_t w = 0, h1 = 0;
    // The first generation starts with a full 640 x 480 picture of two-byte 255s.
    EXPECT_EQ(first.Data().GetRawData(&w, &h1), Bytes(640 * 480 * 2, 255));
}

TEST_F(RecvSensorTest, PicturesGoToTheBuffersOfTheCurrentTypesAndMode) {
    struct Case {
        const char* name;
        gen2::DataType type1;
        gen2::DataType type2;
        gen2::OutputMode mode;
        // Pointers to members let each case name the buffer it expects.
        gen2::DistanceData gen2::TOFSensor::*image1;
        gen2::DistanceData gen2::TOFSensor::*image2;  // nullptr: nothing stored
    };
    using S = gen2::TOFSensor;
    const Case cases[] = {
        {"depth single", gen2::DataTypeDepth, gen2::DataTypeIr, gen2::OutputModeSingle, &S::Depth1,
         nullptr},
        {"infrared single", gen2::DataTypeIr, gen2::DataTypeIr, gen2::OutputModeSingle, &S::Ir1,
         nullptr},
        {"motion and infrared", gen2::DataTypeMotion, gen2::DataTypeIr, gen2::OutputModeDual,
         &S::Depth1, &S::Ir2},
        {"infrared and background", gen2::DataTypeIr, gen2::DataTypeBackground,
         gen2::OutputModeDual, &S::Ir1, &S::Depth2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh sensor, so no case sees the previous case's buffers or events.
        gen2::TOFSensor s;
        s.DistanceDataType1 = c.type1;
        s.DistanceDataType2 = c.type2;
        s.OpMode = c.mode;
        int images = c.mode == gen2::OutputModeDual ? 2 : 1;
        // Divisor 4, with one image in single mode and two in dual, and byte 4 matching the count.
        Bytes p = Picture(4, images, static_cast<std::uint8_t>(images));
        Bytes before2 = s.Depth2.GetRawData();
        s.ReceiveData(p);
        // Data1 follows type 1: depth and motion use Depth1, and infrared uses Ir1. Type 2 picks
        // Ir2 for infrared and Depth2 for background.
        EXPECT_EQ(&s.Data1(), &(s.*c.image1));
        EXPECT_EQ((s.*c.image1).GetRawData(), Concat(Rows(p, 160, 0, 4), Rows(p, 160, 4, 120)));
        if (c.image2 != nullptr) {
            EXPECT_EQ(&s.Data2(), &(s.*c.image2));
            // Image 2 starts at row 124, after 4 header rows and the 120 rows of image 1.
            EXPECT_EQ((s.*c.image2).GetRawData(), Rows(p, 160, 124, 120));
        } else {
            // In single mode, no second buffer is written.
            EXPECT_EQ(s.Depth2.GetRawData(), before2);
        }
        EXPECT_TRUE(s.GetEventFlag(Received));
        // Asking for a flag clears it, so the second ask sees none.
        EXPECT_FALSE(s.GetEventFlag(Received));
    }
}

TEST_F(RecvSensorTest, RefusedPictureIsDroppedAndTheNextStored) {
    // Divisor 2 with two images: 320 x (2 + 480) = 154240 bytes.
    Bytes p = Picture(2, 2, 2);
    sensor.OpMode = gen2::OutputModeDual;
    sensor.ReceiveData(p);
    ASSERT_TRUE(sensor.GetEventFlag(Received));
    Bytes data1 = sensor.Data1().GetRawData();
    Bytes data2 = sensor.Data2().GetRawData();

    SetFrameFlag(0);
    // Refusals go to the trace capture, not to stderr.
    testing::internal::CaptureStderr();
    // A full-size two-image length is not in the size table, and an empty picture has length 0, so
    // both are refused.
    sensor.ReceiveData(Bytes(961 * 640, 3));
    sensor.ReceiveData(Bytes{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(GetFrameFlag(), 0);
    // No event is pending after the two refusals.
    EXPECT_FALSE(sensor.GetEventFlag(None));
    EXPECT_EQ(sensor.Data1().GetRawData(), data1);
    EXPECT_EQ(sensor.Data2().GetRawData(), data2);
    // Each refusal leaves one trace line carrying its exception message.
    EXPECT_EQ(trace.Count("入力データサイズが既定ではありません"), 1);
    EXPECT_EQ(trace.Count("距離データ数は1以上かつdata長以下を指定して下さい"), 1);

    // The same picture is stored again, which shows that neither refusal kept a lock.
    sensor.ReceiveData(p);
    EXPECT_EQ(GetFrameFlag(), 1);
    EXPECT_TRUE(sensor.GetEventFlag(Received));
}

TEST_F(RecvSensorTest, ChangeEventsUpdateTypesModeAndCoef) {
    // The handlers are subscribed to the command object's events.
    sensor.Cmd.ChangedDataType1.Raise(sensor.Cmd, gen2::DataTypeIr);
    sensor.Cmd.ChangedDataType2.Raise(sensor.Cmd, gen2::DataTypeDepth);
    sensor.Cmd.ChangedOutputMode.Raise(sensor.Cmd, gen2::OutputModeDual);
    EXPECT_EQ(&sensor.Data1(), &sensor.Ir1);
    EXPECT_EQ(&sensor.Data2(), &sensor.Depth2);
    EXPECT_EQ(sensor.OpMode.load(), gen2::OutputModeDual);
    // Each distance mode sets the coefficient shared by all second-generation buffers; an unknown
    // value falls back to 1.
    const std::pair<Commands::DistanceMode, int> coefs[] = {
        {Commands::DistanceMode::_1T, 1},
        {Commands::DistanceMode::_2T, 2},
        {Commands::DistanceMode::_4T, 4},
        {Commands::DistanceMode::_3T, 3},
        {static_cast<Commands::DistanceMode>(9), 1},
    };
    for (auto [mode, coef] : coefs) {
        sensor.Cmd.ChangedDistanceMode.Raise(sensor.Cmd, mode);
        EXPECT_EQ(gen2::DistanceData::Coef.load(), coef);
    }
    gen1::TOFSensor first;
    // The first generation has a single data type, and its change event moves Data to the infrared
    // buffer.
    first.Cmd.ChangedDataType.Raise(first.Cmd, gen1::DataTypeIr);
    EXPECT_EQ(&first.Data(), &first.Ir);
}

TEST_F(RecvSensorTest, StreamEndSetsDisconnectedUnlessAUserEndWhileRunning) {
    // Stubbed delegates let Run and Stop succeed without a stream.
    sensor.Cmd.RunDelegate = [](const std::string&, std::uint16_t) { return Commands::Result::OK; };
    sensor.Cmd.StopDelegate = [] { return Commands::Result::OK; };
    struct Case {
        bool running;
        DisconnectCause cause;
        bool disconnected;
    };
    const Case cases[] = {
        {false, DisconnectCause::User, true},
        {true, DisconnectCause::User, false},
        {true, DisconnectCause::OpenError, true},
    };
    // The cases share the sensor, and reading the flag in each case clears it for the next.
    for (const Case& c : cases) {
        if (c.running)
            sensor.Cmd.Run();
        else
            sensor.Cmd.Stop();
        // Only a user end while running leaves Disconnected unset. A user end while stopped, or an
        // open error while running, sets it.
        sensor.DisconnectedRTSP(c.cause);
        EXPECT_EQ(sensor.GetEventFlag(Disconnected), c.disconnected);
    }
    // GetEventFlag(None) asks without clearing.
    sensor.Cmd.Stop();
    sensor.DisconnectedRTSP(DisconnectCause::User);
    EXPECT_TRUE(sensor.GetEventFlag(None));
    EXPECT_TRUE(sensor.GetEventFlag(None));
    // EventFlag still reports Disconnected after the two asks with None.
    EXPECT_EQ(sensor.EventFlag(), Disconnected);
}

// A store waits for each lock that another thread holds, and finishes once it is free.
TEST_F(RecvSensorTest, StoresWaitForTheSensorLockAndTheFrameBufferLock) {
    Bytes p = Picture(4, 1);
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "sensor lock" : "frame buffer lock");
        SetFrameFlag(0);
        std::thread store;
        {
            // Deferred so that only the sensor-lock pass takes it.
            std::unique_lock<std::mutex> sensorLock(sensor.SensorLock(), std::defer_lock);
            // Constructing a FrameBufferLock takes the frame buffer lock, which is held until the
            // optional is destroyed at the end of the block.
            std::optional<FrameBufferLock> bufferLock;
            if (which == 0)
                sensorLock.lock();
            else
                bufferLock.emplace();
            // The lambda captures by reference; p and the sensor outlive the join below.
            store = std::thread([&] { sensor.ReceiveData(p); });
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // After 30 ms the store is still waiting, so no flag has been raised yet.
            EXPECT_EQ(GetFrameFlag(), 0);
        }
        // The join comes after the block releases the held lock, so the store can complete.
        store.join();
        EXPECT_EQ(GetFrameFlag(), 1);
        // 640 header bytes plus 160 x 120 image bytes at divisor 4.
        EXPECT_EQ(sensor.Data1().GetRawData().size(), 640u + 19200);
    }
}

}  // namespace
}  // namespace zorv::receiver
