// A receiver whose camera stops sending recovers the camera; a stop waits for the recovery;
// a receiver whose parent is killed leaves and frees the block's name. The long waits run on
// the twins' sped-up clocks.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/receiver_block.h"
#include "fakes/recovery_scenario.h"

namespace zorv::test {
namespace {

class ReceiverRecovery : public testing::Test {
  protected:
    std::unique_ptr<FakeCamera> cam;

    // A fresh camera of the given type, streaming.
    FakeCamera& Camera(int type) {
        cam.reset();
        cam = std::make_unique<FakeCamera>();
        cam->PlayCameraType(type);
        cam->SetStreamType(type);
        cam->SetFrameRate(15);
        cam->StartStream();
        return *cam;
    }
    // Starts a twin whose clock runs `speed` times faster.
    void StartTwin(LibrarySide& lib, const char* program, int speed, const char* config) {
        setenv("ZORV_TWIN_SPEED", std::to_string(speed).c_str(), 1);
        lib.Start(program, cam->Ip(), FreeRtpPort(), config);
        unsetenv("ZORV_TWIN_SPEED");
    }
};

TEST_F(ReceiverRecovery, SilentCameraIsRecoveredAndFramesGoOn) {
    struct Case {
        const char* program;
        int type;
        std::uint8_t reconnectBefore;
        std::uint8_t reconnectAfter;
    };
    const Case cases[] = {
        {"strevo2_twin", 2, 0, 1},
        {"strevo2_twin", 2, 255, 255},
        {"strevo_twin", 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " from " + std::to_string(c.reconnectBefore));
        FakeCamera& camera = Camera(c.type);
        LibrarySide lib;
        lib.Map()->reconnectCount = c.reconnectBefore;
        StartTwin(lib, c.program, 10, "00000010");
        ExpectRecovery(camera, lib, 60000, 60000, 60000);
        EXPECT_EQ(lib.Map()->reconnectCount, c.reconnectAfter);
        EXPECT_TRUE(lib.Stop(5000));
        EXPECT_EQ(lib.Exit(30000), 0);
    }
}

TEST_F(ReceiverRecovery, CameraNeverBackIsAskedTwoHundredAndOneTimesThenRecoveredAgain) {
    FakeCamera& camera = Camera(2);
    camera.SetRebootSilence(-1);
    LibrarySide lib;
    StartTwin(lib, "strevo2_twin", 100, "00000010");
    ASSERT_TRUE(lib.WaitBoot(60000));
    ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) >= 1; }, 60000));
    camera.StopSending();
    camera.ClearRequests();
    ASSERT_TRUE(Eventually(
        [&] {
            const std::vector<std::string> l = camera.Commands();
            return std::count(l.begin(), l.end(), "reboot") == 2;
        },
        30000));
    EXPECT_EQ(MapLoad(lib.Map()->reconnectCount), 2);
    // The first recovery: 201 status requests, nothing restored, no stream started.
    std::vector<std::string> log = camera.Commands();
    const auto second = std::find(log.begin() + 1, log.end(), "reboot");
    ASSERT_NE(second, log.end());
    log.erase(second, log.end());
    ASSERT_EQ(log.size(), 202u) << testing::PrintToString(log);
    EXPECT_EQ(log[0], "reboot");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Get Status"), 201);
    EXPECT_TRUE(lib.Stop(30000));
    EXPECT_EQ(lib.Exit(30000), 0);
}

TEST_F(ReceiverRecovery, StopRequestWaitsForTheRecoveryToEnd) {
    FakeCamera& camera = Camera(2);
    LibrarySide lib;
    StartTwin(lib, "strevo2_twin", 5, "00000010");
    ASSERT_TRUE(lib.WaitBoot(60000));
    ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) >= 1; }, 60000));
    camera.StopSending();
    ASSERT_TRUE(Eventually([&] { return camera.RebootCount() >= 1; }, 60000));
    MapStore(lib.Map()->stopFlag, StopRequested);
    // The reboot wait alone lasts 4 s on this clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(MapLoad(lib.Map()->stopFlag), StopRequested);
    EXPECT_TRUE(Eventually([&] { return MapLoad(lib.Map()->stopFlag) == StopDone; }, 60000));
    // The recovery went through to the stream start before the stop was answered.
    const std::vector<std::string> log = camera.Commands();
    EXPECT_NE(std::find(log.begin(), log.end(), "Set S_MoveDetectParam=1"), log.end());
    EXPECT_EQ(lib.Exit(30000), 0);
}

// The helper that plays the library's process; orphans come back to this process so that a
// receiver that ended can be collected.
class ParentKilled : public ReceiverRecovery {
  protected:
    void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }

    struct Started {
        int helper = -1;
        int receiver = -1;
        std::string name;
    };
    Started StartHelper(const std::string& program, const std::string& out, int speed) {
        Started s;
        setenv("ZORV_TWIN_SPEED", std::to_string(speed).c_str(), 1);
        s.helper = Spawn({ProgramPath("receiver_parent"), ProgramPath(program), cam->Ip(),
                          std::to_string(FreeRtpPort()), "00000010"},
                         out);
        unsetenv("ZORV_TWIN_SPEED");
        Eventually(
            [&] {
                std::istringstream in(ReadFile(out));
                for (std::string line; std::getline(in, line);)
                    if (line.rfind("TOF", 0) == 0) {
                        std::istringstream fields(line);
                        fields >> s.name >> s.receiver;
                        return true;
                    }
                return false;
            },
            30000);
        return s;
    }
    // Whether the receiver ended and was collected within limitMs.
    static bool ReceiverEnded(int pid, int limitMs) {
        return Eventually([&] { return WaitExit(pid, 0) >= 0 || ProcessGone(pid); }, limitMs);
    }
};

// Also while a request waits on a camera that accepts it and never answers: at start-up
// (the settings snapshot) and during a recovery (the status requests after the reboot).
TEST_F(ParentKilled, ReceiverLeavesAndFreesTheNameWhileRunningAndDuringARecovery) {
    enum class Phase { Running, Recovering, SnapshotUnanswered, StatusUnanswered };
    struct Case {
        const char* name;
        const char* program;
        int speed;
        Phase phase;
    };
    const Case cases[] = {
        {"running", "strevo2", 1, Phase::Running},
        {"recovering", "strevo2_twin", 5, Phase::Recovering},
        {"snapshot unanswered", "strevo2", 1, Phase::SnapshotUnanswered},
        {"status unanswered", "strevo2_twin", 5, Phase::StatusUnanswered},
    };
    const std::string out =
        std::filesystem::temp_directory_path() / ("parent-" + std::to_string(getpid()) + ".out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera& camera = Camera(2);
        if (c.phase == Phase::SnapshotUnanswered) camera.AddFault(Fault(FakeFault::Silent));
        if (c.phase == Phase::StatusUnanswered) camera.AddFault(Fault(FakeFault::Silent, "Status"));
        Started s = StartHelper(c.program, out, c.speed);
        ASSERT_GT(s.receiver, 0);
        int fd = -1;
        ASSERT_TRUE(platform::OpenSharedMemory(s.name, sizeof(MapData), &fd));
        auto* map = static_cast<MapData*>(platform::MapSharedMemory(fd, sizeof(MapData)));
        platform::CloseSharedMemory(fd);
        ASSERT_NE(map, nullptr);
        if (c.phase == Phase::SnapshotUnanswered) {
            ASSERT_TRUE(Eventually([&] { return !camera.Commands().empty(); }, 60000));
        } else {
            EXPECT_TRUE(Eventually([&] { return MapLoad(map->latest) >= 1; }, 60000));
        }
        if (c.phase == Phase::Recovering || c.phase == Phase::StatusUnanswered) {
            camera.StopSending();
            ASSERT_TRUE(Eventually([&] { return camera.RebootCount() >= 1; }, 60000));
        }
        if (c.phase == Phase::StatusUnanswered) {
            ASSERT_TRUE(Eventually(
                [&] {
                    const std::vector<std::string> l = camera.Commands();
                    return std::find(l.begin(), l.end(), "Get Status") != l.end();
                },
                60000));
        }
        kill(s.helper, SIGKILL);  // not collected: a zombie parent counts as gone
        EXPECT_TRUE(ReceiverEnded(s.receiver, 3000));
        EXPECT_TRUE(Eventually([&] { return NameIsFree(s.name); }, 3000));
        platform::UnmapSharedMemory(map, sizeof(MapData));
        WaitExit(s.helper, 1000);
        if (!NameIsFree(s.name)) platform::UnlinkSharedMemory(s.name);
    }
    std::filesystem::remove(out);
}

}  // namespace
}  // namespace zorv::test
