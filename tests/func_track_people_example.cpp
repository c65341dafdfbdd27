// The example program track_people against the fake camera program's people scene, both run as
// processes the way the demo runs them: the example learns the empty room, then reports the two
// people who walk in, each under an id of its own, where the scene has them at each frame's time.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fakes/example_programs.h"
#include "fakes/people_scene.h"

namespace zorv {
namespace {

using test::PeopleScene;

// Long enough for the scene's events: the people walk in 9 s after the stream's first picture,
// the first stands still from 12.3 s on, the second turns at 16.7 s.
constexpr int TrackSeconds = 20;
constexpr float PositionTolerance = 200.0f;  // mm
// A tracked position may trail the scene: the tracker follows over the frames it got, and a
// loaded machine drops some. A report is compared with where the person was up to this long
// before its frame's time.
constexpr std::int64_t TrailMs = 500;

constexpr int DayMs = 24 * 3600 * 1000;

int MsOfDay(const std::smatch& m, int first) {
    return ((std::stoi(m[first]) * 60 + std::stoi(m[first + 1])) * 60 + std::stoi(m[first + 2])) *
               1000 +
           std::stoi(m[first + 3]);
}

// One person line of the example's output, at the scene time of its frame.
struct Reported {
    std::int64_t sceneMs;
    int id;
    float x, y, height, direction;  // direction -1: not known yet
    int state;
    std::string line;
};

// The person lines; frame times (UTC, as the camera stamps its pictures) become scene times by
// the scene's start, sceneStartMs into the day (across midnight too).
std::vector<Reported> PersonLines(const std::string& out, int sceneStartMs) {
    static const std::regex line(
        R"((\d\d):(\d\d):(\d\d)\.(\d{3})  person (\d+)  at +(-?\d+), +(-?\d+) mm  height +(\d+) mm  direction +(-?\d+|-)  state (\d) [^\n]*)");
    std::vector<Reported> people;
    for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m) {
        const std::smatch& g = *m;
        int ms = ((MsOfDay(g, 1) - sceneStartMs) % DayMs + DayMs) % DayMs;
        if (ms > DayMs / 2) ms -= DayMs;  // before the start
        people.push_back({ms, std::stoi(g[5]), std::stof(g[6]), std::stof(g[7]), std::stof(g[8]),
                          g[9] == "-" ? -1.0f : std::stof(g[9]), std::stoi(g[10]), g[0]});
    }
    return people;
}

// Where the scene's person k is at time ms, if there.
std::optional<test::Person> ScenePerson(const test::Scene& scene, std::size_t k, std::int64_t ms) {
    if (ms < 0) return std::nullopt;
    return scene.walkers[k](static_cast<std::uint64_t>(ms));
}

// How far (x, y) lies from the scene's person k at time ms or up to TrailMs before; none when
// the person is not there at ms.
std::optional<float> DistanceToPerson(const test::Scene& scene, std::size_t k, std::int64_t ms,
                                      float x, float y) {
    if (!ScenePerson(scene, k, ms)) return std::nullopt;
    std::optional<float> nearest;
    for (std::int64_t back = 0; back <= TrailMs; back += 10) {
        const std::optional<test::Person> p = ScenePerson(scene, k, ms - back);
        if (!p) continue;
        const float d = std::hypot(x - p->x, y - p->y);
        if (!nearest || d < *nearest) nearest = d;
    }
    return nearest;
}

// The angle between two directions in degrees, 0..180.
float AngleOff(float a, float b) {
    return std::fabs(std::fmod(a - b + 540.0f, 360.0f) - 180.0f);
}

TEST(TrackPeopleExample, PeopleWalkInGetIdsAndFollowTheScene) {
    test::TempDir dir("track_people");
    test::CameraProgram camera({"people", "2", "0"}, dir.Path());
    ASSERT_FALSE(camera.Address().empty()) << camera.Errors();

    // The camera from tof.ini, whose stream comes on a port of its own: the address form always
    // takes port 50000, which other tests running at the same time may be receiving on.
    test::WriteTofIni(dir.Path(), camera.Address(), test::FreeRtpPort());
    const test::ExampleRun run = test::RunExample("track_people", dir.Path(),
                                                  {"-", std::to_string(TrackSeconds), "3000", "30"},
                                                  ZORV_PROGRAM_DIR, 90000);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("camera " + camera.Address() + ", type 2"), std::string::npos)
        << run.out;

    const std::string startLine = camera.ReadLine(5000);
    std::smatch start;
    const std::regex startText(R"(scene starts (\d\d):(\d\d):(\d\d)\.(\d{3}))");
    ASSERT_TRUE(std::regex_match(startLine, start, startText)) << startLine;
    const std::vector<Reported> people = PersonLines(run.out, MsOfDay(start, 1));
    ASSERT_FALSE(people.empty()) << run.out;

    // Nobody while it learns; the learning lines come first.
    const std::size_t learning = run.out.find("learning the empty scene\n");
    EXPECT_NE(learning, std::string::npos) << run.out;
    EXPECT_LT(learning, run.out.find(people.front().line)) << run.out;

    // Each line names one of the two people present at its frame's time, within the tolerance,
    // the same id always the same person.
    const test::Scene scene = PeopleScene();
    std::map<int, std::size_t> personOfId;
    for (const Reported& r : people) {
        SCOPED_TRACE(r.line + " at scene time " + std::to_string(r.sceneMs));
        std::optional<std::size_t> nearest;
        float distance = 0.0f;
        for (std::size_t k = 0; k < scene.walkers.size(); ++k) {
            const std::optional<float> d = DistanceToPerson(scene, k, r.sceneMs, r.x, r.y);
            if (!d) continue;
            if (!nearest || *d < distance) {
                nearest = k;
                distance = *d;
            }
        }
        ASSERT_TRUE(nearest.has_value()) << "reported before anybody walked in";
        EXPECT_LE(distance, PositionTolerance);
        const auto it = personOfId.emplace(r.id, *nearest).first;
        EXPECT_EQ(it->second, *nearest) << "id " << r.id << " changed person";
    }
    // Both walked in and got ids of their own.
    ASSERT_EQ(personOfId.size(), 2u) << run.out;
    EXPECT_NE(personOfId.begin()->second, personOfId.rbegin()->second);

    // The first stands still (after the tracker has seen it still for a while), at its height;
    // the second walks throughout, the way it goes once it has gone that way for a second.
    // A person just taken up has no motion history yet: its state and direction are judged from
    // its second second in view on.
    std::map<int, std::int64_t> firstReport;
    for (const Reported& r : people) firstReport.emplace(r.id, r.sceneMs);
    int standingLines = 0;
    for (const Reported& r : people) {
        SCOPED_TRACE(r.line + " at scene time " + std::to_string(r.sceneMs));
        if (r.sceneMs < firstReport[r.id] + 1500) continue;
        if (personOfId[r.id] == 0) {
            if (r.sceneMs < static_cast<std::int64_t>(test::PeopleStandsMs) + 1500) continue;
            ++standingLines;
            EXPECT_EQ(r.state, 1);
            EXPECT_NEAR(r.height, 1700.0f, 100.0f);
        } else {
            EXPECT_EQ(r.state, 0);
            const std::optional<test::Person> now = ScenePerson(scene, 1, r.sceneMs);
            const std::optional<test::Person> before = ScenePerson(scene, 1, r.sceneMs - 1000);
            if (now && before && now->facing == before->facing) {
                EXPECT_LE(AngleOff(r.direction, now->facing), 30.0f);
            }
        }
    }
    EXPECT_GT(standingLines, 0) << run.out;

    // It stopped by itself after the set time and says whom it saw.
    std::string ids;
    for (const auto& [id, person] : personOfId)
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    EXPECT_NE(run.out.find("tracked 2 people in " + std::to_string(TrackSeconds) + " s: ids " +
                           ids + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(camera.End(), 0) << "the fake camera ends when its input closes";
}

}  // namespace
}  // namespace zorv
