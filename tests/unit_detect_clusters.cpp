// People detector: peaks of the ground mesh, seeds and the clusters built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"
#include "fakes/point_frames.h"
#include "fakes/test_clock.h"

namespace zorv {
namespace {

using Internal = HumanDetectInternal;
using test::CellCentre;

class DetectClusters : public ::testing::Test {
  protected:
    void SetUp() override {
        d = HumanDetect::Create(clock);
        ASSERT_NE(d, nullptr);
        d->SetCameraHeight(2500.0f);
    }

    // An occupied mesh cell with its mean at the cell's centre unless given.
    Mesh& Cell(int ix, int iy, int topLayer, int run = 2, int points = 100) {
        return CellAt(ix, iy, topLayer, CellCentre(ix), CellCentre(iy), run, points);
    }
    Mesh& CellAt(int ix, int iy, int topLayer, float meanX, float meanY, int run = 2,
                 int points = 100) {
        Mesh& m = Internal::MeshGrid(*d)[ix][iy];
        m.points = points;
        m.longestRun = static_cast<std::uint8_t>(run);
        m.meanX = meanX;
        m.meanY = meanY;
        m.sumX = meanX * static_cast<float>(points);
        m.sumY = meanY * static_cast<float>(points);
        m.topLayer = topLayer;
        m.topZ = CellCentre(topLayer);
        return m;
    }
    int Mark(int ix, int iy) { return Internal::PeakMap(*d)[ix][iy]; }
    const std::vector<HumanDetect::Cluster>& Clusters() { return Internal::Clusters(*d); }
    // The cells of cluster k as (ix, iy) pairs, sorted.
    std::vector<std::pair<int, int>> CellsOf(std::size_t k) {
        std::vector<std::pair<int, int>> cells;
        for (const auto& c : Clusters()[k].cells) cells.emplace_back(c.ix, c.iy);
        std::sort(cells.begin(), cells.end());
        return cells;
    }

    test::TestClock clock;
    std::unique_ptr<HumanDetect> d;
};

TEST_F(DetectClusters, LoneCellIsASeedButNoPerson) {
    Cell(30, 70, 55);
    Internal::MakeClusters(*d);
    EXPECT_EQ(Mark(30, 70), 2);
    ASSERT_EQ(Clusters().size(), 1u);
    EXPECT_FALSE(Clusters()[0].valid);
    EXPECT_EQ(Clusters()[0].humanId, -1);
    EXPECT_FLOAT_EQ(Clusters()[0].centreX, CellCentre(30));
    EXPECT_FLOAT_EQ(Clusters()[0].height, 2500.0f - CellCentre(55));
}

TEST_F(DetectClusters, PairMergesIntoOneSeed) {
    Cell(30, 70, 55);
    Cell(30, 71, 55, 2, 300);
    Internal::MakeClusters(*d);
    EXPECT_EQ(Mark(30, 70), 2);
    EXPECT_EQ(Mark(30, 71), 2);
    ASSERT_EQ(Clusters().size(), 1u);
    const auto& c = Clusters()[0];
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.points, 400);
    // The mean of the points, weighted by cell.
    EXPECT_FLOAT_EQ(c.centreY, (CellCentre(70) * 100 + CellCentre(71) * 300) / 400);
}

// A 3 x 3 block of equal peaks: the first seed takes exactly four cells, depth-first in
// neighbour order from the corner with the smallest indices (the cells one and two steps along x
// and the one beside the last along y); the other five make two more seeds.
TEST_F(DetectClusters, BlockOfPeaksFirstSeedTakesFourCells) {
    int weight = 100;
    for (int ix = 40; ix <= 42; ++ix) {
        for (int iy = 60; iy <= 62; ++iy) Cell(ix, iy, 55, 2, weight += 17);
    }
    Internal::DetectPeaks(*d);
    Internal::CreateSeeds(*d);
    ASSERT_EQ(Clusters().size(), 3u);
    // Distinct point counts make the seed's centre tell which cells it took.
    std::int64_t sumX = 0, sumY = 0;
    std::int64_t points = 0;
    for (auto [ix, iy] : {std::pair{40, 60}, {41, 60}, {42, 60}, {42, 61}}) {
        const Mesh& m = Internal::MeshGrid(*d)[ix][iy];
        sumX += static_cast<std::int64_t>(m.sumX);
        sumY += static_cast<std::int64_t>(m.sumY);
        points += m.points;
    }
    EXPECT_EQ(Clusters()[0].centreX, static_cast<float>(sumX / points));
    EXPECT_EQ(Clusters()[0].centreY, static_cast<float>(sumY / points));
    for (int ix = 40; ix <= 42; ++ix) {
        for (int iy = 60; iy <= 62; ++iy) EXPECT_EQ(Mark(ix, iy), 2) << ix << " " << iy;
    }
}

// A plateau that touches a higher cell has no peak, whichever of its cells the scan meets first.
TEST_F(DetectClusters, PlateauByAHigherCell) {
    Cell(40, 60, 56);
    Cell(41, 60, 56);
    Cell(42, 60, 56);
    Cell(42, 61, 55);  // higher, met after the plateau's first cells
    Internal::DetectPeaks(*d);
    EXPECT_EQ(Mark(40, 60), 255);
    EXPECT_EQ(Mark(41, 60), 255);
    EXPECT_EQ(Mark(42, 60), 255);
    EXPECT_EQ(Mark(42, 61), 1);
    Internal::MakeClusters(*d);
    ASSERT_EQ(Clusters().size(), 1u);
    EXPECT_EQ(Clusters()[0].cells.size(), 4u);  // all within 500 mm of the higher cell
    EXPECT_EQ(Clusters()[0].top.ix, 42);
    EXPECT_EQ(Clusters()[0].top.iy, 61);
}

// A plateau as large as the grid with one higher corner is suppressed without deep recursion.
TEST_F(DetectClusters, GridWidePlateau) {
    for (int ix = 0; ix < 100; ++ix) {
        for (int iy = 0; iy < 100; ++iy) Cell(ix, iy, 60, 1, 10);
    }
    Cell(99, 99, 59, 1, 10);
    Internal::DetectPeaks(*d);
    int peaks = 0, plateau = 0;
    for (int ix = 0; ix < 100; ++ix) {
        for (int iy = 0; iy < 100; ++iy) {
            peaks += Mark(ix, iy) == 1;
            plateau += Mark(ix, iy) == 255;
        }
    }
    EXPECT_EQ(peaks, 1);
    EXPECT_EQ(Mark(99, 99), 1);
    EXPECT_EQ(plateau, 9999);
}

// A cell joins a seed whose centre lies at most 500 mm from its mean.
TEST_F(DetectClusters, JoinDistance) {
    struct Case {
        float dx, dy;
        bool joins;
    } cases[] = {{500.0f, 0.0f, true},
                 {500.1f, 0.0f, false},
                 {300.0f, -400.0f, true},
                 {0.0f, -500.1f, false}};
    for (const Case& c : cases) {
        Internal::InitMesh(*d);
        CellAt(50, 50, 55, 0.0f, 0.0f);
        CellAt(51, 50, 56, c.dx, c.dy);  // lower: not a peak
        Internal::MakeClusters(*d);
        ASSERT_EQ(Clusters().size(), 1u) << c.dx;
        EXPECT_EQ(Clusters()[0].cells.size(), c.joins ? 2u : 1u) << c.dx << " " << c.dy;
    }
}

// How long a run each cell needs: one layer nearer the camera foot than the camera height,
// two beyond.
TEST_F(DetectClusters, TallEnough) {
    struct Case {
        int ix;
        int run;
        bool valid;
    } cases[] = {{50, 1, true}, {61, 1, true}, {63, 1, false}, {65, 1, false}, {65, 2, true}};
    for (const Case& c : cases) {
        Internal::InitMesh(*d);
        Cell(c.ix, 50, 55, c.run);
        Cell(c.ix, 51, 55, c.run);
        Internal::MakeClusters(*d);
        ASSERT_EQ(Clusters().size(), 1u) << c.ix;
        EXPECT_EQ(Clusters()[0].valid, c.valid) << c.ix << " run " << c.run;
    }
}

// A seed whose cells all go to an equally near later seed is removed.
TEST_F(DetectClusters, EmptiedSeedIsRemoved) {
    CellAt(40, 40, 55, 1000.0f, 1000.0f);
    CellAt(60, 60, 55, 1000.0f, 1000.0f);
    Internal::MakeClusters(*d);
    ASSERT_EQ(Clusters().size(), 1u);
    EXPECT_EQ(CellsOf(0), (std::vector<std::pair<int, int>>{{40, 40}, {60, 60}}));
}

TEST_F(DetectClusters, HighestCellGivesTheHeight) {
    Cell(30, 30, 56);
    Cell(30, 31, 55);
    Cell(31, 31, 57);
    Internal::MakeClusters(*d);
    ASSERT_EQ(Clusters().size(), 1u);
    EXPECT_EQ(Clusters()[0].top.iy, 31);
    EXPECT_EQ(Clusters()[0].top.ix, 30);
    EXPECT_FLOAT_EQ(Clusters()[0].height, 2500.0f - CellCentre(55));
}

}  // namespace
}  // namespace zorv
