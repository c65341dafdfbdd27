// The fake camera's people scene, for the people demo and its test: a camera 3000 mm above the
// floor, tilted by 30 degrees towards -y, and two people who walk in once the empty room has been
// learned. The first walks along +x and stops, then stands still; the second walks in from the
// other side along -x and keeps walking to and fro. Heads stay where the camera sees them (about
// |x| < 1600 mm at y -900 to -1600) but while walking in. Scene time 0 is the stream's first
// picture; the room stays empty for 9 s, while the receiver starts decoding the stream (a few
// seconds) and the detection learns the empty room (a little over 3 s more).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/scene.h"

namespace zorv::test {

// The mounting the people are seen from, as Tof::SetAttribute takes it: (0, 0, -3000, 30, 0, 0).
constexpr float PeopleCameraHeight = 3000.0f;
constexpr float PeopleCameraTilt = 30.0f;

// The people walk at PeopleWalkSpeed (mm/s). The first, PeopleScene().walkers[0], walks in at
// PeopleWalkInMs from x PeopleEntryX and stands still at (PeopleStandX, PeopleStandY) from
// PeopleStandsMs on; the second, walkers[1], walks in a second later and never stops.
constexpr float PeopleWalkSpeed = 600.0f;
constexpr std::uint64_t PeopleWalkInMs = 9000;
constexpr float PeopleEntryX = -2600.0f;
constexpr float PeopleStandX = -600.0f;
constexpr float PeopleStandY = -900.0f;
constexpr std::uint64_t PeopleStandsMs =
    PeopleWalkInMs +
    static_cast<std::uint64_t>((PeopleStandX - PeopleEntryX) * 1000.0f / PeopleWalkSpeed) + 1;

Scene PeopleScene();

// Makes the camera answer with the lens and the distance range the scene is rendered for: the
// library's default lens, 500 mm to the second range's far end.
void PlayPeopleCamera(FakeCamera& camera);

// Renders the scene into the stream's images; keeps one renderer per picture size.
class PeopleStream {
  public:
    PeopleStream();
    // Puts the scene at time ms into the stream, in the geometry and image kinds the camera has
    // now (infrared and other non-depth images get a flat picture).
    void Show(FakeCamera& camera, std::uint64_t ms);

  private:
    std::vector<std::uint8_t> Image(const FakeStreamGeometry& g, bool depth, std::uint64_t ms);

    Scene scene_;
    std::unique_ptr<SceneRenderer> renderer_;
    std::vector<std::uint16_t> raw_;
};

}  // namespace zorv::test
