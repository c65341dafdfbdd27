// People detection on rendered scenes, driven frame by frame on a test clock: who is published
// (as the detection thread publishes them), under which id, with which state, direction and hand,
// and when a person who vanishes is erased.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"
#include "fakes/scene.h"
#include "fakes/test_clock.h"

namespace zorv {
namespace {

using Internal = HumanDetectInternal;
using test::Person;
using test::Scene;

// The camera hangs 3000 mm above the floor, tilted by 30 degrees towards -y; its view covers
// about x -3000..3000 and y -4000..-500, with the middle of the room at (0, kMidY).
constexpr float kMidY = -2200.0f;
constexpr std::uint64_t kStart = 1000;  // test clock tick at the start, ms
constexpr std::uint64_t kFrameMs = 100;
// Learning ends at kStart + 3300 (three steps of 1.1 s); people start walking soon after.
constexpr std::uint64_t kWalks = kStart + 3500;

test::SceneCamera RoomCamera() {
    test::SceneCamera camera;
    camera.pose.z = -3000.0f;
    camera.pose.angleX = 30.0f;
    return camera;
}

// A walker whose path is given piece by piece: each leg starts at its tick (ms) and holds the
// person at from, walking at speed mm/s towards to, at the given height (facing the way it walks,
// or the arm's way when it stands); the last leg whose tick has come applies; before the first,
// and from a leg marked gone, nobody is there.
struct Leg {
    std::uint64_t atMs;
    float fromX, fromY, toX, toY;
    float height = 1700.0f;
    std::optional<test::Arm> arm = std::nullopt;
    bool gone = false;
};

test::Walker Path(std::vector<Leg> legs, float speed = 1000.0f) {
    return [legs, speed](std::uint64_t ms) -> std::optional<Person> {
        const Leg* leg = nullptr;
        for (const Leg& l : legs) {
            if (l.atMs <= ms) leg = &l;
        }
        if (!leg || leg->gone) return std::nullopt;
        Person person;
        person.height = leg->height;
        person.arm = leg->arm;
        if (leg->arm) person.facing = leg->arm->direction;
        return test::WalkLine(person, leg->fromX, leg->fromY, leg->toX, leg->toY, speed,
                              leg->atMs)(ms);
    };
}

class DetectScenes : public testing::Test {
  protected:
    explicit DetectScenes(const test::SceneCamera& camera = RoomCamera())
        : renderer_(camera), detector_(HumanDetect::Create(clock_)) {}

    // Frames 1.1 s apart, each a step of the background model, until its first commit;
    // nobody is published meanwhile.
    void Learn(const Scene& scene) {
        ASSERT_NE(detector_, nullptr);
        for (int i = 0; i < 10 && !Internal::Learned(*detector_); ++i) {
            EXPECT_TRUE(Step(scene, 1100).empty()) << "while learning, at " << Now();
        }
        ASSERT_TRUE(Internal::Learned(*detector_));
    }

    // One frame stepMs after the last one; the people published for it. Frames come at 10 per
    // second, which keeps the tests short (rendering dominates).
    std::vector<Human> Step(const Scene& scene, std::uint64_t stepMs = kFrameMs) {
        clock_.Advance(stepMs);
        renderer_.Render(scene, clock_.TickMs(), depth_);
        test::DetectFrame(*detector_, depth_, renderer_.Camera().pose, points_);
        std::vector<Human> published;
        for (const HumanDetect::Human& person : detector_->Humans()) {
            if (person.detected) published.push_back(HumanDetect::Publish(person));
        }
        return published;
    }

    // Frames until the tick reaches untilMs; calls check with each frame's people.
    void RunUntil(const Scene& scene, std::uint64_t untilMs,
                  const std::function<void(const std::vector<Human>&)>& check = {}) {
        while (Now() < untilMs) {
            const std::vector<Human> people = Step(scene);
            if (check) check(people);
        }
    }

    const HumanDetect::Human* Tracked(int id) const {
        for (const HumanDetect::Human& person : detector_->Humans()) {
            if (person.id == id) return &person;
        }
        return nullptr;
    }

    std::uint64_t Now() { return clock_.TickMs(); }

    test::TestClock clock_{kStart};
    test::SceneRenderer renderer_;
    std::unique_ptr<HumanDetect> detector_;
    FrameDepth depth_;
    Frame3d points_;
};

float AngleOff(float direction, float expected) {
    return HumanDetect::AngleDifference(direction, expected);
}

// ---- Empty room and a person who stands there from the start ---------------------------------

TEST_F(DetectScenes, EmptyRoomPublishesNobody) {
    const Scene scene;
    Learn(scene);
    RunUntil(scene, Now() + 2000,
             [](const std::vector<Human>& people) { EXPECT_TRUE(people.empty()); });
    EXPECT_TRUE(detector_->Humans().empty());
}

TEST_F(DetectScenes, PersonStandingFromTheStartIsBackgroundUntilItWalksAway) {
    constexpr std::uint64_t kLeaves = kWalks + 1000;
    Scene scene;
    scene.walkers.push_back(
        Path({{0, 0.0f, kMidY, 0.0f, kMidY}, {kLeaves, 0.0f, kMidY, 2000.0f, kMidY}}));
    Learn(scene);
    RunUntil(scene, kLeaves, [](const std::vector<Human>& people) { EXPECT_TRUE(people.empty()); });
    std::set<int> ids;
    RunUntil(scene, kLeaves + 2000, [&](const std::vector<Human>& people) {
        for (const Human& h : people) ids.insert(h.Id);
    });
    EXPECT_EQ(ids, std::set<int>{0});
}

// ---- One walker: identity, first publication and direction -----------------------------------

struct HeadingCase {
    const char* name;
    float fromX, fromY, toX, toY;
    float direction;
};

void PrintTo(const HeadingCase& c, std::ostream* os) {
    *os << c.name;
}

class DetectSceneHeadings : public DetectScenes, public testing::WithParamInterface<HeadingCase> {};

TEST_P(DetectSceneHeadings, OneIdFirstPublishedOnceFarAndOldEnoughFacingTheWayItWalks) {
    const HeadingCase& tc = GetParam();
    const std::uint64_t walks = kWalks;
    Scene scene;
    scene.walkers.push_back(Path({{walks, tc.fromX, tc.fromY, tc.toX, tc.toY}}));
    Learn(scene);
    std::set<int> ids;
    bool published = false;
    bool eligibleBefore = false;  // the tracked record was far and old enough a frame earlier
    const std::uint64_t arrives = walks + 2400;
    while (Now() < arrives) {
        const std::vector<Human> people = Step(scene);
        const HumanDetect::Human* record = Tracked(0);
        const bool eligible =
            record && record->maxTravel > 500.0f && Now() - record->createdTick > 300;
        if (!published && !people.empty()) {
            published = true;
            EXPECT_TRUE(eligible) << "published at " << Now();
            EXPECT_FALSE(eligibleBefore) << "published late, at " << Now();
        }
        if (!published) {
            EXPECT_TRUE(people.empty());
        }
        eligibleBefore = eligible;
        for (const Human& h : people) {
            ids.insert(h.Id);
            EXPECT_EQ(h.State, 0);
            EXPECT_LE(AngleOff(h.Direction, tc.direction), 10.0f) << h.Direction << " at " << Now();
        }
    }
    EXPECT_TRUE(published);
    EXPECT_EQ(ids, std::set<int>{0});
}

INSTANTIATE_TEST_SUITE_P(
    Walker, DetectSceneHeadings,
    testing::Values(HeadingCase{"AlongPlusY", 0.0f, -3400.0f, 0.0f, -1000.0f, 0.0f},
                    HeadingCase{"AlongMinusX", 1200.0f, kMidY, -1200.0f, kMidY, 90.0f},
                    HeadingCase{"AlongMinusY", 0.0f, -1000.0f, 0.0f, -3400.0f, 180.0f},
                    HeadingCase{"AlongPlusX", -1200.0f, kMidY, 1200.0f, kMidY, 270.0f}),
    [](const testing::TestParamInfo<HeadingCase>& info) { return info.param.name; });

// ---- A walker who stops, crouches, stands up and walks on ------------------------------------

TEST_F(DetectScenes, WalkerStopsCrouchesRisesAndWalksOn) {
    constexpr std::uint64_t kStops = kWalks + 1500;
    constexpr std::uint64_t kCrouches = kStops + 1500, kRises = kCrouches + 1000;
    constexpr std::uint64_t kWalksOn = kRises + 1000, kGone = kWalksOn + 1000;
    Scene scene;
    scene.walkers.push_back(Path({{kWalks, -1000.0f, kMidY, 500.0f, kMidY},
                                  {kCrouches, 500.0f, kMidY, 500.0f, kMidY, 1200.0f},
                                  {kRises, 500.0f, kMidY, 500.0f, kMidY},
                                  {kWalksOn, 500.0f, kMidY, 2000.0f, kMidY}}));
    Learn(scene);
    // Phases after a settling time: the state each must show throughout.
    struct Phase {
        std::uint64_t from, to;
        int state;
    } const phases[] = {
        {kWalks + 800, kStops, 0},    {kStops, kStops + 500, 0},  // still, but not for 0.5 s yet
        {kStops + 900, kCrouches, 1}, {kCrouches + 500, kRises, 2},
        {kRises + 500, kWalksOn, 1},  {kGone, kGone + 200, 0}};
    RunUntil(scene, kGone + 200, [&](const std::vector<Human>& people) {
        for (const Phase& phase : phases) {
            if (Now() < phase.from || Now() >= phase.to) continue;
            ASSERT_EQ(people.size(), 1u) << "at " << Now();
            EXPECT_EQ(people[0].Id, 0);
            EXPECT_EQ(people[0].State, phase.state) << "at " << Now();
            EXPECT_EQ(people[0].HandHeight, 0.0f);
        }
    });
}

// ---- Standing with an arm out ----------------------------------------------------------------

struct ArmCase {
    const char* name;
    float direction;
    float height;  // of the person
    int state;
};

void PrintTo(const ArmCase& c, std::ostream* os) {
    *os << c.name;
}

// Seen from straight above, 3000 mm up, a person near the camera foot.
class DetectSceneArms : public DetectScenes, public testing::WithParamInterface<ArmCase> {
  protected:
    DetectSceneArms() : DetectScenes(OverheadCamera()) {}
    static test::SceneCamera OverheadCamera() {
        test::SceneCamera camera;
        camera.pose.z = -3000.0f;
        return camera;
    }
};

TEST_P(DetectSceneArms, HandFoundWhileStandingAndForgottenWalkingOn) {
    const ArmCase& tc = GetParam();
    constexpr std::uint64_t kStops = kWalks + 1500;
    constexpr std::uint64_t kArm = kStops + 1000, kWalksOn = kArm + 1500;
    const test::Arm arm{tc.direction, 550.0f, tc.height - 270.0f};
    Scene scene;
    constexpr float kY = -700.0f;
    scene.walkers.push_back(Path({{kWalks, -1300.0f, kY, 0.0f, kY},
                                  {kArm, 0.0f, kY, 0.0f, kY, tc.height, arm},
                                  {kWalksOn, 0.0f, kY, 1300.0f, kY}}));
    Learn(scene);
    RunUntil(scene, kArm);
    bool seen = false;
    RunUntil(scene, kWalksOn - kFrameMs, [&](const std::vector<Human>& people) {
        ASSERT_EQ(people.size(), 1u);
        if (Now() < kArm + 600) return;
        seen = true;
        EXPECT_EQ(people[0].State, tc.state) << "at " << Now();
        EXPECT_NEAR(people[0].HandHeight, arm.height, 100.0f) << "at " << Now();
        EXPECT_LE(AngleOff(people[0].Direction, tc.direction), 15.0f) << "at " << Now();
    });
    EXPECT_TRUE(seen);
    RunUntil(scene, kWalksOn + 1200);
    const std::vector<Human> people = Step(scene);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].State, 0);
    EXPECT_EQ(people[0].HandHeight, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Standing, DetectSceneArms,
                         testing::Values(ArmCase{"ArmToMinusX", 90.0f, 1700.0f, 3},
                                         ArmCase{"ArmToPlusX", 270.0f, 1700.0f, 3},
                                         ArmCase{"CrouchedArmToMinusX", 90.0f, 1250.0f, 4}),
                         [](const testing::TestParamInfo<ArmCase>& info) {
                             return info.param.name;
                         });

// ---- Two walkers -----------------------------------------------------------------------------

TEST_F(DetectScenes, TwoWalkersKeepTheirIds) {
    Scene scene;
    scene.walkers.push_back(
        test::WalkLine(Person{}, -1500.0f, -1700.0f, 1500.0f, -1700.0f, 1000.0f, kWalks));
    scene.walkers.push_back(
        test::WalkLine(Person{}, 1500.0f, -2900.0f, -1500.0f, -2900.0f, 1000.0f, kWalks + 100));
    Learn(scene);
    RunUntil(scene, kWalks + 1200);
    RunUntil(scene, kWalks + 3000, [&](const std::vector<Human>& people) {
        ASSERT_EQ(people.size(), 2u) << "at " << Now();
        for (const Human& h : people) {
            ASSERT_TRUE(h.Id == 0 || h.Id == 1);
            EXPECT_NEAR(h.Y, h.Id == 0 ? -1700.0f : -2900.0f, 300.0f);
        }
    });
}

// ---- People who vanish -----------------------------------------------------------------------

struct VanishCase {
    const char* name;
    float x, y;               // where the person vanishes
    float fromDx;             // it walks there from x + fromDx
    bool occluderInFront;     // a later person stands between it and the camera foot
    bool floor;               // without a floor nothing is seen while learning: all exit zone
    std::uint64_t timeoutMs;  // erased at the first frame more than this after its last cluster
};

void PrintTo(const VanishCase& c, std::ostream* os) {
    *os << c.name;
}

class DetectSceneVanish : public DetectScenes, public testing::WithParamInterface<VanishCase> {};

TEST_P(DetectSceneVanish, ErasedAfterItsTimeout) {
    const VanishCase& tc = GetParam();
    constexpr std::uint64_t kVanishes = kWalks + 2500;
    Scene scene;
    scene.floor = tc.floor;
    scene.walkers.push_back(Path({{kWalks, tc.x + tc.fromDx, tc.y, tc.x, tc.y},
                                  {kVanishes, 0.0f, 0.0f, 0.0f, 0.0f, 1700.0f, {}, true}}));
    if (tc.occluderInFront) {
        scene.walkers.push_back(test::WalkLine(Person{}, tc.x + tc.fromDx, tc.y + 800.0f, tc.x,
                                               tc.y + 800.0f, 1000.0f, kWalks + 500));
    }
    Learn(scene);
    RunUntil(scene, kVanishes - kFrameMs);  // the next frame is the first without the person
    ASSERT_NE(Tracked(0), nullptr);
    ASSERT_TRUE(Tracked(0)->confirmed);

    const std::uint64_t lastSeen = Tracked(0)->seenTick;
    std::optional<Human> halted;
    while (Now() < lastSeen + tc.timeoutMs + 200) {
        const std::vector<Human> people = Step(scene);
        const Human* vanished = nullptr;
        for (const Human& h : people) {
            if (h.Id == 0) vanished = &h;
        }
        if (Now() - lastSeen > tc.timeoutMs) {
            EXPECT_EQ(vanished, nullptr) << "still there at " << Now() - lastSeen << " ms";
            break;
        }
        ASSERT_NE(vanished, nullptr) << "gone at " << Now() - lastSeen << " ms";
        // Halted (but for what the smoothing of its last steps still adds) from 0.5 s on.
        if (Now() - lastSeen < 500) continue;
        if (!halted) halted = *vanished;
        EXPECT_NEAR(vanished->X, halted->X, 20.0f);
        EXPECT_NEAR(vanished->Y, halted->Y, 20.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetectSceneVanish,
    testing::Values(VanishCase{"MidRoom", 0.0f, kMidY, 1500.0f, false, true, 1000},
                    VanishCase{"BehindAnotherPerson", 0.0f, -3300.0f, 1500.0f, true, true, 2000},
                    VanishCase{"InTheExitZone", 0.0f, kMidY, 1500.0f, false, false, 0}),
    [](const testing::TestParamInfo<VanishCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorv
