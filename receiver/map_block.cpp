/*
 * Maps a named shared-memory block and points MapDataMng's fields at the layout it finds there.
 * Open reads the object's size first. For the first generation it also maps just the 32-byte
 * control header to read the layout byte, then maps exactly the size that layout needs. The slot
 * accessors compute their addresses from isSmall and the pointers Open set. Close undoes Open and
 * resets every field.
 */
#include "map_block.h"

#include <atomic>
#include <cstring>

#include "platform/shared_memory.h"

namespace zorv::receiver {
namespace {

// The probe maps only these bytes, so a first-generation block smaller than this is refused before
// any mapping.
constexpr std::size_t ControlBytes = 32;

// Closes the descriptor whatever happens; the mapping stays valid without it.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) platform::CloseSharedMemory(fd);
    }
};

}  // namespace

bool MapDataMng::Open(const std::string& name, Generation generation) {
    FdGuard guard;
    std::size_t size = 0;
    if (!platform::OpenSharedMemoryAnySize(name, &guard.fd, &size)) return false;
    std::size_t want = sizeof(MapData);
    if (generation == Generation::Type1) {
        if (size < ControlBytes) return false;
        void* probe = platform::MapSharedMemory(guard.fd, ControlBytes);
        if (probe == nullptr) return false;
        // Read atomically, since the library side writes the same byte.
        const std::uint8_t layout =
            std::atomic_ref<std::uint8_t>(static_cast<MapData*>(probe)->largeLayout)
                .load(std::memory_order_acquire);
        platform::UnmapSharedMemory(probe, ControlBytes);
        // Only 0 selects the compact layout; any other value keeps the full MapData size.
        if (layout == 0) want = CompactMapSize;
    }
    if (size != want) return false;
    void* view = platform::MapSharedMemory(guard.fd, want);
    if (view == nullptr) return false;
    // Kept so that Close unmaps exactly the length that was mapped.
    mapped_ = want;
    current = static_cast<MapData*>(view);
    if (want == CompactMapSize) {
        isSmall = 1;
        small = static_cast<std::uint8_t*>(view);
        path = reinterpret_cast<char*>(small + CompactCapturePathOffset);
    } else {
        large = current;
        path = large->capturePath;
    }
    return true;
}

void MapDataMng::Close() {
    // After this, current is null, so a second Close or the destructor unmaps nothing.
    if (current != nullptr) platform::UnmapSharedMemory(current, mapped_);
    current = large = nullptr;
    small = nullptr;
    path = nullptr;
    isSmall = 0;
    mapped_ = 0;
}

RawHeader* MapDataMng::SlotHeader(int k) const {
    // In the compact layout, slot k starts CompactSlotsOffset + k * CompactSlotSize bytes into the
    // block.
    if (isSmall != 0)
        return reinterpret_cast<RawHeader*>(small + CompactSlotsOffset + k * CompactSlotSize);
    return &large->slots[k].header;
}

std::uint8_t* MapDataMng::SlotImage1(int k) const {
    // In both layouts, image 1 starts right after the slot's header.
    return reinterpret_cast<std::uint8_t*>(SlotHeader(k)) + sizeof(RawHeader);
}

std::uint8_t* MapDataMng::SlotImage2(int k) const {
    return isSmall != 0 ? nullptr : large->slots[k].image2;
}

}  // namespace zorv::receiver
