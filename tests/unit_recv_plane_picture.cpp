// The picture the RTSP client takes from a decoded frame's first plane: one block from the
// plane's start, never beyond stride x height, 16-bit values from big-endian byte pairs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtsp_if.h"

namespace zorv::receiver {
namespace {

TEST(RecvPlanePicture, TakesOneBlockWithinThePlane) {
    std::vector<std::uint8_t> plane(64);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i + 1);
    struct Case {
        const char* name;
        int stride, width, height;
        std::size_t bytes;   // 8-bit picture length, 0: not handed over
        std::size_t values;  // 16-bit picture length, 0: not handed over
    };
    const Case cases[] = {
        {"two bytes a pixel", 8, 4, 8, 32, 32},
        {"one byte a pixel", 4, 4, 8, 32, 0},  // a 4:2:0 plane is too small for 16 bits
        {"padded rows", 10, 4, 6, 24, 24},     // spare row bytes are taken along
        {"zero stride", 0, 4, 8, 0, 0},
        {"negative stride", -8, 4, 8, 0, 0},
        {"empty frame", 8, 0, 8, 0, 0},
        {"stride below width", 3, 4, 8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = {42};
        std::vector<std::uint16_t> values = {42};
        EXPECT_EQ(PlanePicture(plane.data(), c.stride, c.width, c.height, bytes), c.bytes != 0);
        EXPECT_EQ(PlanePicture(plane.data(), c.stride, c.width, c.height, values), c.values != 0);
        if (c.bytes != 0) {
            EXPECT_EQ(bytes, std::vector<std::uint8_t>(plane.begin(), plane.begin() + c.bytes));
        } else {
            EXPECT_EQ(bytes, std::vector<std::uint8_t>{42});
        }
        if (c.values != 0) {
            ASSERT_EQ(values.size(), c.values);
            EXPECT_EQ(values[0], 0x0102);
            EXPECT_EQ(values[c.values - 1], (2 * c.values - 1) << 8 | (2 * c.values));
        } else {
            EXPECT_EQ(values, std::vector<std::uint16_t>{42});
        }
    }
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(PlanePicture(nullptr, 8, 4, 8, bytes));
}

}  // namespace
}  // namespace zorv::receiver
