// Fuzz target: the frame readers over a frame exchange block whose newest-slot index and slot
// header come from the fuzzer, as a receiver that writes nonsense would leave them. The first
// byte chooses the read and the reader's settings, the second is the newest-slot index, the
// rest is written over that slot's header and the start of its images.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fakes/default_lens.h"
#include "frame_exchange.h"
#include "map_data.h"
#include "platform/clock.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

// A block of the receiver's size, mapped once; a Tof that reads it as a running camera.
struct Reader {
    Reader() {
        void* view = mmap(nullptr, sizeof(MapData), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (view == MAP_FAILED) std::abort();
        map = static_cast<MapData*>(view);
        map->largeLayout = 1;
        st = TofInternal::State(tof);
        st->state = TofRunning;
        st->mapView = map;
        st->lens = test::DefaultLens();
        tof.verbose = false;
        tof.info.Ip = "127.0.0.9";
        tof.info.CameraType = 2;
        tof.info.MinDistance = 500.0f;
        tof.info.MaxDistance = 3830.69f;
    }
    MapData* map = nullptr;
    Tof tof;
    TofState* st = nullptr;
};

// Sleeps take no time; the first sleep of an input publishes a small two-image frame in the
// next slot, as a receiver would a moment later, so that a slot the reader passes over costs
// one look instead of the read's whole time-out.
constexpr std::int32_t NextFrameNumber = 123456;

class NextFrameClock final : public platform::Clock {
  public:
    explicit NextFrameClock(MapData* map) : map_(map) { previous_ = platform::SetClock(this); }
    ~NextFrameClock() override { platform::SetClock(previous_); }
    void SleepMs(std::uint32_t ms) override {
        tick_ += ms;
        if (published_) return;
        published_ = true;
        const std::int32_t k =
            (static_cast<std::uint32_t>(MapLoad(map_->latest)) + 1) % MapSlotCount;
        RawHeader h{};
        h.width1 = h.width2 = 2;
        h.height1 = h.height2 = 2;
        h.pixel1 = h.pixel2 = 2;
        h.cameraMode1 = ImageKindDepth;
        h.cameraMode2 = ImageKindIr;
        h.outputMode = 2;
        h.frameNumber = NextFrameNumber;
        map_->slots[k].header = h;
        MapStore(map_->latest, k);
    }
    std::uint64_t TickMs() override { return tick_; }
    std::int64_t EpochMs() override { return 1765000000000 + static_cast<std::int64_t>(tick_); }

  private:
    MapData* map_;
    bool published_ = false;
    std::uint64_t tick_ = 1000;
    platform::Clock* previous_ = nullptr;
};

// What a successful read promises: the frame's sizes fit its data and the slot's area.
template <class Frame>
void CheckSizes(const Frame& f) {
    Check(f.Width >= 0 && f.Width <= MapMaxWidth && f.Height >= 0 && f.Height <= MapMaxHeight);
    Check(f.Length == f.Width * f.Height);
}
void CheckPoints(const Frame3d& f) {
    CheckSizes(f);
    Check(f.Points.size() >= static_cast<std::size_t>(f.Length));
}
void CheckFrame(const FrameMatrix& f) {
    CheckSizes(f);
    Check(static_cast<std::size_t>(f.Length) <= f.Data.size());
}

// The frames an application reads into, kept from read to read; each read starts from a frame
// that holds no frame number yet, so that any published slot counts as new.
struct Frames {
    FrameDepth depth, second;
    FrameIr ir;
    Frame3d points;
    template <class Frame>
    Frame* Fresh(Frame& f) {
        static const std::int32_t none = FrameDepth().FrameNumber;
        f.FrameNumber = none;
        return &f;
    }
};

void Read(Reader& r, std::uint8_t options) {
    static Frames frames;
    Frames& f = frames;
    r.st->capture.perFrameSettings = options & 0x08;
    r.st->edgeSignalCutoff = options & 0x10 ? EdgeSignalCutoffOn : EdgeSignalCutoffOff;
    r.st->farSignalCutoff = options & 0x20 ? 0.25f : 0.0f;
    DualImageCapture.store(options & 0x40);
    switch (options & 0x07) {
        case 0:
            if (r.tof.ReadFrame(f.Fresh(f.depth)) == OK) CheckFrame(f.depth);
            break;
        case 1:
            if (r.tof.ReadFrame(f.Fresh(f.ir)) == OK) CheckFrame(f.ir);
            break;
        case 2:
            if (r.tof.ReadFrame(f.Fresh(f.depth), f.Fresh(f.second)) == OK) {
                CheckFrame(f.depth);
                CheckFrame(f.second);
            }
            break;
        case 3:
            if (r.tof.ReadFrame(f.Fresh(f.depth), f.Fresh(f.ir)) == OK) {
                CheckFrame(f.depth);
                CheckFrame(f.ir);
            }
            break;
        case 4:
            // The 3-D read's two steps, a depth read and its conversion, on the kept frames:
            // the library's own call builds a whole depth frame each time, and the conversion
            // rebuilds its lens model at every new image size (milliseconds under the
            // sanitizers at 640 x 480), so images above 64 x 48 are only read.
            if (r.tof.ReadFrame(f.Fresh(f.depth)) == OK) {
                CheckFrame(f.depth);
                if (f.depth.FrameNumber != NextFrameNumber && f.depth.Length <= 64 * 48 &&
                    f.points.Convert(&f.depth) == OK)
                    CheckPoints(f.points);
            }
            break;
        default:
            break;
    }
    DualImageCapture.store(false);
}

}  // namespace
}  // namespace zorv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    static Reader reader;
    if (size < 2) return 0;
    MapData* map = reader.map;
    const std::int32_t latest = static_cast<std::int8_t>(data[1]);
    MapSlot& slot = map->slots[static_cast<std::uint32_t>(latest) % MapSlotCount];
    slot.header = RawHeader{};
    std::memcpy(&slot, data + 2, std::min(size - 2, sizeof slot));
    MapStore(map->latest, latest);
    NextFrameClock clock(map);
    Read(reader, data[0]);
    return 0;
}
