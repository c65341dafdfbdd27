// Faults on the receiver's side of a running camera, end to end: the receiver program killed
// while it streams, and the camera killed and brought back on its address while the receiver
// runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/eventually.h"
#include "fakes/fake_camera.h"
#include "fakes/fast_clock.h"
#include "fakes/receiver_block.h"
#include "platform/process.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using test::Eventually;
using test::FakeCamera;

// Whether a frame holds the first image of one of the pictures (type 2: 8-bit values after the
// 640-byte header row; type 1: 16-bit big-endian values).
bool FromOneOf(const std::vector<test::FakePicture>& sent, const FrameDepth& frame) {
    const std::size_t n = static_cast<std::size_t>(frame.Width) * frame.Height;
    for (const test::FakePicture& p : sent) {
        if (p.geometry.width != frame.Width || p.geometry.height != frame.Height) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) {
            std::uint16_t want;
            if (p.geometry.type == 1) {
                want = static_cast<std::uint16_t>(p.bytes[2 * i] << 8 | p.bytes[2 * i + 1]);
            } else {
                const std::uint8_t v = p.bytes[640 + i];
                want = v == 255 ? 0xFFFF : static_cast<std::uint16_t>(v << 8);
            }
            same = frame.Data[i] == want;
        }
        if (same) return true;
    }
    return false;
}

class ReceiverFaults : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorv-fault-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("ZEROZOZAZO", ZORV_PROGRAM_DIR, 1);
        tof.verbose = false;
    }
    void TearDown() override {
        if (State()->state == TofRunning) tof.Stop();
        if (State()->state == TofRunning) tof.Stop();  // after an unanswered stop
        unsetenv("ZEROZOZAZO");
        unsetenv("ZORV_TWIN_SPEED");
        EXPECT_TRUE(Eventually([] { return platform::ReapPending() == 0; }));
        fs::remove_all(dir);
    }

    TofState* State() { return TofInternal::State(tof); }

    // A camera of the given type streaming 320 x 240 depth pictures at 15 fps, on its own
    // address or on the given one.
    void StartCamera(int type, bool tcp, const std::string& address = "") {
        camera.reset();
        camera = address.empty() ? std::make_unique<FakeCamera>()
                                 : std::make_unique<FakeCamera>(address);
        camera->PlayCameraType(type);
        camera->SetStreamType(type);
        camera->SetFrameRate(15);
        if (tcp) camera->AddRtspFault(test::RtspFaultSpec{test::RtspFault::UdpUnsupported});
        camera->StartStream();
    }

    // Opens the camera for 320 x 240 depth pictures and runs it.
    void OpenAndRun(int type) {
        TofInfo info;
        info.Id = "fault";
        info.Ip = camera->Ip();
        info.Rtp = test::FreeRtpPort();
        ASSERT_EQ(tof.Open(info), OK);
        ASSERT_EQ(tof.SetCameraMode(CameraModeDepth), OK);
        ASSERT_EQ(tof.SetCameraPixel(CameraPixelDiv2), OK);
        ASSERT_EQ(camera->Value("Downscale"), "1");
        ASSERT_EQ(tof.Run(), OK) << "type " << type;
    }

    std::string dir;
    std::unique_ptr<FakeCamera> camera;
    Tof tof;
};

TEST_F(ReceiverFaults, KilledReceiverTimesTheReadOutAndStopReleasesEverything) {
    for (int type : {2, 1}) {
        SCOPED_TRACE("type " + std::to_string(type));
        StartCamera(type, true);
        OpenAndRun(type);
        FrameDepth frame;
        ASSERT_EQ(tof.ReadFrame(&frame), OK);
        const std::string name = State()->mapName;
        const int receiver = State()->process.pid;
        ASSERT_TRUE(fs::exists("/dev/shm/" + name));

        ASSERT_EQ(kill(receiver, SIGKILL), 0);
        // The receiver may publish another frame between the read and the kill (a busy machine
        // lets it catch up on several frames at once): once it has ended, its last frame is the
        // baseline, read if it is newer than the one held.
        platform::ProcessWatch watch(receiver);
        ASSERT_TRUE(Eventually([&] { return !watch.Alive(); }));
        long last = 0;
        TimeStamp ts{};
        ASSERT_EQ(tof.GetFrameStatus(&last, &ts), OK);
        if (last != frame.FrameNumber) {
            ASSERT_EQ(tof.ReadFrame(&frame), OK);
            ASSERT_EQ(frame.FrameNumber, last);
        }
        {
            // The library's waits on a fifty times faster clock; the read's 2000 polls, which
            // run out, in a fiftieth of their time.
            test::FastClock clock;
            std::atomic<int> readSleeps{0};
            clock.onSleep = [&](std::uint32_t ms) { readSleeps += ms == 10 ? 1 : 0; };
            {
                const test::FastClock::RunOut runOut(clock, 10);
                EXPECT_EQ(tof.ReadFrame(&frame), TimeoutError);
            }
            EXPECT_EQ(readSleeps.load(), 2000);
            EXPECT_EQ(frame.FrameNumber, last);
            long number = 0;
            EXPECT_EQ(tof.GetFrameStatus(&number, &ts), OK);
            EXPECT_EQ(number, last) << "nothing newer was published";

            // No stop answer: with the receiver gone nobody can answer, so the stop gives up at
            // once, frees the block and collects the receiver; the camera stays running without
            // a block until a further stop.
            clock.handshakeSleeps = 0;
            EXPECT_EQ(tof.Stop(), TimeoutError);
            EXPECT_LT(clock.handshakeSleeps.load(), 10) << "no wait for a dead receiver";
            EXPECT_EQ(State()->state, TofRunning);
            EXPECT_EQ(State()->mapView, nullptr);
            EXPECT_EQ(State()->mapHandle, -1);
            EXPECT_EQ(State()->process.pid, 0);
            EXPECT_FALSE(fs::exists("/dev/shm/" + name));
            EXPECT_TRUE(test::ProcessGone(receiver)) << "collected, no zombie";
            EXPECT_EQ(tof.ReadFrame(&frame), StateError);
            EXPECT_EQ(tof.Stop(), OK);
        }
        EXPECT_EQ(State()->state, TofOpened);
        EXPECT_EQ(camera->Value("StandbyMode"), "1");

        // The camera runs again with a new receiver.
        ASSERT_EQ(tof.Run(), OK);
        FrameDepth again;
        EXPECT_EQ(tof.ReadFrame(&again), OK);
        EXPECT_EQ(tof.Stop(), OK);
        EXPECT_EQ(tof.Close(), OK);
    }
}

TEST_F(ReceiverFaults, CameraKilledAndBroughtBackIsRecoveredAndFramesGoOn) {
    // The receivers' twins, installed under the receivers' names: their waits (one-second frame
    // time-outs, the reboot's 20 s) run ten times faster.
    const std::string programs = dir + "/bin";
    fs::create_directory(programs);
    fs::create_symlink(test::ProgramPath("strevo2_twin"), programs + "/strevo2");
    fs::create_symlink(test::ProgramPath("strevo_twin"), programs + "/strevo");
    setenv("ZEROZOZAZO", programs.c_str(), 1);
    setenv("ZORV_TWIN_SPEED", "10", 1);
    struct Case {
        int type;
        bool tcp;  // the stream interleaved in the RTSP connection, else over UDP
    };
    const Case cases[] = {{2, false}, {2, true}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.tcp ? " tcp" : " udp"));
        StartCamera(c.type, c.tcp);
        OpenAndRun(c.type);
        FrameDepth frame;
        ASSERT_EQ(tof.ReadFrame(&frame), OK);
        MapData* map = State()->mapView;
        const std::string address = camera->Ip();

        // The camera goes away with its connections; the receiver counts frame time-outs.
        camera.reset();
        ASSERT_TRUE(Eventually([&] { return MapLoad(map->timeoutCount) >= 3; }, 10000));
        const long before = frame.FrameNumber;
        long latest = 0;
        TimeStamp ts{};
        ASSERT_EQ(tof.GetFrameStatus(&latest, &ts), OK);

        // A new camera on the same address and ports, fresh from its start with full-size
        // pictures, until the receiver restores its settings.
        StartCamera(c.type, c.tcp, address);
        camera->SetValue("Downscale", "0");
        ASSERT_TRUE(Eventually(
            [&] {
                long n = 0;
                return tof.GetFrameStatus(&n, &ts) == OK && n > latest + 2;
            },
            30000))
            << "no frame after the camera came back";
        EXPECT_EQ(MapLoad(map->reconnectCount), 1);
        EXPECT_EQ(MapLoad(map->timeoutCount), 0);
        EXPECT_EQ(camera->Value("Downscale"), "1") << "the settings are restored";
        EXPECT_EQ(camera->Value("StandbyMode"), "0");

        // Frames go on, numbered on from before, with the new camera's pictures.
        ASSERT_EQ(tof.ReadFrame(&frame), OK);
        EXPECT_GT(frame.FrameNumber, before);
        EXPECT_EQ(frame.Width, 320);
        EXPECT_EQ(frame.Height, 240);
        EXPECT_TRUE(FromOneOf(camera->SentPictures(), frame)) << frame.FrameNumber;

        const int receiver = State()->process.pid;
        EXPECT_EQ(tof.Stop(), OK);
        EXPECT_EQ(tof.Close(), OK);
        EXPECT_TRUE(Eventually([&] {
            platform::ReapPending();
            return test::ProcessGone(receiver);
        }));
    }
}

}  // namespace
}  // namespace zorv
