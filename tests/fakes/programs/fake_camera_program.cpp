// A fake camera as a program, for the demo and for tests that run the examples: the camera's CGI
// programs on 127.A.B.C:80 and its stream on 127.A.B.C:8554, showing a moving scene.
//
//   fake_camera_program [people] [type [mode [fps]]]
//
// type 1 or 2 (default 2); mode the camera mode it starts in (0 depth, the default; type 1 knows
// 0 and 1, type 2 all ten); fps the stream's frame rate (default 15). It prints its address on
// the first line of standard output and ends when its standard input closes.
//
// With "people" it plays the people scene (fakes/people_scene.h) instead of the circling box,
// its time starting with the stream's first picture, and prints a second line once that picture
// has left: "scene starts HH:MM:SS.mmm", the UTC time of scene time 0, the clock that type-2
// pictures are stamped with.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "fakes/fake_camera.h"
#include "fakes/moving_scene.h"
#include "fakes/people_scene.h"

namespace {

using zorv::test::FakeCamera;

// The camera's image kinds (1 depth, 2 motion, 3 background, 4 infrared) of a type-2 camera
// mode; the second is 0 for one image.
struct Kinds {
    int first, second;
};
constexpr Kinds Type2Modes[] = {{1, 0}, {4, 0}, {2, 0}, {3, 0}, {1, 2},
                                {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
constexpr int InfraredKind = 4;

bool ParseInt(const char* text, int low, int high, int* value) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high) return false;
    *value = static_cast<int>(n);
    return true;
}

void PlayMode(FakeCamera& camera, int type, int mode) {
    if (type == 1) {
        camera.SetValue("ImageKind", std::to_string(mode));
        return;
    }
    const Kinds k = Type2Modes[mode];
    camera.SetValue("NumOfOutputImage", k.second == 0 ? "1" : "2");
    camera.SetValue("S_OutputImage1", std::to_string(k.first));
    if (k.second != 0) camera.SetValue("S_OutputImage2", std::to_string(k.second));
}

// Puts the scene at time ms into the stream, in the geometry and kinds the camera now has.
void ShowScene(FakeCamera& camera, std::uint64_t ms) {
    const zorv::test::FakeStreamGeometry g = camera.StreamGeometry();
    if (g.type == 1) {
        camera.SetStreamImages(zorv::test::SceneImage(g, camera.Value("ImageKind") == "1", ms));
        return;
    }
    auto image2 = g.images == 2 ? zorv::test::SceneImage(g, g.dataType2 == InfraredKind, ms)
                                : std::vector<std::uint8_t>{};
    camera.SetStreamImages(zorv::test::SceneImage(g, g.dataType1 == InfraredKind, ms),
                           std::move(image2));
}

// The system time at which the stream's first picture started to leave, once it has.
std::optional<std::chrono::system_clock::time_point> FirstPictureTime(const FakeCamera& camera) {
    for (const zorv::test::FakeSendTimes& t : camera.SendTimes()) {
        if (t.number == 0)
            return std::chrono::system_clock::now() - (std::chrono::steady_clock::now() - t.first);
    }
    return std::nullopt;
}

void PrintSceneStart(std::chrono::system_clock::time_point start) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::printf("scene starts %02d:%02d:%02d.%03d\n", utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool people = argc > 1 && std::strcmp(argv[1], "people") == 0;
    if (people) {
        --argc;
        ++argv;
    }
    int type = 2, mode = 0, fps = 15;
    if ((argc > 1 && !ParseInt(argv[1], 1, 2, &type)) ||
        (argc > 2 && !ParseInt(argv[2], 0, type == 1 ? 1 : 9, &mode)) ||
        (argc > 3 && !ParseInt(argv[3], 1, 60, &fps)) || argc > 4) {
        std::fprintf(stderr, "usage: fake_camera_program [people] [type 1|2 [mode [fps 1..60]]]\n");
        return 2;
    }
    // A reader that has taken the address and gone does not end the camera.
    signal(SIGPIPE, SIG_IGN);
    try {
        FakeCamera camera;
        camera.PlayCameraType(type);
        if (people) zorv::test::PlayPeopleCamera(camera);
        camera.SetStreamType(type);
        PlayMode(camera, type, mode);
        camera.SetFrameRate(fps);
        zorv::test::PeopleStream peopleStream;
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::chrono::system_clock::time_point> sceneStart;
        auto show = [&] {
            if (!people) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                ShowScene(camera, static_cast<std::uint64_t>(ms.count()));
                return;
            }
            if (!sceneStart && (sceneStart = FirstPictureTime(camera)))
                PrintSceneStart(*sceneStart);
            const auto ms = sceneStart ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now() - *sceneStart)
                                             .count()
                                       : 0;
            peopleStream.Show(camera, static_cast<std::uint64_t>(std::max<long long>(ms, 0)));
        };
        show();
        camera.StartStream();
        std::printf("%s\n", camera.Ip().c_str());
        std::fflush(stdout);

        // Moves the scene every 20 ms until standard input reaches its end (or fails).
        for (;;) {
            pollfd in{STDIN_FILENO, POLLIN, 0};
            int ready = poll(&in, 1, 20);
            if (ready < 0) break;
            if (ready > 0) {
                char buffer[256];
                if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
            }
            show();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake camera: %s\n", e.what());
        return 1;
    }
    return 0;
}
