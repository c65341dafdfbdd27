// A moving scene for the fake camera's stream: a ceiling camera's view of the floor, farther
// towards the corners, with a box (a person seen from above) circling the centre. The box never
// reaches the centre pixel, which always sees the floor at SceneCentreDepth.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "fakes/fake_camera.h"

namespace zorv::test {

// Raw 16-bit depth value at the picture's centre (type 2 sends its high byte).
constexpr std::uint16_t SceneCentreDepth = 0x8000;

// One image of the scene at time ms, in the stream's layout for geometry g: type 2 H x W bytes
// (depth: the high byte of the raw value; infrared: 8-bit brightness), type 1 2 x W x H bytes
// (big-endian raw depth, or infrared in the low 12 bits).
inline std::vector<std::uint8_t> SceneImage(const FakeStreamGeometry& g, bool infrared,
                                            std::uint64_t ms) {
    const int w = g.width, h = g.height;
    const double cx = w / 2.0, cy = h / 2.0;
    const double turn = static_cast<double>(ms % 8000) / 8000.0 * 2.0 * 3.14159265358979;
    const double bx = cx + 0.3 * w * std::cos(turn), by = cy + 0.3 * h * std::sin(turn);
    const double half = w / 12.0;  // half the box's side, less than its orbit's distance
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h * (g.type == 1 ? 2 : 1));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = (x - cx) / cx, dy = (y - cy) / cy;
            const bool box = std::fabs(x - bx) < half && std::fabs(y - by) < half;
            std::uint16_t value;  // raw 16-bit depth, or 12-bit infrared
            if (infrared)
                value =
                    box ? 3000 : static_cast<std::uint16_t>(1500 - 500 * (dx * dx + dy * dy) / 2);
            else
                value = box ? 0x3800
                            : static_cast<std::uint16_t>(SceneCentreDepth +
                                                         0x3000 * (dx * dx + dy * dy) / 2);
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (g.type == 1) {
                image[2 * i] = static_cast<std::uint8_t>(value >> 8);
                image[2 * i + 1] = static_cast<std::uint8_t>(value & 0xFF);
            } else {
                image[i] = static_cast<std::uint8_t>(infrared ? value >> 4 : value >> 8);
            }
        }
    }
    return image;
}

}  // namespace zorv::test
