/*
 * Decides whether a received frame becomes a slot record. TakePicture serialises the first buffer
 * copy, parses its camera header, fills the slot header and rejects it unless CheckHeader finds
 * every field within bounds, then converts each image to two-byte pixels. The first generation has
 * only its header check and kind mapping here. WaitFrame polls the shared frame flag.
 */
#include "frame_check.h"

#include "frame_flag.h"
#include "platform/clock.h"

namespace zorv::receiver {
namespace {

constexpr std::uint32_t MaxImageBytes = 614400;
constexpr std::uint32_t MaxPictureBytes = 1228800;

// Casting to unsigned turns negative values into huge ones, so one upper-bound test also rejects
// them: -1 becomes 4294967295 and fails > 3.
template <class T>
std::uint32_t U(T v) {
    return static_cast<std::uint32_t>(v);
}

bool DatePlausible(const TimeStamp& ts) {
    // Only upper bounds are tested, so all-zero fields pass.
    return ts.year <= 3000 && ts.month <= 12 && ts.day <= 31 && ts.hour <= 24 && ts.minute <= 60;
}

// A picture without pixels (width or height 0) is dropped too: its record would hold no image.
bool SizePlausible(std::int32_t dataSize, std::int32_t width, std::int32_t height) {
    return U(dataSize) <= MaxImageBytes && width >= 1 && width <= MapMaxWidth && height >= 1 &&
           height <= MapMaxHeight;
}

bool ImagePlausible(std::int32_t dataSize, std::int32_t width, std::int32_t height,
                    std::uint8_t pixel, std::uint8_t cameraMode) {
    // Camera mode 255, the unknown kind, fails the <= 3 test.
    return SizePlausible(dataSize, width, height) && (pixel == 1 || pixel == 2) && cameraMode <= 3;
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
        // A single-output header must announce no image 2 bytes.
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
            // Infrared is v x 16 written big-endian: 0xAB gives 0x0A, 0xB0, which is 0x0AB0.
            dst[2 * i] = static_cast<std::uint8_t>(src[i] >> 4);
            dst[2 * i + 1] = static_cast<std::uint8_t>((src[i] << 4) & 0xF0);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            dst[2 * i] = src[i];
            // Other types are v x 256, with 255 widened to 0xFFFF; dst must hold 2 x count bytes.
            dst[2 * i + 1] = src[i] == 255 ? 0xFF : 0x00;
        }
    }
}

namespace {

std::size_t Pixels(std::int32_t w, std::int32_t h) {
    // Multiplied in size_t so two large sides cannot overflow; negative sides become huge and fail
    // the later size checks.
    return static_cast<std::size_t>(U(w)) * U(h);
}

// The slot header's picture fields from the camera frame header; images of two bytes a pixel.
void FillHeader(const DistanceData::DISTANCE_HEADER& dh, RawHeader& h) {
    h.width1 = dh.Image1.width;
    h.height1 = dh.Image1.height;
    // Both images are announced as two bytes a pixel and their sizes doubled to match what
    // ConvertImage writes, so 76800 bytes become 153600.
    h.pixel1 = 2;
    h.cameraMode1 = DataTypeToCameraMode(dh.Image1.dataType);
    h.outputMode = static_cast<std::uint8_t>(dh.outputMode);
    h.ts = TimeStamp{dh.ts.year, dh.ts.month,  dh.ts.dayofweek, dh.ts.day,
                     dh.ts.hour, dh.ts.minute, dh.ts.second,    dh.ts.msecond};
    h.width2 = dh.Image2.width;
    h.height2 = dh.Image2.height;
    h.pixel2 = 2;
    h.cameraMode2 = DataTypeToCameraMode(dh.Image2.dataType);
    h.dataSize1 = static_cast<std::int32_t>(U(dh.Image1.dataSize) * 2);
    h.dataSize2 = static_cast<std::int32_t>(U(dh.Image2.dataSize) * 2);
}

}  // namespace

const char* TakePicture(const DistanceData& copy1, const DistanceData* copy2, bool infrared1,
                        bool infrared2, RawHeader& h, PictureBuffers& raw, std::uint8_t* out1,
                        std::uint8_t* out2) {
    raw.raw1 = copy1.GetRawData();
    DistanceData::DISTANCE_HEADER dh;
    // GetDistanceHeader throws when raw1 holds fewer than 640 bytes, so the subtraction below
    // cannot wrap.
    copy1.GetDistanceHeader(raw.raw1, dh);
    FillHeader(dh, h);
    // The check runs before image 2 is fetched, so a dropped picture costs no second copy.
    if (CheckHeader(h, dh) != HeaderPlausible) return "implausible header";
    if (copy2 != nullptr) raw.raw2 = copy2->GetRawData();
    const std::size_t pixels1 = Pixels(h.width1, h.height1);
    // The announced pixel count must fit the received bytes, so the conversion never reads past
    // raw1 or raw2.
    if (pixels1 > raw.raw1.size() - DistanceData::HeaderBytes)
        return "header announces more pixels than the picture holds";
    const std::size_t pixels2 = copy2 != nullptr ? Pixels(h.width2, h.height2) : 0;
    if (copy2 != nullptr && pixels2 > raw.raw2.size())
        return "header announces more image 2 pixels than the picture holds";
    ConvertImage(raw.raw1.data() + DistanceData::HeaderBytes, pixels1, infrared1, out1);
    if (copy2 != nullptr) ConvertImage(raw.raw2.data(), pixels2, infrared2, out2);
    return nullptr;
}

}  // namespace gen2

namespace gen1 {

std::uint32_t CheckHeader(RawHeader h) {
    if (h.outputMode != 1) return HeaderDrop;
    if (U(h.distanceMode) > 3) return HeaderDrop;
    if (!DatePlausible(h.ts)) return HeaderDrop;
    // The first generation accepts only single output with two-byte pixels.
    if (!SizePlausible(h.dataSize1, h.width1, h.height1) || h.pixel1 != 2 || h.cameraMode1 > 3)
        return HeaderDrop;
    return HeaderPlausible;
}

std::uint8_t DataTypeToCameraMode(DataType type) {
    // Only depth and infrared have kinds here; motion and background map to unknown.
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
        // Returns at once if the flag is already 1 and leaves the flag as it is; giving up takes
        // about one second.
        if (GetFrameFlag() == 1) return 0;
        SleepForFrame(SleepMs);
    }
    return -1;
}

}  // namespace zorv::receiver
