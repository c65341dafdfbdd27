// Values shared by the receivers' command set, stream client and sensor buffers.
#pragma once

#include <cstdint>

namespace zorv::receiver {

// Camera generation a receiver serves: type-2 cameras (8-bit pictures with header rows,
// one or two images) or type-1 cameras (16-bit pictures of one image).
enum class Generation : std::int32_t { Type1 = 1, Type2 = 2 };

namespace gen2 {
enum DataType : std::int32_t {
    DataTypeDepth = 1,
    DataTypeMotion = 2,
    DataTypeBackground = 3,
    DataTypeIr = 4,
    DataTypeUnknown = -1,
};
enum OutputMode : std::int32_t {
    OutputModeSingle = 1,
    OutputModeDual = 2,
    OutputModeUnknown = -1,
};
}  // namespace gen2

namespace gen1 {
enum DataType : std::int32_t { DataTypeDepth = 0, DataTypeIr = 1, DataTypeUnknown = -1 };
}  // namespace gen1

// The down-scaling divisor itself.
enum DownScaleMode : std::int32_t {
    DownScaleMode1 = 1,
    DownScaleMode2 = 2,
    DownScaleMode4 = 4,
    DownScaleMode8 = 8,
    DownScaleMode10 = 10,
    DownScaleMode16 = 16,
    DownScaleMode20 = 20,
    DownScaleModeUnkown = -1,
};

}  // namespace zorv::receiver
