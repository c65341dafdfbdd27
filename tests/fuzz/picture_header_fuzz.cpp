// Fuzz target: a decoded camera picture through the second-generation receiver's path: the
// sensor stores it (its geometry follows the picture's length), the main loop takes a copy,
// parses the camera frame header, checks it and converts the images for the slot. The first
// byte chooses single or dual output and the image kinds, the rest is the picture. The first
// generation's header check runs on the picture's first 256 bytes as a slot header.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_check.h"
#include "fuzz/quiet_trace.h"
#include "map_data.h"
#include "tof_sensor.h"

namespace zorv::receiver {
namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

void TakeSecondGeneration(std::uint8_t options, const std::vector<std::uint8_t>& picture) {
    using namespace gen2;
    static gen2::TOFSensor sensor;
    static std::vector<std::uint8_t> out1(MapImageBytes), out2(MapImageBytes);
    static gen2::PictureBuffers raw;
    const bool dual = options & 1;
    sensor.OpMode.store(dual ? OutputModeDual : OutputModeSingle);
    sensor.DistanceDataType1.store(options & 2 ? DataTypeIr : DataTypeDepth);
    sensor.DistanceDataType2.store(options & 4 ? DataTypeIr : DataTypeMotion);
    sensor.ReceiveData(picture);

    const gen2::DistanceData copy1 = sensor.Data1();
    const gen2::DistanceData copy2 = sensor.Data2();
    RawHeader h{};
    h.distanceMode = options >> 6;
    try {
        const char* dropped = gen2::TakePicture(copy1, dual ? &copy2 : nullptr, options & 2,
                                                options & 4, h, raw, out1.data(), out2.data());
        if (dropped != nullptr) return;
    } catch (const std::exception&) {
        return;  // a buffer too short for a header: the loop drops it the same way
    }
    // A taken picture fits the slot it is written into.
    Check(h.outputMode == 1 || h.outputMode == 2);
    Check(h.width1 >= 0 && h.width1 <= MapMaxWidth && h.height1 >= 0 && h.height1 <= MapMaxHeight);
    Check(static_cast<std::uint32_t>(h.dataSize1) <= MapImageBytes);
}

void CheckFirstGeneration(const std::vector<std::uint8_t>& picture) {
    RawHeader h{};
    if (!picture.empty()) std::memcpy(&h, picture.data(), std::min(picture.size(), sizeof h));
    if (gen1::CheckHeader(h) == HeaderPlausible)
        Check(h.width1 >= 0 && h.width1 <= MapMaxWidth && h.height1 >= 0 &&
              h.height1 <= MapMaxHeight && h.pixel1 == 2);
}

}  // namespace
}  // namespace zorv::receiver

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv::receiver;
    if (size == 0) return 0;
    zorv::test::QuietTrace();
    const std::vector<std::uint8_t> picture(data + 1, data + size);
    TakeSecondGeneration(data[0], picture);
    CheckFirstGeneration(picture);
    return 0;
}
