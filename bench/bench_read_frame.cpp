// ReadFrame(FrameDepth*) at 640 x 480 from a filled slot, beside a plain copy of the slot.
// Goal: a read with the edge filter on (on the widest path) costs at most 3 x the plain copy.
// ReadFrame(Frame3d*) beside a depth read into a held frame followed by Convert.
// Goal: the 3-D read costs no more than that pair (it builds no depth frame of its own).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../tests/fakes/default_lens.h"
#include "lane_path_limit.h"
#include "map_data.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace {

using namespace zorv;

struct Setup {
    std::unique_ptr<MapData> map = std::make_unique<MapData>();
    Tof tof;

    Setup(float farCutoff, int edgeCutoff) {
        MapSlot& slot = map->slots[0];
        RawHeader& h = slot.header;
        h.width1 = 640;
        h.height1 = 480;
        h.pixel1 = 2;
        h.cameraMode1 = 0;
        h.outputMode = 1;
        h.frameNumber = 1;
        // A depth scene with gradients, steps and no-data pixels, so the filters have work.
        std::uint32_t seed = 12345;
        for (int i = 0; i < 640 * 480; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int x = i % 640, y = i / 640;
            std::uint16_t v = static_cast<std::uint16_t>(8000 + x * 40 + y * 10);
            if ((x / 80 + y / 60) % 3 == 0) v = static_cast<std::uint16_t>(v + 20000);
            if ((seed >> 24) == 0) v = 65535;
            slot.image1[2 * i] = static_cast<std::uint8_t>(v >> 8);
            slot.image1[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
        }
        map->latest = 0;
        TofState* st = TofInternal::State(tof);
        st->state = TofRunning;
        st->mapView = map.get();
        st->farSignalCutoff = farCutoff;
        st->edgeSignalCutoff = edgeCutoff;
        st->lens = test::DefaultLens();
        tof.verbose = false;
        tof.info.MinDistance = 500.0f;
        tof.info.MaxDistance = 3830.69f;
    }
    ~Setup() {
        TofState* st = TofInternal::State(tof);
        st->mapView = nullptr;
        st->state = TofClosed;
    }
};

void BM_PlainSlotCopy(benchmark::State& state) {
    Setup s(0.0f, 0);
    std::vector<std::uint16_t> out(640 * 480);
    for (auto _ : state) {
        std::memcpy(out.data(), s.map->slots[0].image1, MapImageBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MapImageBytes);
}

void ReadDepth(benchmark::State& state, float farCutoff, int edgeCutoff) {
    Setup s(farCutoff, edgeCutoff);
    FrameDepth frame;
    for (auto _ : state) {
        frame.FrameNumber = 0;  // so that every read takes the slot at once
        if (s.tof.ReadFrame(&frame) != OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(frame.Data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MapImageBytes);
}

void BM_ReadDepthFiltersOff(benchmark::State& state) {
    ReadDepth(state, 0.0f, 0);
}
void BM_ReadDepthFarFilter(benchmark::State& state) {
    ReadDepth(state, 0.2f, 0);
}
void BM_ReadDepthEdgeFilter(benchmark::State& state, LanePath path) {
    if (!bench::UsePath(state, path)) return;
    const bench::PathLimit limit(path);
    ReadDepth(state, 0.0f, 1);
}
void BM_ReadDepthBothFilters(benchmark::State& state) {
    ReadDepth(state, 0.2f, 1);
}

void BM_ReadPoints(benchmark::State& state) {
    Setup s(0.0f, 0);
    Frame3d points;
    for (auto _ : state) {
        if (s.tof.ReadFrame(&points) != OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(points.Points.data());
    }
}

void BM_ReadDepthThenConvert(benchmark::State& state) {
    Setup s(0.0f, 0);
    FrameDepth depth;
    Frame3d points;
    for (auto _ : state) {
        depth.FrameNumber = 0;
        if (s.tof.ReadFrame(&depth) != OK || points.Convert(&depth) != OK)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(points.Points.data());
    }
}

BENCHMARK(BM_PlainSlotCopy);
BENCHMARK(BM_ReadDepthFiltersOff);
BENCHMARK(BM_ReadDepthFarFilter);
BENCHMARK_CAPTURE(BM_ReadDepthEdgeFilter, Avx512, LanePath::kAvx512);
BENCHMARK_CAPTURE(BM_ReadDepthEdgeFilter, Avx2, LanePath::kAvx2);
BENCHMARK_CAPTURE(BM_ReadDepthEdgeFilter, Portable, LanePath::kPortable);
BENCHMARK(BM_ReadDepthBothFilters);
BENCHMARK(BM_ReadPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadDepthThenConvert)->Unit(benchmark::kMicrosecond);

}  // namespace
