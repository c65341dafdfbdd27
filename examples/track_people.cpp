// Tracks people with one camera: runs it with people detection for a set time and prints, a few
// times a second, each person it reports: id, position on the floor, height, direction and state.
//
//   track_people [address [seconds [height [tilt]]]]
//
// With an address it opens that camera (its stream arrives on UDP port 50000); without one, or
// with "-", it opens the first camera listed in tof.ini in the current directory (its stream
// arrives on the port listed there). seconds (default 20) is how long it tracks. The camera
// hangs height mm above the floor (default 3000), tilted by tilt degrees (default 30) from
// straight down towards the room's -y axis; positions are mm along the floor in the room's x and
// y, the camera's foot at (0, 0).
//
// Detection first learns the empty scene, a little over 3 s, and reports nobody meanwhile; whoever
// stands in view then is taken for part of the room until they move. The receiver programs
// (strevo2, strevo) are taken from the folder named by the environment variable ZEROZOZAZO, else
// from the current directory.
#include <zorv/zorv.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "example_common.h"

namespace {

using example::Check;
using Clock = std::chrono::steady_clock;

// How long after the start nobody reported means "still learning" (a little over 3 s).
constexpr auto LearningTime = std::chrono::milliseconds(4000);
// People are printed this often, and whenever someone comes or goes; an empty room once a second.
constexpr auto PeopleEvery = std::chrono::milliseconds(500);
constexpr auto NobodyEvery = std::chrono::milliseconds(1000);
// The people frame is taken this often: it is renewed with every depth frame.
constexpr auto PollEvery = std::chrono::milliseconds(50);

void PrintTime(const zorv::TimeStamp& t) {
    std::printf("%02u:%02u:%02u.%03u  ", t.hour, t.minute, t.second, t.msecond);
}

void PrintPerson(const zorv::TimeStamp& time, const zorv::Human& h) {
    PrintTime(time);
    std::printf("person %d  at %5.0f, %5.0f mm  height %4.0f mm  direction ", h.Id, h.X, h.Y,
                h.Height);
    if (h.Direction < 0)
        std::printf("  -");  // not known yet
    else
        std::printf("%3.0f", h.Direction);
    std::printf("  state %d ", h.State);
    switch (h.State) {
        case 0:
            std::printf("moving\n");
            break;
        case 1:
            std::printf("standing\n");
            break;
        case 2:
            std::printf("crouching\n");  // standing, below 80 % of the greatest height seen
            break;
        case 3:
            std::printf("standing, hand at %.0f mm\n", h.HandHeight);
            break;
        case 4:
            std::printf("crouching, hand at %.0f mm\n", h.HandHeight);
            break;
        default:
            std::printf("unknown\n");
    }
}

// Reads the newest people frame every PollEvery until `seconds` have passed since start and
// prints what it shows; then says who was seen.
bool TrackPeople(zorv::Tof& tof, long seconds, Clock::time_point start) {
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    zorv::FrameHumans people;
    std::int32_t lastFrame = 0;  // no people frame yet
    Clock::time_point lastPrint = start;
    std::set<int> present, seen;
    bool printed = false;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        if (!Check("Tof::ReadFrame", tof.ReadFrame(&people))) return false;
        if (people.FrameNumber != lastFrame) {
            lastFrame = people.FrameNumber;
            std::set<int> ids;
            for (const zorv::Human& h : people.Humans) ids.insert(h.Id);
            const auto every = ids.empty() ? NobodyEvery : PeopleEvery;
            if (!printed || ids != present || now - lastPrint >= every) {
                if (ids.empty()) {
                    PrintTime(people.Time);
                    std::printf("frame %d  %s\n", people.FrameNumber,
                                seen.empty() && now - start < LearningTime
                                    ? "learning the empty scene"
                                    : "nobody in view");
                }
                for (const zorv::Human& h : people.Humans) PrintPerson(people.Time, h);
                std::fflush(stdout);
                printed = true;
                lastPrint = now;
            }
            present = ids;
            seen.insert(ids.begin(), ids.end());
        }
        std::this_thread::sleep_for(PollEvery);
    }
    std::printf("tracked %zu %s in %ld s", seen.size(), seen.size() == 1 ? "person" : "people",
                seconds);
    const char* separator = ": ids ";
    for (int id : seen) {
        std::printf("%s%d", separator, id);
        separator = ", ";
    }
    std::printf("\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 20, height = 3000, tilt = 30;
    if (argc > 5 || (argc > 2 && !example::ParseNumber(argv[2], 1, 86400, &seconds)) ||
        (argc > 3 && !example::ParseNumber(argv[3], 500, 10000, &height)) ||
        (argc > 4 && !example::ParseNumber(argv[4], 0, 89, &tilt))) {
        std::fprintf(stderr,
                     "usage: track_people [address [seconds [height [tilt]]]] (seconds 1..86400, "
                     "height 500..10000 mm, tilt 0..89 degrees)\n");
        return 2;
    }
    zorv::TofInfo camera;
    if (!example::ChooseCamera(argc, argv, &camera)) return 1;

    zorv::Tof tof;
    // Where the camera hangs: straight above the room's origin, height mm up (z is negative above
    // the floor), turned by tilt degrees about x.
    bool ok = example::OpenCamera(tof, camera) &&
              Check("Tof::SetAttribute", tof.SetAttribute(0.0f, 0.0f, -static_cast<float>(height),
                                                          static_cast<float>(tilt), 0.0f, 0.0f));
    if (ok) {
        std::printf("mounted %ld mm above the floor, tilted %ld degrees; tracking for %ld s\n",
                    height, tilt, seconds);
        std::printf("learning the empty scene first (a little over 3 s): keep the view clear\n");
        std::fflush(stdout);
        zorv::Result run = tof.Run(zorv::RunModeHumanDetect);
        ok = Check("Tof::Run", run) && TrackPeople(tof, seconds, Clock::now());
        ok = example::StopAfterRun(tof, run) && ok;
    }
    // Close also after a failed Open: the camera is opened as soon as Open starts.
    ok = Check("Tof::Close", tof.Close()) && ok;
    return ok ? 0 : 1;
}
