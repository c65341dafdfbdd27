#include "fakes/people_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace zorv::test {

namespace {

constexpr float DirectionPlusX = 270.0f, DirectionMinusX = 90.0f;

// A person that appears at startMs at entryX, walks along -x to x0, then to and fro between x0
// and x1 (x0 < x1 < entryX) at y, facing the way it goes.
Walker ToAndFro(Person person, float entryX, float x0, float x1, float y, float speed,
                std::uint64_t startMs) {
    return [=](std::uint64_t ms) -> std::optional<Person> {
        if (ms < startMs) return std::nullopt;
        Person p = person;
        p.y = y;
        const double walked = static_cast<double>(ms - startMs) * speed / 1000.0;
        const double entry = entryX - x0, leg = x1 - x0;
        if (walked < entry) {
            p.x = static_cast<float>(entryX - walked);
            p.facing = DirectionMinusX;
            return p;
        }
        const double along = std::fmod(walked - entry, 2.0 * leg);
        const bool out = along < leg;  // from x0 towards x1
        p.x = static_cast<float>(out ? x0 + along : x1 - (along - leg));
        p.facing = out ? DirectionPlusX : DirectionMinusX;
        return p;
    };
}

// The library's default lens as the camera's lens queries answer it (FOV in 1/100 degree, focal
// length in 1/1000 pixel, coefficients in millionths, ellipticity in 1/100).
constexpr const char* LensValues[][2] = {
    {"FOV", "8150,6050"},
    {"FocalLengthInPixel", "463440"},
    {"DistCoeff", "-344910,108450,890,1070,0,0,0,0"},
    {"ShadingCoeff", "20,400,45800,149500,0"},
    {"Ellipticity", "100"},
};
constexpr int NearDistance = 500;
constexpr int DistanceModeWire2T = 1;  // the second range: near + 2 x 3330.69 mm

SceneCamera CameraFor(int width, int height) {
    SceneCamera camera;
    camera.pose.z = -PeopleCameraHeight;
    camera.pose.angleX = PeopleCameraTilt;
    camera.width = width;
    camera.height = height;
    camera.minDistance = NearDistance;
    camera.maxDistance = FarDistance(NearDistance, 2);
    return camera;
}

}  // namespace

Scene PeopleScene() {
    Scene scene;
    Person first;
    first.height = 1700.0f;
    scene.walkers.push_back(During(WalkLine(first, PeopleEntryX, PeopleStandY, PeopleStandX,
                                            PeopleStandY, PeopleWalkSpeed, PeopleWalkInMs),
                                   PeopleWalkInMs, std::numeric_limits<std::uint64_t>::max()));
    Person second;
    second.height = 1800.0f;
    scene.walkers.push_back(ToAndFro(second, -PeopleEntryX, -1400.0f, 1400.0f, -1600.0f,
                                     PeopleWalkSpeed, PeopleWalkInMs + 1000));
    return scene;
}

void PlayPeopleCamera(FakeCamera& camera) {
    for (const auto& [command, value] : LensValues) camera.SetValue(command, value);
    camera.SetValue("NearDistance", std::to_string(NearDistance));
    camera.SetValue("DistanceMode", std::to_string(DistanceModeWire2T));
}

PeopleStream::PeopleStream() : scene_(PeopleScene()) {}

void PeopleStream::Show(FakeCamera& camera, std::uint64_t ms) {
    const FakeStreamGeometry g = camera.StreamGeometry();
    if (g.type == 1) {
        camera.SetStreamImages(Image(g, camera.Value("ImageKind") != "1", ms));
        return;
    }
    constexpr int DepthKind = 1;
    auto image2 =
        g.images == 2 ? Image(g, g.dataType2 == DepthKind, ms) : std::vector<std::uint8_t>{};
    camera.SetStreamImages(Image(g, g.dataType1 == DepthKind, ms), std::move(image2));
}

// Type 2 sends H x W bytes, the high byte of each raw value (rounded; 255 is no data); type 1
// 2 x W x H bytes, big-endian raw values.
std::vector<std::uint8_t> PeopleStream::Image(const FakeStreamGeometry& g, bool depth,
                                              std::uint64_t ms) {
    const std::size_t pixels = static_cast<std::size_t>(g.width) * g.height;
    std::vector<std::uint8_t> image(pixels * (g.type == 1 ? 2 : 1), 0x80);
    if (!depth) return image;
    if (!renderer_ || renderer_->Camera().width != g.width ||
        renderer_->Camera().height != g.height) {
        renderer_ = std::make_unique<SceneRenderer>(CameraFor(g.width, g.height));
        raw_.resize(pixels);
    }
    renderer_->RenderRaw(scene_, ms, raw_.data());
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint16_t v = raw_[i];
        if (g.type == 1) {
            image[2 * i] = static_cast<std::uint8_t>(v >> 8);
            image[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
        } else {
            image[i] = v == 65535 ? 255 : static_cast<std::uint8_t>(std::min(254, (v + 128) >> 8));
        }
    }
    return image;
}

}  // namespace zorv::test
