// Frame classes: the value types in which the library hands images and results to the application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorv/types.h"

namespace zorv {

// What every frame carries: camera, time, number, distance range and lens model.
class FrameData {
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
    float MinDistance;
    float MaxDistance;
    LensParameters Lens;
};

// A two-dimensional image of 16-bit values, row by row.
class FrameMatrix : public FrameData {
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
    std::int32_t Length;
    std::vector<std::uint16_t> Data;
};

// A depth image with a 65536-entry colour table (planes blue, green, red of 65536 bytes each).
class FrameDepth : public FrameMatrix {
  public:
    static constexpr std::size_t ColorTableSize = 3 * 65536;

    FrameDepth();
    FrameDepth(const FrameDepth& other);
    // A move hands over the pixels but copies the colour table, so it can fail to allocate.
    FrameDepth(FrameDepth&& other);
    FrameDepth& operator=(const FrameDepth& other);
    FrameDepth& operator=(FrameDepth&& other);
    ~FrameDepth();

    // Distance in mm of one raw value; -1 for the no-measurement value 65535.
    float CalculateLength(std::uint16_t value);
    // Fills the colour table: white before start, red..blue over the range, black after.
    void CreateColorTable(std::uint16_t start, std::uint16_t range);
    // Writes the frame as raw big-endian ".bin", ".png" or ".jpg"; a null or empty name picks a
    // default.
    Result Save(const char* name, OutputDataType type);

    std::vector<unsigned char> ColorTable;
};

// An infrared image (the camera's 12-bit value times 16).
class FrameIr : public FrameMatrix {
  public:
    FrameIr();
    FrameIr(const FrameIr& other);
    FrameIr(FrameIr&& other) noexcept;
    FrameIr& operator=(const FrameIr& other);
    FrameIr& operator=(FrameIr&& other) noexcept;
    ~FrameIr();

    Result Save(const char* name, OutputDataType type);
};

// The people found by people detection.
class FrameHumans : public FrameData {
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
class Frame3d : public FrameData {
  public:
    Frame3d();
    Frame3d(const Frame3d& other);
    Frame3d& operator=(const Frame3d& other);
    ~Frame3d();

    // Turns a depth frame into lens-corrected 3-D points.
    Result Convert(const FrameDepth* depth);
    // Rotate the points in place by three angles in degrees.
    Result Rotate(float angleX, float angleY, float angleZ);
    Result RotateZYX(float angleX, float angleY, float angleZ);

    Frame3dCache* Cache;
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t Length;
    std::vector<TofPoint> Points;
};

}  // namespace zorv
