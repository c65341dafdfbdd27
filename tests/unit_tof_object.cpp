// The camera object's shared state block, the settings the library keeps itself and the
// camera-mode and depth-range conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "camera_mode.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

// A new object is closed, with an unknown camera mode, -1 for distanceMode and humanLatest, a
// zeroed lens, a capture limit of 600 and verbose on. Close on a closed object gives StateError.
TEST(TofObject, NewObjectIsClosedWithDefaults) {
    Tof tof;
    const TofState* s = TofInternal::State(tof);
    EXPECT_EQ(s->state, TofClosed);
    EXPECT_EQ(s->cameraMode, CameraModeUnknown);
    EXPECT_EQ(s->distanceMode, -1);
    EXPECT_EQ(s->humanLatest, -1);
    const LensParameters zero{};
    EXPECT_EQ(std::memcmp(&s->lens, &zero, sizeof zero), 0);
    EXPECT_EQ(tof.captureLimit, 600);
    EXPECT_TRUE(tof.verbose);
    EXPECT_TRUE(tof.info.Ip.empty());
    EXPECT_EQ(tof.info.Rtp, 0);
    EXPECT_EQ(tof.Close(), StateError);
}

// Copies share one state block, counted by owners. info, captureLimit and verbose are copied into
// each object and then change separately.
TEST(TofObject, CopiesShareTheBlockAndKeepTheirOwnRecord) {
    Tof a;
    a.info.Ip = "127.0.0.9";
    a.captureLimit = 30;
    a.verbose = false;
    {
        Tof b(a);
        EXPECT_EQ(TofInternal::State(b), TofInternal::State(a));
        EXPECT_EQ(TofInternal::State(a)->owners.load(), 2);
        EXPECT_EQ(b.info.Ip, "127.0.0.9");
        EXPECT_EQ(b.captureLimit, 30);
        EXPECT_FALSE(b.verbose);
        // A change through one copy shows in the other; the records stay separate.
        TofInternal::State(b)->state = TofRunning;
        b.info.Ip = "127.0.0.10";
        EXPECT_EQ(TofInternal::State(a)->state, TofRunning);
        EXPECT_EQ(a.info.Ip, "127.0.0.9");
    }
    // Destroying the copy left the block alive for the other owner.
    EXPECT_EQ(TofInternal::State(a)->owners.load(), 1);
    EXPECT_EQ(TofInternal::State(a)->state, TofRunning);
}

// Assignment releases the old block and shares the right-hand one, so b's own block is given up.
TEST(TofObject, AssignmentGivesUpTheOldBlockAndSharesTheNewOne) {
    Tof a, b;
    TofInternal::State(a)->state = TofOpened;
    b = a;
    EXPECT_EQ(TofInternal::State(b), TofInternal::State(a));
    EXPECT_EQ(TofInternal::State(a)->owners.load(), 2);
    EXPECT_EQ(TofInternal::State(b)->state, TofOpened);

    // Between copies of one block, and of an object to itself, nothing is destroyed.
    Tof& self = a;
    // Self-assignment and assignment between copies of the same block keep the count at 2. The
    // block must not be released before it is taken again.
    a = self;
    b = a;
    a = b;
    EXPECT_EQ(TofInternal::State(a)->owners.load(), 2);
    EXPECT_EQ(TofInternal::State(a)->state, TofOpened);

    Tof lone;
    Tof& alias = lone;
    lone = alias;
    // A lone object assigned to itself keeps its only block alive, with the count still 1.
    EXPECT_EQ(TofInternal::State(lone)->owners.load(), 1);
    EXPECT_EQ(TofInternal::State(lone)->state, TofClosed);
}

TEST(LibrarySettings, AttributeAnglesAreChecked) {
    struct Case {
        float angleX, angleY, angleZ;
        Result expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each angle must lie in [0, 360), and NaN is refused. A refused call stores none of the six
    // values, not even the valid position.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, OK},
        {359.9f, 0.0f, 0.0f, OK},
        {0.0f, 359.99f, 0.0f, OK},
        {0.0f, 0.0f, 360.0f, ArgumentError},
        {360.0f, 0.0f, 0.0f, ArgumentError},
        {0.0f, -0.01f, 0.0f, ArgumentError},
        {nan, 0.0f, 0.0f, ArgumentError},
    };
    for (const Case& c : cases) {
        Tof tof;
        EXPECT_EQ(tof.SetAttribute(1.0f, -2.0f, -2500.0f, c.angleX, c.angleY, c.angleZ), c.expected)
            << c.angleX << " " << c.angleY << " " << c.angleZ;
        float v[6];
        ASSERT_EQ(tof.GetAttribute(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), OK);
        const float stored[6] = {1.0f, -2.0f, -2500.0f, c.angleX, c.angleY, c.angleZ};
        // These are the values an object reports when no attribute has been set.
        const float defaults[6] = {0.0f, 0.0f, -1000.0f, 90.0f, 0.0f, 0.0f};
        const float* expected = c.expected == OK ? stored : defaults;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], expected[i]) << i;
    }
}

TEST(LibrarySettings, FarSignalCutoffAcceptsOnlyTheUnitRange) {
    struct Case {
        float ratio;
        Result expected;
    };
    // The ratio must lie in [0, 1], both ends included. NaN and infinity are refused, and a
    // refused value leaves the previous 0.25 in place.
    const Case cases[] = {
        {0.0f, OK},
        {0.5f, OK},
        {1.0f, OK},
        {1.01f, ArgumentError},
        {-0.01f, ArgumentError},
        {std::numeric_limits<float>::quiet_NaN(), ArgumentError},
        {std::numeric_limits<float>::infinity(), ArgumentError},
    };
    for (const Case& c : cases) {
        Tof tof;
        ASSERT_EQ(tof.SetFarSignalCutoff(0.25f), OK);
        EXPECT_EQ(tof.SetFarSignalCutoff(c.ratio), c.expected) << c.ratio;
        float ratio = -1.0f;
        ASSERT_EQ(tof.GetFarSignalCutoff(&ratio), OK);
        EXPECT_EQ(ratio, c.expected == OK ? c.ratio : 0.25f) << c.ratio;
    }
}

TEST(LibrarySettings, EdgeAndFarCutoffWorkInEveryStateAndStartAtZero) {
    // These settings are kept by the library itself, so they work in every state, including
    // TofRestarting.
    for (int state : {TofClosed, TofOpened, TofRunning, TofRestarting}) {
        Tof tof;
        TofInternal::State(tof)->state = state;
        EdgeSignalCutoff edge = EdgeSignalCutoffOn;
        float far = -1.0f;
        ASSERT_EQ(tof.GetEdgeSignalCutoff(&edge), OK);
        ASSERT_EQ(tof.GetFarSignalCutoff(&far), OK);
        EXPECT_EQ(edge, EdgeSignalCutoffOff);
        EXPECT_EQ(far, 0.0f);
        // The edge value is kept as given, unchecked.
        EXPECT_EQ(tof.SetEdgeSignalCutoff(static_cast<EdgeSignalCutoff>(7)), OK);
        ASSERT_EQ(tof.GetEdgeSignalCutoff(&edge), OK);
        EXPECT_EQ(static_cast<int>(edge), 7);
        EXPECT_EQ(tof.SetAttribute(0, 0, -900, 10, 20, 30), OK) << state;
    }
}

TEST(CameraModeMaps, ConvertByCameraType) {
    struct Case {
        int value, type;
        CameraMode expected;
    };
    // Type 1 maps 0 to Depth and 1 to Ir. Type 2 maps 1 to 4 to Depth, Motion, Background and Ir.
    // In the cases shown, types -1 and 0 follow the type-2 map.
    const Case cases[] = {
        {0, 1, CameraModeDepth},      {1, 1, CameraModeIr},    {2, 1, CameraModeUnknown},
        {-1, 1, CameraModeUnknown},   {1, 2, CameraModeDepth}, {2, 2, CameraModeMotion},
        {3, 2, CameraModeBackground}, {4, 2, CameraModeIr},    {0, 2, CameraModeUnknown},
        {5, 2, CameraModeUnknown},    {4, -1, CameraModeIr},   {1, 0, CameraModeDepth},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertCameraMode(c.value, c.type), c.expected) << c.value << "/" << c.type;
    }
}

TEST(CameraModeMaps, CombineOrderedPairs) {
    struct Case {
        int count, m1, m2;
        CameraMode expected;
    };
    // Count 1 accepts the single modes 0 to 3. Count 2 accepts only pairs ordered depth(0),
    // motion(2), background(3), ir(1), such as (0,2) or (3,1); reversed or equal pairs, and counts
    // 0 and 3, give Unknown.
    const Case cases[] = {
        {1, 3, 0, CameraModeBackground},  {1, -1, 2, CameraModeUnknown},
        {1, 255, 0, CameraModeUnknown},   {1, 4, 0, CameraModeUnknown},
        {2, 0, 2, CameraModeDepthMotion}, {2, 0, 3, CameraModeDepthBackground},
        {2, 0, 1, CameraModeDepthIr},     {2, 2, 3, CameraModeMotionBackground},
        {2, 2, 1, CameraModeMotionIr},    {2, 3, 1, CameraModeBackgroundIr},
        {2, 2, 0, CameraModeUnknown},     {2, 1, 0, CameraModeUnknown},
        {2, 1, 3, CameraModeUnknown},     {2, 0, 0, CameraModeUnknown},
        {0, 0, 2, CameraModeUnknown},     {3, 0, 2, CameraModeUnknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CombineCameraMode(c.count, c.m1, c.m2), c.expected)
            << c.count << ":" << c.m1 << "," << c.m2;
    }
}

TEST(CameraModeMaps, DistanceRangeIsStepsBeyondTheNearestDistance) {
    for (unsigned k = 1; k <= 4; ++k) {
        for (float nearest : {0.0f, 150.0f, 4999.0f}) {
            float minDistance = -1.0f, maxDistance = -1.0f;
            CalcDistanceRange(nearest, k, &minDistance, &maxDistance);
            EXPECT_EQ(minDistance, nearest);
            // The maximum is nearest + k*218273714.2519749/65534 and the minimum is the nearest
            // distance. For k=1 and nearest 0 this gives about 3330.694.
            EXPECT_EQ(maxDistance, static_cast<float>(218273714.2519749 * k / 65534 + nearest))
                << k << " " << nearest;
        }
    }
    float minDistance = 0, maxDistance = 0;
    CalcDistanceRange(0.0f, 1, &minDistance, &maxDistance);
    EXPECT_NEAR(maxDistance, 3330.69420838, 0.001);
}

}  // namespace
}  // namespace zorv
