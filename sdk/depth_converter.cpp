#include "depth_converter.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/calib3d.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "point_lanes.h"

namespace zorv {

namespace {

constexpr int kFocalWidth = 640;
constexpr double kRawFullScale = 65534.0;
constexpr double kMetresPerRangeUnit = 3.33069420838;
constexpr std::size_t kRawValues = 65536;

// Distance offset (mm) of a pixel dc columns and dr rows away from the image centre pixel
// (w / 2, h / 2): its angles from the centre and the shading polynomial. The angles change only
// their sign with the sign of dc and dr, so the offset is the same on both sides.
float PixelOffset(const LensParameters& lens, int w, int h, int dc, int dr) {
    const float ax = lens.FovH / 2.0f * static_cast<float>(dc) / static_cast<float>(w / 2);
    const float ay = lens.FovV / 2.0f * static_cast<float>(dr) / static_cast<float>(h / 2);
    const float aye = ay * lens.Ellipticity;
    const float thetaF = std::sqrt(ax * ax + aye * aye);
    const double theta = thetaF;
    const double* s = lens.ShadingCoeff;
    const double off = s[0] * theta * theta * theta * theta + s[1] * theta * theta * theta +
                       s[2] * theta * theta + s[3] * theta + s[4];
    return static_cast<float>(off);
}

int Distance(int a, int b) {
    return a > b ? a - b : b - a;
}

// One image row: the pixels' rays, their quarter-table offsets, and where the points go.
struct RowView {
    const std::uint16_t* raw;
    const float* xn;
    const float* yn;
    const float* q;
    const float* off;  // offset row, index |column - centre|
    float* dst;
    int width;
    int centre;  // width / 2
};

inline float ScalarZ(float d, float off, float q) {
    const float z = (d - off) * q;
    return z > 0.0f ? z : 0.0f;  // behind the offset, outside the valid area, or not a number
}

// The pixels from column c to the row's end, one at a time (the vector sweeps' remainder).
inline void ConvertRowTail(const RowView& row, const float* distance, int c) {
    for (; c < row.width; ++c) {
        const float z = ScalarZ(distance[row.raw[c]], row.off[Distance(c, row.centre)], row.q[c]);
        row.dst[3 * c] = z * row.xn[c];
        row.dst[3 * c + 1] = z * row.yn[c];
        row.dst[3 * c + 2] = z;
    }
}

using lanes::Float4;

// The per-frame sweep over one row: a distance lookup and a few multiplications per pixel,
// four pixels at a time; the x, y, z lanes are interleaved into the point layout for storing.
void ConvertRow(const RowView& row, const float* __restrict distance) {
    const std::uint16_t* __restrict raw = row.raw;
    const float* __restrict xn = row.xn;
    const float* __restrict yn = row.yn;
    const float* __restrict q = row.q;
    const float* __restrict off = row.off;
    float* __restrict dst = row.dst;
    const int w = row.width, centre = row.centre;
    int c = 0;
    for (; c + 4 <= w; c += 4) {
        const Float4 d = {distance[raw[c]], distance[raw[c + 1]], distance[raw[c + 2]],
                          distance[raw[c + 3]]};
        Float4 o;
        if (c >= centre) {
            std::memcpy(&o, off + (c - centre), sizeof o);
        } else if (c + 3 < centre) {  // the offset row runs outwards from the centre
            std::memcpy(&o, off + (centre - c - 3), sizeof o);
            o = __builtin_shufflevector(o, o, 3, 2, 1, 0);
        } else {
            o = Float4{off[Distance(c, centre)], off[Distance(c + 1, centre)],
                       off[Distance(c + 2, centre)], off[Distance(c + 3, centre)]};
        }
        Float4 cq, rx, ry;
        std::memcpy(&cq, q + c, sizeof cq);
        std::memcpy(&rx, xn + c, sizeof rx);
        std::memcpy(&ry, yn + c, sizeof ry);
        Float4 z = (d - o) * cq;
        z = z > 0.0f ? z : Float4{0.0f, 0.0f, 0.0f, 0.0f};
        const Float4 x = z * rx;
        const Float4 y = z * ry;
        Float4 v0, v1, v2;
        lanes::Join4(x, y, z, v0, v1, v2);
        std::memcpy(dst + 3 * c, &v0, sizeof v0);
        std::memcpy(dst + 3 * c + 4, &v1, sizeof v1);
        std::memcpy(dst + 3 * c + 8, &v2, sizeof v2);
    }
    ConvertRowTail(row, distance, c);
}

#if defined(__x86_64__)
// The distances of eight raw values, looked up one by one: on common processors eight single
// loads are faster than a gather, whose result every later step waits for.
__attribute__((target("avx2"), always_inline)) inline __m256 Distances8(
    const float* __restrict distance, const std::uint16_t* __restrict raw) {
    return _mm256_setr_ps(distance[raw[0]], distance[raw[1]], distance[raw[2]], distance[raw[3]],
                          distance[raw[4]], distance[raw[5]], distance[raw[6]], distance[raw[7]]);
}

// The same sweep eight pixels at a time with AVX2: x, y and z are put into the lane orders of the
// interleaved layout and blended into it (point_lanes.h).
__attribute__((target("avx2"))) void ConvertRowAvx2(const RowView& row,
                                                    const float* __restrict distance) {
    static constexpr lanes::Table8 kOrder[3] = {lanes::Order8(0), lanes::Order8(1),
                                                lanes::Order8(2)};
    const std::uint16_t* __restrict raw = row.raw;
    const float* __restrict xn = row.xn;
    const float* __restrict yn = row.yn;
    const float* __restrict q = row.q;
    const float* __restrict off = row.off;
    float* __restrict dst = row.dst;
    const int w = row.width, centre = row.centre;

    __m256i order[3];
    for (int j = 0; j < 3; ++j) {
        order[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kOrder[j].data()));
    }
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 zero = _mm256_setzero_ps();
    int c = 0;
    for (; c + 8 <= w; c += 8) {
        __m256 o;
        if (c >= centre) {
            o = _mm256_loadu_ps(off + (c - centre));
        } else if (c + 7 < centre) {
            o = _mm256_permutevar8x32_ps(_mm256_loadu_ps(off + (centre - c - 7)), reverse);
        } else {
            const __m256i columns = _mm256_add_epi32(_mm256_set1_epi32(c - centre), iota);
            o = _mm256_i32gather_ps(off, _mm256_abs_epi32(columns), 4);
        }
        const __m256 d = Distances8(distance, raw + c);
        __m256 z = _mm256_mul_ps(_mm256_sub_ps(d, o), _mm256_loadu_ps(q + c));
        z = _mm256_max_ps(z, zero);  // z > 0 ? z : 0, also for a not-a-number z
        const __m256 x = _mm256_mul_ps(z, _mm256_loadu_ps(xn + c));
        const __m256 y = _mm256_mul_ps(z, _mm256_loadu_ps(yn + c));
        const __m256 bx = _mm256_permutevar8x32_ps(x, order[0]);
        const __m256 by = _mm256_permutevar8x32_ps(y, order[1]);
        const __m256 bz = _mm256_permutevar8x32_ps(z, order[2]);
        float* out = dst + 3 * c;
        _mm256_storeu_ps(out, lanes::Put8<0>(bx, by, bz));
        _mm256_storeu_ps(out + 8, lanes::Put8<1>(bx, by, bz));
        _mm256_storeu_ps(out + 16, lanes::Put8<2>(bx, by, bz));
    }
    ConvertRowTail(row, distance, c);
}

// The same sweep sixteen pixels at a time with AVX-512: the distances looked up as two halves
// of eight (a sixteen-lane gather is slower still), and two two-source permutations per output
// vector; same operations in the same order, so the same results bit for bit.
__attribute__((target("avx512f"))) void ConvertRowWide(const RowView& row,
                                                       const float* __restrict distance) {
    static constexpr lanes::Table kJoin[6] = {lanes::JoinFirst(0), lanes::JoinSecond(0),
                                              lanes::JoinFirst(1), lanes::JoinSecond(1),
                                              lanes::JoinFirst(2), lanes::JoinSecond(2)};
    const std::uint16_t* __restrict raw = row.raw;
    const float* __restrict xn = row.xn;
    const float* __restrict yn = row.yn;
    const float* __restrict q = row.q;
    const float* __restrict off = row.off;
    float* __restrict dst = row.dst;
    const int w = row.width, centre = row.centre;

    __m512i join[6];
    for (int j = 0; j < 6; ++j) join[j] = _mm512_loadu_si512(kJoin[j].data());
    const __m512i reverse = _mm512_set_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i iota = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512 zero = _mm512_setzero_ps();
    int c = 0;
    for (; c + 16 <= w; c += 16) {
        // Offsets: a plain load right of the centre, a reversed one left of it, else a gather.
        // The masked forms take explicit sources: the plain ones start from undefined registers.
        __m512 o;
        if (c >= centre) {
            o = _mm512_loadu_ps(off + (c - centre));
        } else if (c + 15 < centre) {
            o = _mm512_maskz_permutexvar_ps(0xFFFF, reverse,
                                            _mm512_loadu_ps(off + (centre - c - 15)));
        } else {
            const __m512i columns = _mm512_add_epi32(_mm512_set1_epi32(c - centre), iota);
            o = _mm512_mask_i32gather_ps(zero, 0xFFFF, _mm512_maskz_abs_epi32(0xFFFF, columns), off,
                                         4);
        }
        const __m512d low = _mm512_castpd256_pd512(_mm256_castps_pd(Distances8(distance, raw + c)));
        const __m256d high = _mm256_castps_pd(Distances8(distance, raw + c + 8));
        const __m512 d = _mm512_castpd_ps(_mm512_mask_insertf64x4(low, 0xFF, low, high, 1));
        __m512 z = _mm512_mul_ps(_mm512_sub_ps(d, o), _mm512_loadu_ps(q + c));
        z = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(z, zero, _CMP_GT_OQ), zero, z);
        const __m512 x = _mm512_mul_ps(z, _mm512_loadu_ps(xn + c));
        const __m512 y = _mm512_mul_ps(z, _mm512_loadu_ps(yn + c));
        float* out = dst + 3 * c;
        for (int j = 0; j < 3; ++j) {
            const __m512 xy = _mm512_permutex2var_ps(x, join[2 * j], y);
            _mm512_storeu_ps(out + 16 * j, _mm512_permutex2var_ps(xy, join[2 * j + 1], z));
        }
    }
    ConvertRowTail(row, distance, c);
}
#endif

std::atomic<LanePath> laneLimit{LanePath::kAvx512};

}  // namespace

bool LanePathAvailable(LanePath path) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    switch (path) {
        case LanePath::kAvx512:
            return avx512;
        case LanePath::kAvx2:
            return avx2;
        case LanePath::kPortable:
            return true;
    }
    return false;
#else
    return path == LanePath::kPortable;
#endif
}

LanePath ActiveLanePath() {
    const LanePath limit = laneLimit.load(std::memory_order_relaxed);
    for (LanePath path : {LanePath::kAvx512, LanePath::kAvx2}) {
        if (path <= limit && LanePathAvailable(path)) return path;
    }
    return LanePath::kPortable;
}

void LimitLanePath(LanePath widest) {
    laneLimit.store(widest, std::memory_order_relaxed);
}

bool DepthConverter::Matches(int width, int height, const LensParameters& lensBlock) const {
    return width == width_ && height == height_ &&
           std::memcmp(&lens, &lensBlock, sizeof(LensParameters)) == 0;
}

void DepthConverter::UndistortPoints(int w, int h, const LensParameters& lensBlock) {
    rays.clear();
    offsets.clear();
    width_ = 0;
    height_ = 0;
    std::memcpy(&lens, &lensBlock, sizeof(LensParameters));

    const float f = lens.FocalLength * (static_cast<float>(w) / static_cast<float>(kFocalWidth));
    const float cx = static_cast<float>(w - 1) / 2.0f;
    const float cy = static_cast<float>(h - 1) / 2.0f;
    const cv::Matx33d camera(f, 0.0, cx, 0.0, f, cy, 0.0, 0.0, 1.0);
    cv::Mat coefficients(1, 8, CV_64F);
    std::memcpy(coefficients.ptr<double>(), lens.DistCoeff, sizeof(lens.DistCoeff));

    std::vector<cv::Point2f> grid;
    grid.reserve(static_cast<std::size_t>(w) * h);
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            grid.emplace_back(static_cast<float>(column), static_cast<float>(row));
        }
    }
    std::vector<cv::Point2f> ideal;
    cv::undistortPoints(grid, ideal, camera, coefficients);

    // The valid area is the box spanned by the ends of the middle row and the middle column.
    const cv::Point2f left = ideal[static_cast<std::size_t>(h / 2) * w];
    const cv::Point2f right = ideal[static_cast<std::size_t>(h / 2) * w + (w - 1)];
    const cv::Point2f top = ideal[static_cast<std::size_t>(w / 2)];
    const cv::Point2f bottom = ideal[static_cast<std::size_t>(h - 1) * w + w / 2];

    // Offsets first: a pixel whose offset is not a finite number is treated as invalid.
    const int qw = w / 2 + 1;
    FloatTable quarter(static_cast<std::size_t>(h / 2 + 1) * qw);
    for (int dr = 0; dr <= h / 2; ++dr) {
        for (int dc = 0; dc < qw; ++dc) {
            quarter[static_cast<std::size_t>(dr) * qw + dc] = PixelOffset(lens, w, h, dc, dr);
        }
    }
    const std::size_t n = static_cast<std::size_t>(w) * h;
    FloatTable table(3 * n, 0.0f);
    float* xnPlane = table.data();
    float* ynPlane = xnPlane + n;
    float* qPlane = ynPlane + n;
    for (int row = 0; row < h; ++row) {
        const float* offRow = quarter.data() + static_cast<std::size_t>(Distance(row, h / 2)) * qw;
        for (int column = 0; column < w; ++column) {
            const std::size_t i = static_cast<std::size_t>(row) * w + column;
            const float xn = ideal[i].x;
            const float yn = ideal[i].y;
            if (!(left.x <= xn && xn <= right.x && top.y <= yn && yn <= bottom.y)) continue;
            const float q = 1.0f / std::sqrt((1.0f + xn * xn) + yn * yn);
            // An invalid pixel keeps (0, 0, 0) so that it always gives the origin.
            if (q > 0.0f && std::isfinite(xn) && std::isfinite(yn) &&
                std::isfinite(offRow[Distance(column, w / 2)])) {
                xnPlane[i] = xn;
                ynPlane[i] = yn;
                qPlane[i] = q;
            }
        }
    }
    // A pixel with an unusable offset has q = 0; its offset becomes 0 so (d - off) q stays 0.
    for (float& off : quarter) {
        if (!std::isfinite(off)) off = 0.0f;
    }
    offsets.swap(quarter);
    rays.swap(table);
    width_ = w;
    height_ = h;
}

float DepthConverter::RawToMillimetre(std::uint16_t value, double k) {
    if (value == 65535) return 0.0f;
    return static_cast<float>(static_cast<double>(value) * kMetresPerRangeUnit * k * 1000.0 /
                              kRawFullScale);
}

void DepthConverter::Convert(const std::uint16_t* raw, double k, int base, TofPoint* out) {
    if (distance_.size() != kRawValues || !(k == distanceK_) || base != distanceBase_) {
        distance_.resize(kRawValues);
        const float baseF = static_cast<float>(base);
        for (std::size_t v = 0; v < kRawValues; ++v) {
            distance_[v] = RawToMillimetre(static_cast<std::uint16_t>(v), k) + baseF;
        }
        distanceK_ = k;
        distanceBase_ = base;
    }
    const std::size_t n = static_cast<std::size_t>(width_) * height_;
    const std::size_t qw = static_cast<std::size_t>(width_ / 2 + 1);
    const LanePath path = ActiveLanePath();
    for (int r = 0; r < height_; ++r) {
        const std::size_t start = static_cast<std::size_t>(r) * width_;
        const RowView row{raw + start,
                          rays.data() + start,
                          rays.data() + n + start,
                          rays.data() + 2 * n + start,
                          offsets.data() + static_cast<std::size_t>(Distance(r, height_ / 2)) * qw,
                          &out[start].X,
                          width_,
                          width_ / 2};
        switch (path) {
#if defined(__x86_64__)
            case LanePath::kAvx512:
                ConvertRowWide(row, distance_.data());
                break;
            case LanePath::kAvx2:
                ConvertRowAvx2(row, distance_.data());
                break;
#endif
            default:
                ConvertRow(row, distance_.data());
        }
    }
}

Frame3dCache::Frame3dCache() : mat(new DepthConverter) {}

Frame3dCache::Frame3dCache(const Frame3dCache& other)
    : mat(other.mat ? new DepthConverter(*other.mat) : new DepthConverter),
      angleX(other.angleX),
      angleY(other.angleY),
      angleZ(other.angleZ),
      cosX(other.cosX),
      sinX(other.sinX),
      cosY(other.cosY),
      sinY(other.sinY),
      cosZ(other.cosZ),
      sinZ(other.sinZ) {}

Frame3dCache& Frame3dCache::operator=(const Frame3dCache& other) {
    if (this == &other) return *this;
    if (!mat) mat = new DepthConverter;
    if (other.mat) {
        *mat = *other.mat;
    } else {
        *mat = DepthConverter();
    }
    angleX = other.angleX;
    angleY = other.angleY;
    angleZ = other.angleZ;
    cosX = other.cosX;
    sinX = other.sinX;
    cosY = other.cosY;
    sinY = other.sinY;
    cosZ = other.cosZ;
    sinZ = other.sinZ;
    return *this;
}

Frame3dCache::~Frame3dCache() {
    delete mat;
}

}  // namespace zorv
