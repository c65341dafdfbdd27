// People detection per frame once the background is learned: HumanDetect::Detect with 0, 1 and 5
// people (the five stand still, so the pose pass runs) at 320 x 240 and 640 x 480, the clock 33 ms
// on per frame; beside it the detection thread's whole frame: read from a slot, Convert,
// RotateZYX, Detect and publication into a people frame. Rendering the scene is not timed. Each
// reports its mean and worst frame (mean_ms, worst_ms), the share of tracking and poses in it
// (passes_mean_ms, passes_worst_ms) and the allocations per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"
#include "detect/human_thread.h"
#include "fakes/scene.h"
#include "fakes/test_clock.h"
#include "map_data.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Every allocation is counted. The replaced pair takes memory from malloc and gives it back to
// free, which gcc cannot see across the replacement and warns about.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace zorv;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFrameMs = 33;

// A person who appears at from at startMs, walks to to at 1 m/s and stands there.
test::Walker WalkIn(float fromX, float fromY, float toX, float toY, std::uint64_t startMs) {
    const test::Walker walk =
        test::WalkLine(test::Person{}, fromX, fromY, toX, toY, 1000.0f, startMs);
    return [walk, startMs](std::uint64_t ms) -> std::optional<test::Person> {
        if (ms < startMs) return std::nullopt;
        return walk(ms);
    };
}

// A person walking to and fro across the room at 1 m/s from startMs.
test::Walker ToAndFro(std::uint64_t startMs) {
    return [startMs](std::uint64_t ms) -> std::optional<test::Person> {
        if (ms < startMs) return std::nullopt;
        const double s = std::fmod(static_cast<double>(ms - startMs) / 1000.0, 4.8);
        test::Person p;
        p.x = static_cast<float>(s < 2.4 ? -1200.0 + s * 1000.0 : 1200.0 - (s - 2.4) * 1000.0);
        p.y = -2200.0f;
        p.facing = s < 2.4 ? 270.0f : 90.0f;
        return p;
    };
}

// The test clock, which also notes when the detector reads it. Tracking reads it first in a frame,
// the background update (the pass after the poses) last, once more at its once-a-second step: the
// time between the two is that of tracking and poses.
class StampingClock final : public platform::Clock {
  public:
    void SleepMs(std::uint32_t ms) override { tick_ += ms; }
    std::uint64_t TickMs() override {
        if (count_ < kMax) stamps_[count_++] = std::chrono::steady_clock::now();
        return tick_;
    }
    std::int64_t EpochMs() override { return static_cast<std::int64_t>(tick_); }
    void Advance(std::uint64_t ms) { tick_ += ms; }

    void Reset() { count_ = 0; }
    // Tracking and poses of the frame just run; step tells whether the background took a step.
    std::chrono::steady_clock::duration Passes(bool step) const {
        const int background = count_ - (step ? 2 : 1);
        if (background <= 0) return {};
        return stamps_[background] - stamps_[0];
    }

  private:
    static constexpr int kMax = 256;
    std::uint64_t tick_ = 1000;
    std::chrono::steady_clock::time_point stamps_[kMax];
    int count_ = 0;
};

// A learned detector with its people in the room: the camera 3000 mm up, tilted by 30 degrees.
struct Room {
    StampingClock clock;
    test::SceneCamera camera;
    test::Scene scene;
    std::unique_ptr<HumanDetect> detector;
    FrameDepth depth;
    Frame3d points;

    Room(int people, int width) {
        camera.pose.z = -3000.0f;
        camera.pose.angleX = 30.0f;
        camera.width = width;
        camera.height = width * 3 / 4;
        constexpr std::uint64_t kEnters = 6000;  // after the first learning period
        if (people == 1) scene.walkers.push_back(ToAndFro(kEnters));
        if (people == 5) {
            const float spots[5][2] = {{-1200.0f, -1600.0f},
                                       {0.0f, -1600.0f},
                                       {1200.0f, -1600.0f},
                                       {-600.0f, -2800.0f},
                                       {600.0f, -2800.0f}};
            for (const auto& s : spots) {
                scene.walkers.push_back(WalkIn(s[0] - 800.0f, s[1], s[0], s[1], kEnters));
            }
        }
        detector = HumanDetect::Create(clock);
        const test::SceneRenderer renderer(camera);
        test::DetectFrames(*detector, renderer, scene, clock, 4, 1100);
        // In, detected, and (the five) standing still.
        while (clock.TickMs() < kEnters + 3000)
            test::DetectFrames(*detector, renderer, scene, clock, 1, kFrameMs);
    }

    int Published() const {
        int n = 0;
        for (const HumanDetect::Human& p : detector->Humans()) n += p.detected;
        return n;
    }
};

struct FrameTimes {
    double total = 0.0, worst = 0.0, passes = 0.0, passesWorst = 0.0;
    long frames = 0, allocs = 0;

    // Before the detector runs.
    void Start(Room& room) {
        room.clock.Reset();
        lastStep = HumanDetectInternal::LastStepTick(*room.detector);
    }
    void Add(Clock::duration d, const Room& room) {
        const double ms = std::chrono::duration<double, std::milli>(d).count();
        total += ms;
        worst = std::max(worst, ms);
        const bool step = HumanDetectInternal::LastStepTick(*room.detector) != lastStep;
        const double p = std::chrono::duration<double, std::milli>(room.clock.Passes(step)).count();
        passes += p;
        passesWorst = std::max(passesWorst, p);
        ++frames;
    }
    std::uint64_t lastStep = 0;
    void Report(benchmark::State& state, const Room& room) const {
        state.counters["mean_ms"] = total / static_cast<double>(std::max(frames, 1L));
        state.counters["worst_ms"] = worst;
        state.counters["passes_mean_ms"] = passes / static_cast<double>(std::max(frames, 1L));
        state.counters["passes_worst_ms"] = passesWorst;
        state.counters["allocs_per_frame"] =
            static_cast<double>(allocs) / static_cast<double>(std::max(frames, 1L));
        state.counters["published"] = room.Published();
    }
};

void BM_Detect(benchmark::State& state) {
    Room room(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const test::SceneRenderer renderer(room.camera);
    const test::CameraPose& pose = room.camera.pose;
    FrameTimes times;
    for (auto _ : state) {
        room.clock.Advance(kFrameMs);
        renderer.Render(room.scene, room.clock.TickMs(), room.depth);
        room.points.Convert(&room.depth);
        room.points.RotateZYX(pose.angleX, pose.angleY, pose.angleZ);
        room.detector->SetCameraHeight(pose.Height());
        times.Start(room);
        const long before = allocations.load(std::memory_order_relaxed);
        const Clock::time_point start = Clock::now();
        room.detector->Detect(&room.points, &room.depth);
        const Clock::duration took = Clock::now() - start;
        times.allocs += allocations.load(std::memory_order_relaxed) - before;
        times.Add(took, room);
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    times.Report(state, room);
}

// The detection thread's frame: the depth image waits in a slot of the frame exchange block.
void BM_ThreadFrame(benchmark::State& state) {
    Room room(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const test::SceneRenderer renderer(room.camera);
    const test::CameraPose& pose = room.camera.pose;

    auto map = std::make_unique<MapData>();
    Tof tof;
    tof.verbose = false;
    tof.info.MinDistance = static_cast<float>(room.camera.minDistance);
    tof.info.MaxDistance = room.camera.maxDistance;
    TofState* st = TofInternal::State(tof);
    st->state = TofRunning;
    st->mapView = map.get();
    st->lens = room.camera.lens;
    RawHeader& header = map->slots[0].header;
    header.width1 = static_cast<std::uint16_t>(room.camera.width);
    header.height1 = static_cast<std::uint16_t>(room.camera.height);
    header.pixel1 = 2;
    header.cameraMode1 = 0;
    header.outputMode = 1;
    map->latest = 0;

    FrameDepth depth;
    FrameHumans slot;
    std::vector<std::uint16_t> raw(static_cast<std::size_t>(room.camera.width) *
                                   static_cast<std::size_t>(room.camera.height));
    slot.Humans.reserve(64);
    FrameTimes times;
    for (auto _ : state) {
        room.clock.Advance(kFrameMs);
        renderer.RenderRaw(room.scene, room.clock.TickMs(), raw.data());
        std::uint8_t* image = map->slots[0].image1;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            image[2 * i] = static_cast<std::uint8_t>(raw[i] >> 8);
            image[2 * i + 1] = static_cast<std::uint8_t>(raw[i] & 0xFF);
        }
        header.frameNumber += 1;

        times.Start(room);
        const long before = allocations.load(std::memory_order_relaxed);
        const Clock::time_point start = Clock::now();
        if (tof.ReadFrame(&depth) != OK) state.SkipWithError("read failed");
        room.points.Convert(&depth);
        room.points.RotateZYX(pose.angleX, pose.angleY, pose.angleZ);
        room.detector->SetCameraHeight(pose.Height());
        room.detector->Detect(&room.points, &depth);
        FillPeopleFrame(*room.detector, depth, &slot);
        {
            std::lock_guard<std::mutex> lock(st->humansLock);
            std::swap(st->humans[0], slot);
        }
        MapStore(st->humanLatest, 0);
        const Clock::duration took = Clock::now() - start;
        times.allocs += allocations.load(std::memory_order_relaxed) - before;
        times.Add(took, room);
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        benchmark::DoNotOptimize(st->humans[0].Humans.data());
    }
    st->mapView = nullptr;
    st->state = TofClosed;
    times.Report(state, room);
}

void Cases(benchmark::internal::Benchmark* b) {
    for (int width : {320, 640}) {
        for (int people : {0, 1, 5}) b->Args({people, width});
    }
    b->ArgNames({"people", "width"})->UseManualTime()->Unit(benchmark::kMillisecond);
    b->Iterations(300);
}

BENCHMARK(BM_Detect)->Apply(Cases);
BENCHMARK(BM_ThreadFrame)->Apply(Cases);

}  // namespace
