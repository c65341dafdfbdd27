// Helpers for the vector paths of point conversion and rotation: which path the processor runs,
// and the lane tables that move between separate x, y, z vectors and the interleaved point
// layout (x0 y0 z0 x1 ...).
#pragma once

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zorv {

// The paths of conversion and rotation, narrowest first. All give the same results bit for bit.
enum class LanePath { kPortable, kAvx2, kAvx512 };

// True when the processor runs the path.
bool LanePathAvailable(LanePath path);
// The widest path the processor runs, no wider than the limit set by LimitLanePath.
LanePath ActiveLanePath();
// Tests and benchmarks limit the paths to run the narrower ones on the same machine;
// kAvx512 lifts the limit.
void LimitLanePath(LanePath widest);

namespace lanes {

// Four lanes of floats; GCC and Clang map the operations onto the target's vector unit.
typedef float Float4 __attribute__((vector_size(16)));

// Four points as three interleaved vectors v0 = x0 y0 z0 x1, v1 = y1 z1 x2 y2, v2 = z2 x3 y3 z3,
// split into x, y and z and joined again. Every step takes two lanes of one vector and two of
// another, one shuffle instruction on common vector units.
inline __attribute__((always_inline)) void Split4(Float4 v0, Float4 v1, Float4 v2, Float4& x,
                                                  Float4& y, Float4& z) {
    x = __builtin_shufflevector(v0, __builtin_shufflevector(v1, v2, 2, 2, 5, 5), 0, 3, 4, 6);
    y = __builtin_shufflevector(__builtin_shufflevector(v0, v1, 1, 1, 4, 4),
                                __builtin_shufflevector(v1, v2, 3, 3, 6, 6), 0, 2, 4, 6);
    z = __builtin_shufflevector(__builtin_shufflevector(v0, v1, 2, 2, 5, 5), v2, 0, 2, 4, 7);
}
inline __attribute__((always_inline)) void Join4(Float4 x, Float4 y, Float4 z, Float4& v0,
                                                 Float4& v1, Float4& v2) {
    v0 = __builtin_shufflevector(__builtin_shufflevector(x, y, 0, 0, 4, 4),
                                 __builtin_shufflevector(z, x, 0, 0, 5, 5), 0, 2, 4, 6);
    v1 = __builtin_shufflevector(__builtin_shufflevector(y, z, 1, 1, 5, 5),
                                 __builtin_shufflevector(x, y, 2, 2, 6, 6), 0, 2, 4, 6);
    v2 = __builtin_shufflevector(__builtin_shufflevector(z, x, 2, 2, 7, 7),
                                 __builtin_shufflevector(y, z, 3, 3, 7, 7), 0, 2, 4, 6);
}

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

// Eight points as three interleaved vectors v0, v1, v2 (x0 y0 z0 x1 y1 z1 x2 y2 | z2 x3 ...):
// lane l of vj holds component (8j + l) % 3. Component c of all eight points is thus spread over
// the three vectors with no two in the same lane, and two blends gather it into one vector:
// starting from v0, take v1 in lanes Mix8(c, 1) and v2 in lanes Mix8(c, 2). The same blends
// with the roles swapped (start from component 0, take component 1 in lanes Mix8(1, j) and
// component 2 in lanes Mix8(2, j)) build vj again.
constexpr int Mix8(int c, int j) {
    int mask = 0;
    for (int l = 0; l < 8; ++l) mask |= (8 * j + l) % 3 == c ? 1 << l : 0;
    return mask;
}
// Lane l of the blended component c holds point Order8(c)[l]. The orders of y and z are that of
// x turned by one and two lanes.
using Table8 = std::array<int, 8>;
constexpr Table8 Order8(int c) {
    Table8 t{};
    for (int l = 0; l < 8; ++l) {
        for (int j = 0; j < 3; ++j) {
            if ((8 * j + l) % 3 == c) t[l] = (8 * j + l) / 3;
        }
    }
    return t;
}
// Lane l of the result takes lane (l + k) % 8: turns a vector by k lanes towards lane 0.
constexpr Table8 Turn8(int k) {
    Table8 t{};
    for (int l = 0; l < 8; ++l) t[l] = (l + k) % 8;
    return t;
}

#if defined(__x86_64__)
// Component c of eight interleaved points, in the lane order Order8(c).
template <int kC>
__attribute__((target("avx2"), always_inline)) inline __m256 Pick8(__m256 v0, __m256 v1,
                                                                   __m256 v2) {
    static constexpr int kFrom1 = Mix8(kC, 1), kFrom2 = Mix8(kC, 2);
    return _mm256_blend_ps(_mm256_blend_ps(v0, v1, kFrom1), v2, kFrom2);
}
// Interleaved vector j of eight points from their components in the lane orders Order8.
template <int kJ>
__attribute__((target("avx2"), always_inline)) inline __m256 Put8(__m256 x, __m256 y, __m256 z) {
    static constexpr int kY = Mix8(1, kJ), kZ = Mix8(2, kJ);
    return _mm256_blend_ps(_mm256_blend_ps(x, y, kY), z, kZ);
}
#endif

}  // namespace lanes
}  // namespace zorv
