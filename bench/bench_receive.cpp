// The receive thread's store of a 640 x 481 picture (ReceiveData) plus the main loop's
// GetRawData of it, beside a plain copy of the same bytes into a new array and out again.
// Goal: the store and read-out within 3 x the plain copies.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tof_sensor.h"

namespace {

using namespace zorv::receiver;

std::vector<std::uint8_t> Picture() {
    std::vector<std::uint8_t> p(640 * 481);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31 + 7);
    p[4] = 1;
    return p;
}

void BM_ReceiveAndRawData(benchmark::State& state) {
    gen2::TOFSensor sensor;
    const std::vector<std::uint8_t> picture = Picture();
    for (auto _ : state) {
        sensor.ReceiveData(picture);
        std::vector<std::uint8_t> raw = sensor.Data1().GetRawData();
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(picture.size()));
}
BENCHMARK(BM_ReceiveAndRawData);

// The same bytes copied into a kept buffer and out into a new array.
void BM_PlainCopy(benchmark::State& state) {
    const std::vector<std::uint8_t> picture = Picture();
    std::vector<std::uint8_t> kept(picture.size());
    for (auto _ : state) {
        std::memcpy(kept.data(), picture.data(), picture.size());
        benchmark::ClobberMemory();
        std::vector<std::uint8_t> out(kept.begin(), kept.end());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(picture.size()));
}
BENCHMARK(BM_PlainCopy);

}  // namespace
