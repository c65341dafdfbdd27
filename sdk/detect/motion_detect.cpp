/*
 * Finds a head, a hand and two shoulders in a depth window around one person. Detect turns the
 * window so the person faces the camera foot, bins the cells into a 15×15×30 voxel grid and keeps
 * voxels with enough cells and neighbours. It takes the head from the busiest layers, then looks
 * for a hand in a height band below the head: first within 90° of the previous frame's body angle,
 * then in a wider band. FindShoulders places the shoulders beside the head and saves bodyAngle for
 * the next call's first hand pass.
 */
#include "motion_detect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "detect/neighbours.h"

namespace zorv {

namespace {

constexpr double kPi = 3.14159265358979;
// Window cells per side; the window spans 1500 mm, so 15 mm per cell, and the voxel grid has 100
// mm per side.
constexpr int kWindow = 100;
constexpr int kGrid = 15;
constexpr int kLayers = 30;

using detect::kNeighbourDx;
using detect::kNeighbourDy;

// Window index of a turned coordinate, or -1 when it falls outside the window (NaN included).
int WindowIndex(float v) {
    // The cast truncates toward zero, so values in (-1, 0) still land in cell 0.
    if (!(v > -1.0f && v < static_cast<float>(kWindow))) return -1;
    const int i = static_cast<int>(v);
    return i < kWindow ? i : -1;
}

// Excludes the outer shell of the voxel grid: i and j in 1..13, layer in 1..28.
bool Interior(int i, int j, int layer) {
    return i >= 1 && i <= kGrid - 2 && j >= 1 && j <= kGrid - 2 && layer >= 1 &&
           layer <= kLayers - 2;
}

}  // namespace

// Angle from +y counterclockwise, in [0, 360): (0, 1) gives 0, (-1, 0) gives 90 and (1, 0) gives
// 270.
float MotionDetect::DirectionAngle(float x, float y) {
    double angle = static_cast<double>(std::atan2(y, x) * 180.0f) / kPi;
    if (y < 0) angle += 360.0;
    angle -= 90.0;
    if (angle < 0) angle += 360.0;
    return static_cast<float>(angle);
}

// Counterclockwise rotation by a degrees; RotateX(0, D, 90) with RotateY gives (-D, 0), the point
// that DirectionAngle calls 90.
double MotionDetect::RotateX(double x, double y, double a) {
    const double r = a * kPi / 180.0;
    return x * std::cos(r) - y * std::sin(r);
}

double MotionDetect::RotateY(double x, double y, double a) {
    const double r = a * kPi / 180.0;
    return x * std::sin(r) + y * std::cos(r);
}

// Undoes RotateWindow's turn about the window centre (750, 750) in mm, using the toward vector of
// the current call.
float MotionDetect::RotateBackX(float a, float b) const {
    return (a - 750.0f) * towardY + (b - 750.0f) * towardX + 750.0f;
}

float MotionDetect::RotateBackY(float a, float b) const {
    return -(a - 750.0f) * towardX + (b - 750.0f) * towardY + 750.0f;
}

// Joint at the room point of window point (a, b) with room height z.
void MotionDetect::SetJoint(int joint, float a, float b, float z) {
    MotionJoint& j = joints[joint];
    j.found = 1;
    j.x = personX - 750.0f + RotateBackX(a, b);
    j.y = personY - 750.0f + RotateBackY(a, b);
    j.z = z;
}

void MotionDetect::Detect(MotionDepth* depth, Motion3d* points, float x, float y,
                          float cameraHeight_, MotionJoint* joints_) {
    // Joints are written through the caller's array, and the windows are changed in place.
    if (!depth || !points || !joints_) return;
    depthWindow = depth;
    pointsWindow = points;
    joints = joints_;
    personX = x;
    personY = y;
    cameraHeight = cameraHeight_;
    distance = std::sqrt(x * x + y * y);
    std::memset(joints, 0, sizeof(MotionJoint) * JointCount);
    if (!std::isfinite(distance)) {
        // No window position to turn about: no head, no joints.
        head = MotionPoint{};
        hand = MotionPoint{};
        leftShoulder = MotionPoint{};
        rightShoulder = MotionPoint{};
        return;
    }
    // 5 cells within 1 m of the camera foot, 1 beyond 4 m; clamped before it becomes an integer.
    const float wanted = 6.0f - 0.001f * distance;
    // At 2500 mm, 6 - 2.5 = 3.5 gives 3 cells needed per voxel.
    minCount = static_cast<std::int32_t>(std::clamp(wanted, 1.0f, 5.0f));

    // Must run before the border is written, so that the border cells stay invalid after the turn.
    RotateWindow();
    MotionDepth& w = *depthWindow;
    // Marking the outer rows and columns and the zero cells as 65535 keeps them out of MakeVoxels.
    for (int i = 0; i < kWindow; ++i) {
        w.cell[0][i] = 65535;
        w.cell[kWindow - 1][i] = 65535;
        w.cell[i][0] = 65535;
        w.cell[i][kWindow - 1] = 65535;
    }
    for (auto& row : w.cell) {
        for (std::uint16_t& v : row) {
            if (v == 0) v = 65535;
        }
    }
    MakeVoxels();
    FindHead();
    hand = MotionPoint{};
    leftShoulder = MotionPoint{};
    rightShoulder = MotionPoint{};
    if (!head.found) return;

    // h is the head's distance below 3000; with head.d 1250, h is 1750.
    const double h = 3000.0 - static_cast<double>(head.d);
    // Each pass overwrites bandLow, bandHigh and the columns; the second pass runs only when the
    // first found no hand.
    for (int pass = 0; pass < 2 && !hand.found; ++pass) {
        restrictToBody = pass == 0;
        if (pass == 0) {
            // With h 1750, the first band is 1775..2475 and the second is 900..2300.
            bandLow = static_cast<float>(3000.0 - 0.7 * h);
            bandHigh = static_cast<float>(3000.0 - 0.3 * h);
        } else {
            bandLow = static_cast<float>(3000.0 - 1.2 * h);
            bandHigh = static_cast<float>(3000.0 - 0.4 * h);
        }
        ProjectBand();
        SeedFill();
        RecognizeHands();
    }
    FindShoulders();
}

// Turns both windows about their centre so that the direction from the person to the camera foot
// points along +y.
void MotionDetect::RotateWindow() {
    const float d = distance;
    if (d == 0.0f) {
        // A person at the camera foot has no direction: the window stays as it is and turns back
        // unchanged.
        towardX = 0.0f;
        towardY = 1.0f;
        return;
    }
    // Both windows are read from copies while the turned cells are written.
    static_assert(sizeof(MotionDepth) + sizeof(Motion3d) < 256 * 1024);
    MotionDepth depthCopy = *depthWindow;
    Motion3d pointsCopy = *pointsWindow;
    for (auto& row : depthWindow->cell) std::fill(std::begin(row), std::end(row), 65535);
    for (auto& row : pointsWindow->cell) std::fill(std::begin(row), std::end(row), TofPoint{});
    // A unit vector from the person toward the camera foot at (0, 0).
    towardX = -personX / d;
    towardY = -personY / d;

    // Each source cell is written to one turned cell; target cells that nothing lands on keep the
    // 65535 and empty points just filled.
    for (int r = 0; r < kWindow; ++r) {
        const float v = static_cast<float>(r - 50);
        for (int c = 0; c < kWindow; ++c) {
            const float u = static_cast<float>(c - 50);
            const int tc = WindowIndex(u * towardY - v * towardX + 50.0f);
            const int tr = WindowIndex(u * towardX + v * towardY + 50.0f);
            if (tc < 0 || tr < 0) continue;
            depthWindow->cell[tr][tc] = depthCopy.cell[r][c];
            pointsWindow->cell[tr][tc] = pointsCopy.cell[r][c];
        }
    }
}

// Counts window cells per voxel; a voxel is occupied when its count reaches minCount.
void MotionDetect::MakeVoxels() {
    std::memset(voxels, 0, sizeof voxels);
    for (int r = 0; r < kWindow; ++r) {
        // r * 0.15 maps rows 0..99 to j 0..14, for example row 99 to 14.
        const int j = static_cast<int>(static_cast<float>(r * 1500) / 100.0f / 100.0f);
        for (int c = 0; c < kWindow; ++c) {
            const std::uint16_t v = depthWindow->cell[r][c];
            if (v >= 65535) continue;
            const int i = static_cast<int>(static_cast<float>(c * 1500) / 100.0f / 100.0f);
            // A depth of 32767 gives layer 15; 65534 gives 30 and is skipped.
            const int layer = static_cast<int>(v) * kLayers / 65534;
            if (layer >= kLayers) continue;
            voxels[i][j][layer].count += 1;
        }
    }
    for (auto& plane : voxels) {
        for (auto& column : plane) {
            for (MotionVoxel& vx : column) vx.occupied = vx.count >= minCount ? 1 : 0;
        }
    }
    FilterVoxels();
}

// Clears in place in one sweep, so a voxel cleared earlier no longer counts for the voxels after
// it.
void MotionDetect::FilterVoxels() {
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            for (int layer = 0; layer < kLayers; ++layer) {
                if (!voxels[i][j][layer].occupied) continue;
                int near = 0;
                for (int ni = i - 1; ni <= i + 1; ++ni) {
                    for (int nj = j - 1; nj <= j + 1; ++nj) {
                        for (int nl = layer - 1; nl <= layer + 1; ++nl) {
                            if (Interior(ni, nj, nl) && voxels[ni][nj][nl].occupied) ++near;
                        }
                    }
                }
                // The count includes the voxel itself when it is interior, so an interior voxel
                // needs one occupied interior neighbour; a voxel on the shell needs two.
                if (near < 2) voxels[i][j][layer].occupied = 0;
            }
        }
    }
}

// Searches layers 5..24 and i, j in 2..12, and records which i columns and j rows are occupied in
// each layer.
void MotionDetect::FindHead() {
    constexpr int kFirst = 5, kLast = 24, kLow = 2, kHigh = 12;
    int numvoxel[kLayers] = {};
    bool leftEnable[kGrid][kLayers] = {};
    bool frontEnable[kGrid][kLayers] = {};
    for (int layer = kFirst; layer <= kLast; ++layer) {
        for (int i = kLow; i <= kHigh; ++i) {
            for (int j = kLow; j <= kHigh; ++j) {
                if (!voxels[i][j][layer].occupied) continue;
                ++numvoxel[layer];
                leftEnable[i][layer] = true;
                frontEnable[j][layer] = true;
            }
        }
    }
    // Layers outside the head range count 0 in the three-layer sums.
    auto count = [&](int layer) { return layer >= kFirst && layer <= kLast ? numvoxel[layer] : 0; };
    // Strict > keeps the lowest layer among equal three-layer sums.
    int best = kFirst;
    int bestSum = -1;
    for (int layer = kFirst; layer <= kLast; ++layer) {
        const int sum = count(layer - 1) + count(layer) + count(layer + 1);
        if (sum > bestSum) {
            bestSum = sum;
            best = layer;
        }
    }
    int headLayer = -1;
    int headI = 0;
    // Walks from the best layer to lower layers while each has voxels, so the head is the lowest
    // layer of that unbroken run; an empty best layer leaves no head.
    for (int layer = best; layer >= kFirst && numvoxel[layer] > 0; --layer) {
        int first = -1, last = -1;
        for (int i = kLow; i <= kHigh; ++i) {
            if (!leftEnable[i][layer]) continue;
            if (first < 0) first = i;
            last = i;
        }
        headLayer = layer;
        headI = (first + last) / 2;
    }
    head = MotionPoint{};
    if (headLayer < 0) return;
    int headJ = -1;
    // The head's j is the highest occupied row in its layer, and its i is the midpoint of the
    // outermost occupied columns.
    for (int j = kHigh; j >= kLow && headJ < 0; --j) {
        if (frontEnable[j][headLayer]) headJ = j;
    }
    if (headJ < 0) return;
    head =
        MotionPoint{1, static_cast<float>(headI * 100 + 50), static_cast<float>(headJ * 100 + 50),
                    static_cast<float>(headLayer * 100 + 50)};
}

// For each column, keeps the occupied voxels of layers 5..27 whose depth (layer × 100) lies in the
// band, with the lowest such layer and its count.
void MotionDetect::ProjectBand() {
    std::memset(columns, 0, sizeof columns);
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            MotionColumn& col = columns[i][j];
            for (int layer = 5; layer <= 27; ++layer) {
                const MotionVoxel& vx = voxels[i][j][layer];
                const float depth = static_cast<float>(layer * 100);
                if (!vx.occupied || depth < bandLow || depth > bandHigh) continue;
                if (col.bandCount == 0) {
                    col.topLayer = layer;
                    col.topCount = vx.count;
                }
                ++col.bandCount;
            }
        }
    }
}

// Seeds at the centre column (7, 7), or else at the first of its 8 neighbours that has a band
// voxel; with neither, no column is marked and no hand is found.
void MotionDetect::SeedFill() {
    int si = 7, sj = 7;
    if (columns[si][sj].topCount <= 0) {
        si = -1;
        for (int n = 0; n < 8 && si < 0; ++n) {
            if (columns[7 + kNeighbourDx[n]][7 + kNeighbourDy[n]].topCount > 0) {
                si = 7 + kNeighbourDx[n];
                sj = 7 + kNeighbourDy[n];
            }
        }
        if (si < 0) return;
    }
    FloodFill(si, sj);
}

// Depth-first over at most 225 columns.
void MotionDetect::FloodFill(int i, int j) {
    // Marks 8-connected columns that have a band voxel; the mark stops each column from being
    // visited twice.
    columns[i][j].marked = 1;
    for (int n = 0; n < 8; ++n) {
        const int ni = i + kNeighbourDx[n];
        const int nj = j + kNeighbourDy[n];
        if (ni < 0 || ni >= kGrid || nj < 0 || nj >= kGrid) continue;
        const MotionColumn& col = columns[ni][nj];
        if (col.topCount > 0 && !col.marked) FloodFill(ni, nj);
    }
}

// Marked columns 400..600 mm from the centre with fewer than 4 band voxels are put into 10° bins
// by angle; every such column is also kept as a (depth, distance) candidate.
void MotionDetect::RecognizeHands() {
    hand = MotionPoint{};
    std::memset(bins, 0, sizeof bins);
    std::vector<MeshInfo> candidates;
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            const MotionColumn& col = columns[i][j];
            if (!col.marked) continue;
            const float px = static_cast<float>(i * 100 + 50 - 750);
            const float py = static_cast<float>(j * 100 + 50 - 750);
            const int angle = static_cast<int>(DirectionAngle(px, py));
            const float dist = std::sqrt(px * px + py * py);
            if (angle > 130 && angle < 230) continue;  // far side of the person
            if (dist < 400.0f || dist > 600.0f || col.bandCount >= 4) continue;
            MotionBin& bin = bins[angle / 10];
            bin.maxDistance = std::max(bin.maxDistance, dist);
            candidates.push_back(MeshInfo{static_cast<float>(col.topLayer * 100 + 50), dist});
            bin.sum += static_cast<int>(dist);
        }
    }

    // With no limit, a + 360 spans 360..710 and every bin is in range; with bodyAngle 90 the range
    // is 360..540, so bins from 0 to 180°.
    int lo = 360, hi = 720;
    if (restrictToBody) {
        lo = static_cast<int>(bodyAngle + 270.0f);
        hi = static_cast<int>(bodyAngle + 450.0f);
    }
    int total = 0, count = 0;
    for (int b = 0; b < 36; ++b) {
        const int a = b * 10;
        if ((a > 130 && a < 230) || a + 360 < lo || a + 360 > hi) continue;
        bins[b].smoothed = bins[b].sum + bins[(b + 35) % 36].sum + bins[(b + 1) % 36].sum;
        total += bins[b].smoothed;
        ++count;
    }
    // Bins outside the range keep smoothed 0, and the floor of 400 stops them from qualifying.
    threshold = count > 0 ? 2 * (total / count) : 0;
    threshold = std::max(threshold, 400);

    auto qualifies = [&](int b) {
        return bins[b].maxDistance > 400.0f && bins[b].smoothed > threshold;
    };
    // Checks the bins pairwise outward from 0°, bin k (0..120°) then 35-k (350..230°); the loop
    // does not stop, so each qualifying bin overwrites hand and the last one wins.
    for (int k = 0; k <= 12; ++k) {
        int b = k;
        if (!qualifies(b)) {
            b = 35 - k;
            if (!qualifies(b)) continue;
        }
        // A bin qualifies only with maxDistance above 400, which only a candidate sets, so
        // candidates is never empty here.
        std::sort(candidates.begin(), candidates.end());
        const float median = candidates[candidates.size() / 2].depth;
        MotionBin& bin = bins[b];
        bin.maxDistance = 0.0f;
        for (const MeshInfo& m : candidates) {
            if (m.depth < median - 150.0f || m.depth > median + 150.0f) continue;
            if (m.distance > bin.maxDistance) {
                bin.maxDistance = m.distance;
                bin.depth = m.depth;
            }
        }
        // The hand lies at the bin's angle, at the farthest distance among candidates within 150
        // of the median depth, taken over candidates from every bin.
        hand =
            MotionPoint{1, static_cast<float>(RotateX(0, bin.maxDistance, b * 10) + 750.0),
                        static_cast<float>(RotateY(0, bin.maxDistance, b * 10) + 750.0), bin.depth};
        SetJoint(HandJoint, hand.x, hand.y, hand.d - 3000.0f + cameraHeight);
    }
}

// Runs only after a head is found, so head is valid even when the hand is the reference.
void MotionDetect::FindShoulders() {
    leftShoulder = MotionPoint{};
    rightShoulder = MotionPoint{};
    joints[LeftShoulderJoint] = MotionJoint{};
    joints[RightShoulderJoint] = MotionJoint{};
    const MotionPoint* reference = hand.found ? &hand : head.found ? &head : nullptr;
    if (!reference) return;
    const float vx = reference->x + 50.0f - 750.0f;
    const float vy = reference->y + 50.0f - 750.0f;
    if (vx == 0.0f && vy == 0.0f) return;
    // Saved in the member for the next Detect call, whose first hand pass limits the bins to
    // bodyAngle ± 90°.
    bodyAngle = DirectionAngle(vx, vy);

    // The shoulders sit 192 mm on each side of the point halfway between the head and the window
    // centre, across the body angle, 234 below the head's depth.
    const float mx = (head.x + 750.0f) / 2.0f;
    const float my = (head.y + 750.0f) / 2.0f;
    const float d = head.d + 234.0f;
    leftShoulder = MotionPoint{1, static_cast<float>(mx + RotateX(192, 0, bodyAngle)),
                               static_cast<float>(my + RotateY(192, 0, bodyAngle)), d};
    rightShoulder = MotionPoint{1, static_cast<float>(mx + RotateX(-192, 0, bodyAngle)),
                                static_cast<float>(my + RotateY(-192, 0, bodyAngle)), d};
    SetJoint(LeftShoulderJoint, leftShoulder.x, leftShoulder.y, d);
    SetJoint(RightShoulderJoint, rightShoulder.x, rightShoulder.y, d);
}

}  // namespace zorv
