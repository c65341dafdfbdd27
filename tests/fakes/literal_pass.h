// The detector's frame intake written out plainly, for checking the detector's own: clear the
// whole voxel grid, sort every pixel in, build the mesh from scratch and mark seen columns by
// scanning all voxels.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"

namespace zorv::test {

class LiteralPass {
  public:
    struct Diff {
        int voxels = 0;         // voxels that differ
        int mesh = 0;           // mesh cells that differ
        int seen = 0;           // seen marks that differ
        int occupiedCells = 0;  // mesh cells with points (to show the check had something to do)
    };

    LiteralPass() : grids_(std::make_unique<Grids>()), mesh_(HumanDetect::Create()) {}

    // Before each Detect of the detector under test: the background its mesh will see.
    void Before(HumanDetect& d) {
        std::memcpy(grids_->background, HumanDetectInternal::Background(d),
                    sizeof grids_->background);
        stepTick_ = HumanDetectInternal::LastStepTick(d);
    }

    // After that Detect, with its frames.
    Diff After(HumanDetect& d, const Frame3d& points, const FrameDepth& depth) {
        using Internal = HumanDetectInternal;
        auto& expected = grids_->voxels;
        std::memset(expected, 0, sizeof expected);
        const int w = points.Width, h = points.Height;
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const float len = depth.CalculateLength(depth.Data[r * w + c]);
                if (!(500.0f <= len && len <= Internal::MaxDistance(d))) continue;
                const TofPoint& p = points.Points[r * w + c];
                if (p.X == 0 && p.Y == 0 && p.Z == 0) continue;
                const int ix = Cell(p.X), iy = Cell(p.Y), iz = Cell(p.Z);
                if (ix < 0 || iy < 0 || iz < 0) continue;
                Voxel& e = expected[ix][iy][iz];
                e.count += 1;
                e.sumX += p.X;
                e.sumY += p.Y;
                e.sumZ += p.Z;
            }
        }
        // A commit clears the seen marks after using them.
        const bool commit =
            Internal::LastStepTick(d) != stepTick_ && Internal::SecondsThisPeriod(d) == 0;
        Diff diff;
        const auto& got = Internal::Voxels(d);
        for (int ix = 0; ix < 100; ++ix) {
            for (int iy = 0; iy < 100; ++iy) {
                for (int iz = 0; iz < 100; ++iz) {
                    if (std::memcmp(&got[ix][iy][iz], &expected[ix][iy][iz], sizeof(Voxel)) != 0) {
                        ++diff.voxels;
                    }
                    if (expected[ix][iy][iz].count > 0) grids_->seen[ix][iy] = 1;
                }
                if (commit) grids_->seen[ix][iy] = 0;
                if (grids_->seen[ix][iy] != Internal::Seen(d)[ix][iy]) ++diff.seen;
            }
        }

        HumanDetect& literal = *mesh_;
        literal.SetCameraHeight(Internal::CameraHeight(d));
        Internal::ReplaceVoxels(literal, expected);
        std::memcpy(Internal::Background(literal), grids_->background, sizeof grids_->background);
        Internal::MakeMesh(literal);
        for (int ix = 0; ix < 100; ++ix) {
            for (int iy = 0; iy < 100; ++iy) {
                const Mesh& a = Internal::MeshGrid(literal)[ix][iy];
                const Mesh& b = Internal::MeshGrid(d)[ix][iy];
                if (!Same(a, b)) ++diff.mesh;
                if (b.points > 0) ++diff.occupiedCells;
            }
        }
        return diff;
    }

  private:
    // Cell of a coordinate: truncated toward zero, inside when 0..99.
    static int Cell(float v) {
        const float t = std::trunc(v / 200 + 50);
        return t >= 0 && t <= 99 ? static_cast<int>(t) : -1;
    }
    static bool Same(const Mesh& a, const Mesh& b) {
        return a.longestRun == b.longestRun && a.points == b.points && a.sumX == b.sumX &&
               a.sumY == b.sumY && a.meanX == b.meanX && a.meanY == b.meanY && a.topZ == b.topZ &&
               a.topLayer == b.topLayer && a.density == b.density && a.ownerId == b.ownerId;
    }

    struct Grids {
        Voxel voxels[100][100][100];
        std::uint8_t background[100][100][100];
        std::uint8_t seen[100][100];
    };
    std::unique_ptr<Grids> grids_;
    std::unique_ptr<HumanDetect> mesh_;
    std::uint64_t stepTick_ = 0;
};

}  // namespace zorv::test
