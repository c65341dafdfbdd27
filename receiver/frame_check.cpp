#include "frame_check.h"

#include "frame_flag.h"
#include "platform/clock.h"

namespace zorv::receiver {
namespace {

constexpr std::uint32_t MaxImageBytes = 614400;
constexpr std::uint32_t MaxPictureBytes = 1228800;

template <class T>
std::uint32_t U(T v) {
    return static_cast<std::uint32_t>(v);
}

bool DatePlausible(const TimeStamp& ts) {
    return ts.year <= 3000 && ts.month <= 12 && ts.day <= 31 && ts.hour <= 24 && ts.minute <= 60;
}

bool ImagePlausible(std::int32_t dataSize, std::int32_t width, std::int32_t height,
                    std::uint8_t pixel, std::uint8_t cameraMode) {
    return U(dataSize) <= MaxImageBytes && U(width) <= MapMaxWidth && U(height) <= MapMaxHeight &&
           (pixel == 1 || pixel == 2) && cameraMode <= 3;
}

}  // namespace

namespace gen2 {

std::uint32_t CheckHeader(RawHeader h, const DistanceData::DISTANCE_HEADER& camera) {
    if (h.outputMode != 1 && h.outputMode != 2) return HeaderDrop;
    if (U(h.distanceMode) > 3) return HeaderDrop;
    if (!DatePlausible(h.ts)) return HeaderDrop;
    if (U(camera.dataSize) > MaxPictureBytes) return HeaderDrop;
    if (!ImagePlausible(h.dataSize1, h.width1, h.height1, h.pixel1, h.cameraMode1))
        return HeaderDrop;
    if (h.outputMode == 2) {
        if (!ImagePlausible(h.dataSize2, h.width2, h.height2, h.pixel2, h.cameraMode2))
            return HeaderDrop;
    } else if (h.dataSize2 != 0) {
        return HeaderDrop;
    }
    return HeaderPlausible;
}

std::uint8_t DataTypeToCameraMode(DataType type) {
    switch (type) {
        case DataTypeDepth:
            return ImageKindDepth;
        case DataTypeIr:
            return ImageKindIr;
        case DataTypeMotion:
            return ImageKindMotion;
        case DataTypeBackground:
            return ImageKindBackground;
        default:
            return ImageKindUnknown;
    }
}

void ConvertImage(const std::uint8_t* src, std::size_t count, bool infrared, std::uint8_t* dst) {
    if (infrared) {
        for (std::size_t i = 0; i < count; ++i) {
            dst[2 * i] = static_cast<std::uint8_t>(src[i] >> 4);
            dst[2 * i + 1] = static_cast<std::uint8_t>((src[i] << 4) & 0xF0);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            dst[2 * i] = src[i];
            dst[2 * i + 1] = src[i] == 255 ? 0xFF : 0x00;
        }
    }
}

}  // namespace gen2

namespace gen1 {

std::uint32_t CheckHeader(RawHeader h) {
    if (h.outputMode != 1) return HeaderDrop;
    if (U(h.distanceMode) > 3) return HeaderDrop;
    if (!DatePlausible(h.ts)) return HeaderDrop;
    if (U(h.dataSize1) > MaxImageBytes || U(h.width1) > MapMaxWidth ||
        U(h.height1) > MapMaxHeight || h.pixel1 != 2 || h.cameraMode1 > 3)
        return HeaderDrop;
    return HeaderPlausible;
}

std::uint8_t DataTypeToCameraMode(DataType type) {
    return type == DataTypeDepth ? ImageKindDepth
           : type == DataTypeIr  ? ImageKindIr
                                 : ImageKindUnknown;
}

}  // namespace gen1

void GetTimeStamp(TimeStamp& ts) {
    platform::CalendarTime t = platform::UtcNow();
    ts = TimeStamp{t.year, t.month, t.dayofweek, t.day, t.hour, t.minute, t.second, t.msecond};
}

std::int32_t WaitFrame() {
    constexpr int Sleeps = 100;
    constexpr std::uint32_t SleepMs = 10;
    for (int n = 0; n < Sleeps; ++n) {
        if (GetFrameFlag() == 1) return 0;
        SleepForFrame(SleepMs);
    }
    return -1;
}

}  // namespace zorv::receiver
