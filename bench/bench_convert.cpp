// Depth-to-points conversion: the table-driven Convert (alone and with RotateZYX), on each of its
// lane paths, against two references at the same image size: the floor (writing the output
// points once) and a direct conversion that undistorts every pixel on every frame.
// Goal: Convert + RotateZYX on the AVX2 path at 640 x 480 at least 50 x faster than the direct
// conversion.
// Goal: the AVX-512 path, which the library picks where the processor has it, no slower than the
// AVX2 path: BM_Avx512OverAvx2 reports the ratio of their times, at most 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "../tests/fakes/direct_convert.h"
#include "lane_path_limit.h"
#include "zorv/frames.h"

namespace {

using zorv::Frame3d;
using zorv::FrameDepth;
using zorv::TofPoint;

FrameDepth MakeDepth(int w, int h) {
    FrameDepth d;
    d.Width = w;
    d.Height = h;
    d.Length = w * h;
    d.MinDistance = 300.0f;
    d.MaxDistance = 300.0f + 2 * 3330.69420838f;
    d.Lens = zorv::test::DefaultLens();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            d.Data[y * w + x] = static_cast<std::uint16_t>(8000 + 11 * x + 17 * y);
        }
    }
    return d;
}

void SetPixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void BM_Floor(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0) * state.range(1));
    Frame3d f;
    float value = 1.0f;
    for (auto _ : state) {
        std::fill_n(f.Points.begin(), n, TofPoint{value, value, value});
        benchmark::DoNotOptimize(f.Points.data());
        benchmark::ClobberMemory();
        value += 1.0f;
    }
    SetPixels(state);
}

using zorv::bench::PathLimit;
using zorv::bench::UsePath;

void BM_Convert(benchmark::State& state, zorv::LanePath path) {
    if (!UsePath(state, path)) return;
    const PathLimit limit(path);
    const FrameDepth depth = MakeDepth(state.range(0), state.range(1));
    Frame3d f;
    f.Convert(&depth);  // builds the ray table
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.Convert(&depth));
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}

void BM_ConvertRotateZYX(benchmark::State& state, zorv::LanePath path) {
    if (!UsePath(state, path)) return;
    const PathLimit limit(path);
    const FrameDepth depth = MakeDepth(state.range(0), state.range(1));
    Frame3d f;
    f.Convert(&depth);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.Convert(&depth));
        benchmark::DoNotOptimize(f.RotateZYX(10.0f, 20.0f, 30.0f));
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}

// The AVX-512 and the AVX2 path in turn on the same frame, so that both see the same load on a
// shared machine; avx512_over_avx2 is the ratio of their times.
void BM_Avx512OverAvx2(benchmark::State& state, bool rotate) {
    using zorv::LanePath;
    if (!UsePath(state, LanePath::kAvx512) || !UsePath(state, LanePath::kAvx2)) return;
    const FrameDepth depth = MakeDepth(state.range(0), state.range(1));
    Frame3d f;
    f.Convert(&depth);
    std::chrono::duration<double> spent[2]{};
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            const PathLimit limit(i == 0 ? LanePath::kAvx512 : LanePath::kAvx2);
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(f.Convert(&depth));
            if (rotate) benchmark::DoNotOptimize(f.RotateZYX(10.0f, 20.0f, 30.0f));
            benchmark::ClobberMemory();
            spent[i] += std::chrono::steady_clock::now() - start;
        }
    }
    state.counters["avx512_over_avx2"] = spent[0] / spent[1];
}

void BM_DirectConvert(benchmark::State& state) {
    const FrameDepth depth = MakeDepth(state.range(0), state.range(1));
    std::vector<TofPoint> points(static_cast<std::size_t>(state.range(0) * state.range(1)));
    for (auto _ : state) {
        zorv::test::DirectConvert(depth, points.data());
        benchmark::DoNotOptimize(points.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 480})->Args({320, 240})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Floor)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Convert, Avx512, zorv::LanePath::kAvx512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Convert, Avx2, zorv::LanePath::kAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Convert, Portable, zorv::LanePath::kPortable)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ConvertRotateZYX, Avx512, zorv::LanePath::kAvx512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ConvertRotateZYX, Avx2, zorv::LanePath::kAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ConvertRotateZYX, Portable, zorv::LanePath::kPortable)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Avx512OverAvx2, Convert, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Avx512OverAvx2, ConvertRotateZYX, true)->Apply(Sizes);
BENCHMARK(BM_DirectConvert)->Apply(Sizes);

}  // namespace
