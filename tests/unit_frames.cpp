// Frame classes: new frames, copying and moving, depth encoding and the colour table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>

#include "zorv/frames.h"

namespace zorv {
namespace {

// The colour table is three planes of 65536 entries; this returns entry v from each plane in
// order.
std::array<int, 3> Colour(const FrameDepth& f, int v) {
    return {f.ColorTable[v], f.ColorTable[65536 + v], f.ColorTable[2 * 65536 + v]};
}

// The texts are long enough not to fit inside a string object, so a move leaves the source string
// empty. The lens gets a non-zero byte pattern so a lens that was not copied shows up.
void Fill(FrameData& f) {
    f.Info.Id = "a rather long camera name that does not fit a short string";
    f.Info.Mac = "00:11:22:33:44:55";
    f.Info.Ip = "127.0.0.9";
    f.Info.Rtp = 50000;
    f.Time.year = 2016;
    f.Time.msecond = 45;
    f.FrameNumber = 12;
    f.Text = "free text long enough to live on the heap of the process";
    f.MinDistance = 300;
    f.MaxDistance = 3630;
    std::memset(&f.Lens, 0x5A, sizeof(f.Lens));
}

// Compares every shared field except Mac.
void ExpectSameData(const FrameData& a, const FrameData& b) {
    EXPECT_EQ(a.Info.Id, b.Info.Id);
    EXPECT_EQ(a.Info.Ip, b.Info.Ip);
    EXPECT_EQ(a.Info.Rtp, b.Info.Rtp);
    EXPECT_EQ(a.Time.year, b.Time.year);
    EXPECT_EQ(a.Time.msecond, b.Time.msecond);
    EXPECT_EQ(a.FrameNumber, b.FrameNumber);
    EXPECT_EQ(a.Text, b.Text);
    EXPECT_EQ(a.MinDistance, b.MinDistance);
    EXPECT_EQ(a.MaxDistance, b.MaxDistance);
    EXPECT_EQ(std::memcmp(&a.Lens, &b.Lens, sizeof(LensParameters)), 0);
}

// A new depth or infrared frame is 640 x 480 x 2 bytes with 307200 zero pixels. The depth colour
// table holds 3 x 65536 = 196608 zeros.
TEST(FrameNew, DefaultsOfEveryKind) {
    FrameDepth d;
    EXPECT_EQ(d.Width, 640);
    EXPECT_EQ(d.Height, 480);
    EXPECT_EQ(d.BytesPerPixel, 2);
    EXPECT_EQ(d.Length, 307200);
    ASSERT_EQ(d.Data.size(), 307200u);
    for (auto v : d.Data) ASSERT_EQ(v, 0);
    ASSERT_EQ(d.ColorTable.size(), 196608u);
    for (auto c : d.ColorTable) ASSERT_EQ(c, 0);
    EXPECT_EQ(d.FrameNumber, 0);
    EXPECT_EQ(d.MaxDistance, 0);
    EXPECT_TRUE(d.Info.Id.empty());
    const LensParameters zero{};
    EXPECT_EQ(std::memcmp(&d.Lens, &zero, sizeof zero), 0);

    FrameIr ir;
    EXPECT_EQ(ir.Length, 307200);
    EXPECT_EQ(ir.Data.size(), 307200u);

    FrameHumans h;
    EXPECT_TRUE(h.Humans.empty());
    EXPECT_EQ(h.Count, 0);
    EXPECT_EQ(h.MaxZ, 0);
    EXPECT_EQ(h.MinZ, 0);
}

// A copy is deep: changing it leaves the source alone. A move hands over pixels, Text and Info.Id.
// The moved-from frame keeps FrameNumber and its colour table and can still be copied and
// assigned.
TEST(FrameCopyMove, DepthFrameMoveHandsOverPixelsAndKeepsBothColourTables) {
    FrameDepth src;
    Fill(src);
    src.Width = 320;
    src.Height = 240;
    src.Length = 76800;
    src.Data.assign(76800, 0x1234);
    src.CreateColorTable(100, 2000);

    FrameDepth copy(src);
    ExpectSameData(copy, src);
    EXPECT_EQ(copy.Data, src.Data);
    EXPECT_EQ(copy.ColorTable, src.ColorTable);
    copy.Data[0] = 1;
    EXPECT_EQ(src.Data[0], 0x1234);

    FrameDepth moved(std::move(copy));
    ExpectSameData(moved, src);
    EXPECT_EQ(moved.Width, 320);
    EXPECT_EQ(moved.Length, 76800);
    EXPECT_EQ(moved.Data.size(), 76800u);
    EXPECT_EQ(moved.ColorTable, src.ColorTable);
    // The source keeps its numbers and colour table; texts and pixels are handed over.
    EXPECT_TRUE(copy.Data.empty());
    EXPECT_TRUE(copy.Text.empty());
    EXPECT_TRUE(copy.Info.Id.empty());
    EXPECT_EQ(copy.FrameNumber, 12);
    EXPECT_EQ(copy.ColorTable, src.ColorTable);

    FrameDepth assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Data.size(), 76800u);
    EXPECT_EQ(assigned.ColorTable, src.ColorTable);
    EXPECT_EQ(moved.ColorTable, src.ColorTable);
    EXPECT_TRUE(moved.Data.empty());

    // A moved-from frame can still be copied and assigned to.
    FrameDepth again(copy);
    EXPECT_TRUE(again.Data.empty());
    copy = src;
    EXPECT_EQ(copy.Data.size(), 76800u);
}

TEST(FrameCopyMove, IrAndHumansFrames) {
    FrameIr ir;
    Fill(ir);
    ir.Data[7] = 0x1230;
    FrameIr irMoved(std::move(ir));
    EXPECT_EQ(irMoved.Data[7], 0x1230);
    EXPECT_EQ(irMoved.Info.Mac, "00:11:22:33:44:55");
    EXPECT_TRUE(ir.Data.empty());
    EXPECT_TRUE(ir.Info.Mac.empty());

    FrameHumans h;
    Fill(h);
    // A human entry whose fifth field, Height, is 1700, as checked after the move.
    h.Humans.push_back(Human{3, 1, 2, 90, 1700, 0, 1});
    h.Count = 1;
    h.MaxZ = 2000;
    h.MinZ = 500;
    FrameHumans copy = h;
    ExpectSameData(copy, h);
    EXPECT_EQ(copy.Humans.size(), 1u);
    FrameHumans moved;
    moved = std::move(copy);
    EXPECT_EQ(moved.Humans[0].Height, 1700);
    EXPECT_EQ(moved.Count, 1);
    EXPECT_EQ(moved.MinZ, 500);
    // Moving empties the list but leaves Count at 1.
    EXPECT_TRUE(copy.Humans.empty());
    EXPECT_EQ(copy.Count, 1);
}

// 65535 maps to -1 (no data). Other values map linearly to min + v x (max - min) / 65534, so 0
// gives 300, 65534 gives 3630, and 32767 gives half the maximum when the minimum is 0.
TEST(FrameDepthEncoding, CalculateLength) {
    struct Case {
        float min, max;
        std::uint16_t v;
        float expected;
    };
    const Case cases[] = {
        {300, 3630, 65535, -1},
        {0, 0, 65535, -1},
        {300, 3630, 0, 300},
        {300, 3630, 65534, 3630},
        {0, 3330.69420838f, 32767, 3330.69420838f / 2},
        {0, 6661.38841676f, 13107, 6661.38841676f * 13107 / 65534},
    };
    for (const Case& c : cases) {
        FrameDepth f;
        f.MinDistance = c.min;
        f.MaxDistance = c.max;
        EXPECT_FLOAT_EQ(f.CalculateLength(c.v), c.expected) << c.v;
    }
}

// Values below start are white, and values at or beyond start + range are black, as is 65535. A
// range of 0 gives black everywhere. Values in between run through a colour gradient from start to
// the end of the range.
TEST(FrameDepthEncoding, ColourTableCases) {
    using C = std::array<int, 3>;
    const C white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        std::uint16_t start, range;
        int v;
        C expected;
    };
    const Case cases[] = {
        {0, 0, 0, black},
        {0, 0, 40000, black},
        {65535, 100, 0, white},
        {65535, 100, 65534, white},
        {65535, 100, 65535, black},
        {0, 255, 0, {0, 0, 255}},  // start itself is red
        {0, 255, 63, {0, 252, 255}},
        {0, 255, 64, {0, 255, 254}},
        {0, 255, 150, {90, 255, 0}},
        {0, 255, 254, {255, 4, 0}},
        {0, 255, 255, black},
        {0, 255, 65535, black},
        {1000, 4000, 999, white},
        {1000, 4000, 1000, {0, 0, 255}},
        {1000, 4000, 4999, {255, 1, 0}},
        {1000, 4000, 5000, black},
        {1000, 65535, 65534, {255, 1, 0}},
        {1000, 65535, 65535, black},
    };
    for (const Case& c : cases) {
        FrameDepth f;
        f.CreateColorTable(c.start, c.range);
        EXPECT_EQ(Colour(f, c.v), c.expected)
            << "start " << c.start << " range " << c.range << " value " << c.v;
    }
    // A range past the end is cut to 65535 - start.
    FrameDepth capped, exact;
    // 1000 + 65535 passes the end, so the range is cut to 64535 and both tables match.
    capped.CreateColorTable(1000, 65535);
    exact.CreateColorTable(1000, 64535);
    EXPECT_EQ(capped.ColorTable, exact.ColorTable);
}

}  // namespace
}  // namespace zorv
