// Helpers for the wide (16-lane) paths of point conversion and rotation: whether the processor
// runs them, and the lane tables that move between separate x, y, z vectors and the interleaved
// point layout (x0 y0 z0 x1 ...).
#pragma once

#include <array>

namespace zorv {

// True when the 16-lane paths may run: the processor has them and tests did not turn them off.
bool WideLanesEnabled();
// Tests turn the wide paths off to check the portable ones on the same machine.
void AllowWideLanes(bool allowed);

namespace lanes {

using Table = std::array<int, 16>;

// Gathering component c (0 x, 1 y, 2 z) of 16 points from three interleaved vectors v0, v1, v2:
// step one picks from (v0, v1), lanes 0..31; step two keeps a lane (0..15) or picks from v2
// (16..31).
constexpr Table SplitFirst(int c) {
    Table t{};
    for (int l = 0; l < 16; ++l) t[l] = 3 * l + c < 32 ? 3 * l + c : 0;
    return t;
}
constexpr Table SplitSecond(int c) {
    Table t{};
    for (int l = 0; l < 16; ++l) t[l] = 3 * l + c < 32 ? l : 16 + (3 * l + c - 32);
    return t;
}

// Building interleaved vector j (0..2) from x, y, z: step one picks x (0..15) or y (16..31),
// step two keeps a lane or picks z (16..31).
constexpr Table JoinFirst(int j) {
    Table t{};
    for (int l = 0; l < 16; ++l) {
        const int f = 16 * j + l;
        t[l] = f % 3 == 0 ? f / 3 : f % 3 == 1 ? 16 + f / 3 : 0;
    }
    return t;
}
constexpr Table JoinSecond(int j) {
    Table t{};
    for (int l = 0; l < 16; ++l) {
        const int f = 16 * j + l;
        t[l] = f % 3 == 2 ? 16 + f / 3 : l;
    }
    return t;
}

}  // namespace lanes
}  // namespace zorv
