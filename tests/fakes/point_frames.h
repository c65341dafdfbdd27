// Hand-built frame pairs for the people detector: a depth frame whose raw values are the distance
// in mm (MinDistance 0, MaxDistance 65534) and a 3-D frame of the same size whose points are set
// one by one.
#pragma once

#include <cstdint>

#include "zorv/frames.h"

namespace zorv::test {

struct PointFrames {
    FrameDepth depth;
    Frame3d points;

    // A width x height pair with no data in any pixel and every point at the origin.
    PointFrames(int width, int height, std::uint16_t fill = 65535) {
        depth.Width = points.Width = width;
        depth.Height = points.Height = height;
        depth.Length = points.Length = width * height;
        depth.MinDistance = 0.0f;
        depth.MaxDistance = 65534.0f;
        depth.Data.assign(static_cast<std::size_t>(width) * height, fill);
        for (TofPoint& p : points.Points) p = TofPoint{};
    }

    void Set(int column, int row, TofPoint p, std::uint16_t raw = 1000) {
        depth.Data[static_cast<std::size_t>(row) * depth.Width + column] = raw;
        points.Points[static_cast<std::size_t>(row) * points.Width + column] = p;
    }
    std::uint16_t& Raw(int column, int row) {
        return depth.Data[static_cast<std::size_t>(row) * depth.Width + column];
    }
};

// Lower corner of a grid cell in mm, and its centre.
inline float CellCorner(int index) {
    return static_cast<float>(index * 200 - 10000);
}
inline float CellCentre(int index) {
    return CellCorner(index) + 100.0f;
}

}  // namespace zorv::test
