#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "depth_converter.h"
#include "point_lanes.h"
#include "zorv/frames.h"

namespace zorv {

namespace {

constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 480;
constexpr std::size_t kPointCount = static_cast<std::size_t>(kMaxWidth) * kMaxHeight;
constexpr double kRangeUnitFullScale = 218273714.2519749;  // 3330.69420838 mm x 65534
constexpr double kPi = 3.14159265358979;

Frame3dCache& EnsureCache(Frame3d& frame) {
    if (!frame.Cache) frame.Cache = new Frame3dCache;
    if (!frame.Cache->mat) frame.Cache->mat = new DepthConverter;
    return *frame.Cache;
}

// The base distance in whole millimetres: the value truncated toward zero, or 0 when the
// truncation does not fit an int (from -2^31 up to but not including 2^31; not a number).
int BaseDistance(float minDistance) {
    if (!(minDistance >= -2147483648.0f && minDistance < 2147483648.0f)) return 0;
    return static_cast<int>(minDistance);
}

void HoldAngles(Frame3dCache& c, float ax, float ay, float az) {
    if (ax == c.angleX && ay == c.angleY && az == c.angleZ) return;
    const double rx = static_cast<double>(ax) / 180.0 * kPi;
    const double ry = static_cast<double>(ay) / 180.0 * kPi;
    const double rz = static_cast<double>(az) / 180.0 * kPi;
    c.cosX = static_cast<float>(std::cos(rx));
    c.sinX = static_cast<float>(std::sin(rx));
    c.cosY = static_cast<float>(std::cos(ry));
    c.sinY = static_cast<float>(std::sin(ry));
    c.cosZ = static_cast<float>(std::cos(rz));
    c.sinZ = static_cast<float>(std::sin(rz));
    c.angleX = ax;
    c.angleY = ay;
    c.angleZ = az;
}

using lanes::Float4;
typedef std::uint32_t UInt4 __attribute__((vector_size(16)));

// True when any lane of the comparison result is set.
inline bool AnyLane(UInt4 mask) {
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

struct Angles {
    float cx, sx, cy, sy, cz, sz;
};

// The three axis rotations in the order of the operation. T is float or Float4.
template <bool kZyx, typename T>
inline __attribute__((always_inline)) void RotateOne(T& x, T& y, T& z, const Angles& a) {
    T t;
    if constexpr (kZyx) {
        t = x * a.cz - y * a.sz;
        y = x * a.sz + y * a.cz;
        x = t;
        t = x * a.cy + z * a.sy;
        z = z * a.cy - x * a.sy;  // equals -x sinY + z cosY exactly
        x = t;
        t = y * a.cx - z * a.sx;
        z = y * a.sx + z * a.cx;
        y = t;
    } else {
        t = y * a.cx - z * a.sx;
        z = y * a.sx + z * a.cx;
        y = t;
        t = x * a.cy + z * a.sy;
        z = z * a.cy - x * a.sy;
        x = t;
        t = x * a.cz - y * a.sz;
        y = x * a.sz + y * a.cz;
        x = t;
    }
}

// Rotates the first n points; a point whose coordinates are all zero (of either sign) stays
// exactly as it was. Four points at a time: twelve interleaved floats are split into x, y and z
// lanes, rotated, and put back only where the point was not at the origin.
template <bool kZyx>
void RotatePoints(float* p, std::size_t n, const Frame3dCache& c) {
    const Angles a{c.cosX, c.sinX, c.cosY, c.sinY, c.cosZ, c.sinZ};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        float* q = p + 3 * i;
        Float4 v0, v1, v2;  // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
        std::memcpy(&v0, q, sizeof v0);
        std::memcpy(&v1, q + 4, sizeof v1);
        std::memcpy(&v2, q + 8, sizeof v2);
        Float4 x0, y0, z0;
        lanes::Split4(v0, v1, v2, x0, y0, z0);
        Float4 x = x0, y = y0, z = z0;
        RotateOne<kZyx>(x, y, z, a);
        // At the origin when no bit but the signs is set in the three coordinates.
        const UInt4 origin = (((UInt4)x0 | (UInt4)y0 | (UInt4)z0) << 1) == 0;
        if (AnyLane(origin)) {
            x = origin ? x0 : x;
            y = origin ? y0 : y;
            z = origin ? z0 : z;
        }
        lanes::Join4(x, y, z, v0, v1, v2);
        std::memcpy(q, &v0, sizeof v0);
        std::memcpy(q + 4, &v1, sizeof v1);
        std::memcpy(q + 8, &v2, sizeof v2);
    }
    for (; i < n; ++i) {
        float x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
        if (x == 0.0f && y == 0.0f && z == 0.0f) continue;
        RotateOne<kZyx>(x, y, z, a);
        p[3 * i] = x;
        p[3 * i + 1] = y;
        p[3 * i + 2] = z;
    }
}

#if defined(__x86_64__)
// Eight points at a time with AVX2: twenty-four interleaved floats are blended into x, y and z
// vectors (point_lanes.h), y and z turned into the point order of x, rotated with the same
// operations, and put back the same way.
template <bool kZyx>
__attribute__((target("avx2"))) void RotatePointsAvx2(float* p, std::size_t n,
                                                      const Frame3dCache& c) {
    static constexpr lanes::Table8 kTurns[4] = {lanes::Turn8(1), lanes::Turn8(2), lanes::Turn8(7),
                                                lanes::Turn8(6)};
    __m256i turn[4];
    for (int j = 0; j < 4; ++j) {
        turn[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTurns[j].data()));
    }
    const Angles a{c.cosX, c.sinX, c.cosY, c.sinY, c.cosZ, c.sinZ};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        float* q = p + 3 * i;
        const __m256 v0 = _mm256_loadu_ps(q);
        const __m256 v1 = _mm256_loadu_ps(q + 8);
        const __m256 v2 = _mm256_loadu_ps(q + 16);
        const __m256 x0 = lanes::Pick8<0>(v0, v1, v2);
        const __m256 y0 = _mm256_permutevar8x32_ps(lanes::Pick8<1>(v0, v1, v2), turn[0]);
        const __m256 z0 = _mm256_permutevar8x32_ps(lanes::Pick8<2>(v0, v1, v2), turn[1]);
        __m256 x = x0, y = y0, z = z0;
        RotateOne<kZyx>(x, y, z, a);
        const __m256i bits = _mm256_castps_si256(_mm256_or_ps(_mm256_or_ps(x0, y0), z0));
        const __m256 origin = _mm256_castsi256_ps(
            _mm256_cmpeq_epi32(_mm256_slli_epi32(bits, 1), _mm256_setzero_si256()));
        if (!_mm256_testz_ps(origin, origin)) {
            x = _mm256_blendv_ps(x, x0, origin);
            y = _mm256_blendv_ps(y, y0, origin);
            z = _mm256_blendv_ps(z, z0, origin);
        }
        y = _mm256_permutevar8x32_ps(y, turn[2]);
        z = _mm256_permutevar8x32_ps(z, turn[3]);
        _mm256_storeu_ps(q, lanes::Put8<0>(x, y, z));
        _mm256_storeu_ps(q + 8, lanes::Put8<1>(x, y, z));
        _mm256_storeu_ps(q + 16, lanes::Put8<2>(x, y, z));
    }
    RotatePoints<kZyx>(p + 3 * i, n - i, c);
}

// Sixteen points at a time with AVX-512: forty-eight interleaved floats are split into x, y and
// z lanes by two-source permutations, rotated with the same operations, and joined again.
template <bool kZyx>
__attribute__((target("avx512f"))) void RotatePointsWide(float* p, std::size_t n,
                                                         const Frame3dCache& c) {
    static constexpr lanes::Table kTables[12] = {
        lanes::SplitFirst(0), lanes::SplitSecond(0), lanes::SplitFirst(1), lanes::SplitSecond(1),
        lanes::SplitFirst(2), lanes::SplitSecond(2), lanes::JoinFirst(0),  lanes::JoinSecond(0),
        lanes::JoinFirst(1),  lanes::JoinSecond(1),  lanes::JoinFirst(2),  lanes::JoinSecond(2)};
    __m512i t[12];
    for (int j = 0; j < 12; ++j) t[j] = _mm512_loadu_si512(kTables[j].data());
    const Angles a{c.cosX, c.sinX, c.cosY, c.sinY, c.cosZ, c.sinZ};
    const __m512 zero = _mm512_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        float* q = p + 3 * i;
        const __m512 v0 = _mm512_loadu_ps(q);
        const __m512 v1 = _mm512_loadu_ps(q + 16);
        const __m512 v2 = _mm512_loadu_ps(q + 32);
        const __m512 x0 = _mm512_permutex2var_ps(_mm512_permutex2var_ps(v0, t[0], v1), t[1], v2);
        const __m512 y0 = _mm512_permutex2var_ps(_mm512_permutex2var_ps(v0, t[2], v1), t[3], v2);
        const __m512 z0 = _mm512_permutex2var_ps(_mm512_permutex2var_ps(v0, t[4], v1), t[5], v2);
        __m512 x = x0, y = y0, z = z0;
        RotateOne<kZyx>(x, y, z, a);
        const __mmask16 origin = _mm512_cmp_ps_mask(x0, zero, _CMP_EQ_OQ) &
                                 _mm512_cmp_ps_mask(y0, zero, _CMP_EQ_OQ) &
                                 _mm512_cmp_ps_mask(z0, zero, _CMP_EQ_OQ);
        x = _mm512_mask_blend_ps(origin, x, x0);
        y = _mm512_mask_blend_ps(origin, y, y0);
        z = _mm512_mask_blend_ps(origin, z, z0);
        for (int j = 0; j < 3; ++j) {
            const __m512 xy = _mm512_permutex2var_ps(x, t[6 + 2 * j], y);
            _mm512_storeu_ps(q + 16 * j, _mm512_permutex2var_ps(xy, t[7 + 2 * j], z));
        }
    }
    RotatePoints<kZyx>(p + 3 * i, n - i, c);
}
#endif

template <bool kZyx>
Result Rotate3d(Frame3d& frame, float ax, float ay, float az) {
    try {
        if (frame.Width < 0 || frame.Height < 0) return ArgumentError;
        const std::size_t n = static_cast<std::size_t>(frame.Width) * frame.Height;
        if (n > frame.Points.size()) return ArgumentError;
        Frame3dCache& c = EnsureCache(frame);
        HoldAngles(c, ax, ay, az);
        // No point to rotate (an empty image, or points the application cleared): the vector
        // may have no storage at all, so nothing in it is reached.
        if (n == 0) return OK;
        float* points = &frame.Points.data()->X;
        switch (ActiveLanePath()) {
#if defined(__x86_64__)
            case LanePath::kAvx512:
                RotatePointsWide<kZyx>(points, n, c);
                break;
            case LanePath::kAvx2:
                RotatePointsAvx2<kZyx>(points, n, c);
                break;
#endif
            default:
                RotatePoints<kZyx>(points, n, c);
        }
        return OK;
    } catch (...) {
        return SystemError;
    }
}

}  // namespace

Frame3d::Frame3d()
    : FrameData(),
      Cache(nullptr),
      Width(kMaxWidth),
      Height(kMaxHeight),
      Length(kMaxWidth * kMaxHeight),
      Points(kPointCount) {
    Cache = new Frame3dCache;  // after the members that may throw, so it cannot leak
}

Frame3d::Frame3d(const Frame3d& other)
    : FrameData(other),
      Cache(nullptr),
      Width(other.Width),
      Height(other.Height),
      Length(other.Length),
      Points(other.Points) {
    Cache = other.Cache ? new Frame3dCache(*other.Cache) : new Frame3dCache;
}

Frame3d& Frame3d::operator=(const Frame3d& other) {
    if (this == &other) return *this;
    FrameData::operator=(other);
    if (other.Cache) {
        if (Cache) {
            *Cache = *other.Cache;
        } else {
            Cache = new Frame3dCache(*other.Cache);
        }
    } else {
        delete Cache;
        Cache = new Frame3dCache;
    }
    Width = other.Width;
    Height = other.Height;
    Length = other.Length;
    Points = other.Points;
    return *this;
}

Frame3d::~Frame3d() {
    delete Cache;
}

Result Frame3d::Convert(const FrameDepth* depth) {
    if (!depth) return ArgumentError;
    try {
        const int w = depth->Width;
        const int h = depth->Height;
        if (w <= 0 || h <= 0) return ArgumentError;
        const std::size_t n = static_cast<std::size_t>(w) * h;
        if (n > kPointCount || depth->Data.size() < n || Points.size() < n) return ArgumentError;

        DepthConverter& converter = *EnsureCache(*this).mat;
        const bool rebuild = !converter.Built() || !converter.Matches(w, h, depth->Lens);
        if (rebuild) converter.UndistortPoints(w, h, depth->Lens);
        if (rebuild || Width != w || Height != h ||
            std::memcmp(&Lens, &depth->Lens, sizeof(LensParameters)) != 0) {
            Width = w;
            Height = h;
            Length = depth->Length;
            std::memcpy(&Lens, &depth->Lens, sizeof(LensParameters));
        }

        const float range = (depth->MaxDistance - depth->MinDistance) * 65534.0f;
        const double k = static_cast<double>(range) / kRangeUnitFullScale;
        converter.Convert(depth->Data.data(), k, BaseDistance(depth->MinDistance), Points.data());
        return OK;
    } catch (...) {
        return SystemError;
    }
}

Result Frame3d::Rotate(float angleX, float angleY, float angleZ) {
    return Rotate3d<false>(*this, angleX, angleY, angleZ);
}

Result Frame3d::RotateZYX(float angleX, float angleY, float angleZ) {
    return Rotate3d<true>(*this, angleX, angleY, angleZ);
}

}  // namespace zorv
