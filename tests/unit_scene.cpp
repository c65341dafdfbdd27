// The synthetic scene generator: rendered depth frames convert back onto the scene's shapes, the
// empty and out-of-range pixels, the person window and walking people.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fakes/scene.h"
#include "fakes/test_clock.h"
#include "zorv/frames.h"

namespace zorv {
namespace {

using test::Arm;
using test::Box;
using test::Person;
using test::Scene;
using test::SceneCamera;
using test::SceneRenderer;

constexpr double kPi = 3.141592653589793;

// A box's own axes in the room, for placing points in its frame.
struct BoxFrame {
    explicit BoxFrame(const Box& b)
        : box(b), cos(std::cos(b.turn * kPi / 180.0)), sin(std::sin(b.turn * kPi / 180.0)) {}
    Box box;
    double cos, sin;  // the width axis is (cos, sin), the depth axis (-sin, cos)
};

// A point in a box's frame: offsets from its centre along its width, depth and height, and the
// outward normal in the room of each pair of faces.
struct BoxPoint {
    double q[3];
    double half[3];
    double axis[3][3];
};

BoxPoint InBox(const BoxFrame& f, float cameraHeight, const TofPoint& p) {
    const Box& b = f.box;
    const double dx = p.X - b.x, dy = p.Y - b.y;
    const double height = cameraHeight - p.Z;
    return {{dx * f.cos + dy * f.sin, -dx * f.sin + dy * f.cos, height - (b.top + b.bottom) / 2.0},
            {b.width / 2.0, b.depth / 2.0, (b.top - b.bottom) / 2.0},
            {{f.cos, f.sin, 0.0}, {-f.sin, f.cos, 0.0}, {0.0, 0.0, -1.0}}};  // height grows to -z
}

// Distance from the point to the box's surface, from inside or outside.
double SurfaceDistance(const BoxPoint& b) {
    double outside = 0.0, inside = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const double d = std::fabs(b.q[i]) - b.half[i];
        outside += d > 0.0 ? d * d : 0.0;
        inside = std::min(inside, -d);
    }
    return outside > 0.0 ? std::sqrt(outside) : inside;
}

bool StrictlyInside(const BoxPoint& b, double margin) {
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(b.q[i]) >= b.half[i] - margin) return false;
    }
    return true;
}

// True when the point lies on a face of the box (within tol) whose outside faces the camera at
// the room origin: a face the camera can see.
bool OnFaceSeenFromCamera(const BoxPoint& in, const TofPoint& p, double tol) {
    if (SurfaceDistance(in) > tol) return false;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(std::fabs(in.q[i]) - in.half[i]) > tol) continue;
        const double s = in.q[i] > 0 ? 1.0 : -1.0;
        const double* n = in.axis[i];
        if (s * (n[0] * p.X + n[1] * p.Y + n[2] * p.Z) < 0.0) return true;
    }
    return false;
}

FrameDepth Render(const SceneCamera& camera, const Scene& scene, std::uint64_t ms = 0) {
    FrameDepth depth;
    SceneRenderer(camera).Render(scene, ms, depth);
    return depth;
}

Frame3d ConvertAndRotate(FrameDepth& depth, const test::CameraPose& pose) {
    Frame3d points;
    EXPECT_EQ(points.Convert(&depth), OK);
    EXPECT_EQ(points.RotateZYX(pose.angleX, pose.angleY, pose.angleZ), OK);
    return points;
}

// ---- Round trip: rendered, converted and rotated points lie on the visible surfaces ----------

struct RoundTripCase {
    const char* name;
    int width, height;
    float angleX, angleY, angleZ;
    int minDistance;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class SceneRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(SceneRoundTrip, PointsLieOnTheNearestSurfaces) {
    const RoundTripCase& tc = GetParam();
    SceneCamera camera;
    camera.pose = {0.0f, 0.0f, -2500.0f, tc.angleX, tc.angleY, tc.angleZ};
    camera.width = tc.width;
    camera.height = tc.height;
    camera.minDistance = tc.minDistance;
    camera.maxDistance = test::FarDistance(tc.minDistance, 2);
    const float H = camera.pose.Height();

    Scene scene;
    scene.boxes.push_back({700.0f, -900.0f, 500.0f, 300.0f, 0.0f, 1000.0f, 30.0f});
    scene.boxes.push_back({-900.0f, -600.0f, 300.0f, 300.0f, 600.0f, 900.0f, 0.0f});  // floats
    scene.people.push_back({-600.0f, -300.0f, 1700.0f, 45.0f, Arm{120.0f, 550.0f, 1300.0f}});
    std::vector<BoxFrame> boxes;
    for (const Box& b : scene.BoxesAt(0)) boxes.emplace_back(b);

    FrameDepth depth = Render(camera, scene);
    ASSERT_EQ(depth.Width, tc.width);
    ASSERT_EQ(depth.Height, tc.height);
    ASSERT_EQ(depth.Data.size(), static_cast<std::size_t>(tc.width) * tc.height);
    const Frame3d points = ConvertAndRotate(depth, camera.pose);

    std::vector<int> onBox(boxes.size(), 0);
    int onFloor = 0;
    for (int i = 0; i < tc.width * tc.height; ++i) {
        if (depth.Data[i] == 65535) continue;
        const TofPoint& p = points.Points[i];
        auto where = [&] {
            return testing::Message() << "pixel " << i % tc.width << ", " << i / tc.width << " at "
                                      << p.X << ", " << p.Y << ", " << p.Z;
        };
        double nearest = std::fabs(p.Z - H);
        bool seenFace = false;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            const BoxPoint in = InBox(boxes[b], H, p);
            nearest = std::min(nearest, SurfaceDistance(in));
            ASSERT_FALSE(StrictlyInside(in, 1.0)) << where() << " inside box " << b;
            if (OnFaceSeenFromCamera(in, p, 1.0)) {
                seenFace = true;
                ++onBox[b];
            }
        }
        ASSERT_LT(nearest, 1.0) << where();
        if (seenFace) continue;
        // A floor point: never under a box that stands on the floor.
        ASSERT_LT(std::fabs(p.Z - H), 1.0) << where() << " seen from behind";
        ++onFloor;
        for (const BoxFrame& b : boxes) {
            const BoxPoint in = InBox(b, H, p);
            ASSERT_FALSE(b.box.bottom == 0.0f && std::fabs(in.q[0]) < in.half[0] - 1.0 &&
                         std::fabs(in.q[1]) < in.half[1] - 1.0)
                << where() << " floor under a box";
        }
    }
    // Every shape is in view, so each of them shows (body, shoulders, head and arm included).
    EXPECT_GT(onFloor, tc.width * tc.height / 4);
    for (std::size_t b = 0; b < boxes.size(); ++b) EXPECT_GT(onBox[b], 20) << "box " << b;
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, SceneRoundTrip,
    testing::Values(RoundTripCase{"Small", 320, 240, 0.0f, 0.0f, 0.0f, 0},
                    RoundTripCase{"SmallTilted", 320, 240, 30.0f, 0.0f, 0.0f, 0},
                    RoundTripCase{"Large", 640, 480, 0.0f, 0.0f, 0.0f, 0},
                    RoundTripCase{"LargeTilted", 640, 480, 30.0f, 0.0f, 0.0f, 0},
                    RoundTripCase{"LargeTurnedNearRange", 640, 480, 30.0f, 352.0f, 300.0f, 300}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// ---- Pixels without a surface in range -------------------------------------------------------

TEST(SceneRender, PixelsThatMeetNothingAreEmpty) {
    SceneCamera camera;          // 320 x 240
    camera.pose.angleX = 90.0f;  // looking along -y: the upper half of the image sees no floor
    Scene scene;
    FrameDepth depth = Render(camera, scene);
    for (int r = 0; r < camera.height / 2; ++r) {
        for (int c = 0; c < camera.width; ++c) ASSERT_EQ(depth.Data[r * camera.width + c], 65535);
    }
    // 30 degrees below the horizon the floor is 5 m away: in range.
    EXPECT_NE(depth.Data[(camera.height - 1) * camera.width + camera.width / 2], 65535);

    scene.floor = false;
    depth = Render(camera, scene);
    EXPECT_EQ(std::count(depth.Data.begin(), depth.Data.end(), 65535),
              camera.width * camera.height);
}

TEST(SceneRender, DistanceRangeDecidesWhatIsCoded) {
    // The floor 2500 mm below the centre pixel of a camera looking straight down.
    struct Case {
        int minDistance;
        float maxDistance;
        bool coded;
    } const cases[] = {
        {0, 6661.39f, true}, {1000, 3000.0f, true},  {2400, 2600.0f, true},
        {0, 2499.0f, false}, {2501, 6000.0f, false},
    };
    Scene scene;
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.minDistance << " .. " << tc.maxDistance);
        SceneCamera camera;
        camera.minDistance = tc.minDistance;
        camera.maxDistance = tc.maxDistance;
        const FrameDepth depth = Render(camera, scene);
        const std::uint16_t v = depth.Data[(camera.height / 2) * camera.width + camera.width / 2];
        if (!tc.coded) {
            EXPECT_EQ(v, 65535);
            continue;
        }
        ASSERT_NE(v, 65535);
        EXPECT_NEAR(depth.CalculateLength(v), 2500.0, 0.5);
        EXPECT_EQ(depth.MinDistance, static_cast<float>(tc.minDistance));
        EXPECT_EQ(depth.MaxDistance, tc.maxDistance);
    }
}

TEST(SceneRender, OnlyTheLensValidAreaIsCoded) {
    SceneCamera camera;
    camera.width = 640;
    camera.height = 480;
    const FrameDepth depth = Render(camera, Scene{});
    const int w = camera.width, h = camera.height;
    for (int c = 0; c < w; ++c) ASSERT_NE(depth.Data[(h / 2) * w + c], 65535) << c;
    for (int r = 0; r < h; ++r) ASSERT_NE(depth.Data[r * w + w / 2], 65535) << r;
    // Barrel distortion puts the corners outside the valid area, although they see the floor.
    for (int i : {0, w - 1, (h - 1) * w, h * w - 1}) EXPECT_EQ(depth.Data[i], 65535) << i;
}

TEST(SceneRender, PixelOfARoomPointSeesItThere) {
    for (float tilt : {0.0f, 30.0f}) {
        SCOPED_TRACE(tilt);
        SceneCamera camera;
        camera.pose.angleX = tilt;
        camera.pose.angleZ = 20.0f;
        const SceneRenderer renderer(camera);
        FrameDepth depth;
        renderer.Render(Scene{}, 0, depth);
        const Frame3d points = ConvertAndRotate(depth, camera.pose);
        int seen = 0;
        for (float x = -4000.0f; x <= 4000.0f; x += 200.0f) {
            for (float y = -6000.0f; y <= 4000.0f; y += 200.0f) {
                const auto pixel = renderer.PixelOf(x, y, camera.pose.Height());
                if (!pixel) continue;
                const int i = pixel->row * camera.width + pixel->column;
                if (depth.Data[i] == 65535) continue;  // beyond the distance range
                ++seen;
                // The pixel's point lies within about a pixel's angle of the room point, and is
                // seen at that same pixel.
                const TofPoint& p = points.Points[i];
                const double z = camera.pose.Height();
                const double cosine = (p.X * x + p.Y * y + p.Z * z) /
                                      std::sqrt(double{p.X} * p.X + p.Y * p.Y + p.Z * p.Z) /
                                      std::sqrt(double{x} * x + y * y + z * z);
                ASSERT_GT(cosine, std::cos(1.5 / 231.72)) << x << ", " << y;
                const auto back = renderer.PixelOf(p.X, p.Y, p.Z);
                ASSERT_TRUE(back);
                EXPECT_EQ(back->column, pixel->column);
                EXPECT_EQ(back->row, pixel->row);
            }
        }
        EXPECT_GT(seen, 100);
    }

    const SceneRenderer renderer{SceneCamera{}};  // 2500 mm, straight down
    const auto centre = renderer.PixelOf(0.0f, 0.0f, 2500.0f);
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->column, 160);
    EXPECT_EQ(centre->row, 120);
    EXPECT_TRUE(renderer.PixelOf(500.0f, 300.0f, 800.0f));   // a head near the camera foot
    EXPECT_FALSE(renderer.PixelOf(500.0f, 800.0f, 800.0f));  // out of view: only the body is seen
    EXPECT_FALSE(renderer.PixelOf(0.0f, 0.0f, -100.0f));     // above the camera
    EXPECT_FALSE(renderer.PixelOf(10000.0f, 0.0f, 100.0f));  // far outside the field of view
    EXPECT_FALSE(renderer.PixelOf(2400.0f, 1600.0f, 2500.0f));  // a corner outside the valid area
}

// ---- The person window -----------------------------------------------------------------------

TEST(ScenePersonWindow, CellsHoldTheHighestSurfaceSeenFromAbove) {
    const float H = 2500.0f;
    const float px = 1200.0f, py = -300.0f;
    auto code = [](double top) { return static_cast<int>((3000.0 - top) * 65534.0 / 3000.0); };
    struct Case {
        float facing;
        float dx, dy;  // offset of the cell's centre from the person, mm
        int expected;  // 65535 for an empty cell
    };
    // The arm points along -x (direction 90) at 1300 mm and reaches 550 mm; its end is at -550.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, code(1700)},      // crown
        {0.0f, 90.0f, 0.0f, code(1610)},     // head around it
        {0.0f, 120.0f, 0.0f, code(1520)},    // neck
        {0.0f, 195.0f, 0.0f, code(1430)},    // shoulder, across the facing direction
        {0.0f, 0.0f, 150.0f, 65535},         // in front of the body
        {0.0f, -300.0f, 0.0f, code(1300)},   // arm
        {0.0f, -540.0f, 0.0f, code(1300)},   // arm's end
        {0.0f, -570.0f, 0.0f, 65535},        // beyond it
        {0.0f, -300.0f, 60.0f, 65535},       // beside the arm
        {90.0f, 0.0f, 195.0f, code(1430)},   // turned: shoulders along y
        {90.0f, 195.0f, 0.0f, 65535},        //   and the front along -x
        {90.0f, -300.0f, 0.0f, code(1300)},  // the arm's direction is its own
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.facing << ": " << tc.dx << ", " << tc.dy);
        Scene scene;
        scene.people.push_back({px, py, 1700.0f, tc.facing, Arm{90.0f, 550.0f, 1300.0f}});
        test::PersonWindow window;
        test::RenderPersonWindow(scene, 0, H, px, py, window);
        const int c = static_cast<int>((tc.dx + 750.0f) / 15.0f);
        const int r = static_cast<int>((tc.dy + 750.0f) / 15.0f);
        EXPECT_EQ(window.depth[r][c], tc.expected);
        const TofPoint& p = window.points[r][c];
        if (tc.expected == 65535) {
            EXPECT_TRUE(p.X == 0.0f && p.Y == 0.0f && p.Z == 0.0f);
        } else {
            EXPECT_NEAR(p.X, px - 750.0f + 15.0f * c + 7.5f, 1e-3);
            EXPECT_NEAR(p.Y, py - 750.0f + 15.0f * r + 7.5f, 1e-3);
            EXPECT_NEAR(H - p.Z, 3000.0 - tc.expected * 3000.0 / 65534.0, 0.1);
        }
    }
}

TEST(ScenePersonWindow, BoxesOnlyWhenAskedAndHeightsOutsideTheCodeLeaveCellsEmpty) {
    const float H = 3000.0f;
    Scene scene;
    scene.boxes.push_back({-500.0f, 0.0f, 200.0f, 200.0f, 0.0f, 800.0f, 0.0f});
    scene.people.push_back({0.0f, 0.0f, 3100.0f, 0.0f, std::nullopt});  // head above the code
    test::PersonWindow window;
    test::RenderPersonWindow(scene, 0, H, 0.0f, 0.0f, window);
    EXPECT_EQ(window.depth[50][50], 65535);                                      // crown
    EXPECT_EQ(window.depth[50][50 + 6], 65535);                                  // head
    EXPECT_EQ(window.depth[50][50 + 8], static_cast<int>(80 * 65534.0 / 3000));  // neck
    EXPECT_EQ(window.depth[50][50 - 34], 65535);                                 // the box
    test::RenderPersonWindow(scene, 0, H, 0.0f, 0.0f, window, true);
    EXPECT_EQ(window.depth[50][50 - 34], static_cast<int>(2200 * 65534.0 / 3000));
}

// ---- People over time ------------------------------------------------------------------------

TEST(SceneWalkers, WalkLineStandsWalksAndArrives) {
    Person person;
    person.height = 1600.0f;
    Scene scene;
    scene.people.push_back(person);
    scene.walkers.push_back(test::WalkLine(person, 0.0f, 1000.0f, 3000.0f, 1000.0f, 1000.0f, 500));
    scene.walkers.push_back(
        test::During([](std::uint64_t) { return std::optional<Person>(Person{}); }, 1000, 3500));
    struct Case {
        std::uint64_t ms;
        float x;
        std::size_t people;
    } const cases[] = {{0, 0.0f, 2},       {500, 0.0f, 2},     {999, 499.0f, 2},
                       {1000, 500.0f, 3},  {2000, 1500.0f, 3}, {3499, 2999.0f, 3},
                       {3500, 3000.0f, 2}, {60000, 3000.0f, 2}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.ms);
        const std::vector<Person> people = scene.PeopleAt(tc.ms);
        ASSERT_EQ(people.size(), tc.people);
        EXPECT_FLOAT_EQ(people[1].x, tc.x);
        EXPECT_FLOAT_EQ(people[1].y, 1000.0f);
        EXPECT_FLOAT_EQ(people[1].facing, 270.0f);  // walking along +x
        EXPECT_FLOAT_EQ(people[1].height, 1600.0f);
        EXPECT_EQ(scene.BoxesAt(tc.ms).size(), 5 * tc.people);
    }
}

TEST(SceneWalkers, RenderedFramesFollowTheWalker) {
    SceneCamera camera;
    Scene scene;
    scene.walkers.push_back(test::WalkLine(Person{}, -1000.0f, 0.0f, 1000.0f, 0.0f, 1000.0f));
    FrameDepth depth = Render(camera, scene, 1000);  // at the camera foot
    Frame3d points = ConvertAndRotate(depth, camera.pose);
    const int centre = (camera.height / 2) * camera.width + camera.width / 2;
    EXPECT_NEAR(camera.pose.Height() - points.Points[centre].Z, 1700.0f, 1.0f);
    depth = Render(camera, scene, 2000);  // 1 m on: the floor under the camera
    points = ConvertAndRotate(depth, camera.pose);
    EXPECT_NEAR(points.Points[centre].Z, camera.pose.Height(), 1.0f);
}

// ---- The detection thread's steps ------------------------------------------------------------

// Records what a detector is handed.
struct RecordingDetector {
    std::vector<float> heights;
    std::vector<TofPoint> points;
    const FrameDepth* depth = nullptr;
    std::vector<std::uint16_t> raw;
    int heightsBeforeDetect = -1;
    void SetCameraHeight(float h) { heights.push_back(h); }
    void Detect(Frame3d* frame, FrameDepth* d) {
        heightsBeforeDetect = static_cast<int>(heights.size());
        points.assign(frame->Points.begin(), frame->Points.begin() + frame->Length);
        depth = d;
        raw = d->Data;
    }
};

TEST(SceneDetectFrame, ConvertsTurnsSetsTheHeightThenDetects) {
    SceneCamera camera;
    camera.pose = {100.0f, 200.0f, -2800.0f, 20.0f, 5.0f, 40.0f};
    Scene scene;
    scene.people.push_back(Person{});
    FrameDepth depth = Render(camera, scene);
    const Frame3d expected = ConvertAndRotate(depth, camera.pose);

    RecordingDetector detector;
    Frame3d points;
    test::DetectFrame(detector, depth, camera.pose, points);
    EXPECT_EQ(detector.heights, std::vector<float>{2800.0f});
    EXPECT_EQ(detector.heightsBeforeDetect, 1);
    EXPECT_EQ(detector.depth, &depth);
    ASSERT_EQ(detector.points.size(), static_cast<std::size_t>(camera.width * camera.height));
    for (std::size_t i = 0; i < detector.points.size(); ++i) {
        ASSERT_EQ(detector.points[i].X, expected.Points[i].X) << i;
        ASSERT_EQ(detector.points[i].Y, expected.Points[i].Y) << i;
        ASSERT_EQ(detector.points[i].Z, expected.Points[i].Z) << i;
    }
}

TEST(SceneDetectFrame, FramesFollowTheClock) {
    test::TestClock clock(1000);
    SceneCamera camera;
    Scene scene;
    scene.walkers.push_back(test::WalkLine(Person{}, -1000.0f, 0.0f, 1000.0f, 0.0f, 1000.0f, 1000));
    RecordingDetector detector;
    test::DetectFrames(detector, SceneRenderer(camera), scene, clock, 3, 100);
    EXPECT_EQ(clock.TickMs(), 1300u);
    EXPECT_EQ(detector.heights.size(), 3u);

    FrameDepth depth = Render(camera, scene, 1300);  // the walker 300 mm on
    const Frame3d expected = ConvertAndRotate(depth, camera.pose);
    ASSERT_EQ(detector.points.size(), static_cast<std::size_t>(camera.width * camera.height));
    for (std::size_t i = 0; i < detector.points.size(); ++i) {
        ASSERT_EQ(detector.points[i].Z, expected.Points[i].Z) << i;
    }
    EXPECT_EQ(detector.raw, depth.Data);
}

}  // namespace
}  // namespace zorv
