#include <cmath>
#include <cstring>
#include <exception>

#include "depth_converter.h"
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

// The base distance in whole millimetres; a value no int can hold counts as 0.
int BaseDistance(float minDistance) {
    if (!(std::fabs(minDistance) < 2147483520.0f)) return 0;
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

// Rotates the first n points; points at the origin stay exactly as they are.
template <bool kZyx>
void RotatePoints(float* __restrict p, std::size_t n, const Frame3dCache& c) {
    const float cx = c.cosX, sx = c.sinX, cy = c.cosY, sy = c.sinY, cz = c.cosZ, sz = c.sinZ;
    for (std::size_t i = 0; i < n; ++i) {
        float x = p[3 * i];
        float y = p[3 * i + 1];
        float z = p[3 * i + 2];
        const bool origin = x == 0.0f && y == 0.0f && z == 0.0f;
        float t;
        if (kZyx) {
            t = x * cz - y * sz;
            y = x * sz + y * cz;
            x = t;
            t = x * cy + z * sy;
            z = -x * sy + z * cy;
            x = t;
            t = y * cx - z * sx;
            z = y * sx + z * cx;
            y = t;
        } else {
            t = y * cx - z * sx;
            z = y * sx + z * cx;
            y = t;
            t = x * cy + z * sy;
            z = -x * sy + z * cy;
            x = t;
            t = x * cz - y * sz;
            y = x * sz + y * cz;
            x = t;
        }
        p[3 * i] = origin ? p[3 * i] : x;
        p[3 * i + 1] = origin ? p[3 * i + 1] : y;
        p[3 * i + 2] = origin ? p[3 * i + 2] : z;
    }
}

template <bool kZyx>
Result Rotate3d(Frame3d& frame, float ax, float ay, float az) {
    try {
        if (frame.Width < 0 || frame.Height < 0) return ArgumentError;
        const std::size_t n = static_cast<std::size_t>(frame.Width) * frame.Height;
        if (n > frame.Points.size()) return ArgumentError;
        Frame3dCache& c = EnsureCache(frame);
        HoldAngles(c, ax, ay, az);
        RotatePoints<kZyx>(&frame.Points.data()->X, n, c);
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
        if (w <= 0 || h <= 0 || w > kMaxWidth || h > kMaxHeight) return ArgumentError;
        const std::size_t n = static_cast<std::size_t>(w) * h;
        if (depth->Data.size() < n || Points.size() < n) return ArgumentError;

        DepthConverter& converter = *EnsureCache(*this).mat;
        const bool rebuild = !converter.Built() || !converter.Matches(w, h, depth->Lens);
        if (rebuild) converter.UndistortPoints(w, h, depth->Lens);
        if (rebuild || Width != w || Height != h ||
            std::memcmp(&Lens, &depth->Lens, sizeof(LensParameters)) != 0) {
            Width = w;
            Height = h;
            Length = static_cast<std::int32_t>(n);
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
