// Synthetic scenes for people detection: a camera on the ceiling above a floor with upright boxes
// and people built of boxes, rendered into depth frames that the library's 3-D conversion and
// rotation turn back into points on those shapes, and into the top-down person window of the hand
// recogniser. Plain C++ and OpenCV, so the fake camera and a stand-in receiver can use it too.
//
// Room coordinates are the detector's: millimetres, the camera at the origin, z pointing down with
// the floor at z = camera height, so a point h above the floor has z = camera height - h.
// Directions are degrees from +y towards -x (+y 0, -x 90, -y 180, +x 270), as the detector counts
// them.
//
// Typical use:
//   test::Scene scene;
//   scene.boxes.push_back({.x = 800, .y = 0, .top = 1000});
//   scene.people.push_back({.x = 0, .y = 1500, .arm = test::Arm{.direction = 90}});
//   test::SceneRenderer camera({.pose = {.z = -2500, .angleX = 30}, .width = 640, .height = 480});
//   FrameDepth depth;
//   camera.Render(scene, 0, depth);                    // one frame at scene time 0, or
//   test::DetectFrames(*detector, camera, scene, clock, 100);  // 100 frames, 33 ms apart
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "default_lens.h"
#include "zorv/frames.h"
#include "zorv/types.h"

namespace zorv::test {

// How the camera is mounted, in the six values of Tof::SetAttribute: x and y are only handed on
// (the detection ignores them); the camera hangs -z above the floor; the angles (degrees) turn
// camera coordinates into room coordinates about Z, then Y, then X, as Frame3d::RotateZYX does.
// Angles 0, 0, 0 look straight down; angleX tilts the view towards -y (90 looks along -y).
struct CameraPose {
    float x = 0.0f;
    float y = 0.0f;
    float z = -2500.0f;
    float angleX = 0.0f;
    float angleY = 0.0f;
    float angleZ = 0.0f;

    float Height() const { return -z; }  // camera height above the floor, mm
};

// The far end of the distance range of a camera whose near end is near and whose range
// multiplier is k (1 to 4): near + k x 3330.69420838 mm, rounded to float.
float FarDistance(int near, int k);

// A camera: mounting, image size (320 x 240 or 640 x 480), lens and distance range.
struct SceneCamera {
    CameraPose pose;
    int width = 320;
    int height = 240;
    LensParameters lens = DefaultLens();
    int minDistance = 0;                    // mm of raw value 0
    float maxDistance = FarDistance(0, 2);  // mm of raw value 65534
};

// An upright box: a footprint of width x depth centred on (x, y), from bottom to top above the
// floor. Its own y axis (depth) points in the direction turn, its own x axis (width) in turn - 90.
struct Box {
    float x = 0.0f;
    float y = 0.0f;
    float width = 400.0f;
    float depth = 400.0f;
    float bottom = 0.0f;
    float top = 1000.0f;
    float turn = 0.0f;
};

// A raised or extended arm: a 90 x 90 mm bar from the body centre out to reach mm in direction,
// its top at height above the floor.
struct Arm {
    float direction = 0.0f;
    float reach = 550.0f;
    float height = 1300.0f;
};

// A standing person of boxes, facing the direction facing, the top of the head at height above
// the floor (h). Each box is width (across the person) x depth (front to back), from bottom to top:
//   body        340 x 220 mm   0 .. h - 510
//   shoulders   440 x 240 mm   h - 510 .. h - 270
//   neck        300 x 220 mm   h - 270 .. h - 180   (the upper shoulders)
//   head        200 x 220 mm   h - 240 .. h - 90
//   crown       150 x 170 mm   h - 90 .. h
// and the optional arm. Seen from above, the outline steps down at most 90 mm at a time from the
// crown to the shoulders, as a rounded head and sloping shoulders do, so that no 100 mm layer
// between the head and the shoulders is empty.
struct Person {
    float x = 0.0f;
    float y = 0.0f;
    float height = 1700.0f;
    float facing = 0.0f;
    std::optional<Arm> arm;

    static constexpr float kArmThickness = 90.0f;

    // Body, shoulders, neck, head, crown and arm (when there is one), in that order.
    std::vector<Box> Boxes() const;
};

// A person whose pose depends on the scene's time in ms (DetectFrames takes the clock's tick);
// std::nullopt while the person is not in the scene.
using Walker = std::function<std::optional<Person>(std::uint64_t ms)>;

// A person that stands at from until startMs, then walks straight to to at speed mm/s facing the
// way it goes, and stands at to from then on.
Walker WalkLine(Person person, float fromX, float fromY, float toX, float toY, float speed,
                std::uint64_t startMs = 0);

// The walker, present only from fromMs until just before untilMs (entering and leaving the scene).
Walker During(Walker walker, std::uint64_t fromMs, std::uint64_t untilMs);

struct Scene {
    bool floor = true;
    std::vector<Box> boxes;
    std::vector<Person> people;
    std::vector<Walker> walkers;

    // The people at time ms: the fixed ones, then the walkers present then.
    std::vector<Person> PeopleAt(std::uint64_t ms) const;
    // Every box at time ms: the fixed boxes, then those of PeopleAt(ms).
    std::vector<Box> BoxesAt(std::uint64_t ms) const;
};

// Renders scenes as one camera sees them. Each pixel's viewing ray comes from the lens exactly as
// the 3-D conversion undistorts it and is turned into the room with the conversion's rotation; the
// nearest surface at distance t along it is coded as
//   raw = round((t + offset - minDistance) x 65534 / (maxDistance - minDistance)),
// offset being the pixel's distance offset, so that the conversion puts the point back on the
// surface. 65535 marks a pixel outside the lens's valid area, one whose ray meets nothing, and one
// whose code would fall outside 0..65534. A box that contains the camera is not seen.
class SceneRenderer {
  public:
    explicit SceneRenderer(const SceneCamera& camera);

    const SceneCamera& Camera() const { return camera_; }

    // Writes width x height raw values, row by row (pixel (c, r) at r x width + c).
    void RenderRaw(const Scene& scene, std::uint64_t ms, std::uint16_t* raw) const;
    // Fills the frame's size, Length, BytesPerPixel, lens, distance range and pixels (Data holds
    // exactly width x height values); the other fields are left alone.
    void Render(const Scene& scene, std::uint64_t ms, FrameDepth& depth) const;

    // The room direction (unit vector) of pixel (c, r), or std::nullopt outside the valid area.
    struct Ray {
        double dx, dy, dz;
        float offset;
    };
    std::optional<Ray> RayAt(int c, int r) const;

    // The pixel whose ray passes nearest to the room point (x, y, z), or std::nullopt when the
    // camera does not see that direction (behind it, outside the image or its valid area). Handy
    // for keeping people in view: straight down from 2500 mm the default lens sees the floor
    // over about +-2150 x +-1460 mm, but a head 800 mm below the camera only over +-690 x +-465.
    struct Pixel {
        int column, row;
    };
    std::optional<Pixel> PixelOf(float x, float y, float z) const;

  private:
    SceneCamera camera_;
    double cos_[3], sin_[3];  // the rotation's cosines and sines about X, Y and Z
    std::vector<Ray> rays_;
    std::vector<std::uint8_t> valid_;
};

// The hand recogniser's person window: 100 x 100 cells of 15 mm, [row][column], centred on the
// person: column c covers room x from personX - 750 + 15c, row r room y from personY - 750 + 15r.
// depth holds (z + 3000 - camera height) x 65534 / 3000 truncated (0 is 3000 mm above the floor,
// 65534 the floor), 65535 for an empty cell; points the room point of the cell.
struct PersonWindow {
    std::uint16_t depth[100][100];
    TofPoint points[100][100];
};

// Renders the window around (personX, personY) from above: each cell holds the highest surface
// of the scene's people over the cell's centre (also of its boxes when withBoxes), the floor and
// the rest being what the background model has learned. A surface whose code falls outside
// 0..65534 leaves the cell empty. The two arrays have the layout of the hand recogniser's depth
// and point windows, so a memcpy of each hands them over.
void RenderPersonWindow(const Scene& scene, std::uint64_t ms, float cameraHeight, float personX,
                        float personY, PersonWindow& window, bool withBoxes = false);

// Runs one depth frame through a detector as the detection thread does: converts it into points,
// turns them by the camera's angles, sets the camera height (-z) and detects. Detector is the
// people detector (a template, so that this header needs none).
template <typename Detector>
void DetectFrame(Detector& detector, FrameDepth& depth, const CameraPose& pose, Frame3d& points) {
    points.Convert(&depth);
    points.RotateZYX(pose.angleX, pose.angleY, pose.angleZ);
    detector.SetCameraHeight(-pose.z);
    detector.Detect(&points, &depth);
}

// Feeds count frames of a scene to a detector, one every stepMs: each frame first advances the
// clock (a test::TestClock, or anything with Advance and TickMs) by stepMs, then renders the scene
// at the clock's tick (the scene's time is the clock's tick) and runs it with DetectFrame.
template <typename Detector, typename Clock>
void DetectFrames(Detector& detector, const SceneRenderer& camera, const Scene& scene, Clock& clock,
                  int count, std::uint64_t stepMs = 33) {
    FrameDepth depth;
    Frame3d points;
    for (int i = 0; i < count; ++i) {
        clock.Advance(stepMs);
        // Without walkers every frame is the same: render it once.
        if (i == 0 || !scene.walkers.empty()) camera.Render(scene, clock.TickMs(), depth);
        DetectFrame(detector, depth, camera.Camera().pose, points);
    }
}

}  // namespace zorv::test
