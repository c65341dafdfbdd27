// People detector: frame intake into the voxel grid, camera height band and the ground mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"
#include "fakes/literal_pass.h"
#include "fakes/point_frames.h"
#include "fakes/test_clock.h"

namespace zorv {
namespace {

using Internal = HumanDetectInternal;
using test::CellCentre;
using test::PointFrames;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Uses EXPECT_NE instead of ASSERT_NE because gtest's ASSERT macros can only return from a
// function returning void. The default height of 2500 mm is the camera most of these tests assume.
std::unique_ptr<HumanDetect> MakeDetector(test::TestClock& clock, float height = 2500.0f) {
    auto d = HumanDetect::Create(clock);
    EXPECT_NE(d, nullptr);
    d->SetCameraHeight(height);
    return d;
}

// Detects one frame and returns the number of grid columns its points reached.
int ColumnsReached(HumanDetect& d, PointFrames& f) {
    // Clears the seen marks, so the sum below counts only the columns this frame reached.
    std::memset(Internal::Seen(d), 0, sizeof(Internal::Seen(d)));
    d.Detect(&f.points, &f.depth);
    int n = 0;
    for (const auto& row : Internal::Seen(d)) {
        for (std::uint8_t s : row) n += s;
    }
    return n;
}

// The band after Create (49..51) is not the band SetCameraHeight(1000) gives in the next test
// (45..54), so the created state is checked on its own. The last step tick starts at the clock's
// time, and an owner of -1 means no tracked person.
TEST(DetectGrid, CreateGivesTheInitialState) {
    test::TestClock clock(5000);
    auto d = HumanDetect::Create(clock);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Internal::CameraHeight(*d), 1000.0f);
    EXPECT_EQ(Internal::ZBottom(*d), 49);
    EXPECT_EQ(Internal::ZTop(*d), 51);
    EXPECT_EQ(Internal::LearnPeriod(*d), 3);
    EXPECT_FALSE(Internal::Learned(*d));
    EXPECT_EQ(Internal::LastStepTick(*d), 5000u);
    EXPECT_EQ(Internal::MeshGrid(*d)[0][99].ownerId, -1);
}

// A point with the given value on one axis (the others well inside the grid) lands in that cell,
// or in none.
TEST(DetectGrid, CellIndicesOfPoints) {
    // The cases fit 200 mm cells from -10000 with the quotient truncated toward zero. -10100 gives
    // -0.5, which truncates to 0, so cell 0 reaches down to just above -10200. 10000 gives 100,
    // one past the last cell.
    struct Case {
        float v;
        int cell;  // -1: outside
    } cases[] = {{-10100.0f, 0}, {-10000.0f, 0}, {-10199.0f, 0}, {-10200.0f, -1},
                 {0.0f, 50},     {199.9f, 50},   {9999.0f, 99},  {10000.0f, -1},
                 {kNaN, -1},     {kInf, -1},     {-kInf, -1},    {3e38f, -1}};
    test::TestClock clock;
    auto d = MakeDetector(clock);
    for (const Case& c : cases) {
        EXPECT_EQ(HumanDetect::CellIndex(c.v), c.cell) << c.v;
        for (int axis = 0; axis < 3; ++axis) {
            // -5000, 3000 and 1500 divide into cells as (-5000 + 10000) / 200 = 25, 65, and 57.5
            // truncated to 57.
            float xyz[3] = {-5000.0f, 3000.0f, 1500.0f};  // cells 25, 65, 57
            const int base[3] = {25, 65, 57};
            xyz[axis] = c.v;
            PointFrames f(2, 1);
            f.Set(1, 0, TofPoint{xyz[0], xyz[1], xyz[2]});
            // Each axis is tried alone, so a value outside the grid on any one axis must keep the
            // point out of every column.
            EXPECT_EQ(ColumnsReached(*d, f), c.cell < 0 ? 0 : 1) << c.v << " axis " << axis;
            int at[3] = {base[0], base[1], base[2]};
            at[axis] = c.cell;
            const auto& v = Internal::Voxels(*d);
            if (c.cell >= 0) {
                EXPECT_EQ(v[at[0]][at[1]][at[2]].count, 1) << c.v << " axis " << axis;
            }
        }
    }
}

// The cases fit a band ending one layer below the height's cell. 2500 mm is cell 62, giving ZTop
// 61 and ZBottom 52. Heights beyond ±10000 are held at that limit.
TEST(DetectGrid, CameraHeightSetsTheBand) {
    struct Case {
        float height;
        float used;
        int zBottom, zTop;
    } cases[] = {{1000.0f, 1000.0f, 45, 54}, {2500.0f, 2500.0f, 52, 61},
                 {3000.0f, 3000.0f, 55, 64}, {12000.0f, 10000.0f, 90, 99},
                 {kInf, 10000.0f, 90, 99},   {-12000.0f, -10000.0f, -10, -1},
                 {kNaN, 2500.0f, 52, 61}};  // not a number: the previous height stays
    test::TestClock clock;
    for (const Case& c : cases) {
        // Each case starts from 2500 mm, so the not-a-number case can show that height staying.
        auto d = MakeDetector(clock, 2500.0f);
        d->SetCameraHeight(c.height);
        EXPECT_EQ(Internal::CameraHeight(*d), c.used) << c.height;
        EXPECT_EQ(Internal::ZBottom(*d), c.zBottom) << c.height;
        EXPECT_EQ(Internal::ZTop(*d), c.zTop) << c.height;
    }
}

TEST(DetectGrid, NanHeightKeepsTheMesh) {
    test::TestClock clock;
    auto d = MakeDetector(clock, 2500.0f);
    Internal::MeshGrid(*d)[50][50].points = 7;  // a mesh that a reset would clear
    d->SetCameraHeight(kNaN);
    EXPECT_EQ(Internal::MeshGrid(*d)[50][50].points, 7);
    // 0.262 is the density the next test expects at cell (50, 50) for 2500 mm, so the mesh keeps
    // its densities too.
    EXPECT_NEAR(Internal::MeshGrid(*d)[50][50].density, 0.262f, 0.0005f);
}

// One voxel in the band of a cell: it forms a run exactly when it holds the cell's threshold.
TEST(DetectGrid, DensityAndThreshold) {
    // The thresholds fit 300 times the density, truncated and capped at 300. For example, 300 ×
    // 0.262 = 78.6 gives 78, and 300 × 0.052 = 15.6 gives 15.
    struct Case {
        float height;
        int ix, iy;
        float density;
        int threshold;
    } cases[] = {
        {1000.0f, 50, 50, 1.638f, 300},  // density 1.638 would ask 491: capped
        {2500.0f, 50, 50, 0.262f, 78},
        {2500.0f, 60, 50, 0.160f, 47},  // 2 m from the camera foot
        {2500.0f, 75, 50, 0.052f, 15},  // 5 m
    };
    test::TestClock clock;
    for (const Case& c : cases) {
        auto d = MakeDetector(clock, c.height);
        const Mesh& m = Internal::MeshGrid(*d)[c.ix][c.iy];
        EXPECT_NEAR(m.density, c.density, 0.0005f) << c.height << " " << c.ix;
        // ZTop is one past the last band layer (the mesh test below uses layers 52..60 for ZTop
        // 61), so ZTop - 1 is the band's last layer.
        const int layer = Internal::ZTop(*d) - 1;
        // One point below the threshold and then exactly at it, so the boundary is checked from
        // both sides.
        for (int count : {c.threshold - 1, c.threshold}) {
            Internal::SetVoxel(*d, c.ix, c.iy, layer, Voxel{count, 0.0f, 0.0f, 0.0f});
            Internal::MakeMesh(*d);
            // m is a reference into the grid, so it shows what MakeMesh wrote on each pass.
            EXPECT_EQ(m.points, count >= c.threshold ? count : 0) << c.height << " " << count;
        }
    }
}

// Columns of a camera at 2500 mm (band layers 52..60): runs, background and their totals.
TEST(DetectGrid, MeshColumns) {
    // In every case the top layer is the smallest layer counted, the one nearest a camera at 2500
    // mm.
    struct Layer {
        int layer, count;
    };
    struct Case {
        const char* name;
        std::vector<Layer> voxels;
        std::vector<int> backgroundLayers;
        int longestRun, points, topLayer;
    } cases[] = {
        {"one voxel on background", {{57, 100}}, {58}, 0, 0, 0},
        {"two stacked on background", {{57, 100}, {56, 90}}, {58}, 1, 90, 56},
        {"two runs", {{60, 100}, {59, 100}, {56, 80}}, {}, 2, 280, 56},
        {"run ending at the band's top", {{53, 100}, {52, 90}}, {}, 2, 190, 52},
        {"outside the band", {{61, 100}, {51, 100}}, {}, 0, 0, 0},
        {"background inside a run", {{60, 100}, {59, 100}, {58, 100}, {57, 100}}, {58}, 2, 200, 59},
    };
    test::TestClock clock;
    for (const Case& c : cases) {
        auto d = MakeDetector(clock, 2500.0f);
        for (const Layer& l : c.voxels) {
            const float z = CellCentre(l.layer);
            // Each voxel's sums are 1000, -2000 and its z times its count, so the means stay 1000
            // and -2000 whichever voxels the mesh keeps.
            Internal::SetVoxel(*d, 40, 60, l.layer,
                               Voxel{l.count, 1000.0f * l.count, -2000.0f * l.count, z * l.count});
        }
        for (int layer : c.backgroundLayers) Internal::Background(*d)[40][60][layer] = 1;
        Internal::MakeMesh(*d);
        const Mesh& m = Internal::MeshGrid(*d)[40][60];
        EXPECT_EQ(m.longestRun, c.longestRun) << c.name;
        EXPECT_EQ(m.points, c.points) << c.name;
        EXPECT_EQ(m.topLayer, c.topLayer) << c.name;
        EXPECT_EQ(m.ownerId, -1) << c.name;
        if (c.points > 0) {
            EXPECT_FLOAT_EQ(m.meanX, 1000.0f) << c.name;
            EXPECT_FLOAT_EQ(m.meanY, -2000.0f) << c.name;
            EXPECT_FLOAT_EQ(m.topZ, CellCentre(c.topLayer)) << c.name;
        } else {
            EXPECT_EQ(m.sumX, 0.0f) << c.name;
        }
    }
}

// Which pixels reach the grid: distances 500..maxDistance, no data, points at the origin.
TEST(DetectGrid, PixelFilter) {
    // Raw values are compared as millimetres. 499 is under the 500 floor, and 6001 passes only
    // once the maximum is raised to 7000. A point exactly at the origin is dropped even with valid
    // depth.
    struct Case {
        std::uint16_t raw;
        TofPoint p;
        float maxDistance;
        bool counted;
    } cases[] = {
        {65535, {100, 100, 2000}, 6000, false}, {499, {100, 100, 2000}, 6000, false},
        {500, {100, 100, 2000}, 6000, true},    {6000, {100, 100, 2000}, 6000, true},
        {6001, {100, 100, 2000}, 6000, false},  {6001, {100, 100, 2000}, 7000, true},
        {1000, {0, 0, 0}, 6000, false},         {1000, {0, 0, 1}, 6000, true},
    };
    test::TestClock clock;
    auto d = MakeDetector(clock);
    for (const Case& c : cases) {
        d->SetMaxDistance(c.maxDistance);
        PointFrames f(3, 2);
        // Pixel (2, 1) is the last of the 3 x 2 frame. The point's x and y of 100 put it in column
        // (50, 50).
        f.Set(2, 1, c.p, c.raw);
        EXPECT_EQ(ColumnsReached(*d, f), c.counted ? 1 : 0) << c.raw << " " << c.maxDistance;
        // The same detector serves every case. Each Detect starts from an empty grid (see the next
        // test), so the count reflects only this case.
        EXPECT_EQ(Internal::Voxels(*d)[50][50][HumanDetect::CellIndex(c.p.Z)].count,
                  c.counted ? 1 : 0)
            << c.raw;
    }
}

// Both points fall in layer 60: 2050 and 2010 give 12050 / 200 and 12010 / 200, both truncated to
// 60.
TEST(DetectGrid, VoxelSumsAndLastPixel) {
    test::TestClock clock;
    auto d = MakeDetector(clock);
    PointFrames f(4, 3);
    f.Set(1, 0, TofPoint{110, 120, 2050}, 1500);
    f.Set(3, 2, TofPoint{150, 180, 2010}, 1600);
    d->Detect(&f.points, &f.depth);
    const Voxel& v = Internal::Voxels(*d)[50][50][60];
    EXPECT_EQ(v.count, 2);
    EXPECT_FLOAT_EQ(v.sumX, 260.0f);
    EXPECT_FLOAT_EQ(v.sumY, 300.0f);
    EXPECT_FLOAT_EQ(v.sumZ, 4060.0f);
    const std::uint16_t* last = Internal::LastPixel(*d)[50][50][60];
    // The stored pixel is (3, 2) with raw 1600, the point after (1, 0) in row order. The three
    // entries are column, row and raw value.
    EXPECT_EQ(last[0], 3);
    EXPECT_EQ(last[1], 2);
    EXPECT_EQ(last[2], 1600);
    EXPECT_EQ(Internal::Seen(*d)[50][50], 1);

    // The next frame starts from an empty grid; the last pixel stays.
    PointFrames empty(4, 3);
    EXPECT_EQ(ColumnsReached(*d, empty), 0);
    EXPECT_EQ(Internal::Voxels(*d)[50][50][60].count, 0);
    EXPECT_EQ(Internal::LastPixel(*d)[50][50][60][2], 1600);
}

// Frames that cannot be read change nothing in the detector.
TEST(DetectGrid, BadFramesChangeNothing) {
    test::TestClock clock;
    auto d = MakeDetector(clock);
    PointFrames good(4, 3);
    good.Set(1, 1, TofPoint{300, 300, 2000}, 2000);  // voxel (51, 51, 60)
    d->Detect(&good.points, &good.depth);
    // After this, a processed frame would also move the last step tick, so any step a rejected
    // frame took would show in the state.
    clock.Advance(1500);  // a frame taken now would also take a background step

    // What any processed frame changes: the grid, the last pixels, the mesh, the seen marks and
    // the per-second counters.
    auto state = [&] {
        const Voxel& v = Internal::Voxels(*d)[51][51][60];
        return std::vector<double>{static_cast<double>(v.count),
                                   v.sumX,
                                   static_cast<double>(Internal::Voxels(*d)[35][60][57].count),
                                   static_cast<double>(Internal::LastPixel(*d)[35][60][57][2]),
                                   static_cast<double>(Internal::Seen(*d)[35][60]),
                                   static_cast<double>(Internal::MeshGrid(*d)[35][60].points),
                                   static_cast<double>(Internal::FramesThisSecond(*d)),
                                   static_cast<double>(Internal::LastStepTick(*d))};
    };
    const std::vector<double> before = state();
    EXPECT_EQ(before[0], 1.0);

    // A null points or depth frame must return without touching anything.
    d->Detect(nullptr, &good.depth);
    EXPECT_EQ(state(), before) << "null points";
    d->Detect(&good.points, nullptr);
    EXPECT_EQ(state(), before) << "null depth";

    struct Case {
        const char* name;
        void (*spoil)(PointFrames&);
    } cases[] = {
        {"zero width", [](PointFrames& f) { f.points.Width = f.depth.Width = 0; }},
        {"negative height", [](PointFrames& f) { f.points.Height = f.depth.Height = -3; }},
        {"widths differ", [](PointFrames& f) { f.depth.Width = 3; }},
        {"heights differ", [](PointFrames& f) { f.points.Height = 2; }},
        {"short depth data", [](PointFrames& f) { f.depth.Data.resize(11); }},
        {"short point list", [](PointFrames& f) { f.points.Points.resize(11); }},
        {"size past the points",
         [](PointFrames& f) {
             f.points.Width = f.depth.Width = 1000;
             f.points.Height = f.depth.Height = 1000;
             f.depth.Data.resize(1000 * 1000, 2000);
         }},
    };
    for (const Case& c : cases) {
        // A point that a processed frame would put into voxel (35, 60, 57), many times over.
        PointFrames f(4, 3, 2500);
        // (-3000, 2000, 1500) lands in cells (10000 - 3000) / 200 = 35, 12000 / 200 = 60 and 11500
        // / 200 = 57.
        for (TofPoint& p : f.points.Points) p = TofPoint{-3000, 2000, 1500};
        c.spoil(f);
        d->Detect(&f.points, &f.depth);
        EXPECT_EQ(state(), before) << c.name;
    }
    // The same frame unspoilt is taken.
    PointFrames f(4, 3, 2500);
    for (TofPoint& p : f.points.Points) p = TofPoint{-3000, 2000, 1500};
    d->Detect(&f.points, &f.depth);
    EXPECT_NE(state(), before);
    // All 4 x 3 = 12 pixels land in the one voxel.
    EXPECT_EQ(Internal::Voxels(*d)[35][60][57].count, 12);
}

// Voxels, mesh and seen marks after every frame of a stream of frames of two sizes equal those of
// a plain pass that clears the whole grid and scans every voxel.
TEST(DetectGrid, FramesEqualALiteralPass) {
    test::TestClock clock;
    auto d = MakeDetector(clock, 2500.0f);
    test::LiteralPass literal;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> xy(-3000.0f, 3000.0f), z(0.0f, 2600.0f);
    std::uniform_int_distribution<int> raw(300, 7000);

    for (int frame = 0; frame < 6; ++frame) {
        // Sizes alternate between 40 x 30 and 64 x 48, so whatever a larger frame left behind
        // would show in the smaller frame after it.
        const int w = frame % 2 ? 64 : 40;
        const int h = frame % 2 ? 48 : 30;
        PointFrames f(w, h);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                // Clumps so that some columns pass the mesh thresholds.
                const float cx = frame * 400.0f - 1200.0f + (c % 8) * 20.0f;
                const float cy = (r % 8) * 20.0f + (c < w / 2 ? -500.0f : 800.0f);
                const bool clump = (r + c + frame) % 3 != 0;
                f.Set(c, r,
                      clump ? TofPoint{cx, cy, 1000.0f + (r % 5) * 150.0f}
                            : TofPoint{xy(random), xy(random), z(random)},
                      static_cast<std::uint16_t>(raw(random)));
            }
        }
        // A background voxel from frame 3 on brings background into the mesh comparison.
        if (frame == 3) Internal::Background(*d)[45][47][55] = 1;
        // Before and After wrap each Detect, so every frame is compared against a plain pass over
        // the same input.
        literal.Before(*d);
        d->Detect(&f.points, &f.depth);
        const auto diff = literal.After(*d, f.points, f.depth);
        EXPECT_EQ(diff.voxels, 0) << "frame " << frame;
        EXPECT_EQ(diff.mesh, 0) << "frame " << frame;
        EXPECT_EQ(diff.seen, 0) << "frame " << frame;
        // Requires occupied cells, so that equal meshes cannot come from two empty ones.
        EXPECT_GT(diff.occupiedCells, 0) << "frame " << frame;
    }
}

}  // namespace
}  // namespace zorv
