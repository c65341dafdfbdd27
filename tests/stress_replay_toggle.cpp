// Replay of a capture file by the real receiver on a loaded machine, run after run, in step mode
// or at the recorded pace, with pauses, resumes and reads in a random order (the seed is in
// every failure; ZORV_STRESS_SEED repeats a run).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "fakes/capture_builder.h"
#include "fakes/short_pause_clock.h"
#include "fakes/stress_fixture.h"
#include "map_data.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

class ReplayToggle : public test::StressTest {
  protected:
    void SetUp() override {
        test::StressTest::SetUp();
        char pattern[] = "/tmp/zorv-stress-replay-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        fs::remove_all(dir);
        test::StressTest::TearDown();
    }
    std::string dir;
};

TEST_F(ReplayToggle, StepModeAndPauseAtRandom) {
    constexpr int Runs = 40;
    constexpr int Records = 40;
    constexpr std::uint32_t RecordGapMs = 20;
    const char* given = std::getenv("ZORV_STRESS_SEED");
    const std::uint32_t seed = given != nullptr
                                   ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                   : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    test::CaptureFileBuilder file;
    file.Header();
    for (int i = 0; i < Records; ++i) {
        test::CaptureRecordFields r = test::OneImageRecord(i + 1, 32, 24, RecordGapMs * i);
        r.segmentStart = i == 0 ? 1 : 0;
        file.Record(r);
    }
    ASSERT_TRUE(file.WriteTo(dir + "/replay.cap"));
    Tof tof;
    tof.verbose = false;
    ASSERT_EQ(tof.Open(CaptureInfo{dir + "/", "replay.cap"}), OK);
    test::ShortPauseClock clock;

    enum Action { Pause, Resume, Read, Status, Wait, ActionCount };
    for (int run = 0; run < Runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const bool step = random() % 2 == 0;
        ASSERT_EQ(tof.Run(step ? RunModeStep : RunModeNormal), OK) << "step " << step;
        // A read is made only when a frame is due: in step mode, or at the pace while not paused,
        // and before the end marker was read. Then it gives a record of the file, newer than the
        // last one read, or the end marker.
        std::int32_t last = 0;
        bool ended = false;
        bool paused = false;
        FrameDepth frame;
        const int actions = 5 + static_cast<int>(random() % 30);
        for (int a = 0; a < actions; ++a) {
            switch (static_cast<Action>(random() % ActionCount)) {
                case Pause:
                    ASSERT_EQ(tof.PauseEmulationTof(true), OK);
                    paused = true;
                    break;
                case Resume:
                    ASSERT_EQ(tof.PauseEmulationTof(false), OK);
                    paused = false;
                    break;
                case Read: {
                    if (ended || (paused && !step)) break;
                    ASSERT_EQ(tof.ReadFrame(&frame), OK) << "action " << a << ", step " << step;
                    if (frame.FrameNumber == EndOfReplayFrameNumber) {
                        ended = true;
                    } else {
                        ASSERT_GT(frame.FrameNumber, last) << "action " << a;
                        ASSERT_LE(frame.FrameNumber, Records) << "action " << a;
                        EXPECT_EQ(frame.Width, 32);
                        last = frame.FrameNumber;
                    }
                    break;
                }
                case Status: {
                    long number = 0;
                    TimeStamp time{};
                    ASSERT_EQ(tof.GetFrameStatus(&number, &time), OK);
                    EXPECT_TRUE(number == -1 || number == EndOfReplayFrameNumber ||
                                (number >= 1 && number <= Records))
                        << number;
                    break;
                }
                case Wait:
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
                    break;
                case ActionCount:
                    break;
            }
        }
        ASSERT_EQ(tof.Stop(), OK);
    }
    ASSERT_EQ(tof.Close(), OK);
    ExpectNothingLeft();
}

}  // namespace
}  // namespace zorv
