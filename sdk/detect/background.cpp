#include <algorithm>
#include <cmath>
#include <cstring>

#include "detect/human_detect.h"

namespace zorv {

namespace {

constexpr int kGrid = HumanDetect::GridSize;

// Raw depth steps that make the given distance (mm x 65534 / range), bounded to what a raw value
// can hold.
int RawSteps(float scaledDistance, float range) {
    return static_cast<std::uint16_t>(std::min(scaledDistance / range, 65535.0f));
}

}  // namespace

// Runs at construction only: the background, exit zone, seen marks and last pixels are already
// zero with the zero-filled object, and stay untouched (and cost no memory) until used.
void HumanDetect::InitBackground() {
    lastStepTick = clock->TickMs();
    framesThisSecond = 0;
    secondsThisPeriod = 0;
    learnPeriod = 3;
    learned = false;
}

void HumanDetect::StartPacing() {
    lastStepTick = clock->TickMs();
}

void HumanDetect::UpdateBackground(const FrameDepth* depth) {
    // The 3 x 3 pixel test needs a positive, finite distance range and a frame of at least 3 x 3.
    const float range = depth->MaxDistance - depth->MinDistance;
    const int width = depth->Width;
    const int height = depth->Height;
    const bool pixelTest = std::isfinite(range) && range > 0.0f && width >= 3 && height >= 3 &&
                           depth->Data.size() >= static_cast<std::size_t>(width) * height;
    const int unit500 = pixelTest ? RawSteps(32767000.0f, range) : 0;
    const int unit1000 = pixelTest ? RawSteps(65534000.0f, range) : 0;

    const std::uint64_t now = clock->TickMs();
    const bool step = static_cast<double>(now - lastStepTick) / 1000.0 > 1.0;
    bool commit = false;
    if (step) {
        secondsThisPeriod += 1;
        commit = secondsThisPeriod == learnPeriod;
    }
    // The counters stop at 255 rather than wrap.
    if (framesThisSecond < 255) framesThisSecond += 1;
    const double needed = secondsThisPeriod * 0.66;

    const int top = std::min(zTop - 1, kGrid - 1);
    const int bottom = std::max(zBottom, 0);
    for (int ix = 0; ix < kGrid; ++ix) {
        for (int iy = 0; iy < kGrid; ++iy) {
            const Mesh& m = mesh[ix][iy];
            const bool owned = learned && m.ownerId != -1;
            // Between steps a column without points and without an owner changes nothing.
            const bool empty = BandIsEmpty(ix, iy, bottom, top);
            if (!step && !owned && empty) continue;
            const double occupiedAbove =
                static_cast<double>(static_cast<float>(basePoints) * m.density) * 0.66;
            for (int iz = bottom; iz <= top; ++iz) {
                std::uint8_t& occ0 = occupancy[ix][iy][iz][0];
                std::uint8_t& occ1 = occupancy[ix][iy][iz][1];
                std::uint8_t& level = background[ix][iy][iz];
                const bool occupied =
                    owned ? level != 0 : !empty && voxels[ix][iy][iz].count > occupiedAbove;
                if (occupied && occ0 < 255) occ0 += 1;
                if (!step) continue;

                if (static_cast<float>(occ0) / static_cast<float>(framesThisSecond) > 0.125f) {
                    if (occ1 < 255) occ1 += 1;
                } else if (level != 0 && pixelTest) {
                    const std::uint16_t* last = lastPixel[ix][iy][iz];
                    int c = last[0];
                    int r = last[1];
                    const int raw = last[2];
                    // A last pixel of a frame of another size is not looked up in this one.
                    if (c < width && r < height) {
                        c = std::clamp(c, 1, width - 2);
                        r = std::clamp(r, 1, height - 2);
                        int nearer = 0, farther = 0;
                        for (int pr = r - 1; pr <= r + 1; ++pr) {
                            const std::uint16_t* line =
                                depth->Data.data() + static_cast<std::size_t>(pr) * width;
                            for (int pc = c - 1; pc <= c + 1; ++pc) {
                                const int v = line[pc];
                                if (v >= 65534) continue;
                                if (v < raw - unit500) ++nearer;
                                if (v > raw + unit1000) ++farther;
                            }
                        }
                        if (nearer > 4) {
                            if (occ1 < 255) occ1 += 1;
                        } else if (farther > 4) {
                            level = 0;
                            occ1 = 0;
                        }
                    }
                }
                // Counters and levels are written only when they change, so that the grids'
                // untouched pages stay unused.
                if (occ0 != 0) occ0 = 0;
                if (commit) {
                    if (occ1 >= needed) {
                        if (level < 2) level += 1;
                    } else if (level > 0) {
                        level -= 1;
                    }
                    if (occ1 != 0) occ1 = 0;
                }
            }
        }
    }
    // The seen marks of this frame were set while its points were sorted into voxels.
    if (step) {
        framesThisSecond = 0;
        lastStepTick = clock->TickMs();
        if (commit) {
            UpdateExitZone();
            secondsThisPeriod = 0;
            learned = true;
            learnPeriod = 10;
        }
    }
}

void HumanDetect::UpdateExitZone() {
    for (auto& row : exitZone) {
        for (std::uint8_t& level : row) {
            if (level > 0) level -= 1;
        }
    }
    // From each edge inwards, every cell up to and including the first seen one rises by 1.
    auto raise = [&](int ix, int iy) {
        if (exitZone[ix][iy] < 100) exitZone[ix][iy] += 1;
        return seen[ix][iy] == 1;
    };
    for (int ix = 0; ix < kGrid; ++ix) {
        for (int iy = 0; iy < kGrid && !raise(ix, iy); ++iy) {
        }
        for (int iy = kGrid - 1; iy >= 0 && !raise(ix, iy); --iy) {
        }
    }
    for (int iy = 0; iy < kGrid; ++iy) {
        for (int ix = 0; ix < kGrid && !raise(ix, iy); ++ix) {
        }
        for (int ix = kGrid - 1; ix >= 0 && !raise(ix, iy); --ix) {
        }
    }
    std::memset(seen, 0, sizeof seen);
}

bool HumanDetect::IsBackground(float x, float y, float z) const {
    const int ix = CellIndex(x);
    const int iy = CellIndex(y);
    const int iz = CellIndex(z);
    if (ix < 0 || iy < 0 || iz < 0) return false;
    return background[ix][iy][iz] != 0;
}

bool HumanDetect::IsNearExit(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= clusters.size()) return false;
    for (const MeshPos& cell : clusters[static_cast<std::size_t>(index)].cells) {
        if (exitZone[cell.ix][cell.iy] != 0) return true;
    }
    return false;
}

}  // namespace zorv
