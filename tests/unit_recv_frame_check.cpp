// The receiver's header check, pixel conversion and frame wait.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fakes/test_clock.h"
#include "frame_check.h"
#include "frame_flag.h"

namespace zorv::receiver {
namespace {

using Header2 = gen2::DistanceData::DISTANCE_HEADER;

// A plausible two-image slot header and its camera header.
RawHeader Plausible() {
    // Value-initialised, so every field the lines below leave unset starts at zero.
    RawHeader h{};
    h.width1 = h.width2 = 320;
    h.height1 = h.height2 = 240;
    h.pixel1 = h.pixel2 = 2;
    h.cameraMode1 = ImageKindDepth;
    h.cameraMode2 = ImageKindIr;
    h.outputMode = 2;
    // Month 12, day 31, hour 24 and minute 60 are the highest values the cases accept, and each
    // case that goes one above them drops the header.
    h.ts = TimeStamp{2026, 12, 0, 31, 24, 60, 99, 999};
    h.distanceMode = 3;
    // 614400 is 640 x 480 x 2, the largest per-image size the cases accept. It passes beside a 320
    // x 240 image, so the check does not compare it with width x height x pixel.
    h.dataSize1 = h.dataSize2 = 614400;
    return h;
}

TEST(RecvCheckHeader, SecondGenerationDropsEachImplausibleField) {
    struct Case {
        const char* name;
        // Mutates the fresh header and camera header for one case. The empty lambda keeps the
        // plausible values.
        std::function<void(RawHeader&, Header2&)> change;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"plausible at every limit", [](RawHeader&, Header2&) {}, HeaderPlausible},
        {"output mode 0", [](RawHeader& h, Header2&) { h.outputMode = 0; }, HeaderDrop},
        {"output mode 3", [](RawHeader& h, Header2&) { h.outputMode = 3; }, HeaderDrop},
        {"distance mode 4", [](RawHeader& h, Header2&) { h.distanceMode = 4; }, HeaderDrop},
        {"negative distance mode", [](RawHeader& h, Header2&) { h.distanceMode = -1; }, HeaderDrop},
        {"year 3001", [](RawHeader& h, Header2&) { h.ts.year = 3001; }, HeaderDrop},
        {"month 13", [](RawHeader& h, Header2&) { h.ts.month = 13; }, HeaderDrop},
        {"day 32", [](RawHeader& h, Header2&) { h.ts.day = 32; }, HeaderDrop},
        {"hour 25", [](RawHeader& h, Header2&) { h.ts.hour = 25; }, HeaderDrop},
        {"minute 61", [](RawHeader& h, Header2&) { h.ts.minute = 61; }, HeaderDrop},
        {"picture above 1228800", [](RawHeader&, Header2& c) { c.dataSize = 1228801; }, HeaderDrop},
        {"negative picture size", [](RawHeader&, Header2& c) { c.dataSize = -1; }, HeaderDrop},
        {"image 1 size", [](RawHeader& h, Header2&) { h.dataSize1 = 614401; }, HeaderDrop},
        {"image 1 width", [](RawHeader& h, Header2&) { h.width1 = 641; }, HeaderDrop},
        {"negative width", [](RawHeader& h, Header2&) { h.width1 = -1; }, HeaderDrop},
        {"image 1 height", [](RawHeader& h, Header2&) { h.height1 = 481; }, HeaderDrop},
        {"image 1 pixel 3", [](RawHeader& h, Header2&) { h.pixel1 = 3; }, HeaderDrop},
        {"image 1 pixel 1", [](RawHeader& h, Header2&) { h.pixel1 = 1; }, HeaderPlausible},
        {"image 1 kind unknown", [](RawHeader& h, Header2&) { h.cameraMode1 = 255; }, HeaderDrop},
        {"image 2 height", [](RawHeader& h, Header2&) { h.height2 = 481; }, HeaderDrop},
        {"image 2 kind 4", [](RawHeader& h, Header2&) { h.cameraMode2 = 4; }, HeaderDrop},
        {"one image with an image 2 size", [](RawHeader& h, Header2&) { h.outputMode = 1; },
         HeaderDrop},
        {"one image, image 2 fields ignored",
         [](RawHeader& h, Header2&) {
             // In one-image mode a zero image 2 size passes and an out-of-range image 2 width is
             // not looked at. The case above shows that a non-zero image 2 size still drops.
             h.outputMode = 1;
             h.dataSize2 = 0;
             h.width2 = 9999;
         },
         HeaderPlausible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHeader h = Plausible();
        Header2 camera;
        // 1228800 is twice 614400, the largest whole-picture size the camera header may carry
        // before the "picture above" case drops it.
        camera.dataSize = 1228800;
        c.change(h, camera);
        // Each case changes one field from the plausible start, so a drop can be pinned on that
        // field alone.
        EXPECT_EQ(gen2::CheckHeader(h, camera), c.result);
    }
    // The sensor's start picture, all 255, fails on its output mode.
    const std::vector<std::uint8_t> blank(640, 255);
    gen2::DistanceData parser(gen2::DataTypeDepth, gen2::OutputModeSingle);
    Header2 camera;
    // The parsed output mode of the all-255 block is 255. The narrowing cast below keeps it at
    // 255, which is neither of the modes 1 and 2.
    parser.GetDistanceHeader(blank, camera);
    RawHeader h = Plausible();
    h.outputMode = static_cast<std::uint8_t>(camera.outputMode);
    EXPECT_EQ(gen2::CheckHeader(h, camera), HeaderDrop);
}

TEST(RecvCheckHeader, FirstGenerationNeedsOneImageOfTwoBytePixels) {
    struct Case {
        const char* name;
        std::function<void(RawHeader&)> change;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"plausible", [](RawHeader&) {}, HeaderPlausible},
        {"two images", [](RawHeader& h) { h.outputMode = 2; }, HeaderDrop},
        {"pixel 1", [](RawHeader& h) { h.pixel1 = 1; }, HeaderDrop},
        {"distance mode 4", [](RawHeader& h) { h.distanceMode = 4; }, HeaderDrop},
        {"month 13", [](RawHeader& h) { h.ts.month = 13; }, HeaderDrop},
        {"image size", [](RawHeader& h) { h.dataSize1 = 614401; }, HeaderDrop},
        {"kind 4", [](RawHeader& h) { h.cameraMode1 = 4; }, HeaderDrop},
        {"image 2 fields ignored", [](RawHeader& h) { h.dataSize2 = 5; }, HeaderPlausible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHeader h = Plausible();
        // Every case starts in one-image mode, the only mode the first generation accepts. Unlike
        // the second generation, it also drops one-byte pixels.
        h.outputMode = 1;
        c.change(h);
        EXPECT_EQ(gen1::CheckHeader(h), c.result);
    }
}

TEST(RecvConversion, EightBitValuesBecomeBigEndianWords) {
    struct Case {
        std::uint8_t v;
        bool ir;
        std::uint8_t high, low;
    };
    // Infrared values shift left four bits, so 255 gives 0x0FF0 and 1 gives 0x0010. Depth values
    // shift left eight bits, except 255, which becomes 0xFFFF. The high byte is written first.
    const Case cases[] = {
        {255, true, 0x0F, 0xF0},  {1, true, 0x00, 0x10},    {0, true, 0x00, 0x00},
        {255, false, 0xFF, 0xFF}, {254, false, 0xFE, 0x00}, {1, false, 0x01, 0x00},
        {0, false, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.v} << (c.ir ? " ir" : " depth"));
        // The value sits between two others so that a conversion that writes past its count
        // or reads the wrong byte shows.
        const std::uint8_t src[3] = {c.v, 7, 9};
        // 0xAA marks bytes the conversion must leave alone; with a count of 1, only dst[0] and
        // dst[1] may change.
        std::uint8_t dst[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        gen2::ConvertImage(src, 1, c.ir, dst);
        EXPECT_EQ(dst[0], c.high);
        EXPECT_EQ(dst[1], c.low);
        EXPECT_EQ(dst[2], 0xAA);
    }
    // Background data maps to the background image kind, and an unknown type maps to the unknown
    // kind.
    EXPECT_EQ(gen2::DataTypeToCameraMode(gen2::DataTypeBackground), ImageKindBackground);
    EXPECT_EQ(gen2::DataTypeToCameraMode(gen2::DataTypeUnknown), ImageKindUnknown);
}

TEST(RecvWaitFrame, ReturnsAtOnceOnTheFlagElseAfterAHundredSleeps) {
    // Records requested sleeps instead of sleeping, so the wait costs no real time.
    test::TestClock clock;
    SetFrameFlag(1);
    // A raised flag returns 0 without any sleep.
    EXPECT_EQ(WaitFrame(), 0);
    EXPECT_EQ(clock.TotalSleptMs(), 0u);
    SetFrameFlag(0);
    EXPECT_EQ(WaitFrame(), -1);
    // With the flag clear, the wait gives up with -1 after 1000 ms of sleeps, which is 10 ms each
    // for the hundred sleeps in the test name.
    EXPECT_EQ(clock.TotalSleptMs(), 1000u);
}

}  // namespace
}  // namespace zorv::receiver
