// The frame exchange block: the named shared memory through which a receiver process hands
// frames and flags to the library. Little-endian, fixed offsets; both sides use these types.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "zorv/types.h"

namespace zorv {

// Largest image a slot carries: 640 x 480 pixels of 2 bytes.
constexpr int MapMaxWidth = 640;
constexpr int MapMaxHeight = 480;
constexpr int MapBytesPerPixel = 2;
constexpr std::size_t MapImageBytes = 614400;
static_assert(MapImageBytes == std::size_t{MapMaxWidth} * MapMaxHeight * MapBytesPerPixel);

// Header of one slot. Every byte not named is 0.
struct RawHeader {
    std::int32_t width1;   // image 1 width in pixels (at most 640)
    std::int32_t height1;  // image 1 height (at most 480)
    std::uint8_t pixel1;   // bytes per pixel of image 1 (2)
    std::uint8_t reserved9[3];
    std::uint8_t cameraMode1;  // kind of image 1: 0 depth, 1 infrared, 2 motion, 3 background, 255
    std::uint8_t reserved13[3];
    std::int32_t frameNumber;  // -2 marks the end of a replay
    std::uint8_t outputMode;   // number of images, 1 or 2
    std::uint8_t reserved21[3];
    TimeStamp ts;
    std::uint8_t reserved40[44];
    std::int32_t distanceMode;  // DistanceMode value of the depth range
    std::int32_t width2;
    std::int32_t height2;
    std::uint8_t pixel2;
    std::uint8_t reserved97[3];
    std::uint8_t cameraMode2;
    std::uint8_t reserved101[3];
    std::int32_t dataSize1;    // bytes of image 1
    std::int32_t dataSize2;    // bytes of image 2
    std::int32_t maxDistance;  // mm of depth value 65534
    std::int32_t minDistance;  // mm of depth value 0
    std::uint8_t reserved120[136];
};

static_assert(sizeof(RawHeader) == 256);
static_assert(offsetof(RawHeader, width1) == 0);
static_assert(offsetof(RawHeader, height1) == 4);
static_assert(offsetof(RawHeader, pixel1) == 8);
static_assert(offsetof(RawHeader, cameraMode1) == 12);
static_assert(offsetof(RawHeader, frameNumber) == 16);
static_assert(offsetof(RawHeader, outputMode) == 20);
static_assert(offsetof(RawHeader, ts) == 24);
static_assert(sizeof(TimeStamp) == 16);
static_assert(offsetof(RawHeader, distanceMode) == 84);
static_assert(offsetof(RawHeader, width2) == 88);
static_assert(offsetof(RawHeader, height2) == 92);
static_assert(offsetof(RawHeader, pixel2) == 96);
static_assert(offsetof(RawHeader, cameraMode2) == 100);
static_assert(offsetof(RawHeader, dataSize1) == 104);
static_assert(offsetof(RawHeader, dataSize2) == 108);
static_assert(offsetof(RawHeader, maxDistance) == 112);
static_assert(offsetof(RawHeader, minDistance) == 116);

// One of the four slots: header and two image areas of 16-bit big-endian pixels.
struct MapSlot {
    RawHeader header;
    std::uint8_t image1[MapImageBytes];
    std::uint8_t image2[MapImageBytes];
};

static_assert(sizeof(MapSlot) == 1229056);
static_assert(offsetof(MapSlot, header) == 0);
static_assert(offsetof(MapSlot, image1) == 256);
static_assert(offsetof(MapSlot, image2) == 614656);

constexpr int MapSlotCount = 4;
constexpr std::size_t MapCapturePathSize = 1024;

struct MapData {
    std::int32_t latest;    // newest complete slot 0..3; -2 none yet; -1 first frame unpublished
    std::uint8_t stopFlag;  // 0 idle, 1 stop requested, 2 receiver stopped
    std::uint8_t reconnectCount;  // camera recoveries begun by the receiver
    std::uint8_t captureFlag;     // requests 1 record, 3 stop recording, 4 replay; answers 0, 2, 5
    std::uint8_t bootFlag;        // 1 once the receiver is ready
    std::int32_t timeoutCount;    // consecutive one-second frame time-outs of the receiver
    std::uint8_t pauseFlag;       // replay: 1 paused (or one step delivered), 0 play
    std::uint8_t reserved13[2];
    std::uint8_t largeLayout;  // 1: this layout
    std::uint8_t reserved16[16];
    MapSlot slots[MapSlotCount];
    char capturePath[MapCapturePathSize];  // NUL-terminated multibyte path
};

static_assert(sizeof(MapData) == 4917280);
static_assert(offsetof(MapData, latest) == 0);
static_assert(offsetof(MapData, stopFlag) == 4);
static_assert(offsetof(MapData, reconnectCount) == 5);
static_assert(offsetof(MapData, captureFlag) == 6);
static_assert(offsetof(MapData, bootFlag) == 7);
static_assert(offsetof(MapData, timeoutCount) == 8);
static_assert(offsetof(MapData, pauseFlag) == 12);
static_assert(offsetof(MapData, largeLayout) == 15);
static_assert(offsetof(MapData, slots) == 32);
static_assert(offsetof(MapData, slots) + 3 * sizeof(MapSlot) == 32 + 3 * 1229056);
static_assert(offsetof(MapData, capturePath) == 4916256);

// The compact layout that only the first-generation receiver understands: the same control
// header, four slots of a header and one image, then the capture path.
constexpr std::size_t CompactSlotSize = sizeof(RawHeader) + MapImageBytes;
constexpr std::size_t CompactSlotsOffset = 32;
constexpr std::size_t CompactCapturePathOffset = CompactSlotsOffset + 4 * CompactSlotSize;
constexpr std::size_t CompactMapSize = CompactCapturePathOffset + MapCapturePathSize;
static_assert(CompactSlotSize == 614656);
static_assert(CompactCapturePathOffset == 2458656);
static_assert(CompactMapSize == 2459680);

// Values of the control header.
constexpr std::int32_t LatestNone = -2;
constexpr std::int32_t LatestUnpublished = -1;

constexpr std::uint8_t StopIdle = 0;
constexpr std::uint8_t StopRequested = 1;
constexpr std::uint8_t StopDone = 2;

constexpr std::uint8_t CaptureIdle = 0;       // answer: not recording
constexpr std::uint8_t CaptureStart = 1;      // request: start recording
constexpr std::uint8_t CaptureRecording = 2;  // answer: recording
constexpr std::uint8_t CaptureStop = 3;       // request: stop recording
constexpr std::uint8_t CaptureReplay = 4;     // request: replay the file
constexpr std::uint8_t CaptureReplaying = 5;  // answer: replaying

// Slot image kinds.
constexpr std::uint8_t ImageKindDepth = 0;
constexpr std::uint8_t ImageKindIr = 1;
constexpr std::uint8_t ImageKindMotion = 2;
constexpr std::uint8_t ImageKindBackground = 3;
constexpr std::uint8_t ImageKindUnknown = 255;

// Frame number of the slot that ends a replay.
constexpr std::int32_t EndOfReplayFrameNumber = -2;

// The two processes share the block without a lock: flags and the newest-slot index are read
// with acquire and written with release ordering, so a published slot is complete when seen.
template <class T>
inline T MapLoad(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

template <class T>
inline void MapStore(T& field, std::type_identity_t<T> value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// Writes desired only when the field still holds expected; otherwise expected receives the value
// found. True when written.
template <class T>
inline bool MapCompareExchange(T& field, T& expected, std::type_identity_t<T> desired) {
    return std::atomic_ref<T>(field).compare_exchange_strong(
        expected, desired, std::memory_order_acq_rel, std::memory_order_acquire);
}

}  // namespace zorv
