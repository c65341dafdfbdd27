// People detector on rendered scenes: what it learns as background, the clusters of people, the
// exit zone and the hand recogniser on a rendered person window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"
#include "fakes/literal_pass.h"
#include "fakes/scene.h"
#include "fakes/test_clock.h"

namespace zorv {
namespace {

using Internal = HumanDetectInternal;
using test::Box;
using test::Person;
using test::Scene;
using test::SceneCamera;

SceneCamera Camera(float tilt = 0.0f, int width = 320, int height = 240) {
    SceneCamera c;
    c.pose.z = -2500.0f;
    c.pose.angleX = tilt;
    c.width = width;
    c.height = height;
    return c;
}

// A detector fed with rendered frames along an injected clock, two frames per background step.
class SceneRun {
  public:
    explicit SceneRun(const SceneCamera& camera) : renderer_(camera) {
        detector_ = HumanDetect::Create(clock_);
    }

    HumanDetect& Detector() { return *detector_; }
    const std::vector<HumanDetect::Cluster>& Clusters() { return Internal::Clusters(*detector_); }

    // Renders the scene once and runs count frames of it, 501 ms apart.
    void Frames(const Scene& scene, int count) {
        Render(scene);
        for (int i = 0; i < count; ++i) Again();
    }
    // Frames of the scene up to and including the next background step; true when it committed.
    bool UntilStep(const Scene& scene) {
        Render(scene);
        const std::uint64_t last = Internal::LastStepTick(*detector_);
        while (Internal::LastStepTick(*detector_) == last) Again();
        return Internal::SecondsThisPeriod(*detector_) == 0;
    }
    void UntilCommit(const Scene& scene) {
        while (!UntilStep(scene)) {
        }
    }
    int ValidClusters() {
        int n = 0;
        for (const auto& c : Clusters()) n += c.valid;
        return n;
    }

  private:
    void Render(const Scene& scene) {
        renderer_.Render(scene, clock_.TickMs(), depth_);
        const test::CameraPose& pose = renderer_.Camera().pose;
        points_.Convert(&depth_);
        points_.RotateZYX(pose.angleX, pose.angleY, pose.angleZ);
    }
    void Again() {
        clock_.Advance(501);
        detector_->SetCameraHeight(renderer_.Camera().pose.Height());
        detector_->Detect(&points_, &depth_);
    }

    test::TestClock clock_{1000};
    std::unique_ptr<HumanDetect> detector_;
    test::SceneRenderer renderer_;
    FrameDepth depth_;
    Frame3d points_;
};

// Background voxels of the band in the column of a cell.
int BackgroundLayers(HumanDetect& d, int ix, int iy) {
    int n = 0;
    for (int iz = Internal::ZBottom(d); iz < Internal::ZTop(d); ++iz) {
        n += Internal::Background(d)[ix][iy][iz] != 0;
    }
    return n;
}

TEST(DetectScene, WallIsLearnedInTheFirstPeriod) {
    SceneRun run(Camera(30.0f));
    Scene scene;
    scene.boxes.push_back(Box{.x = -1000, .y = -1500, .width = 200, .depth = 3000, .top = 2300});
    run.Frames(scene, 1);
    EXPECT_GT(run.Clusters().size(), 0u);  // before learning the wall is in the mesh
    run.UntilCommit(scene);
    EXPECT_TRUE(Internal::Learned(run.Detector()));
    EXPECT_GT(BackgroundLayers(run.Detector(), 45, 42), 0);
    run.Frames(scene, 1);
    EXPECT_EQ(run.Clusters().size(), 0u);
}

// A 1 m box under a camera at 2500 mm (band layers 52..60): background level 1 at the first
// commit, 2 at the next; from the first commit on neither it nor what rests on it is in the mesh.
TEST(DetectScene, BoxLevelsAndWhatRestsOnIt) {
    SceneRun run(Camera());
    Scene scene;
    scene.boxes.push_back(Box{.x = 600, .y = 400, .top = 1000});
    constexpr int ix = 53, iy = 52, top = 57;  // the box's centre column and top voxel
    HumanDetect& d = run.Detector();
    EXPECT_FALSE(run.UntilStep(scene));
    EXPECT_FALSE(run.UntilStep(scene));
    EXPECT_GT(Internal::MeshGrid(d)[ix][iy].points, 0);
    EXPECT_EQ(Internal::Background(d)[ix][iy][top], 0);

    EXPECT_TRUE(run.UntilStep(scene));
    EXPECT_EQ(Internal::Background(d)[ix][iy][top], 1);
    int highest = 0;
    for (int x = 0; x < 100; ++x) {
        for (int y = 0; y < 100; ++y) {
            for (int z = 52; z <= 60; ++z)
                highest = std::max<int>(highest, Internal::Background(d)[x][y][z]);
        }
    }
    EXPECT_EQ(highest, 1);

    // A plate laid on the box fills the voxel above its top.
    Scene plate = scene;
    plate.boxes.push_back(Box{.x = 600, .y = 400, .bottom = 1000, .top = 1150});
    run.Frames(plate, 1);
    EXPECT_GT(Internal::Voxels(d)[ix][iy][top - 1].count, 100);
    EXPECT_EQ(Internal::MeshGrid(d)[ix][iy].points, 0);
    EXPECT_TRUE(run.Clusters().empty());

    run.UntilCommit(scene);
    EXPECT_EQ(Internal::Background(d)[ix][iy][top], 2);
}

// A tall box that is taken away loses the background of its upper voxels at the next step.
TEST(DetectScene, BoxTakenAway) {
    SceneRun run(Camera());
    Scene scene;
    scene.boxes.push_back(Box{.x = 300, .y = 100, .top = 1850});
    run.UntilCommit(scene);
    HumanDetect& d = run.Detector();
    constexpr int ix = 51, iy = 50, upper = 53;  // the box's top: 650 mm from the camera
    ASSERT_EQ(Internal::Background(d)[ix][iy][upper], 1);

    const Scene empty;
    run.Frames(empty, 1);
    EXPECT_EQ(Internal::Background(d)[ix][iy][upper], 1);  // no step yet
    run.UntilStep(empty);
    EXPECT_EQ(Internal::Background(d)[ix][iy][upper], 0);
}

// A person who comes in after learning forms one valid cluster at the person, its height just
// below the top of the head.
TEST(DetectScene, PersonAfterLearning) {
    struct Case {
        float tilt;
        int width, height;
        float x, y;
    } cases[] = {{0.0f, 320, 240, 300.0f, 200.0f}, {45.0f, 320, 240, 0.0f, -3000.0f}};
    for (const Case& c : cases) {
        SceneRun run(Camera(c.tilt, c.width, c.height));
        run.UntilCommit(Scene{});
        Scene scene;
        scene.people.push_back(Person{.x = c.x, .y = c.y, .height = 1700, .facing = 0, .arm = {}});
        run.Frames(scene, 2);
        ASSERT_EQ(run.Clusters().size(), 1u) << c.tilt;
        const auto& cluster = run.Clusters()[0];
        EXPECT_TRUE(cluster.valid) << c.tilt;
        EXPECT_LT(std::hypot(cluster.centreX - c.x, cluster.centreY - c.y), 150.0f) << c.tilt;
        EXPECT_LE(cluster.height, 1701.0f) << c.tilt;
        EXPECT_GT(cluster.height, 1500.0f) << c.tilt;
    }
}

TEST(DetectScene, TwoPeopleTwoClusters) {
    SceneRun run(Camera());
    run.UntilCommit(Scene{});
    Scene scene;
    scene.people.push_back(Person{.x = -600, .y = 100, .height = 1700, .facing = 0, .arm = {}});
    scene.people.push_back(Person{.x = 600, .y = 100, .height = 1600, .facing = 0, .arm = {}});
    run.Frames(scene, 1);
    EXPECT_EQ(run.ValidClusters(), 2);
    ASSERT_EQ(run.Clusters().size(), 2u);
    EXPECT_NEAR(run.Clusters()[0].centreX, -600.0f, 150.0f);
    EXPECT_NEAR(run.Clusters()[1].centreX, 600.0f, 150.0f);
}

// After learning, the exit zone covers the first seen cell from each side and what lies beyond,
// not the middle; a person at the near edge of a tilted camera's view is near the exit, one
// further in is not.
TEST(DetectScene, ExitZoneAtTheBorderOfTheSeenFloor) {
    SceneRun run(Camera(30.0f));
    HumanDetect& d = run.Detector();
    run.UntilCommit(Scene{});
    const auto& zone = Internal::ExitZone(d);
    // Along the column through the camera foot: unseen cells, then the border, then the inside.
    std::vector<int> levels;
    for (int iy = 99; iy >= 0; --iy) levels.push_back(zone[50][iy]);
    const auto border = std::find_if(levels.begin(), levels.end(), [](int l) { return l < 3; });
    ASSERT_NE(border, levels.end());
    EXPECT_GT(*border, 0);
    EXPECT_EQ(*(border + 1), 0);
    EXPECT_EQ(zone[50][40], 0);

    Scene scene;
    scene.people.push_back(Person{.x = 0, .y = -1000, .height = 1700, .facing = 0, .arm = {}});
    run.Frames(scene, 1);
    ASSERT_EQ(run.Clusters().size(), 1u);
    EXPECT_FALSE(d.IsNearExit(0));

    scene.people[0].y = 0;
    run.Frames(scene, 1);
    ASSERT_EQ(run.Clusters().size(), 1u);
    EXPECT_TRUE(d.IsNearExit(0));
}

// Voxels, mesh and seen marks equal a plain pass over a stream of a walking person, across a
// commit and with frames of two sizes.
TEST(DetectScene, StreamEqualsALiteralPass) {
    test::TestClock clock{1000};
    auto d = HumanDetect::Create(clock);
    test::LiteralPass literal;
    Scene scene;
    scene.boxes.push_back(Box{.x = 800, .y = -600, .top = 900, .turn = 30});
    scene.walkers.push_back(test::WalkLine(Person{}, -1500, -500, 1500, 300, 1000));
    const test::SceneRenderer small(Camera(20.0f)), large(Camera(20.0f, 640, 480));
    FrameDepth depth;
    Frame3d points;
    for (int frame = 0; frame < 8; ++frame) {
        const test::SceneRenderer& renderer = frame < 5 ? small : large;
        clock.Advance(600);
        renderer.Render(scene, clock.TickMs(), depth);
        literal.Before(*d);
        test::DetectFrame(*d, depth, renderer.Camera().pose, points);
        const auto diff = literal.After(*d, points, depth);
        EXPECT_EQ(diff.voxels, 0) << frame;
        EXPECT_EQ(diff.mesh, 0) << frame;
        EXPECT_EQ(diff.seen, 0) << frame;
        EXPECT_GT(diff.occupiedCells, 0) << frame;
    }
    EXPECT_TRUE(Internal::Learned(*d));
}

// The hand recogniser on rendered person windows: the arm is found at its height and reach, no
// hand without it, and the shoulders 384 mm apart.
TEST(DetectScene, HandInARenderedWindow) {
    struct Case {
        float x, y;
        float armDirection;  // room degrees; -1: no arm
    } cases[] = {
        {0.0f, 1500.0f, 180.0f},  // towards the camera foot
        {0.0f, 1500.0f, 100.0f},  // across
        {1200.0f, -900.0f, 30.0f},
        {0.0f, 1500.0f, -1.0f},
    };
    constexpr float kHeight = 2500.0f;
    for (const Case& c : cases) {
        Scene scene;
        Person person{.x = c.x, .y = c.y, .height = 1700, .facing = 0, .arm = {}};
        if (c.armDirection >= 0) person.arm = test::Arm{.direction = c.armDirection};
        scene.people.push_back(person);
        auto rendered = std::make_unique<test::PersonWindow>();
        test::RenderPersonWindow(scene, 0, kHeight, c.x, c.y, *rendered);
        auto depth = std::make_unique<MotionDepth>();
        auto points = std::make_unique<Motion3d>();
        std::memcpy(static_cast<void*>(depth.get()), rendered->depth, sizeof(MotionDepth));
        std::memcpy(static_cast<void*>(points.get()), rendered->points, sizeof(Motion3d));
        MotionJoint joints[MotionDetect::JointCount] = {};
        auto motion = std::make_unique<MotionDetect>();
        motion->Detect(depth.get(), points.get(), c.x, c.y, kHeight, joints);

        const MotionJoint& hand = joints[MotionDetect::HandJoint];
        if (c.armDirection < 0) {
            EXPECT_EQ(hand.found, 0);
        } else {
            ASSERT_EQ(hand.found, 1) << c.armDirection;
            const test::Arm arm = *person.arm;
            EXPECT_NEAR(kHeight - hand.z, arm.height, 100.0f) << c.armDirection;
            const float reach = std::hypot(hand.x - c.x, hand.y - c.y);
            EXPECT_GE(reach, 400.0f) << c.armDirection;
            EXPECT_LE(reach, 650.0f) << c.armDirection;
        }
        const MotionJoint& left = joints[MotionDetect::LeftShoulderJoint];
        const MotionJoint& right = joints[MotionDetect::RightShoulderJoint];
        ASSERT_EQ(left.found, 1);
        ASSERT_EQ(right.found, 1);
        EXPECT_NEAR(std::hypot(left.x - right.x, left.y - right.y), 384.0f, 0.1f);
    }
}

}  // namespace
}  // namespace zorv
