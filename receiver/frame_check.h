// The frame loop's pure steps: the plausibility check of a frame's header, the 8-bit to
// 16-bit big-endian conversion, the image kind of a data type, and the frame wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The pictures' bytes as taken from the buffers, kept between frames.
struct PictureBuffers {
    std::vector<std::uint8_t> raw1;  // the 640 camera header bytes, then image 1
    std::vector<std::uint8_t> raw2;  // image 2 (dual output)
};
// One picture from the private copies of the sensor's buffers (copy2 null in single output) to
// the slot: parses the camera frame header into h (whose frame number, distance mode and
// distances the caller has set), checks it and converts the images into out1 and out2
// (MapImageBytes each). Null when taken; else why the picture is dropped.
const char* TakePicture(const DistanceData& copy1, const DistanceData* copy2, bool infrared1,
                        bool infrared2, RawHeader& h, PictureBuffers& raw, std::uint8_t* out1,
                        std::uint8_t* out2);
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
