// Poses: who gets a skeleton sample in a pass, the median over the last three samples, and the
// hand height and body direction derived from the joints.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"
#include "fakes/scene.h"
#include "fakes/test_clock.h"

namespace zorv {
namespace {

using Internal = HumanDetectInternal;
using Person = HumanDetect::Human;

constexpr float kCameraHeight = 2500.0f;
constexpr int kLeft = 0, kRight = 1, kHand = 2;

struct Offset {
    float dx, dy, z;
};

// A joint whose x and y offsets are both 0 counts as not found, and an axis whose values are all 0
// makes the joint absent, so the samples below keep every axis off 0.

// Writes a joint sample (offsets from the person, z) into ring slot s.
void SetSample(Person& p, int s, int joint, Offset o) {
    p.jointRing[s][joint][0] = o.dx;
    p.jointRing[s][joint][1] = o.dy;
    p.jointRing[s][joint][2] = o.z;
}

class DetectPose : public testing::Test {
  protected:
    DetectPose() : detector_(HumanDetect::Create(clock_)) {
        detector_->SetCameraHeight(kCameraHeight);
    }

    // A detected, stationary person far from every point of the frame (whose points all lie at
    // the origin), so that each sample it gets finds no joint; last sampled a second ago.
    Person& Add(float x = 3000.0f, float y = 3000.0f) {
        Person& p = Internal::Humans(*detector_).emplace_back();
        p.id = static_cast<int>(Internal::Humans(*detector_).size()) - 1;
        p.detected = p.stationary = 1;
        p.x = x;
        p.y = y;
        p.direction = 45.0f;
        p.skeletonTick = clock_.TickMs() - 1000;
        return p;
    }
    // Two earlier samples holding the joint at the offset; the next sample is written to slot 0.
    static void Remember(Person& p, int joint, Offset o) {
        SetSample(p, 1, joint, o);
        SetSample(p, 2, joint, o);
    }

    void Poses() { Internal::DetectPoses(*detector_, frame_); }
    std::vector<Person>& People() { return Internal::Humans(*detector_); }

    test::TestClock clock_{100000};
    std::unique_ptr<HumanDetect> detector_;
    Frame3d frame_;
};

TEST_F(DetectPose, AtMostTenSamplesAPassAndOnePerPersonEveryTenthOfASecond) {
    for (int i = 0; i < 12; ++i) Add();
    People()[0].skeletonTick = clock_.TickMs() - 99;  // sampled 99 ms ago: passed over
    for (Person& p : People()) Remember(p, kHand, {100.0f, 50.0f, 1000.0f});
    Poses();
    for (const Person& p : People()) {
        const bool sampled = p.id >= 1 && p.id <= 10;
        SCOPED_TRACE(p.id);
        EXPECT_EQ(p.skeletonTick, sampled ? clock_.TickMs() : clock_.TickMs() - (p.id ? 1000 : 99));
        EXPECT_EQ(p.ringIndex, sampled ? 1 : 0);
        EXPECT_EQ(p.handHeight, sampled ? kCameraHeight - 1000.0f : 0.0f);
    }
}

TEST_F(DetectPose, MovingOrFastPeopleLoseTheirSkeleton) {
    struct Case {
        const char* name;
        bool stationary, detected;
        float vx, vy;
        bool cleared;
    } const cases[] = {
        {"standing, 400 mm/s", true, true, 240.0f, 320.0f, false},
        {"standing, 401 mm/s", true, true, 401.0f, 0.0f, true},
        {"moving", false, true, 0.0f, 0.0f, true},
        {"not detected: untouched", false, false, 0.0f, 0.0f, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        People().clear();
        Person& p = Add();
        p.stationary = tc.stationary;
        p.detected = tc.detected;
        p.vx = tc.vx;
        p.vy = tc.vy;
        p.handFound = 1;
        p.handHeight = 1200.0f;
        p.ringIndex = 2;
        Remember(p, kLeft, {-200.0f, 0.0f, 1484.0f});
        p.joints[kLeft][0] = 1.0f;
        Poses();
        const Person& after = People()[0];
        EXPECT_EQ(after.handFound, tc.cleared || tc.detected ? 0 : 1);
        EXPECT_EQ(after.ringIndex, tc.cleared ? 0 : (tc.detected ? 0 : 2));
        EXPECT_EQ(after.jointRing[1][kLeft][0], tc.cleared ? 0.0f : -200.0f);
        EXPECT_EQ(after.handHeight, 1200.0f);  // kept by a clear
        EXPECT_EQ(after.direction, 45.0f);
    }
}

// A shoulder line along +x (direction 270): facing 180 (minus), or 360 (plus, not wrapped) when
// the hand from the right shoulder points to +y.
TEST_F(DetectPose, HandHeightAndBodyDirectionFromTheJoints) {
    struct Case {
        const char* name;
        bool shoulders;
        bool hand;
        Offset handOffset;
        float direction;
        bool handFound;
        float handHeight;
    } const cases[] = {
        {"shoulders only", true, false, {}, 180.0f, false, 0.0f},
        {"hand towards +y", true, true, {200.0f, 300.0f, 1000.0f}, 360.0f, true, 1500.0f},
        {"hand towards -y", true, true, {200.0f, -300.0f, 1100.0f}, 180.0f, true, 1400.0f},
        {"hand without shoulders", false, true, {200.0f, 300.0f, 1000.0f}, 45.0f, false, 1500.0f},
        {"nothing", false, false, {}, 45.0f, false, 0.0f},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        People().clear();
        Person& p = Add();
        if (tc.shoulders) {
            Remember(p, kLeft, {-200.0f, 10.0f, 1484.0f});
            Remember(p, kRight, {200.0f, 10.0f, 1484.0f});
        }
        if (tc.hand) Remember(p, kHand, tc.handOffset);
        Poses();
        const Person& after = People()[0];
        EXPECT_FLOAT_EQ(after.direction, tc.direction);
        EXPECT_EQ(after.handFound, tc.handFound);
        EXPECT_EQ(after.handHeight, tc.handHeight);
        if (tc.shoulders) {
            EXPECT_EQ(after.joints[kLeft][0], p.x - 200.0f);
            EXPECT_EQ(after.joints[kRight][1], p.y + 10.0f);
        }
    }
}

// The median of each joint axis over the samples that hold it: with one sample the joint is
// absent, with two the larger value, with three the middle one. The newest sample comes from the
// hand recogniser on a rendered person with an arm out.
TEST_F(DetectPose, SkeletonIsTheMedianOfTheLastThreeSamples) {
    test::Scene scene;
    scene.people.push_back({0.0f, 0.0f, 1700.0f, 60.0f, test::Arm{60.0f, 550.0f, 1430.0f}});
    test::PersonWindow rendered;
    MotionDepth window;
    Motion3d points;
    auto sample = [&](Person& p) {
        test::RenderPersonWindow(scene, 0, kCameraHeight, p.x, p.y, rendered);
        std::memcpy(&window, rendered.depth, sizeof window);
        std::memcpy(&points, rendered.points, sizeof points);
        Internal::DetectSkeleton(*detector_, window, points, p);
    };

    // What the recogniser finds on its own, from a fresh detector.
    Person& first = Add(0.0f, 0.0f);
    sample(first);
    Offset found[3];
    for (int j = 0; j < 3; ++j) {
        found[j] = {first.jointRing[0][j][0], first.jointRing[0][j][1], first.jointRing[0][j][2]};
        ASSERT_TRUE(found[j].dx != 0.0f && found[j].dy != 0.0f && found[j].z != 0.0f)
            << "joint " << j << " not found on every axis";
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(first.joints[j][axis], 0.0f);
    }

    struct Case {
        const char* name;
        float slot1, slot2;  // added to the recogniser's values in the two earlier samples; 0: none
        float expected;      // added to them in the joint; 0 with absent
        bool absent;
    } const cases[] = {
        {"one sample", 0.0f, 0.0f, 0.0f, true},
        {"two samples: the larger", 10.0f, 0.0f, 10.0f, false},
        {"two samples, the new one larger", -10.0f, 0.0f, 0.0f, false},
        {"three samples: the middle", 20.0f, 10.0f, 10.0f, false},
        {"three samples, the new one in the middle", 20.0f, -10.0f, 0.0f, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto fresh = HumanDetect::Create(clock_);
        fresh->SetCameraHeight(kCameraHeight);
        detector_ = std::move(fresh);
        Person& p = Add(0.0f, 0.0f);
        for (int j = 0; j < 3; ++j) {
            const Offset& o = found[j];
            if (tc.slot1 != 0.0f)
                SetSample(p, 1, j, {o.dx + tc.slot1, o.dy + tc.slot1, o.z + tc.slot1});
            if (tc.slot2 != 0.0f)
                SetSample(p, 2, j, {o.dx + tc.slot2, o.dy + tc.slot2, o.z + tc.slot2});
        }
        sample(p);
        for (int j = 0; j < 3; ++j) {
            const Offset& o = found[j];
            EXPECT_EQ(p.joints[j][0], tc.absent ? 0.0f : o.dx + tc.expected) << "joint " << j;
            EXPECT_EQ(p.joints[j][1], tc.absent ? 0.0f : o.dy + tc.expected) << "joint " << j;
            EXPECT_EQ(p.joints[j][2], tc.absent ? 0.0f : o.z + tc.expected) << "joint " << j;
        }
        EXPECT_EQ(p.ringIndex, 1);
    }
}

TEST_F(DetectPose, JointMissingOnOneAxisIsAbsent) {
    Person& p = Add();
    SetSample(p, 1, kHand, {100.0f, 50.0f, 1000.0f});
    SetSample(p, 2, kHand, {100.0f, 0.0f, 1000.0f});  // y of only one sample
    Poses();
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(People()[0].joints[kHand][axis], 0.0f);
    EXPECT_EQ(People()[0].handHeight, 0.0f);
}

TEST(DetectPoseClear, ClearSkeletonKeepsHandHeightAndDirection) {
    Person p{};
    p.joints[1][2] = 5.0f;
    p.jointRing[2][2][0] = 3.0f;
    p.ringIndex = 2;
    p.handFound = 1;
    p.handHeight = 900.0f;
    p.direction = 33.0f;
    Internal::ClearSkeleton(p);
    EXPECT_EQ(p.joints[1][2], 0.0f);
    EXPECT_EQ(p.jointRing[2][2][0], 0.0f);
    EXPECT_EQ(p.ringIndex, 0);
    EXPECT_EQ(p.handFound, 0);
    EXPECT_EQ(p.handHeight, 900.0f);
    EXPECT_EQ(p.direction, 33.0f);
}

}  // namespace
}  // namespace zorv
