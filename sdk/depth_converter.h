// Private conversion state of a Frame3d: the per-pixel ray table and the rotation angles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "zorv/types.h"

namespace zorv {

// Allocates on 64-byte boundaries, so that rows of the tables start on cache lines.
template <typename T>
struct LineAlignedAllocator {
    using value_type = T;
    LineAlignedAllocator() = default;
    template <typename U>
    LineAlignedAllocator(const LineAlignedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64}));
    }
    void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{64}); }
    template <typename U>
    bool operator==(const LineAlignedAllocator<U>&) const {
        return true;
    }
};
using FloatTable = std::vector<float, LineAlignedAllocator<float>>;

// Turns raw depth values into 3-D points along the lens-corrected viewing rays.
//
// Everything that depends only on the lens block and the image size (the undistorted
// ray of each pixel, its cosine to the optical axis and its distance offset) is computed
// once by UndistortPoints. The millimetre value of each of the 65536 raw values depends
// only on the distance range, so it is tabulated too and rebuilt when the range changes.
// A conversion is then a single sweep with table lookups and no allocation.
class DepthConverter {
  public:
    bool Built() const { return !rays.empty(); }
    bool Matches(int width, int height, const LensParameters& lensBlock) const;

    // Builds the ray and offset tables for an image of width x height pixels and keeps the lens
    // block. Throws on failure (OpenCV or allocation); the table is then left empty.
    void UndistortPoints(int width, int height, const LensParameters& lensBlock);

    // Millimetres of one raw value without the base; 0 for the no-measurement value 65535.
    static float RawToMillimetre(std::uint16_t value, double k);

    // Converts width x height raw values into points; the table must be built.
    // Rebuilds the distance lookup when k or base change.
    void Convert(const std::uint16_t* raw, double k, int base, TofPoint* out);

    int Width() const { return width_; }
    int Height() const { return height_; }

    // The ray table as three planes of width x height floats, pixel (x, y) at y x width + x:
    // xn, yn (the undistorted normalised ray (xn, yn, 1)) and q (the ray's cosine to the
    // optical axis; 0 outside the valid area, where xn and yn are 0 too).
    FloatTable rays;
    // Distance offset of each pixel. It depends only on the pixel's distance from the image
    // centre row and column, and equally on either side, so one quarter is kept:
    // (height / 2 + 1) rows of (width / 2 + 1), entry (|y - height / 2|, |x - width / 2|).
    FloatTable offsets;
    LensParameters lens{};

  private:
    int width_ = 0;
    int height_ = 0;
    FloatTable distance_;  // 65536 entries: RawToMillimetre(v, k) + base
    double distanceK_ = 0.0;
    int distanceBase_ = 0;
};

// Private block of one Frame3d.
struct Frame3dCache {
    Frame3dCache();
    Frame3dCache(const Frame3dCache& other);
    Frame3dCache& operator=(const Frame3dCache& other);
    ~Frame3dCache();

    DepthConverter* mat;
    float angleX = 0.0f;
    float angleY = 0.0f;
    float angleZ = 0.0f;
    float cosX = 1.0f;
    float sinX = 0.0f;
    float cosY = 1.0f;
    float sinY = 0.0f;
    float cosZ = 1.0f;
    float sinZ = 0.0f;
};

}  // namespace zorv
