// People detector: background steps and commits, the 3 x 3 pixel test and the exit zone.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"
#include "fakes/test_clock.h"

namespace zorv {
namespace {

using Internal = HumanDetectInternal;

constexpr int kX = 50, kY = 50, kZ = 55;  // a band voxel under a camera at 2500 mm
constexpr int kOccupied = 100;            // above the cell's 300 x 0.262 x 0.66 points

// A depth frame whose raw values are the distance in mm.
FrameDepth Depth(int width = 8, int height = 8, std::uint16_t raw = 3000) {
    FrameDepth f;
    f.Width = width;
    f.Height = height;
    f.Length = width * height;
    f.MinDistance = 0.0f;
    f.MaxDistance = 65534.0f;
    f.Data.assign(static_cast<std::size_t>(width) * height, raw);
    return f;
}

class DetectBackground : public ::testing::Test {
  protected:
    void SetUp() override {
        d = HumanDetect::Create(clock);
        ASSERT_NE(d, nullptr);
        d->SetCameraHeight(2500.0f);
        SetLastPixel(4, 4, 3000);
    }

    void SetLastPixel(int column, int row, int raw) {
        std::uint16_t* last = Internal::LastPixel(*d)[kX][kY][kZ];
        last[0] = static_cast<std::uint16_t>(column);
        last[1] = static_cast<std::uint16_t>(row);
        last[2] = static_cast<std::uint16_t>(raw);
    }
    // One frame of the background pass with the voxel holding count points.
    void Frame(int count, const FrameDepth& depth) {
        Internal::SetVoxel(*d, kX, kY, kZ, Voxel{count, 0.0f, 0.0f, 0.0f});
        Internal::UpdateBackground(*d, depth);
    }
    // One frame a little over a second after the last step.
    void Step(int count, const FrameDepth& depth) {
        clock.Advance(1001);
        Frame(count, depth);
    }
    std::uint8_t& Level() { return Internal::Background(*d)[kX][kY][kZ]; }
    int Occ(int k) { return Internal::Occupancy(*d)[kX][kY][kZ][k]; }

    test::TestClock clock{1000};
    std::unique_ptr<HumanDetect> d;
    FrameDepth depth = Depth();
};

TEST_F(DetectBackground, StepAfterMoreThanOneSecond) {
    clock.Advance(1000);
    Frame(0, depth);
    EXPECT_EQ(Internal::SecondsThisPeriod(*d), 0);
    EXPECT_EQ(Internal::FramesThisSecond(*d), 1);
    clock.Advance(1);
    Frame(0, depth);
    EXPECT_EQ(Internal::SecondsThisPeriod(*d), 1);
    EXPECT_EQ(Internal::FramesThisSecond(*d), 0);
    EXPECT_EQ(Internal::LastStepTick(*d), 2001u);
}

// A voxel occupied in 2 of the 3 seconds of the first period becomes background; in 7 of 10
// seconds of a later one it rises again, in fewer it falls. A cell a tracked person owns counts
// as occupied only where it already is background.
TEST_F(DetectBackground, Commits) {
    struct Case {
        std::string first, second;  // occupied (1) or not (0) at each step
        bool owned;                 // a tracked person owns the cell during the second period
        int afterFirst, afterSecond;
    } cases[] = {
        {"110", "1111111000", false, 1, 2}, {"011", "1111110000", false, 1, 0},
        {"100", "1111111000", false, 0, 1}, {"000", "1111111111", true, 0, 0},
        {"111", "0000000000", true, 1, 2},
    };
    for (const Case& c : cases) {
        SetUp();
        for (char s : c.first) Step(s == '1' ? kOccupied : 0, depth);
        EXPECT_TRUE(Internal::Learned(*d)) << c.first;
        EXPECT_EQ(Internal::LearnPeriod(*d), 10);
        EXPECT_EQ(Level(), c.afterFirst) << c.first;
        Internal::MeshGrid(*d)[kX][kY].ownerId = c.owned ? 4 : -1;
        for (char s : c.second) Step(s == '1' ? kOccupied : 0, depth);
        EXPECT_EQ(Level(), c.afterSecond) << c.first << " " << c.second;
        EXPECT_EQ(Occ(1), 0);
    }
}

// At a step, a background voxel that was not occupied looks at the 3 x 3 pixels around its last
// pixel: more than 4 nearer by over 500 mm hide it (occupied this second), more than 4 farther by
// over 1000 mm remove it at once.
TEST_F(DetectBackground, PixelTest) {
    using Paint = std::function<void(FrameDepth&)>;
    auto block = [](int c0, int c1, int r0, int r1, std::uint16_t v, int most = 9) {
        return [=](FrameDepth& f) {
            int n = 0;
            for (int r = r0; r <= r1; ++r) {
                for (int c = c0; c <= c1; ++c) {
                    if (n++ < most) f.Data[r * f.Width + c] = v;
                }
            }
        };
    };
    struct Case {
        const char* name;
        int column, row;
        FrameDepth frame;
        Paint paint;
        int level, occ1;
    } cases[] = {
        {"5 nearer", 4, 4, Depth(), block(3, 5, 3, 5, 2499, 5), 1, 1},
        {"4 nearer", 4, 4, Depth(), block(3, 5, 3, 5, 2000, 4), 1, 0},
        {"nearer by exactly 500", 4, 4, Depth(), block(3, 5, 3, 5, 2500), 1, 0},
        {"5 farther", 4, 4, Depth(), block(3, 5, 3, 5, 4001, 5), 0, 0},
        {"farther by exactly 1000", 4, 4, Depth(), block(3, 5, 3, 5, 4000), 1, 0},
        {"no data", 4, 4, Depth(),
         [&](FrameDepth& f) {
             block(3, 5, 3, 5, 65534)(f);
             block(3, 5, 3, 5, 65535, 4)(f);
         },
         1, 0},
        {"first column", 0, 3, Depth(), block(1, 2, 2, 4, 5000), 0, 0},
        {"last column", 7, 3, Depth(), block(5, 6, 2, 4, 5000), 0, 0},
        {"first row", 3, 0, Depth(), block(2, 4, 1, 2, 5000), 0, 0},
        {"range 0", 4, 4,
         [] {
             FrameDepth f = Depth();
             f.MaxDistance = f.MinDistance;
             return f;
         }(),
         block(0, 7, 0, 7, 9000), 1, 0},
        {"range not a number", 4, 4,
         [] {
             FrameDepth f = Depth();
             f.MaxDistance = std::numeric_limits<float>::quiet_NaN();
             return f;
         }(),
         block(0, 7, 0, 7, 9000), 1, 0},
        {"range under 500 mm", 4, 4,
         [] {
             FrameDepth f = Depth();
             f.MaxDistance = 300.0f;
             return f;
         }(),
         block(0, 7, 0, 7, 30000), 1, 0},
        {"last pixel of a larger frame", 600, 400, Depth(), block(0, 7, 0, 7, 9000), 1, 0},
        {"frame under 3 x 3", 0, 0, Depth(2, 2), block(0, 1, 0, 1, 9000), 1, 0},
    };
    for (Case& c : cases) {
        SetUp();
        Level() = 1;
        SetLastPixel(c.column, c.row, 3000);
        c.paint(c.frame);
        Step(0, c.frame);
        EXPECT_EQ(Level(), c.level) << c.name;
        EXPECT_EQ(Occ(1), c.occ1) << c.name;
    }
}

// The per-second counters stop at 255 instead of wrapping.
TEST_F(DetectBackground, ManyFramesInOneSecond) {
    struct Case {
        int frames, occupiedFrames;
        int occ0, occ1;
    } cases[] = {{300, 30, 30, 0}, {300, 300, 255, 1}, {256, 31, 31, 0}};
    for (const Case& c : cases) {
        SetUp();
        for (int i = 0; i < c.frames; ++i) {
            clock.Advance(3);
            Frame(i < c.occupiedFrames ? kOccupied : 0, depth);
        }
        EXPECT_EQ(Internal::FramesThisSecond(*d), 255) << c.frames;
        EXPECT_EQ(Occ(0), c.occ0) << c.frames;
        clock.Advance(1001);
        Frame(0, depth);
        EXPECT_EQ(Occ(1), c.occ1) << c.frames << " " << c.occupiedFrames;
    }
}

// With nothing seen every cell rises by 4 and falls by 1 per commit, up to 100.
TEST_F(DetectBackground, ExitZoneWithNothingSeen) {
    std::vector<int> levels;
    for (int i = 0; i < 34; ++i) {
        Internal::UpdateExitZone(*d);
        levels.push_back(Internal::ExitZone(*d)[50][50]);
        EXPECT_EQ(Internal::ExitZone(*d)[0][99], levels.back());
    }
    for (int i = 0; i < 33; ++i) EXPECT_EQ(levels[i], 4 + 3 * i) << i;
    EXPECT_EQ(levels[33], 100);
}

// Around a seen area the zone covers the border and what lies outside; inside it decays to 0.
TEST_F(DetectBackground, ExitZoneAroundTheSeenFloor) {
    for (auto& row : Internal::ExitZone(*d)) {
        for (std::uint8_t& level : row) level = 5;
    }
    for (int commit = 0; commit < 6; ++commit) {
        for (int ix = 40; ix <= 60; ++ix) {
            for (int iy = 40; iy <= 60; ++iy) Internal::Seen(*d)[ix][iy] = 1;
        }
        Internal::UpdateExitZone(*d);
    }
    const auto& zone = Internal::ExitZone(*d);
    EXPECT_EQ(zone[50][50], 0);
    EXPECT_EQ(zone[41][59], 0);
    EXPECT_EQ(zone[40][50], 5);  // reached once per commit, from one side
    EXPECT_EQ(zone[60][50], 5);
    EXPECT_EQ(zone[50][40], 5);
    EXPECT_EQ(zone[40][40], 11);  // from two sides
    EXPECT_EQ(zone[10][50], 17);  // its row twice and its column once
    EXPECT_EQ(Internal::Seen(*d)[50][50], 0);

    auto& clusters = Internal::Clusters(*d);
    clusters.assign(2, HumanDetect::Cluster{});
    clusters[0].cells = {{50, 50}, {51, 50}};
    clusters[1].cells = {{50, 50}, {40, 45}};
    EXPECT_FALSE(d->IsNearExit(0));
    EXPECT_TRUE(d->IsNearExit(1));
    for (int index : {-1, 2, 1000}) EXPECT_FALSE(d->IsNearExit(index)) << index;
}

TEST_F(DetectBackground, IsBackgroundOfPoints) {
    Internal::Background(*d)[50][50][62] = 1;
    Internal::Background(*d)[0][99][0] = 2;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, y, z;
        bool background;
    } cases[] = {
        {100, 150, 2450, true},        {100, 150, 2650, false}, {-10100, 9999, -10000, true},
        {10000, 150, 2450, false},     {nan, 150, 2450, false}, {100, 150, nan, false},
        {-10200, 9999, -10000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d->IsBackground(c.x, c.y, c.z), c.background) << c.x << " " << c.y << " " << c.z;
    }
}

}  // namespace
}  // namespace zorv
