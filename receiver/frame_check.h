// The frame loop's pure steps: the plausibility check of a frame's header, the 8-bit to
// 16-bit big-endian conversion, the image kind of a data type, and the frame wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "distance_data.h"
#include "map_data.h"

namespace zorv::receiver {

constexpr std::uint32_t HeaderPlausible = 0;
constexpr std::uint32_t HeaderDrop = 0xFFFFFFFFu;

namespace gen2 {
// Checks the slot header filled from a camera frame header and the parsed header itself.
std::uint32_t CheckHeader(RawHeader header, const DistanceData::DISTANCE_HEADER& camera);
// Slot image kind of a data type: depth 0, infrared 1, motion 2, background 3, else 255.
std::uint8_t DataTypeToCameraMode(DataType type);
// Writes `count` 16-bit big-endian values: infrared v x 16; any other type v x 256, with 255
// (no data) as 65535.
void ConvertImage(const std::uint8_t* src, std::size_t count, bool infrared, std::uint8_t* dst);
}  // namespace gen2

namespace gen1 {
std::uint32_t CheckHeader(RawHeader header);
std::uint8_t DataTypeToCameraMode(DataType type);
}  // namespace gen1

// The current UTC time, field by field.
void GetTimeStamp(TimeStamp& ts);

// 0 as soon as the frame flag is 1; -1 after 100 sleeps of 10 ms without it.
std::int32_t WaitFrame();

}  // namespace zorv::receiver
