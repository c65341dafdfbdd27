// 3-D reads of one camera from two threads at once, while the newest slot keeps changing between
// two different pictures: every read delivers exactly the points of one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fakes/default_lens.h"
#include "fakes/test_clock.h"
#include "map_data.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

constexpr int Width = 320;
constexpr int Height = 240;

void FillSlot(MapSlot& slot, std::int32_t number, std::uint16_t base) {
    RawHeader h{};
    h.width1 = Width;
    h.height1 = Height;
    h.pixel1 = 2;
    h.frameNumber = number;
    h.outputMode = 1;
    std::memcpy(&slot.header, &h, sizeof h);
    for (int i = 0; i < Width * Height; ++i) {
        const auto v = static_cast<std::uint16_t>(base + 37 * i);
        slot.image1[2 * i] = static_cast<std::uint8_t>(v >> 8);
        slot.image1[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
}

bool SamePoints(const Frame3d& a, const Frame3d& b) {
    return std::memcmp(a.Points.data(), b.Points.data(), sizeof(TofPoint) * Width * Height) == 0;
}

TEST(PointReads, TwoThreadsOnOneCameraEachGetAWholePicture) {
    test::TestClock clock;
    auto map = std::make_unique<MapData>();
    map->largeLayout = 1;
    Tof tof;
    tof.verbose = false;
    tof.info.MinDistance = 500.0f;
    tof.info.MaxDistance = 3830.69f;
    TofState* st = TofInternal::State(tof);
    st->lens = test::DefaultLens();
    st->state = TofRunning;
    st->mapView = map.get();
    FillSlot(map->slots[0], 1, 1000);
    FillSlot(map->slots[1], 2, 30000);

    // The points of each picture, read one at a time.
    Frame3d expected[2];
    for (int k = 0; k < 2; ++k) {
        map->latest = k;
        ASSERT_EQ(tof.ReadFrame(&expected[k]), OK);
    }
    ASSERT_FALSE(SamePoints(expected[0], expected[1]));

    // Each thread points the newest slot at its own picture before every read, so that the
    // picture changes between and during the other thread's reads.
    std::atomic<int> mixed{0};
    std::atomic<int> failed{0};
    auto reader = [&](std::int32_t own) {
        Frame3d points;
        for (int i = 0; i < 100; ++i) {
            std::atomic_ref<std::int32_t>(map->latest).store(own, std::memory_order_release);
            if (tof.ReadFrame(&points) != OK) {
                ++failed;
                continue;
            }
            if (!SamePoints(points, expected[0]) && !SamePoints(points, expected[1])) ++mixed;
        }
    };
    std::thread a(reader, 0), b(reader, 1);
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mixed.load(), 0);

    st->mapView = nullptr;
    st->state = TofClosed;
}

}  // namespace
}  // namespace zorv
