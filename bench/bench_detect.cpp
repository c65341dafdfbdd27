// People detection per frame: a learned detector fed a rendered scene stream (tilted camera, a
// wall, a box, two people, one walking and one with an arm; 33 ms a frame) at both image sizes,
// and the hand recogniser per call on a rendered person window.
// Goals on one core: 2 ms a frame at 320 x 240, 4 ms at 640 x 480, 0.2 ms a hand call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../tests/fakes/scene.h"
#include "../tests/fakes/test_clock.h"
#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"
#include "detect/motion_detect.h"

namespace {

using namespace zorv;

constexpr int kFrames = 8;               // frames of the stream, played over and over
constexpr int kLearnFrames = 100;        // 3.3 s: past the first commit
constexpr int kFramesPerDetector = 250;  // 8.25 s more: before the second

test::Scene StreamScene() {
    test::Scene scene;
    scene.boxes.push_back(
        test::Box{.x = -1600, .y = -2200, .width = 200, .depth = 3000, .top = 2200});
    scene.boxes.push_back(test::Box{.x = 900, .y = -1200, .top = 900, .turn = 25});
    test::Person standing{
        .x = -400, .y = -1500, .height = 1750, .facing = 0, .arm = test::Arm{.direction = 150}};
    scene.people.push_back(standing);
    scene.walkers.push_back(
        test::WalkLine(test::Person{.x = 0, .y = 0, .height = 1650, .facing = 0, .arm = {}}, 1200,
                       -3000, 200, -600, 1000, 0));
    return scene;
}

test::SceneCamera StreamCamera(int width, int height) {
    test::SceneCamera camera;
    camera.pose.z = -2600.0f;
    camera.pose.angleX = 35.0f;
    camera.width = width;
    camera.height = height;
    return camera;
}

void BM_Detect(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const test::SceneRenderer renderer(StreamCamera(width, width * 3 / 4));
    const test::CameraPose pose = renderer.Camera().pose;
    const test::Scene scene = StreamScene();

    std::vector<FrameDepth> depths(kFrames);
    std::vector<Frame3d> points(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        renderer.Render(scene, static_cast<std::uint64_t>(i) * 33, depths[i]);
        points[i].Convert(&depths[i]);
        points[i].RotateZYX(pose.angleX, pose.angleY, pose.angleZ);
    }

    // A detector that has learned the scene without the people. Without a tracker the people
    // would turn into background at its second commit, so a fresh one takes over before that
    // (outside the timing).
    test::Scene empty = scene;
    empty.people.clear();
    empty.walkers.clear();
    FrameDepth emptyDepth;
    Frame3d emptyPoints;
    renderer.Render(empty, 0, emptyDepth);
    test::TestClock clock;
    std::unique_ptr<HumanDetect> detector;
    auto learn = [&] {
        detector = HumanDetect::Create(clock);
        if (!detector) return;
        test::DetectFrame(*detector, emptyDepth, pose, emptyPoints);
        for (int i = 0; i < kLearnFrames; ++i) {
            clock.Advance(33);
            detector->SetCameraHeight(pose.Height());
            detector->Detect(&emptyPoints, &emptyDepth);
        }
    };

    int k = 0, taken = kFramesPerDetector;
    int people = 0, counted = 0;
    for (auto _ : state) {
        if (taken == kFramesPerDetector) {
            state.PauseTiming();
            learn();
            taken = 0;
            state.ResumeTiming();
            if (!detector) {
                state.SkipWithError("no detector");
                break;
            }
        }
        clock.Advance(33);
        detector->SetCameraHeight(pose.Height());
        detector->Detect(&points[k], &depths[k]);
        k = (k + 1) % kFrames;
        ++taken;
        if (taken == kFramesPerDetector) {
            for (const auto& c : HumanDetectInternal::Clusters(*detector)) people += c.valid;
            ++counted;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // People per frame at the end of each detector's run: the stream gives the detector work.
    if (counted > 0) state.counters["people"] = static_cast<double>(people) / counted;
}
BENCHMARK(BM_Detect)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond);

// One hand call, the window copied in first (the call turns it in place).
void BM_MotionDetect(benchmark::State& state) {
    test::Scene scene;
    const test::Person person{
        .x = 600, .y = -1400, .height = 1700, .facing = 0, .arm = test::Arm{.direction = 120}};
    scene.people.push_back(person);
    auto rendered = std::make_unique<test::PersonWindow>();
    test::RenderPersonWindow(scene, 0, 2500.0f, person.x, person.y, *rendered);

    auto depth = std::make_unique<MotionDepth>();
    auto points = std::make_unique<Motion3d>();
    auto motion = std::make_unique<MotionDetect>();
    MotionJoint joints[MotionDetect::JointCount];
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(depth.get()), rendered->depth, sizeof(MotionDepth));
        std::memcpy(static_cast<void*>(points.get()), rendered->points, sizeof(Motion3d));
        motion->Detect(depth.get(), points.get(), person.x, person.y, 2500.0f, joints);
        benchmark::DoNotOptimize(joints);
    }
    if (!joints[MotionDetect::HandJoint].found) state.SkipWithError("no hand found");
}
BENCHMARK(BM_MotionDetect)->Unit(benchmark::kMicrosecond);

}  // namespace
