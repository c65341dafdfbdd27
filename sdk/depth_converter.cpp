#include "depth_converter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/calib3d.hpp>

namespace zorv {

namespace {

constexpr int kFocalWidth = 640;
constexpr double kRawFullScale = 65534.0;
constexpr double kMetresPerRangeUnit = 3.33069420838;
constexpr std::size_t kRawValues = 65536;

// Distance offset (mm) of a pixel, from its angle to the image centre and the shading polynomial.
float PixelOffset(const LensParameters& lens, int w, int h, int column, int row) {
    const float ax =
        lens.FovH / 2.0f * static_cast<float>(column - w / 2) / static_cast<float>(w / 2);
    const float ay = lens.FovV / 2.0f * static_cast<float>(row - h / 2) / static_cast<float>(h / 2);
    const float aye = ay * lens.Ellipticity;
    const float thetaF = std::sqrt(ax * ax + aye * aye);
    const double theta = thetaF;
    const double* s = lens.ShadingCoeff;
    const double off = s[0] * theta * theta * theta * theta + s[1] * theta * theta * theta +
                       s[2] * theta * theta + s[3] * theta + s[4];
    return static_cast<float>(off);
}

// Four lanes of floats; GCC and Clang map the operations onto the target's vector unit.
typedef float Float4 __attribute__((vector_size(16)));

// The per-frame sweep: a distance lookup and a few multiplications per pixel, four pixels at a
// time; the x, y, z lanes are interleaved into the point layout before they are stored.
void ConvertPixels(const std::uint16_t* __restrict raw, const float* __restrict distance,
                   const float* __restrict xn, const float* __restrict yn,
                   const float* __restrict q, const float* __restrict off, float* __restrict dst,
                   std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 d = {distance[raw[i]], distance[raw[i + 1]], distance[raw[i + 2]],
                          distance[raw[i + 3]]};
        Float4 o, c, rx, ry;
        std::memcpy(&o, off + i, sizeof o);
        std::memcpy(&c, q + i, sizeof c);
        std::memcpy(&rx, xn + i, sizeof rx);
        std::memcpy(&ry, yn + i, sizeof ry);
        Float4 z = (d - o) * c;
        // Behind the offset, outside the valid area, or not a number: 0.
        z = z > 0.0f ? z : Float4{0.0f, 0.0f, 0.0f, 0.0f};
        const Float4 x = z * rx;
        const Float4 y = z * ry;
        const Float4 v0 =
            __builtin_shufflevector(__builtin_shufflevector(x, y, 0, 4, 1, 5), z, 0, 1, 4, 2);
        const Float4 v1 =
            __builtin_shufflevector(__builtin_shufflevector(x, y, 2, 6, 5, 5), z, 2, 5, 0, 1);
        const Float4 v2 =
            __builtin_shufflevector(__builtin_shufflevector(x, y, 3, 7, 3, 3), z, 6, 0, 1, 7);
        std::memcpy(dst + 3 * i, &v0, sizeof v0);
        std::memcpy(dst + 3 * i + 4, &v1, sizeof v1);
        std::memcpy(dst + 3 * i + 8, &v2, sizeof v2);
    }
    for (; i < n; ++i) {
        float z = (distance[raw[i]] - off[i]) * q[i];
        z = z > 0.0f ? z : 0.0f;
        dst[3 * i] = z * xn[i];
        dst[3 * i + 1] = z * yn[i];
        dst[3 * i + 2] = z;
    }
}

}  // namespace

bool DepthConverter::Matches(int width, int height, const LensParameters& lensBlock) const {
    return width == width_ && height == height_ &&
           std::memcmp(&lens, &lensBlock, sizeof(LensParameters)) == 0;
}

void DepthConverter::UndistortPoints(int w, int h, const LensParameters& lensBlock) {
    rays.clear();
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

    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> table(4 * n, 0.0f);
    float* xnPlane = table.data();
    float* ynPlane = xnPlane + n;
    float* qPlane = ynPlane + n;
    float* offPlane = qPlane + n;
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            const std::size_t i = static_cast<std::size_t>(row) * w + column;
            const float xn = ideal[i].x;
            const float yn = ideal[i].y;
            if (!(left.x <= xn && xn <= right.x && top.y <= yn && yn <= bottom.y)) continue;
            const float q = 1.0f / std::sqrt((1.0f + xn * xn) + yn * yn);
            const float off = PixelOffset(lens, w, h, column, row);
            // An invalid cell keeps (0, 0, 0, 0) so that it always gives the origin.
            if (q > 0.0f && std::isfinite(xn) && std::isfinite(yn) && std::isfinite(off)) {
                xnPlane[i] = xn;
                ynPlane[i] = yn;
                qPlane[i] = q;
                offPlane[i] = off;
            }
        }
    }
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
    const float* planes = rays.data();
    ConvertPixels(raw, distance_.data(), planes, planes + n, planes + 2 * n, planes + 3 * n,
                  &out->X, n);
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
