/*
 * Groups the occupied cells of the mesh grid into clusters in three passes run by MakeClusters.
 * DetectPeaks marks in peakMap the cells that no occupied neighbour undercuts in top layer (1),
 * and marks same-layer plateaus that touch a lower neighbour (255). CreateSeeds turns each group
 * of up to four connected same-layer peaks into one seed centre and marks those peaks 2. Each
 * occupied cell then joins its nearest seed. The members clusters, peakMap and fillStack are
 * shared by the passes and rebuilt on every call.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "detect/human_detect.h"
#include "detect/neighbours.h"

namespace zorv {

namespace {

constexpr int kGrid = HumanDetect::GridSize;

using detect::kNeighbourDx;
using detect::kNeighbourDy;

bool Inside(int ix, int iy) {
    return ix >= 0 && ix < kGrid && iy >= 0 && iy < kGrid;
}

// A coordinate sum truncated to an integer; sums no int32 holds are clamped.
std::int64_t Truncated(float v) {
    if (std::isnan(v)) return 0;
    // 2147483520 is the largest float below 2^31, so the clamped value always fits an int32.
    return static_cast<std::int64_t>(std::clamp(v, static_cast<float>(INT32_MIN), 2147483520.0f));
}

}  // namespace

void HumanDetect::MakeClusters() {
    clusters.clear();
    DetectPeaks();
    CreateSeeds();

    // Every occupied cell joins the nearest seed within 500 mm; the later one on equal distance.
    for (int ix = 0; ix < kGrid; ++ix) {
        for (int iy = 0; iy < kGrid; ++iy) {
            const Mesh& m = mesh[ix][iy];
            if (m.points <= 0) continue;
            Cluster* nearest = nullptr;
            float nearestDistance = 0;
            for (Cluster& c : clusters) {
                const float dx = c.centreX - m.meanX;
                const float dy = c.centreY - m.meanY;
                const float d = std::sqrt(dx * dx + dy * dy);
                // With <= a later seed at equal distance replaces an earlier one, so ties go to
                // the seed created last.
                if (d <= 500.0f && (!nearest || d <= nearestDistance)) {
                    nearest = &c;
                    nearestDistance = d;
                }
            }
            if (!nearest) continue;
            nearest->cells.push_back(MeshPos{ix, iy});
            nearest->points += m.points;
            nearest->sumX += m.sumX;
            nearest->sumY += m.sumY;
        }
    }
    // Seeds that no cell reached are dropped, so every remaining cluster has a cell and a positive
    // point count for the divisions below.
    std::erase_if(clusters, [](const Cluster& c) { return c.cells.empty(); });

    for (Cluster& c : clusters) {
        c.centreX = c.sumX / static_cast<float>(c.points);
        c.centreY = c.sumY / static_cast<float>(c.points);
        MeshPos highest = c.cells.front();
        float topZ = mesh[highest.ix][highest.iy].topZ;
        int tall = 0;
        for (const MeshPos& cell : c.cells) {
            const Mesh& m = mesh[cell.ix][cell.iy];
            // Cell index to millimetres, for example ix 50 gives 0 and ix 60 gives 2000. Within
            // cameraHeight of that point a run of 1 counts as tall; beyond it 2 are needed.
            const float x = static_cast<float>(cell.ix * 200 - 10000);
            const float y = static_cast<float>(cell.iy * 200 - 10000);
            const int need = std::sqrt(x * x + y * y) < cameraHeight ? 1 : 2;
            if (m.longestRun >= need) ++tall;
            // The highest cell has the smallest topZ, since height is cameraHeight minus topZ; on
            // equal topZ the earlier cell stays.
            if (topZ > m.topZ) {
                highest = cell;
                topZ = m.topZ;
            }
        }
        c.top = highest;
        c.height = cameraHeight - topZ;
        c.valid = c.cells.size() >= 2 && tall >= 2;
    }
}

void HumanDetect::DetectPeaks() {
    std::memset(peakMap, 0, sizeof peakMap);
    for (int ix = 0; ix < kGrid; ++ix) {
        for (int iy = 0; iy < kGrid; ++iy) {
            const Mesh& m = mesh[ix][iy];
            if (m.points <= 0) continue;
            bool peak = true;
            for (int n = 0; n < 8 && peak; ++n) {
                const int nx = ix + kNeighbourDx[n];
                const int ny = iy + kNeighbourDy[n];
                if (!Inside(nx, ny) || mesh[nx][ny].points <= 0) continue;
                const int layer = mesh[nx][ny].topLayer;
                // Cells not yet visited are still 0 and never end a peak, while a visited
                // same-layer neighbour marked 255 passes the plateau on.
                if (layer < m.topLayer || (layer == m.topLayer && peakMap[nx][ny] == 255)) {
                    peak = false;
                }
            }
            if (peak) {
                peakMap[ix][iy] = 1;
            } else {
                // Also demotes earlier same-layer cells already marked 1 that connect to this one.
                SuppressPlateau(ix, iy);
            }
        }
    }
}

// Marks the cell and, depth-first in neighbour order, every peak of the same height connected to
// it as plateau. Each cell enters the work stack at most once, so it never holds more than the
// grid's cells.
void HumanDetect::SuppressPlateau(int ix, int iy) {
    peakMap[ix][iy] = 255;
    int depth = 0;
    fillStack[depth++] = FillFrame{static_cast<std::uint16_t>(ix * kGrid + iy), 0};
    while (depth > 0) {
        FillFrame& frame = fillStack[depth - 1];
        // next counts the neighbours already tried; after all eight the frame is popped.
        if (frame.next == 8) {
            --depth;
            continue;
        }
        const int cx = frame.cell / kGrid;
        const int cy = frame.cell % kGrid;
        const int n = frame.next++;
        const int nx = cx + kNeighbourDx[n];
        const int ny = cy + kNeighbourDy[n];
        if (!Inside(nx, ny) || mesh[nx][ny].points <= 0 || peakMap[nx][ny] != 1 ||
            mesh[nx][ny].topLayer != mesh[cx][cy].topLayer) {
            continue;
        }
        // Marked before being pushed, so no cell enters the stack twice.
        peakMap[nx][ny] = 255;
        fillStack[depth++] = FillFrame{static_cast<std::uint16_t>(nx * kGrid + ny), 0};
    }
}

void HumanDetect::CreateSeeds() {
    for (int ix = 0; ix < kGrid; ++ix) {
        for (int iy = 0; iy < kGrid; ++iy) {
            if (peakMap[ix][iy] != 1) continue;
            std::int64_t sumX = 0, sumY = 0;
            std::int32_t points = 0, count = 0;
            MergePeaks(ix, iy, sumX, sumY, points, count);
            Cluster c{};
            c.humanId = -1;
            // Integer division of the truncated sums; points is positive because only occupied
            // cells are marked 1.
            c.centreX = static_cast<float>(sumX / points);
            c.centreY = static_cast<float>(sumY / points);
            clusters.push_back(std::move(c));
        }
    }
}

// Depth-first over peaks of the same height, at most four cells, so the recursion stays shallow.
void HumanDetect::MergePeaks(int ix, int iy, std::int64_t& sumX, std::int64_t& sumY,
                             std::int32_t& points, std::int32_t& count) {
    // Merged cells become 2, so the seed loop starts no second seed from them.
    if (count >= 4 || peakMap[ix][iy] != 1) return;
    const Mesh& m = mesh[ix][iy];
    points += m.points;
    sumX += Truncated(m.sumX);
    sumY += Truncated(m.sumY);
    count += 1;
    peakMap[ix][iy] = 2;
    for (int n = 0; n < 8; ++n) {
        const int nx = ix + kNeighbourDx[n];
        const int ny = iy + kNeighbourDy[n];
        if (Inside(nx, ny) && mesh[nx][ny].topLayer == m.topLayer) {
            MergePeaks(nx, ny, sumX, sumY, points, count);
        }
    }
}

}  // namespace zorv
