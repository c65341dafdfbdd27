/*
 * Renders synthetic depth frames of boxes and people, and top-down height windows, for tests. A
 * Scene holds fixed boxes, fixed people and walkers, which are functions of time that give a
 * person or nothing; each person becomes a stack of boxes. SceneRenderer turns the lens's
 * per-pixel rays and the camera pose into one unit room ray per pixel. RenderRaw intersects each
 * ray with the floor and every box and codes the nearest distance as a 16-bit value, with 65535
 * for nothing. PixelOf maps a room point back to a pixel.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>

#include "lens_rays.h"

namespace zorv::test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRotationPi = 3.14159265358979;  // the value the point rotation works with
constexpr double kRangeUnit = 218273714.2519749 / 65534.0;  // mm per range multiplier step

// Unit vector of a room direction (degrees from +y towards -x).
void DirectionVector(double degrees, double& dx, double& dy) {
    const double a = degrees * kPi / 180.0;
    // At 90 degrees this gives (-1, 0): a quarter turn from +y lands on -x.
    dx = -std::sin(a);
    dy = std::cos(a);
}

// Inverse of DirectionVector, in [0, 360): (1, 0) gives atan2(-1, 0) = -90 degrees, raised to 270.
double DirectionOf(double dx, double dy) {
    double a = std::atan2(-dx, dy) * 180.0 / kPi;
    if (a < 0.0) a += 360.0;
    return a;
}

// A box placed under the camera, in its own axes: x along its width, y along its depth, z down
// from the camera, with the camera's position in those axes.
class PlacedBox {
  public:
    PlacedBox(const Box& box, double cameraHeight)
        : c_(std::cos(box.turn * kPi / 180.0)),
          s_(std::sin(box.turn * kPi / 180.0)),
          x_(box.x),
          y_(box.y),
          half_{box.width / 2.0, box.depth / 2.0, (box.top - box.bottom) / 2.0} {
        // Depth of the box centre below the camera, e.g. camera 2500, box 0..1000 gives 2000;
        // origin_ is the camera seen from that centre, projected onto the width axis (c, s), the
        // depth axis (-s, c) and down.
        const double zc = cameraHeight - (box.top + box.bottom) / 2.0;
        origin_[0] = -x_ * c_ - y_ * s_;
        origin_[1] = x_ * s_ - y_ * c_;
        origin_[2] = -zc;
        centre_[0] = x_;
        centre_[1] = y_;
        centre_[2] = zc;
        radius2_ = half_[0] * half_[0] + half_[1] * half_[1] + half_[2] * half_[2];
    }

    // Distance along the unit ray from the camera to where it enters the box; none when it misses
    // the box or starts inside it.
    std::optional<double> Enter(double dx, double dy, double dz) const {
        // Most rays pass far from a box: its bounding sphere turns them away cheaply.
        const double along = dx * centre_[0] + dy * centre_[1] + dz * centre_[2];
        // along is the centre's projection on the unit ray, and centre2 - along² is the ray's
        // squared distance from the centre; a camera inside the sphere always goes on to the exact
        // test.
        const double centre2 =
            centre_[0] * centre_[0] + centre_[1] * centre_[1] + centre_[2] * centre_[2];
        if (centre2 > radius2_ && (along < 0.0 || centre2 - along * along > radius2_)) {
            return std::nullopt;
        }
        // The ray in box axes: its dot products with the width and depth axes.
        const double dir[3] = {dx * c_ + dy * s_, -dx * s_ + dy * c_, dz};
        double enter = -std::numeric_limits<double>::infinity();
        double leave = std::numeric_limits<double>::infinity();
        // Slab test: each axis gives the interval of t inside its slab, and the ray is inside the
        // box where all intervals overlap.
        for (int i = 0; i < 3; ++i) {
            // A ray parallel to a slab never crosses it, so it hits only when the camera already
            // lies between its faces.
            if (std::fabs(dir[i]) < 1e-12) {
                if (std::fabs(origin_[i]) > half_[i]) return std::nullopt;
                continue;
            }
            double t1 = (-half_[i] - origin_[i]) / dir[i];
            double t2 = (half_[i] - origin_[i]) / dir[i];
            if (t1 > t2) std::swap(t1, t2);
            enter = std::max(enter, t1);
            leave = std::min(leave, t2);
        }
        // enter <= 0 covers a box behind the camera or around it; the negated comparisons also
        // reject NaN.
        if (!(enter <= leave) || !(enter > 0.0)) return std::nullopt;
        return enter;
    }

    // Whether the room point (x, y) lies over the box's footprint.
    bool Covers(double x, double y) const {
        // Same rotation into box axes as in Enter, without the height.
        const double dx = x - x_, dy = y - y_;
        return std::fabs(dx * c_ + dy * s_) <= half_[0] &&
               std::fabs(-dx * s_ + dy * c_) <= half_[1];
    }

  private:
    double c_, s_;  // the width axis is (c, s), the depth axis (-s, c)
    double x_, y_;
    double half_[3];
    double origin_[3];
    double centre_[3];  // in room axes
    double radius2_;    // squared radius of the bounding sphere
};

// Keeps the input order, so placed[i] belongs to boxes[i]; RenderPersonWindow relies on this.
std::vector<PlacedBox> Place(const std::vector<Box>& boxes, double cameraHeight) {
    std::vector<PlacedBox> placed;
    placed.reserve(boxes.size());
    for (const Box& box : boxes) placed.emplace_back(box, cameraHeight);
    return placed;
}

}  // namespace

float FarDistance(int near, int k) {
    return static_cast<float>(kRangeUnit * k + near);
}

// For h = 1700 the parts span 0..1190, 1190..1430, 1430..1520, 1460..1610 and 1610..1700; the
// fourth overlaps the third.
std::vector<Box> Person::Boxes() const {
    const float h = height;
    std::vector<Box> boxes{
        {x, y, 340.0f, 220.0f, 0.0f, h - 510.0f, facing},
        {x, y, 440.0f, 240.0f, h - 510.0f, h - 270.0f, facing},
        {x, y, 300.0f, 220.0f, h - 270.0f, h - 180.0f, facing},
        {x, y, 200.0f, 220.0f, h - 240.0f, h - 90.0f, facing},
        {x, y, 150.0f, 170.0f, h - 90.0f, h, facing},
    };
    if (arm) {
        double dx, dy;
        DirectionVector(arm->direction, dx, dy);
        const float half = arm->reach / 2.0f;
        // The arm's depth axis for turn t is (-sin t, cos t), the same as DirectionVector(t), so
        // this box reaches from the person's centre out to `reach` in the arm's direction.
        boxes.push_back({x + static_cast<float>(dx * half), y + static_cast<float>(dy * half),
                         kArmThickness, arm->reach, arm->height - kArmThickness, arm->height,
                         arm->direction});
    }
    return boxes;
}

Walker WalkLine(Person person, float fromX, float fromY, float toX, float toY, float speed,
                std::uint64_t startMs) {
    const double dx = toX - fromX, dy = toY - fromY;
    const double length = std::hypot(dx, dy);
    // A zero-length line keeps the person's own facing.
    if (length > 0.0) person.facing = static_cast<float>(DirectionOf(dx, dy));
    return [=](std::uint64_t ms) -> std::optional<Person> {
        Person p = person;
        double s = 0.0;
        // Fraction of the line walked, capped at 1 so the person stays at the end; e.g. 1000 mm/s
        // on a 2000 mm line, 1000 ms after startMs, gives 0.5.
        if (ms > startMs && length > 0.0 && speed > 0.0f) {
            s = std::min(1.0, static_cast<double>(ms - startMs) * speed / 1000.0 / length);
        }
        p.x = static_cast<float>(fromX + s * dx);
        p.y = static_cast<float>(fromY + s * dy);
        return p;
    };
}

Walker During(Walker walker, std::uint64_t fromMs, std::uint64_t untilMs) {
    return [=](std::uint64_t ms) -> std::optional<Person> {
        // Visible for ms in [fromMs, untilMs).
        if (ms < fromMs || ms >= untilMs) return std::nullopt;
        return walker(ms);
    };
}

// Fixed people first, then each walker present at ms, in walker order.
std::vector<Person> Scene::PeopleAt(std::uint64_t ms) const {
    std::vector<Person> all = people;
    for (const Walker& walker : walkers) {
        if (std::optional<Person> p = walker(ms)) all.push_back(*p);
    }
    return all;
}

std::vector<Box> Scene::BoxesAt(std::uint64_t ms) const {
    std::vector<Box> all = boxes;
    for (const Person& person : PeopleAt(ms)) {
        const std::vector<Box> parts = person.Boxes();
        all.insert(all.end(), parts.begin(), parts.end());
    }
    return all;
}

SceneRenderer::SceneRenderer(const SceneCamera& camera) : camera_(camera) {
    const int w = camera.width, h = camera.height;
    const std::vector<PixelRay> lens = LensRays(w, h, camera.lens);

    // The rotation's cosines and sines as the conversion rounds them.
    const float angles[3] = {camera.pose.angleX, camera.pose.angleY, camera.pose.angleZ};
    for (int i = 0; i < 3; ++i) {
        // Degrees to radians with kRotationPi; cos and sin are kept as float and used as such by
        // both directions.
        const double a = static_cast<double>(angles[i]) / 180.0 * kRotationPi;
        cos_[i] = static_cast<float>(std::cos(a));
        sin_[i] = static_cast<float>(std::sin(a));
    }
    const double cx = cos_[0], sx = sin_[0], cy = cos_[1], sy = sin_[1], cz = cos_[2], sz = sin_[2];

    rays_.resize(lens.size());
    valid_.assign(lens.size(), 0);
    for (std::size_t i = 0; i < lens.size(); ++i) {
        const PixelRay& p = lens[i];
        // The lens gives a point at z = 1; scaling the ray to unit length makes distances along it
        // millimetres.
        double x = p.xn, y = p.yn, z = 1.0;
        const double norm = std::sqrt(x * x + y * y + z * z);
        x /= norm;
        y /= norm;
        z /= norm;
        // Rotations about Z, then Y, then X take the camera ray into room axes; PixelOf undoes
        // them in reverse.
        double t = x * cz - y * sz;  // about Z
        y = x * sz + y * cz;
        x = t;
        t = x * cy + z * sy;  // about Y
        z = -x * sy + z * cy;
        x = t;
        t = y * cx - z * sx;  // about X
        z = y * sx + z * cx;
        y = t;
        rays_[i] = Ray{x, y, z, p.offset};
        // Pixels failing any of these stay invalid and always render 65535.
        valid_[i] = p.valid && std::isfinite(p.xn) && std::isfinite(p.yn) &&
                    std::isfinite(p.offset) && p.q > 0.0f;
    }
}

std::optional<SceneRenderer::Ray> SceneRenderer::RayAt(int c, int r) const {
    if (c < 0 || r < 0 || c >= camera_.width || r >= camera_.height) return std::nullopt;
    // Row-major index, as in rays_ and the raw buffer.
    const std::size_t i = static_cast<std::size_t>(r) * camera_.width + c;
    if (!valid_[i]) return std::nullopt;
    return rays_[i];
}

std::optional<SceneRenderer::Pixel> SceneRenderer::PixelOf(float px, float py, float pz) const {
    // Back into camera coordinates: the rotations about X, Y and Z undone in that order.
    const double cx = cos_[0], sx = sin_[0], cy = cos_[1], sy = sin_[1], cz = cos_[2], sz = sin_[2];
    double x = px, y = py, z = pz;
    double t = y * cx + z * sx;
    z = -y * sx + z * cx;
    y = t;
    t = x * cy - z * sy;
    z = x * sy + z * cy;
    x = t;
    t = x * cz + y * sz;
    y = -x * sz + y * cz;
    x = t;
    // Rejects points at or behind the camera plane, and NaN.
    if (!(z > 0.0)) return std::nullopt;

    const int w = camera_.width, h = camera_.height;
    const LensParameters& lens = camera_.lens;
    // Focal length scaled from a 640-wide image; the principal point is the image centre, e.g. w =
    // 320 gives f = FocalLength * 0.5 and centre x 159.5.
    const double f = lens.FocalLength * (static_cast<float>(w) / 640.0f);
    const cv::Matx33d k(f, 0.0, (w - 1) / 2.0, 0.0, f, (h - 1) / 2.0, 0.0, 0.0, 1.0);
    // Wraps lens.DistCoeff without copying, as a 1x8 row, so it must hold eight doubles.
    const cv::Mat coefficients(1, 8, CV_64F, const_cast<double*>(lens.DistCoeff));
    std::vector<cv::Point2d> image;
    cv::projectPoints(std::vector<cv::Point3d>{{x, y, z}}, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0),
                      k, coefficients, image);
    const double u = std::floor(image[0].x + 0.5), v = std::floor(image[0].y + 0.5);
    if (!(u >= 0.0 && u < w && v >= 0.0 && v < h)) return std::nullopt;
    const Pixel pixel{static_cast<int>(u), static_cast<int>(v)};
    // Far outside the field of view the distortion model folds back into the image: keep the
    // pixel only when its own ray points the same way.
    const std::optional<Ray> ray = RayAt(pixel.column, pixel.row);
    if (!ray) return std::nullopt;
    const double length = std::sqrt(double{px} * px + double{py} * py + double{pz} * pz);
    // Accepts only pixels whose ray is within 0.01 rad of the point's direction.
    if (ray->dx * px + ray->dy * py + ray->dz * pz < std::cos(0.01) * length) return std::nullopt;
    return pixel;
}

void SceneRenderer::RenderRaw(const Scene& scene, std::uint64_t ms, std::uint16_t* raw) const {
    const double height = camera_.pose.Height();
    const std::vector<PlacedBox> boxes = Place(scene.BoxesAt(ms), height);
    // The 65534 codes span minDistance..maxDistance; e.g. 0..3000 gives about 21.84 codes per mm,
    // so 1500 mm codes as 32767.
    const double scale = 65534.0 / (static_cast<double>(camera_.maxDistance) - camera_.minDistance);
    for (std::size_t i = 0; i < rays_.size(); ++i) {
        raw[i] = 65535;
        if (!valid_[i]) continue;
        const Ray& ray = rays_[i];
        double nearest = std::numeric_limits<double>::infinity();
        // With z pointing down, a unit ray reaches the floor at height / dz, e.g. 2500 / 0.5 =
        // 5000.
        if (scene.floor && height > 0.0 && ray.dz > 0.0) nearest = height / ray.dz;
        for (const PlacedBox& box : boxes) {
            if (std::optional<double> t = box.Enter(ray.dx, ray.dy, ray.dz)) {
                nearest = std::min(nearest, *t);
            }
        }
        // No floor and no box hit leaves the pixel at 65535.
        if (!std::isfinite(nearest)) continue;
        const double code = std::floor((nearest + ray.offset - camera_.minDistance) * scale + 0.5);
        // Distances outside the range keep 65535 instead of wrapping.
        if (code >= 0.0 && code <= 65534.0) raw[i] = static_cast<std::uint16_t>(code);
    }
}

void SceneRenderer::Render(const Scene& scene, std::uint64_t ms, FrameDepth& depth) const {
    const int w = camera_.width, h = camera_.height;
    depth.Width = w;
    depth.Height = h;
    depth.Length = w * h;
    depth.BytesPerPixel = 2;
    depth.MinDistance = static_cast<float>(camera_.minDistance);
    depth.MaxDistance = camera_.maxDistance;
    depth.Lens = camera_.lens;
    depth.Data.assign(static_cast<std::size_t>(w) * h, 65535);
    RenderRaw(scene, ms, depth.Data.data());
}

void RenderPersonWindow(const Scene& scene, std::uint64_t ms, float cameraHeight, float personX,
                        float personY, PersonWindow& window, bool withBoxes) {
    std::vector<Box> boxes;
    for (const Person& person : scene.PeopleAt(ms)) {
        const std::vector<Box> parts = person.Boxes();
        boxes.insert(boxes.end(), parts.begin(), parts.end());
    }
    // Fixed boxes follow the people's parts, and Place keeps that order, so boxes[i] and placed[i]
    // match in the loop below.
    if (withBoxes) boxes.insert(boxes.end(), scene.boxes.begin(), scene.boxes.end());
    const std::vector<PlacedBox> placed = Place(boxes, cameraHeight);

    // 100 x 100 cells of 15 mm centred on the person: cell centres run from personX - 742.5 to
    // personX + 742.5.
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 100; ++c) {
            window.depth[r][c] = 65535;
            window.points[r][c] = TofPoint{0.0f, 0.0f, 0.0f};
            const float x = personX - 750.0f + 15.0f * c + 7.5f;
            const float y = personY - 750.0f + 15.0f * r + 7.5f;
            float top = -std::numeric_limits<float>::infinity();
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                // The highest box top over the cell's centre wins; no box leaves the cell empty.
                if (boxes[i].top > top && placed[i].Covers(x, y)) top = boxes[i].top;
            }
            if (!std::isfinite(top)) continue;
            const float z = cameraHeight - top;
            // This equals (3000 - top) * 65534 / 3000, so it does not depend on camera height: top
            // 1500 gives 32767; the value is truncated, not rounded.
            const float code = (z + (3000.0f - cameraHeight)) * 65534.0f / 3000.0f;
            // Tops above 3000 or at or below the floor give codes out of range and the cell stays
            // empty.
            if (!(code >= 0.0f && code < 65535.0f)) continue;
            window.depth[r][c] = static_cast<std::uint16_t>(code);
            window.points[r][c] = TofPoint{x, y, z};
        }
    }
}

}  // namespace zorv::test
