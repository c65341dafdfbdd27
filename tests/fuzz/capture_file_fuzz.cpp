// Fuzz target: a whole capture file through the library's opening read (file header and first
// record header) and through the receivers' replay of both generations, with its record check,
// its reads into the fixed buffers and its 8-bit conversion.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture.h"
#include "capture_file.h"
#include "fuzz/capture_walk.h"
#include "map_data.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "receiver_context.h"

namespace zorv::test {
namespace {

// A clock whose sleeps jump an hour, so that no pacing wait lasts more than a day's worth of
// sleeps; every look counts the slots published since the last one and ends the replay at its
// end marker.
class JumpingClock final : public platform::Clock {
  public:
    explicit JumpingClock(MapData* map) : map_(map) { previous_ = platform::SetClock(this); }
    ~JumpingClock() override { platform::SetClock(previous_); }
    void SleepMs(std::uint32_t) override {
        tick_ += 3600000;
        Look();
    }
    std::uint64_t TickMs() override {
        Look();
        return tick_;
    }
    std::int64_t EpochMs() override { return static_cast<std::int64_t>(tick_); }

    std::size_t published = 0;

  private:
    void Look() {
        // Slots are written in ring order, the end marker last.
        const std::int32_t k = MapLoad(map_->latest);
        while (k >= 0 && k != slot_) {
            slot_ = slot_ < 0 ? 0 : (slot_ + 1) % MapSlotCount;
            if (map_->slots[slot_].header.frameNumber == EndOfReplayFrameNumber && slot_ == k)
                MapStore(map_->stopFlag, StopRequested);
            else
                ++published;
        }
        if (++looks_ > 100000) MapStore(map_->stopFlag, StopRequested);
    }

    MapData* map_;
    std::uint64_t tick_ = 1000;
    std::int32_t slot_ = LatestNone;
    std::size_t looks_ = 0;
    platform::Clock* previous_ = nullptr;
};

// One receiver context over a block in memory, kept for the whole run; the file is a memory
// file named through /proc.
struct Harness {
    Harness() {
        ctx.map.current = ctx.map.large = block.get();
        ctx.map.path = block->capturePath;
        ctx.parent = std::make_unique<platform::ProcessWatch>(getpid());
        fd = memfd_create("capture", MFD_CLOEXEC);
        std::snprintf(block->capturePath, MapCapturePathSize, "/proc/self/fd/%d", fd);
    }
    std::unique_ptr<MapData> block = std::make_unique<MapData>();
    receiver::ReceiverContext ctx;
    int fd = -1;
};

}  // namespace

std::size_t WalkCaptureRecords(const std::uint8_t* data, std::size_t size, bool eightBitAccepted) {
    static Harness h;
    if (h.fd < 0 || ftruncate(h.fd, 0) != 0 ||
        pwrite(h.fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    MapData* map = h.block.get();
    map->latest = LatestNone;
    map->stopFlag = StopIdle;
    map->pauseFlag = 0;
    h.ctx.isStop = false;
    h.ctx.generation = eightBitAccepted ? receiver::Generation::Type2 : receiver::Generation::Type1;
    JumpingClock clock(map);
    receiver::ExecuteReplay(h.ctx);
    return clock.published;
}

}  // namespace zorv::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    CaptureOpening opening;
    if (ReadCaptureOpening(data, size, &opening) == CaptureOpenCheck::Usable) {
        // The identity texts never run past their fields.
        const CaptureFileHeader& f = opening.file;
        if (ReadCaptureText(f.id, sizeof f.id).size() > sizeof f.id ||
            ReadCaptureText(f.mac, sizeof f.mac).size() > sizeof f.mac ||
            ReadCaptureText(f.ip, sizeof f.ip).size() > sizeof f.ip)
            std::abort();
    }
    test::WalkCaptureRecords(data, size, true);
    test::WalkCaptureRecords(data, size, false);
    return 0;
}
