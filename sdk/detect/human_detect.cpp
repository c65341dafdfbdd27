/*
 * Turns one rotated 3-D frame and its depth frame into voxel counts and a ground mesh of floor
 * cells, then runs the clustering, tracking, pose and background passes in that order. The object
 * lives in its own anonymous pages, so the large grids start zeroed and the constructor sets only
 * the non-zero defaults. Each frame first clears the voxels the previous frame wrote, using
 * per-column layer spans kept by MarkFilled. It then bins every point whose raw depth passes a
 * 65536-entry table, which is rebuilt only when a distance range changes. MakeMesh walks each
 * column's height band, using InitMesh's densities and the background model, to find runs of body
 * voxels.
 */
#include "detect/human_detect.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace zorv {

namespace {

constexpr int kGrid = HumanDetect::GridSize;
constexpr double kTan38Angle = 0.6632251157578446;  // 38 degrees in radians

}  // namespace

int HumanDetect::CellIndex(float v) {
    // The value is scaled by 200 mm and shifted by 50 cells: 0 gives 50, -10000 gives 0, 9999
    // gives 99, and 10000 gives 100, which is rejected. Values between -10200 and -10000 pass the
    // -1 test and truncate toward zero into cell 0. NaN fails both comparisons and gives -1.
    const float f = v / 200.0f + 50.0f;
    if (!(f > -1.0f && f < 100.0f)) return -1;
    return static_cast<int>(f);
}

void* HumanDetect::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Anonymous private pages come back zero-filled, and the constructor relies on that for every
    // member it does not set. A failed mapping returns null, so the nothrow new in Create yields
    // null instead of throwing.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void HumanDetect::operator delete(void* p, std::size_t size) noexcept {
    // munmap needs the length, so this sized form receives the object's size from the delete done
    // by the unique_ptr that Create returns.
    if (p) munmap(p, size);
}

std::unique_ptr<HumanDetect> HumanDetect::Create(platform::Clock& clock) {
    return std::unique_ptr<HumanDetect>(new (std::nothrow) HumanDetect(clock));
}

HumanDetect::HumanDetect(platform::Clock& clock_) noexcept : clock(&clock_) {
    learned = false;
    cameraHeight = 1000.0f;
    minDistance = 500.0f;
    maxDistance = 6000.0f;
    zBottom = 49;
    zTop = 51;
    basePoints = 300;
    // InitMesh reads cameraHeight, so the assignments above must come first.
    InitMesh();
    InitHumans();
    InitBackground();
}

void HumanDetect::SetCameraHeight(float height) {
    // A NaN height is refused because std::clamp would pass it through and the layer casts below
    // would be undefined.
    if (std::isnan(height)) return;
    cameraHeight = std::clamp(height, -10000.0f, 10000.0f);
    // With height 1000, zTop is 800 / 200 + 50 = 54 and zBottom is -1000 / 200 + 50 = 45. At
    // -10000 both go negative (-1 and -10), which MakeMesh's clamps absorb.
    zTop = static_cast<std::int32_t>((cameraHeight - 200.0f) / 200.0f + 50.0f);
    zBottom = static_cast<std::int32_t>((cameraHeight - 2000.0f) / 200.0f + 50.0f);
    // Cell densities depend on the height, so every mesh cell is zeroed and recomputed.
    InitMesh();
}

void HumanDetect::SetMaxDistance(float distance) {
    // The new value takes effect at the next frame, when the changed key makes AcceptTable
    // rebuild.
    maxDistance = distance;
}

void HumanDetect::ClearHumans() {
    humans.clear();
}

void HumanDetect::InitHumans() {
    nextId = 0;
    humans.clear();
}

void HumanDetect::InitMesh() {
    std::memset(mesh, 0, sizeof mesh);
    const double h = cameraHeight;
    const double tan38 = std::tan(kTan38Angle);
    for (int ix = 0; ix < kGrid; ++ix) {
        const double x = ix * 200 - 10000;
        for (int iy = 0; iy < kGrid; ++iy) {
            const double y = iy * 200 - 10000;
            // d is the straight-line distance in metres from the camera to the floor point at the
            // cell's corner.
            const double d = std::sqrt(x * x + y * y + h * h) / 1000.0;
            Mesh& m = mesh[ix][iy];
            // Density falls with the square of distance. With h = 1000, the cell under the camera
            // (ix = iy = 50) has d = 1 and density 1 / 0.61 ≈ 1.64, while a cell 3 m away has
            // about 0.18.
            m.density = d > 0 ? static_cast<float>(1.0 / ((d * tan38) * (d * tan38))) : 1.0f;
            m.ownerId = -1;
        }
    }
}

void HumanDetect::ClearVoxels() {
    // This flag is set after ReplaceVoxels, when the spans do not describe the grid, so the whole
    // grid is wiped.
    if (allVoxelsDirty) {
        std::memset(voxels, 0, sizeof voxels);
        std::memset(filledLayers, 0, sizeof filledLayers);
        filledColumnCount = 0;
        allVoxelsDirty = false;
        return;
    }
    for (int k = 0; k < filledColumnCount; ++k) {
        // Columns are stored as ix * 100 + iy, so 1234 decodes to ix 12 and iy 34.
        const int ix = filledColumns[k] / kGrid;
        const int iy = filledColumns[k] % kGrid;
        LayerSpan& span = filledLayers[ix][iy];
        // Only layers begin to end - 1 were written, so the rest of the column is already zero.
        std::memset(&voxels[ix][iy][span.begin], 0, (span.end - span.begin) * sizeof(Voxel));
        span = LayerSpan{0, 0};
    }
    filledColumnCount = 0;
}

bool HumanDetect::MarkFilled(int ix, int iy, int iz) {
    LayerSpan& span = filledLayers[ix][iy];
    // end is iz + 1 for any filled column, so 0 means the column is untouched this frame. Each
    // column is listed at most once, which keeps filledColumns within its 10000 entries.
    if (span.end == 0) {
        filledColumns[filledColumnCount++] = static_cast<std::uint16_t>(ix * kGrid + iy);
        span = LayerSpan{static_cast<std::uint8_t>(iz), static_cast<std::uint8_t>(iz + 1)};
        return true;
    }
    span.begin = std::min(span.begin, static_cast<std::uint8_t>(iz));
    span.end = std::max(span.end, static_cast<std::uint8_t>(iz + 1));
    return false;
}

// The accepted-distance test of every raw value, rebuilt only when a range changes.
void HumanDetect::AcceptTable(const FrameDepth& depth) {
    const float key[4] = {depth.MinDistance, depth.MaxDistance, minDistance, maxDistance};
    // memcmp compares the four floats bit for bit, so an unchanged range skips the 65536
    // CalculateLength calls.
    if (acceptedValid && std::memcmp(key, acceptedFor, sizeof key) == 0) return;
    for (int raw = 0; raw < 65536; ++raw) {
        const float len = depth.CalculateLength(static_cast<std::uint16_t>(raw));
        // A NaN length fails both comparisons and is refused.
        accepted[raw] = minDistance <= len && len <= maxDistance ? 1 : 0;
    }
    std::memcpy(acceptedFor, key, sizeof key);
    acceptedValid = true;
}

void HumanDetect::Detect(const Frame3d* points, const FrameDepth* depth) {
    if (!points || !depth) return;
    const int width = points->Width;
    const int height = points->Height;
    if (width <= 0 || height <= 0 || depth->Width != width || depth->Height != height) return;
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (points->Points.size() < size || depth->Data.size() < size) return;

    // The voxels must be cleared before binning, because the grid still holds the previous frame's
    // points.
    ClearVoxels();
    AcceptTable(*depth);
    const std::uint16_t* raws = depth->Data.data();
    const TofPoint* cloud = points->Points.data();
    for (int row = 0; row < height; ++row) {
        const std::size_t base = static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        for (int column = 0; column < width; ++column) {
            const std::uint16_t raw = raws[base + column];
            if (!accepted[raw]) continue;
            const TofPoint& p = cloud[base + column];
            if (p.X == 0.0f && p.Y == 0.0f && p.Z == 0.0f) continue;
            const int ix = CellIndex(p.X);
            const int iy = CellIndex(p.Y);
            const int iz = CellIndex(p.Z);
            if (ix < 0 || iy < 0 || iz < 0) continue;

            Voxel& v = voxels[ix][iy][iz];
            v.count += 1;
            v.sumX += p.X;
            v.sumY += p.Y;
            v.sumZ += p.Z;
            // Each new point overwrites this entry, so the voxel keeps the last pixel in row-major
            // order that fell into it.
            std::uint16_t* last = lastPixel[ix][iy][iz];
            last[0] = static_cast<std::uint16_t>(column);
            last[1] = static_cast<std::uint16_t>(row);
            last[2] = raw;
            // Seen marks as points arrive, rather than by a scan of all voxels.
            if (MarkFilled(ix, iy, iz)) seen[ix][iy] = 1;
        }
    }
    // Each pass reads the results of the ones before it. UpdateBackground runs last, so MakeMesh
    // uses the background left by the previous frame.
    MakeMesh();
    MakeClusters();
    DetectHumans();
    DetectPoses(points);
    UpdateBackground(depth);
}

bool HumanDetect::BandIsEmpty(int ix, int iy, int bottom, int top) const {
    // After ReplaceVoxels the spans are stale, so every column counts as non-empty and is scanned.
    if (allVoxelsDirty) return false;
    const LayerSpan& span = filledLayers[ix][iy];
    // Layers grow with z, that is, downward in the room. For example, span {40, 46} with bottom 45
    // and top 53 overlaps the band, so it is not empty.
    return span.end <= bottom || span.begin > top;
}

void HumanDetect::MakeMesh() {
    // Layer zTop itself is excluded. The clamps keep both ends inside the grid, and when top is
    // below bottom the layer loop does nothing.
    const int top = std::min(zTop - 1, kGrid - 1);
    const int bottom = std::max(zBottom, 0);
    for (int ix = 0; ix < kGrid; ++ix) {
        for (int iy = 0; iy < kGrid; ++iy) {
            Mesh& m = mesh[ix][iy];
            m.ownerId = -1;
            // A band without points holds no run.
            if (BandIsEmpty(ix, iy, bottom, top)) {
                m.longestRun = 0;
                m.points = 0;
                m.sumX = m.sumY = m.meanX = m.meanY = m.topZ = 0;
                m.topLayer = 0;
                continue;
            }
            // Never below 1 over the grid; the bound keeps an empty voxel from counting.
            const float wanted = static_cast<float>(basePoints) * m.density;
            // For example, density 1.64 gives wanted 491, capped to 300, while density 0.18 gives
            // 54.
            const int thr = std::max(1, static_cast<int>(std::min(wanted, 300.0f)));
            const Voxel* column = voxels[ix][iy];
            const std::uint8_t* bg = background[ix][iy];

            int runLength = 0, runPoints = 0, runTop = 0;
            float runX = 0, runY = 0, runTopZ = 0;
            int longest = 0, points = 0, topLayer = 0;
            float sumX = 0, sumY = 0, topZ = 0;
            // The index falls from near the floor upward in the room, so runTop ends as the run's
            // highest voxel, and the last run closed is the highest one.
            for (int iz = top; iz >= bottom; --iz) {
                const Voxel& v = column[iz];
                // A voxel whose next layer toward the floor is background is not added to the run,
                // yet it does not close the run either.
                const bool onBackground = iz + 1 < kGrid && bg[iz + 1] != 0;
                if (bg[iz] == 0 && !onBackground && v.count >= thr) {
                    ++runLength;
                    runPoints += v.count;
                    runX += v.sumX;
                    runY += v.sumY;
                    runTop = iz;
                    runTopZ = v.sumZ / static_cast<float>(v.count);
                }
                // A run closes at a background voxel, a sparse voxel or the last band layer.
                // longest keeps the maximum run length, while points and the sums add up over
                // every run.
                const bool ends = bg[iz] != 0 || v.count < thr || iz == bottom;
                if (ends && runLength > 0) {
                    longest = std::max(longest, runLength);
                    points += runPoints;
                    sumX += runX;
                    sumY += runY;
                    topLayer = runTop;
                    topZ = runTopZ;
                    runLength = runPoints = 0;
                    runX = runY = 0;
                }
            }
            m.longestRun = static_cast<std::uint8_t>(longest);
            m.points = points;
            if (points == 0) {
                m.sumX = m.sumY = m.meanX = m.meanY = m.topZ = 0;
                m.topLayer = 0;
                continue;
            }
            m.sumX = sumX;
            m.sumY = sumY;
            m.meanX = sumX / static_cast<float>(points);
            m.meanY = sumY / static_cast<float>(points);
            m.topZ = topZ;
            m.topLayer = topLayer;
        }
    }
}

}  // namespace zorv
