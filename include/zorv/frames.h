// Frame classes: the value types in which the library hands images and results to the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorv/types.h"

namespace zorv {

// What every frame carries: camera, time, number, distance range and lens model.
class ZORV_API FrameData {
  public:
    FrameData();
    FrameData(const FrameData& other);
    FrameData(FrameData&& other) noexcept;
    FrameData& operator=(const FrameData& other);
    FrameData& operator=(FrameData&& other) noexcept;
    ~FrameData();

    TofInfo Info;
    TimeStamp Time;
    std::int32_t FrameNumber;
    std::string Text;
    float MinDistance;  // distance in mm of the raw depth value 0
    float MaxDistance;  // distance in mm of the raw depth value 65534
    LensParameters Lens;
};

// A two-dimensional image of 16-bit values, row by row. A new frame is 640 x 480, all zeros.
class ZORV_API FrameMatrix : public FrameData {
  public:
    FrameMatrix();
    FrameMatrix(const FrameMatrix& other);
    FrameMatrix(FrameMatrix&& other) noexcept;
    FrameMatrix& operator=(const FrameMatrix& other);
    FrameMatrix& operator=(FrameMatrix&& other) noexcept;
    ~FrameMatrix();

    std::int32_t Width;
    std::int32_t Height;
    std::int32_t BytesPerPixel;
    std::int32_t Length;              // number of pixels (Width x Height), not bytes
    std::vector<std::uint16_t> Data;  // pixel (x, y) at y x Width + x; may hold more than Length
};

// A depth image with a 65536-entry colour table (planes blue, green, red of 65536 bytes each).
class ZORV_API FrameDepth : public FrameMatrix {
  public:
    static constexpr std::size_t ColorTableSize = 3 * 65536;

    FrameDepth();
    FrameDepth(const FrameDepth& other);
    // A move hands over the pixels but copies the colour table, so it can fail to allocate.
    FrameDepth(FrameDepth&& other);
    FrameDepth& operator=(const FrameDepth& other);
    FrameDepth& operator=(FrameDepth&& other);
    ~FrameDepth();

    // Distance in mm of one raw value, linear from MinDistance (0) to MaxDistance (65534), so
    // set both first; -1 for the no-measurement value 65535.
    float CalculateLength(std::uint16_t value) const;
    // Fills the colour table over raw values (not mm): white below start, red..blue over
    // start..start + range, black from there on (65535 is always black). A new frame's table is
    // all black, so call this before saving a picture.
    void CreateColorTable(std::uint16_t start, std::uint16_t range);
    // Writes the frame into the file name + ".bin" (the first Length pixels, big-endian), ".png" or
    // ".jpg" (Width x Height pixels through the colour table). The extension is always appended
    // ("a.png" becomes "a.png.png"); a null or empty name writes "depth_<time>" (the frame's time
    // stamp) into the current directory.
    Result Save(const char* name, OutputDataType type);

    std::vector<unsigned char> ColorTable;
};

// An infrared image (the camera's 12-bit value times 16).
class ZORV_API FrameIr : public FrameMatrix {
  public:
    FrameIr();
    FrameIr(const FrameIr& other);
    FrameIr(FrameIr&& other) noexcept;
    FrameIr& operator=(const FrameIr& other);
    FrameIr& operator=(FrameIr&& other) noexcept;
    ~FrameIr();

    // As FrameDepth::Save, with grey pictures of the upper 8 bits and the default "ir_<time>".
    Result Save(const char* name, OutputDataType type);
};

// The people found by people detection.
class ZORV_API FrameHumans : public FrameData {
  public:
    FrameHumans();
    FrameHumans(const FrameHumans& other);
    FrameHumans(FrameHumans&& other) noexcept;
    FrameHumans& operator=(const FrameHumans& other);
    FrameHumans& operator=(FrameHumans&& other) noexcept;
    ~FrameHumans();

    std::vector<Human> Humans;
    std::int32_t Count;
    float MaxZ;
    float MinZ;
};

struct Frame3dCache;

// One 3-D point per pixel of a converted depth image, in millimetres.
class ZORV_API Frame3d : public FrameData {
  public:
    Frame3d();
    Frame3d(const Frame3d& other);
    Frame3d& operator=(const Frame3d& other);
    ~Frame3d();

    // Turns a depth frame of at most 640 x 480 pixels, with its Lens, MinDistance and MaxDistance
    // filled, into lens-corrected 3-D points; sets Width and Height to its size and, when the size
    // or the lens changes, Length to its Length.
    // Pixels outside the lens's valid area give the origin (0, 0, 0). A no-measurement pixel
    // (65535) is converted as the distance MinDistance, not skipped: with MinDistance above 0 it
    // becomes a point on its ray, so check the depth value where that matters.
    Result Convert(const FrameDepth* depth);
    // Rotate the first Width x Height points in place by three angles in degrees; points at the
    // origin stay there. Rotate turns about X, then Y, then Z; RotateZYX about Z, then Y, then X.
    Result Rotate(float angleX, float angleY, float angleZ);
    Result RotateZYX(float angleX, float angleY, float angleZ);

    Frame3dCache* Cache;  // the library's conversion tables; not for the application
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t Length;  // the converted depth frame's Length
    // Holds 640 x 480 points whatever the size converted; the first Width x Height are valid.
    std::vector<TofPoint> Points;
};

}  // namespace zorv
