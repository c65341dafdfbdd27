// The frame readers: copy the newest published slot of the frame exchange block into frames,
// and the people ring of the detection thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "camera_mode.h"
#include "depth_filters.h"
#include "frame_exchange.h"
#include "map_data.h"
#include "platform/clock.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {

std::atomic<bool> DualImageCapture{false};

namespace {

constexpr int FramePolls = 2000;
constexpr std::uint32_t FramePollMs = 10;
constexpr std::uint16_t NoData = 65535;

// What a read takes from its slot: a private copy of the header, so that every decision and
// every copy uses the same sizes even if the other process rewrites the slot meanwhile.
struct TakenSlot {
    RawHeader header;
    const MapSlot* slot = nullptr;
    bool emptyMarker = false;  // the end of a replay without a usable image: nothing to decode
};

// An image of the slot that fits its area: sizes within 640 x 480, two bytes per pixel.
bool ImageFits(std::int32_t width, std::int32_t height, std::uint8_t pixel) {
    return width > 0 && width <= MapMaxWidth && height > 0 && height <= MapMaxHeight &&
           pixel == MapBytesPerPixel;
}

bool SlotFits(const RawHeader& h, bool twoImages) {
    if (h.outputMode != 1 && h.outputMode != 2) return false;
    if (!ImageFits(h.width1, h.height1, h.pixel1)) return false;
    return !twoImages || ImageFits(h.width2, h.height2, h.pixel2);
}

// Waits for a published slot whose frame number differs from heldNumber.
// OK with *taken filled; StateError for a two-image read of a one-image slot or of an end
// marker without images, and when a stop on another thread took the block away; TimeoutError.
Result WaitForSlot(const BlockRead& read, bool twoImages, std::int32_t heldNumber,
                   TakenSlot* taken) {
    MapData* map = read.View();
    for (int n = 0;; ++n) {
        if (!read.Current()) return StateError;
        const std::int32_t k = MapLoad(map->latest);
        if (k >= 0 && k < MapSlotCount) {
            const MapSlot& slot = map->slots[k];
            std::memcpy(&taken->header, &slot.header, sizeof(RawHeader));
            const RawHeader& h = taken->header;
            if (twoImages && h.outputMode != 2) return StateError;
            // A slot whose sizes do not fit its areas is never copied; it counts as unpublished,
            // except the end marker of a replay that had no usable record: it is delivered
            // without images, so that the reader learns that the replay has ended.
            if (h.frameNumber != heldNumber) {
                if (SlotFits(h, twoImages)) {
                    taken->slot = &slot;
                    return OK;
                }
                if (h.frameNumber == EndOfReplayFrameNumber) {
                    if (twoImages) return StateError;
                    taken->emptyMarker = true;
                    return OK;
                }
            }
        }
        if (n >= FramePolls) return TimeoutError;
        platform::SleepMs(FramePollMs);
    }
}

void FillFrameFields(const TofInfo& camera, const RawHeader& h, std::int32_t width,
                     std::int32_t height, std::uint8_t pixel, FrameMatrix* frame) {
    frame->Info.Id = camera.Id;
    frame->Info.Mac = camera.Mac;
    frame->Info.Ip = camera.Ip;
    frame->Info.Rtp = camera.Rtp;
    frame->Width = width;
    frame->Height = height;
    frame->BytesPerPixel = pixel;
    frame->Length = width * height;
    frame->Time = h.ts;
    frame->FrameNumber = h.frameNumber;
}

void FillRangeAndLens(const TofInfo& camera, const TofState* st, FrameData* frame) {
    frame->MinDistance = camera.MinDistance;
    frame->MaxDistance = camera.MaxDistance;
    frame->Lens = st->lens;
}

std::uint16_t* PixelsFor(FrameMatrix* frame) {
    const std::size_t length = static_cast<std::size_t>(frame->Length);
    if (frame->Data.size() < length) frame->Data.resize(length);
    return frame->Data.data();
}

// The decoders run once per pixel of every read: wider vectors where the
// processor has them.
#if defined(__SANITIZE_THREAD__)
// Not under ThreadSanitizer: the clones' resolvers run at load time, before it is set up.
#define ZORV_PIXEL_CLONES
#else
#define ZORV_PIXEL_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Depth, motion and background: the big-endian 16-bit word.
ZORV_PIXEL_CLONES void DecodeDepthWords(const std::uint8_t* image, std::size_t count,
                                        std::uint16_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t word;
        std::memcpy(&word, image + 2 * i, 2);
        out[i] = __builtin_bswap16(word);
    }
}

// Infrared: the low 12 bits of the word, scaled to 16 bits.
ZORV_PIXEL_CLONES void DecodeIr(const std::uint8_t* image, FrameMatrix* frame) {
    std::uint16_t* out = PixelsFor(frame);
    const std::size_t length = static_cast<std::size_t>(frame->Length);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint16_t word;
        std::memcpy(&word, image + 2 * i, 2);
        out[i] = static_cast<std::uint16_t>((__builtin_bswap16(word) & 0x0FFF) << 4);
    }
}

void ApplyPerFrameSettings(const RawHeader& h, bool rangeToo, Tof* tof, TofState* st) {
    if (rangeToo) {
        tof->info.MaxDistance = static_cast<float>(static_cast<std::uint32_t>(h.maxDistance));
        tof->info.MinDistance = static_cast<float>(static_cast<std::uint32_t>(h.minDistance));
        RelaxedStore(st->distanceMode, h.distanceMode);
    }
    RelaxedStore(st->cameraMode, CombineCameraMode(h.outputMode, h.cameraMode1, h.cameraMode2));
}

// Rows decoded at a time before the filters take them: a band stays in the cache between the two.
constexpr int FilterBandRows = 8;

struct DepthFilters {
    float farRatio;
    bool edge;
};

DepthFilters FiltersOf(const TofState* st) {
    const float ratio = RelaxedLoad(st->farSignalCutoff);
    return {ratio, RelaxedLoad(st->edgeSignalCutoff) == EdgeSignalCutoffOn};
}

// Decodes a depth image and runs the far and edge filters on it, band by band.
void DecodeDepth(const std::uint8_t* image, DepthFilters filters, FrameDepth* frame) {
    std::uint16_t* out = PixelsFor(frame);
    DepthRowFilter filter(filters.farRatio, filters.edge, frame);
    if (!filter.Active()) {
        DecodeDepthWords(image, static_cast<std::size_t>(frame->Length), out);
        return;
    }
    const std::size_t width = static_cast<std::size_t>(frame->Width);
    for (int y = 0; y < frame->Height; y += FilterBandRows) {
        const int rows = std::min(FilterBandRows, frame->Height - y);
        const std::size_t first = static_cast<std::size_t>(y) * width;
        DecodeDepthWords(image + 2 * first, static_cast<std::size_t>(rows) * width, out + first);
        filter.RowsReady(y + rows);
    }
}

bool KindCheckOn() {
    return !DualImageCapture.load(std::memory_order_relaxed);
}

// The first lines of every block read: state, block, frame pointers, step mode. Null with
// *refusal set when the read is refused; a refused read does not let a stepped replay on.
MapData* BeginRead(TofState* st, const BlockRead& read, bool framesGiven, Result* refusal) {
    *refusal = StateError;
    if (MapLoad(st->state) != TofRunning) return nullptr;
    MapData* map = read.View();
    if (map == nullptr) return nullptr;
    if (!framesGiven) {
        *refusal = ArgumentError;
        return nullptr;
    }
    if (st->runMode == RunModeStep) SetEmulationPause(0, map);
    return map;
}

// The end marker of a replay without a usable record: number -2, zero time, no image.
void FillEmptyMarker(const TofInfo& camera, FrameMatrix* frame) {
    RawHeader none{};
    none.frameNumber = EndOfReplayFrameNumber;
    FillFrameFields(camera, none, 0, 0, 0, frame);
}

}  // namespace

Result Tof::ReadFrame(FrameDepth* frame) {
    TofState* st = impl;
    Result refusal;
    const BlockRead read(st);
    if (BeginRead(st, read, frame != nullptr, &refusal) == nullptr) return refusal;
    TakenSlot taken;
    if (Result w = WaitForSlot(read, false, frame->FrameNumber, &taken); w != OK) return w;
    const RawHeader& h = taken.header;
    if (taken.emptyMarker) {
        FillEmptyMarker(info, frame);
        FillRangeAndLens(info, st, frame);
        return OK;
    }

    Result r = OK;
    if (KindCheckOn() && h.cameraMode1 == ImageKindIr) r = ArgumentError;
    FillFrameFields(info, h, h.width1, h.height1, h.pixel1, frame);
    if (st->capture.perFrameSettings) ApplyPerFrameSettings(h, true, this, st);
    FillRangeAndLens(info, st, frame);
    DecodeDepth(taken.slot->image1, FiltersOf(st), frame);
    return r;
}

Result Tof::ReadFrame(FrameIr* frame) {
    TofState* st = impl;
    Result refusal;
    const BlockRead read(st);
    if (BeginRead(st, read, frame != nullptr, &refusal) == nullptr) return refusal;
    TakenSlot taken;
    if (Result w = WaitForSlot(read, false, frame->FrameNumber, &taken); w != OK) return w;
    const RawHeader& h = taken.header;
    if (taken.emptyMarker) {
        FillEmptyMarker(info, frame);
        return OK;
    }

    Result r = OK;
    if (KindCheckOn() && h.cameraMode1 != ImageKindIr) r = ArgumentError;
    FillFrameFields(info, h, h.width1, h.height1, h.pixel1, frame);
    if (st->capture.perFrameSettings) ApplyPerFrameSettings(h, false, this, st);
    DecodeIr(taken.slot->image1, frame);
    return r;
}

namespace {

// The two-image reads: image 1 is depth, image 2 depth or infrared.
template <class Second>
Result ReadTwoImages(Tof* tof, TofState* st, FrameDepth* frame1, Second* frame2) {
    constexpr bool secondIsIr = std::is_same_v<Second, FrameIr>;
    Result refusal;
    const BlockRead read(st);
    if (BeginRead(st, read, frame1 != nullptr && frame2 != nullptr, &refusal) == nullptr)
        return refusal;
    TakenSlot taken;
    if (Result w = WaitForSlot(read, true, frame1->FrameNumber, &taken); w != OK) return w;
    const RawHeader& h = taken.header;

    const bool secondKindWrong =
        secondIsIr ? h.cameraMode2 != ImageKindIr : h.cameraMode2 == ImageKindIr;
    Result r = OK;
    if (KindCheckOn() && (h.cameraMode1 == ImageKindIr || secondKindWrong)) r = ArgumentError;
    FillFrameFields(tof->info, h, h.width1, h.height1, h.pixel1, frame1);
    if (st->capture.perFrameSettings) ApplyPerFrameSettings(h, true, tof, st);
    FillRangeAndLens(tof->info, st, frame1);
    const DepthFilters filters = FiltersOf(st);
    DecodeDepth(taken.slot->image1, filters, frame1);
    FillFrameFields(tof->info, h, h.width2, h.height2, h.pixel2, frame2);
    FillRangeAndLens(tof->info, st, frame2);
    if constexpr (secondIsIr) {
        DecodeIr(taken.slot->image2, frame2);
    } else {
        DecodeDepth(taken.slot->image2, filters, frame2);
        // One frame given twice ends with image 2, which then went through each filter twice.
        if (frame1 == frame2 && filters.edge) EdgeSignalCutoffFilter(frame2);
    }
    return r;
}

}  // namespace

Result Tof::ReadFrame(FrameDepth* frame1, FrameDepth* frame2) {
    return ReadTwoImages(this, impl, frame1, frame2);
}

Result Tof::ReadFrame(FrameDepth* frame1, FrameIr* frame2) {
    return ReadTwoImages(this, impl, frame1, frame2);
}

Result Tof::ReadFrame(Frame3d* frame) {
    TofState* st = impl;
    if (MapLoad(st->state) != TofRunning) return StateError;
    if (frame == nullptr) return MapLoad(st->mapView) == nullptr ? StateError : ArgumentError;
    std::unique_lock<std::mutex> lock(st->pointDepthLock, std::try_to_lock);
    std::optional<FrameDepth> own;
    FrameDepth* depth = nullptr;
    if (lock.owns_lock()) {
        if (!st->pointDepth) st->pointDepth = std::make_unique<FrameDepth>();
        depth = st->pointDepth.get();
        // Number 0, as a new frame holds: the read takes the newest published frame at once.
        // Every other field that the conversion uses is written by the read.
        depth->FrameNumber = 0;
    } else {
        depth = &own.emplace();
    }
    Result r = ReadFrame(depth);
    if (r == OK) r = frame->Convert(depth);
    return r;
}

Result Tof::ReadFrame(FrameHumans* frame) {
    TofState* st = impl;
    if (MapLoad(st->state) != TofRunning) return StateError;
    if (frame == nullptr) return ArgumentError;
    for (int n = 0;; ++n) {
        const std::int32_t k = MapLoad(st->humanLatest);
        if (k >= 0 && k < 4) {
            std::lock_guard<std::mutex> lock(st->humansLock);
            *frame = st->humans[k];
            return OK;
        }
        if (n >= FramePolls) return TimeoutError;
        platform::SleepMs(FramePollMs);
    }
}

}  // namespace zorv
