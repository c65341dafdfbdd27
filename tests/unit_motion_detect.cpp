// Hand recogniser: window turn, voxels and filter, head, band projection, hand bins, shoulders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "detect/human_detect_internal.h"
#include "detect/motion_detect.h"

namespace zorv {
namespace {

using Internal = HumanDetectInternal;

// Both windows of one person, empty, and the joint block.
struct Window {
    MotionDepth depth;
    Motion3d points;
    MotionJoint joints[MotionDetect::JointCount];

    Window() {
        for (auto& row : depth.cell) {
            for (std::uint16_t& v : row) v = 65535;
        }
        std::memset(static_cast<void*>(joints), 0x5a, sizeof joints);
    }
    // Every cell of the voxels i0..i1, j0..j1 at the middle of the given layer.
    void Voxels(int i0, int i1, int j0, int j1, int layer) {
        const auto value = static_cast<std::uint16_t>(layer * 65534 / 30 + 1000);
        for (int r = 0; r < 100; ++r) {
            const int j = static_cast<int>(static_cast<float>(r * 1500) / 100.0f / 100.0f);
            for (int c = 0; c < 100; ++c) {
                const int i = static_cast<int>(static_cast<float>(c * 1500) / 100.0f / 100.0f);
                if (i >= i0 && i <= i1 && j >= j0 && j <= j1) depth.cell[r][c] = value;
            }
        }
    }
    // A person seen from above: head top at layer 15 over voxels 6..8, a ring one layer lower,
    // shoulders one more layer lower; optionally an arm at layer 18 along window +y.
    void Person(bool arm) {
        Voxels(4, 10, 5, 9, 17);
        Voxels(5, 9, 5, 9, 16);
        Voxels(6, 8, 6, 8, 15);
        if (arm) Voxels(7, 7, 10, 12, 18);
    }
    bool AllJointsZero() const {
        for (const MotionJoint& j : joints) {
            if (j.found != 0 || j.x != 0 || j.y != 0 || j.z != 0) return false;
        }
        return true;
    }
};

std::unique_ptr<MotionDetect> Recogniser() {
    return std::make_unique<MotionDetect>();
}

float Distance(const MotionJoint& a, const MotionJoint& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// A person 2 m from the camera foot along -y: the window needs no turn. The arm reaches 500 mm
// towards the camera foot at 1150 mm above the floor.
TEST(MotionDetect, HandHeadAndShoulders) {
    for (bool arm : {true, false}) {
        auto m = Recogniser();
        auto w = std::make_unique<Window>();
        w->Person(arm);
        m->Detect(&w->depth, &w->points, 0.0f, -2000.0f, 2500.0f, w->joints);

        const MotionPoint& head = Internal::Head(*m);
        ASSERT_TRUE(head.found);
        EXPECT_EQ(head.x, 750.0f);
        EXPECT_EQ(head.y, 850.0f);
        EXPECT_EQ(head.d, 1550.0f);
        // Band of the second pass for a head at layer 15: 40 % to 120 % of its height.
        EXPECT_NEAR(Internal::BandLow(*m), 1260.0f, 0.01f);
        EXPECT_NEAR(Internal::BandHigh(*m), 2420.0f, 0.01f);

        const MotionJoint& hand = w->joints[MotionDetect::HandJoint];
        EXPECT_EQ(hand.found, arm ? 1 : 0);
        if (arm) {
            EXPECT_NEAR(hand.x, 0.0f, 0.01f);
            EXPECT_NEAR(hand.y, -1500.0f, 0.01f);
            EXPECT_NEAR(2500.0f - hand.z, 1150.0f, 0.01f);
        }
        const MotionJoint& left = w->joints[MotionDetect::LeftShoulderJoint];
        const MotionJoint& right = w->joints[MotionDetect::RightShoulderJoint];
        EXPECT_EQ(left.found, 1);
        EXPECT_EQ(right.found, 1);
        EXPECT_NEAR(Distance(left, right), 384.0f, 0.01f);
        EXPECT_EQ(left.z, 1784.0f);
        for (int j = 0; j < MotionDetect::JointCount; ++j) {
            if (j == 4 || j == 8 || j == 10) continue;
            EXPECT_EQ(w->joints[j].found, 0) << j;
            EXPECT_EQ(w->joints[j].x, 0.0f) << j;
        }
    }
}

// Window cells a voxel needs, from the person's distance to the camera foot.
TEST(MotionDetect, MinCountByDistance) {
    struct Case {
        float x, y;
        int minCount;
    } cases[] = {{0, 0, 5},     {0, 1000, 5},
                 {1200, 0, 4},  {0, -3000, 2} /* 0.001 in float is a little more */,
                 {0, -2500, 3}, {4500, 0, 1},
                 {3e5f, 0, 1},  {1e18f, -1e18f, 1}};
    auto m = Recogniser();
    auto w = std::make_unique<Window>();
    for (const Case& c : cases) {
        m->Detect(&w->depth, &w->points, c.x, c.y, 2500.0f, w->joints);
        EXPECT_EQ(Internal::MinCount(*m), c.minCount) << c.x << " " << c.y;
    }
}

// Windows with nothing to find, and calls that cannot be served.
TEST(MotionDetect, NothingFound) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float x, y;
        std::uint16_t fill;
    } cases[] = {
        {"empty window", 0, -2000, 65535},    {"window of floor values", 0, -2000, 65534},
        {"window of zeros", 0, -2000, 0},     {"position not a number", nan, -2000, 20000},
        {"position infinite", 0, inf, 20000}, {"distance beyond float", 3e38f, 3e38f, 20000},
    };
    for (const Case& c : cases) {
        auto m = Recogniser();
        auto w = std::make_unique<Window>();
        for (auto& row : w->depth.cell) {
            for (std::uint16_t& v : row) v = c.fill;
        }
        m->Detect(&w->depth, &w->points, c.x, c.y, 2500.0f, w->joints);
        EXPECT_TRUE(w->AllJointsZero()) << c.name;
        EXPECT_FALSE(Internal::Head(*m).found) << c.name;
        int counted = 0;
        for (auto& plane : Internal::Voxels(*m)) {
            for (auto& column : plane) {
                for (const MotionVoxel& v : column) counted += v.count;
            }
        }
        EXPECT_EQ(counted, 0) << c.name;
    }

    auto m = Recogniser();
    auto w = std::make_unique<Window>();
    w->Person(true);
    const auto before = std::make_unique<Window>(*w);
    m->Detect(nullptr, &w->points, 0, -2000, 2500, w->joints);
    m->Detect(&w->depth, nullptr, 0, -2000, 2500, w->joints);
    m->Detect(&w->depth, &w->points, 0, -2000, 2500, nullptr);
    EXPECT_EQ(
        std::memcmp(static_cast<void*>(w.get()), static_cast<void*>(before.get()), sizeof(Window)),
        0);
}

// The window turns so that the camera foot lies along +y; cells turned off the window are lost.
TEST(MotionDetect, WindowTurn) {
    auto m = Recogniser();
    auto w = std::make_unique<Window>();
    w->depth.cell[50][80] = 30000;
    w->points.cell[50][80] = TofPoint{1, 2, 3};
    w->depth.cell[50][0] = 31000;  // turns to column 100
    // Person along +x: the camera foot lies along window -x before the turn.
    m->Detect(&w->depth, &w->points, 2000.0f, 0.0f, 2500.0f, w->joints);
    EXPECT_EQ(w->depth.cell[20][50], 30000);
    EXPECT_EQ(w->points.cell[20][50].Z, 3.0f);
    EXPECT_EQ(w->depth.cell[50][80], 65535);
    int kept = 0;
    for (auto& row : w->depth.cell) {
        for (std::uint16_t v : row) kept += v != 65535;
    }
    EXPECT_EQ(kept, 1);
}

// A person exactly at the camera foot keeps its window and its joints come back unturned, also
// after a turned person.
TEST(MotionDetect, PersonAtTheCameraFoot) {
    auto m = Recogniser();
    auto before = std::make_unique<Window>();
    before->Person(true);
    m->Detect(&before->depth, &before->points, 2000.0f, 0.0f, 2500.0f, before->joints);

    auto w = std::make_unique<Window>();
    w->Person(true);
    const MotionDepth original = w->depth;
    m->Detect(&w->depth, &w->points, 0.0f, 0.0f, 2500.0f, w->joints);
    EXPECT_EQ(w->depth.cell[50][50], original.cell[50][50]);
    const MotionPoint& hand = Internal::Hand(*m);
    ASSERT_TRUE(hand.found);
    const MotionJoint& joint = w->joints[MotionDetect::HandJoint];
    EXPECT_FLOAT_EQ(joint.x, hand.x - 750.0f);
    EXPECT_FLOAT_EQ(joint.y, hand.y - 750.0f);
    const MotionJoint& left = w->joints[MotionDetect::LeftShoulderJoint];
    EXPECT_FLOAT_EQ(left.x, Internal::LeftShoulder(*m).x - 750.0f);
}

// The filter keeps an occupied voxel only with two occupied interior voxels in its 3 x 3 x 3
// block, itself included, walking j, i and layer and seeing earlier removals.
TEST(MotionDetect, FilterVoxels) {
    struct At {
        int i, j, layer;
    };
    struct Case {
        const char* name;
        std::vector<At> occupied;
        std::vector<bool> kept;
    } cases[] = {
        {"lone voxel", {{7, 7, 15}}, {false}},
        {"pair", {{7, 7, 15}, {8, 8, 16}}, {true, true}},
        {"pair two apart", {{7, 7, 15}, {9, 7, 15}}, {false, false}},
        {"pair at the border", {{0, 7, 15}, {1, 7, 15}}, {false, false}},
        {"pair at the top layer", {{7, 7, 0}, {7, 7, 1}}, {false, false}},
        {"three in a row", {{1, 7, 15}, {2, 7, 15}, {3, 7, 15}}, {true, true, true}},
    };
    for (const Case& c : cases) {
        auto m = Recogniser();
        for (const At& a : c.occupied) Internal::Voxels(*m)[a.i][a.j][a.layer].occupied = 1;
        Internal::FilterVoxels(*m);
        for (std::size_t k = 0; k < c.occupied.size(); ++k) {
            const At& a = c.occupied[k];
            EXPECT_EQ(Internal::Voxels(*m)[a.i][a.j][a.layer].occupied != 0, c.kept[k])
                << c.name << " " << k;
        }
    }
}

// Band layers of one column holding a voxel in every layer, for the two passes of a head at
// layer 15.
TEST(MotionDetect, BandProjection) {
    struct Case {
        float low, high;
        int topLayer, bandCount;
    } cases[] = {{1985.0f, 2565.0f, 20, 6}, {1260.0f, 2420.0f, 13, 12}, {0.0f, 400.0f, 0, 0}};
    for (const Case& c : cases) {
        auto m = Recogniser();
        for (int layer = 0; layer < 30; ++layer) {
            Internal::Voxels(*m)[3][4][layer] = MotionVoxel{1, 10 + layer};
        }
        Internal::SetBand(*m, c.low, c.high, false);
        Internal::ProjectBand(*m);
        const MotionColumn& col = Internal::Columns(*m)[3][4];
        EXPECT_EQ(col.topLayer, c.topLayer) << c.low;
        EXPECT_EQ(col.bandCount, c.bandCount) << c.low;
        EXPECT_EQ(col.topCount, c.bandCount ? 10 + c.topLayer : 0) << c.low;
    }
}

// Candidate columns all around the centre: none whose direction lies 131..229 degrees.
TEST(MotionDetect, FarSideIsNeverACandidate) {
    auto m = Recogniser();
    MotionJoint joints[MotionDetect::JointCount] = {};
    Internal::SetJoints(*m, joints);
    for (auto& plane : Internal::Columns(*m)) {
        for (MotionColumn& col : plane) col = MotionColumn{1, 5, 18, 1};
    }
    Internal::SetBand(*m, 0, 3000, false);
    Internal::RecognizeHands(*m);
    const auto& bins = Internal::Bins(*m);
    for (int b = 14; b <= 22; ++b) EXPECT_EQ(bins[b].sum, 0) << b;
    for (int b : {0, 9, 12, 23, 27, 34}) EXPECT_GT(bins[b].sum, 0) << b;
}

// Hand bins: at equal k bin k wins over bin 35 - k; a qualifying bin of a later k replaces it.
TEST(MotionDetect, HandBins) {
    struct Column {
        int i, j;  // 2, 12: bin 2; 9, 12: bin 33; 2, 6: bin 10
    };
    struct Case {
        std::vector<Column> columns;
        int bin;
    } cases[] = {
        {{{5, 12}, {9, 12}}, 2},
        {{{9, 12}}, 33},
        {{{5, 12}, {9, 12}, {2, 6}}, 10},
    };
    for (const Case& c : cases) {
        auto m = Recogniser();
        MotionJoint joints[MotionDetect::JointCount] = {};
        Internal::SetJoints(*m, joints);
        for (const Column& col : c.columns) {
            Internal::Columns(*m)[col.i][col.j] = MotionColumn{1, 5, 18, 1};
        }
        Internal::SetBand(*m, 0, 3000, false);
        Internal::RecognizeHands(*m);
        const MotionPoint& hand = Internal::Hand(*m);
        ASSERT_TRUE(hand.found) << c.bin;
        EXPECT_EQ(Internal::Threshold(*m), 400);
        const float angle = MotionDetect::DirectionAngle(hand.x - 750.0f, hand.y - 750.0f);
        EXPECT_NEAR(angle, c.bin * 10.0f, 0.01f) << c.bin;
        EXPECT_EQ(hand.d, 1850.0f);
        EXPECT_EQ(joints[MotionDetect::HandJoint].found, 1);
    }
}

// The first pass only looks within 90 degrees of the body direction of the previous call.
TEST(MotionDetect, FirstPassFollowsTheBody) {
    struct Case {
        float bodyAngle;
        bool found;
    } cases[] = {{0.0f, true}, {60.0f, true}, {200.0f, false}, {300.0f, false}};
    for (const Case& c : cases) {
        auto m = Recogniser();
        MotionJoint joints[MotionDetect::JointCount] = {};
        Internal::SetJoints(*m, joints);
        Internal::Columns(*m)[5][12] = MotionColumn{1, 5, 18, 1};  // bin 2
        Internal::BodyAngle(*m) = c.bodyAngle;
        Internal::SetBand(*m, 0, 3000, true);
        Internal::RecognizeHands(*m);
        EXPECT_EQ(Internal::Hand(*m).found != 0, c.found) << c.bodyAngle;
    }
}

TEST(MotionDetect, DirectionAngles) {
    struct Case {
        float x, y, angle;
    } cases[] = {{0, 1, 0}, {-1, 0, 90}, {0, -1, 180}, {1, 0, 270}, {-1, 1, 45}, {1, 1, 315}};
    for (const Case& c : cases) {
        EXPECT_NEAR(MotionDetect::DirectionAngle(c.x, c.y), c.angle, 1e-4) << c.x << " " << c.y;
    }
}

}  // namespace
}  // namespace zorv
