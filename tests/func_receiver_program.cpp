// The receiver programs strevo2 and strevo as the library meets them: a test plays the
// library's side on a block of its own and starts the real program (or its twin with a
// sped-up clock) against the fake camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/receiver_block.h"

namespace zorv::test {
namespace {

// The block's bytes, for "nothing was written" checks.
std::vector<std::uint8_t> Snapshot(const LibrarySide& lib) {
    return {lib.Bytes(), lib.Bytes() + lib.Size()};
}

TEST(ReceiverArguments, RefusedCommandLinesEndAtOnceWithoutTouchingTheBlock) {
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> args;  // "@" stands for the block's name, "$" for this pid
        std::size_t blockSize;
        std::uint8_t largeLayout;
        const char* output;
    };
    const std::string mine = std::to_string(getpid());
    const Case cases[] = {
        {"strevo2 with three arguments",
         "strevo2",
         {"127.0.0.1", "50000", "@"},
         sizeof(MapData),
         1,
         ""},
        {"strevo with four arguments",
         "strevo",
         {"127.0.0.1", "50000", "@", "$"},
         sizeof(MapData),
         1,
         ""},
        {"strevo with six arguments",
         "strevo",
         {"127.0.0.1", "50000", "@", "$", "00000010", "x"},
         sizeof(MapData),
         1,
         ""},
        {"unknown block name",
         "strevo2",
         {"127.0.0.1", "50000", "NoSuchBlock", "$"},
         sizeof(MapData),
         1,
         ""},
        {"strevo2 block one byte short",
         "strevo2",
         {"127.0.0.1", "50000", "@", "$"},
         sizeof(MapData) - 1,
         1,
         ""},
        {"strevo block below the control header",
         "strevo",
         {"127.0.0.1", "50000", "@", "$", "00000010"},
         31,
         1,
         ""},
        {"strevo small layout byte on a large block",
         "strevo",
         {"127.0.0.1", "50000", "@", "$", "00000010"},
         sizeof(MapData),
         0,
         ""},
        {"strevo large layout byte on a small block",
         "strevo",
         {"127.0.0.1", "50000", "@", "$", "00000010"},
         CompactMapSize,
         1,
         ""},
        {"port not a number", "strevo2", {"127.0.0.1", "port", "@", "$"}, sizeof(MapData), 1, ""},
        {"process id not a number",
         "strevo",
         {"127.0.0.1", "50000", "@", "pid", "00000010"},
         sizeof(MapData),
         1,
         ""},
        {"configuration not a number",
         "strevo",
         {"127.0.0.1", "50000", "@", "$", "mode"},
         sizeof(MapData),
         1,
         ""},
        {"strevo2 port above 65535",
         "strevo2",
         {"127.0.0.1", "70000", "@", "$"},
         sizeof(MapData),
         1,
         "IP Address: 127.0.0.1\n"},
        {"strevo port above 65535",
         "strevo",
         {"127.0.0.1", "70000", "@", "$", "00000010"},
         sizeof(MapData),
         1,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibrarySide lib(c.blockSize, c.largeLayout);
        ASSERT_TRUE(lib.Ready());
        const std::vector<std::uint8_t> before = Snapshot(lib);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "@") a = lib.Name();
            if (a == "$") a = mine;
        }
        ASSERT_GT(lib.Start(c.program, args), 0);
        EXPECT_EQ(lib.Exit(30000), 0);
        EXPECT_EQ(lib.Output(), c.output);
        EXPECT_TRUE(Snapshot(lib) == before);
        EXPECT_FALSE(NameIsFree(lib.Name()));  // only the library frees its name
    }
}

// A camera with its stream; the library's block and a program started on it.
class ReceiverProgram : public testing::Test {
  protected:
    FakeCamera camera;
    int port = FreeRtpPort();

    void Camera(int type, int fps = 15) {
        camera.PlayCameraType(type);
        camera.SetStreamType(type);
        camera.SetFrameRate(fps);
        camera.StartStream();
    }
};

TEST_F(ReceiverProgram, ReplayRequestTouchesNoCameraAndEndsOnlyWhenStopped) {
    Camera(2);
    for (const char* program : {"strevo2", "strevo"}) {
        SCOPED_TRACE(program);
        camera.ClearRequests();
        LibrarySide lib;
        lib.Map()->captureFlag = CaptureReplay;  // no file named: only the end marker
        lib.Start(program, camera.Ip(), port);
        ASSERT_TRUE(lib.WaitBoot(60000));
        ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) == 0; }));
        EXPECT_EQ(MapLoad(lib.Map()->captureFlag), CaptureReplaying);
        EXPECT_EQ(lib.Map()->slots[0].header.frameNumber, EndOfReplayFrameNumber);
        EXPECT_EQ(lib.Exit(100), -1) << "the replay waits for the stop request";
        ASSERT_TRUE(lib.Stop(30000));
        EXPECT_EQ(lib.Exit(30000), 0);
        EXPECT_EQ(lib.Output(), "");
        EXPECT_TRUE(camera.Commands().empty());
        EXPECT_TRUE(camera.RtspLog().empty());
        EXPECT_EQ(lib.Map()->captureFlag, CaptureIdle);
    }
}

TEST_F(ReceiverProgram, Strevo2WithFourArgumentsPrintsItsLinesAndPublishesFromSlotOne) {
    Camera(2, 5);  // frames far enough apart that every change of the newest slot is seen
    LibrarySide lib;
    lib.Start("strevo2", {camera.Ip(), std::to_string(port), lib.Name(), std::to_string(getpid())});
    ASSERT_TRUE(lib.WaitBoot(60000));
    EXPECT_EQ(lib.Output(),
              "IP Address: " + camera.Ip() + "\nRTP port: " + std::to_string(port) + "\n");
    // The first frame goes into slot 0 unpublished; frame 1 in slot 1 is the first published,
    // then the slots and numbers go on in turn.
    struct Seen {
        std::int32_t latest;
        std::int32_t frame;  // of the slot written last
    };
    std::vector<Seen> seen;
    int slot = 0;
    Eventually(
        [&] {
            const std::int32_t k = MapLoad(lib.Map()->latest);
            if (!seen.empty() && seen.back().latest == k) return false;
            if (k >= 0) slot = k;
            seen.push_back({k, lib.Map()->slots[slot].header.frameNumber});
            return seen.size() >= 6;
        },
        60000);
    ASSERT_GE(seen.size(), 6u);
    std::size_t first = 0;
    while (first < seen.size() && seen[first].latest < 0) ++first;
    ASSERT_LT(first + 3, seen.size());
    ASSERT_GE(first, 1u);
    EXPECT_EQ(seen[first - 1].latest, LatestUnpublished);
    EXPECT_EQ(seen[first - 1].frame, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[first + i].latest, 1 + i);
        EXPECT_EQ(seen[first + i].frame, 1 + i);
    }
    // Ctrl-C at a terminal and a closed terminal do not end it.
    kill(lib.Pid(), SIGINT);
    kill(lib.Pid(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ProcessGone(lib.Pid()));
    // The stop handshake: answered, stream stopped, the name left for the library.
    EXPECT_TRUE(lib.Stop(30000));
    EXPECT_EQ(lib.Exit(30000), 0);
    EXPECT_TRUE(ProcessGone(lib.Pid()));
    EXPECT_FALSE(NameIsFree(lib.Name()));
    EXPECT_EQ(camera.PlayingSessions(), 0);
    EXPECT_EQ(lib.Map()->captureFlag, CaptureIdle);
}

TEST_F(ReceiverProgram, SmallLayoutSlotsOfStrevo) {
    Camera(1, 10);
    camera.SetValue("Downscale", "1");
    LibrarySide lib(CompactMapSize, 0);
    lib.Start("strevo", camera.Ip(), port, "00000010");  // depth, Div2
    ASSERT_TRUE(lib.WaitBoot(60000));
    ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) == 3; }, 60000));
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        RawHeader h;
        std::memcpy(&h, lib.Bytes() + CompactSlotsOffset + k * CompactSlotSize, sizeof h);
        EXPECT_EQ(h.width1, 320);
        EXPECT_EQ(h.height1, 240);
        EXPECT_EQ(h.dataSize1, 320 * 240 * 2);
        EXPECT_EQ(h.outputMode, 1);
        EXPECT_EQ(h.dataSize2, 0);
    }
    EXPECT_TRUE(lib.Stop(30000));
    EXPECT_EQ(lib.Exit(30000), 0);
    EXPECT_EQ(lib.Output(), "");
}

TEST_F(ReceiverProgram, GeometryWaitEndsOnStopOrAfterItsLastSleep) {
    Camera(2);
    camera.SetValue("Downscale", "1");  // the snapshot says Div2 ...
    camera.PinStreamSize(1);            // ... the pictures stay 640 x 480
    {
        LibrarySide lib;
        lib.Start("strevo2", camera.Ip(), port);
        ASSERT_TRUE(Eventually([&] { return camera.PlayingSessions() > 0; }, 60000));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_TRUE(lib.Stop(30000));
        EXPECT_EQ(lib.Exit(30000), 0);
        EXPECT_EQ(lib.Map()->bootFlag, 0);
        EXPECT_EQ(lib.Map()->latest, LatestNone);
    }
    // 71 sleeps of a second, on a clock 40 times faster: pictures of the wrong size, or none.
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "camera never sends" : "pictures stay full size");
        if (silent) camera.StopSending();
        setenv("ZORV_TWIN_SPEED", "40", 1);
        LibrarySide lib;
        lib.Start("strevo2_twin", camera.Ip(), FreeRtpPort());
        EXPECT_EQ(lib.Exit(30000), 0);
        unsetenv("ZORV_TWIN_SPEED");
        EXPECT_EQ(lib.Map()->bootFlag, 0);
        EXPECT_EQ(lib.Map()->stopFlag, StopIdle);
        EXPECT_EQ(lib.Map()->captureFlag, CaptureIdle);
        EXPECT_EQ(lib.Map()->latest, LatestNone);
    }
}

// A camera that accepts the settings requests and never answers: a stop request ends the
// waiting request and is answered at once, before the stream is started.
TEST_F(ReceiverProgram, StopDuringAnUnansweredSnapshotIsAnsweredAtOnce) {
    Camera(2);
    camera.AddFault(Fault(FakeFault::Silent));
    for (const char* program : {"strevo2", "strevo"}) {
        SCOPED_TRACE(program);
        camera.ClearRequests();
        LibrarySide lib;
        lib.Start(program, camera.Ip(), FreeRtpPort());
        ASSERT_TRUE(Eventually([&] { return !camera.Commands().empty(); }, 5000));
        EXPECT_TRUE(lib.Stop(3000));
        EXPECT_EQ(lib.Exit(1000), 0);
        EXPECT_EQ(lib.Map()->bootFlag, 0);
        EXPECT_EQ(lib.Map()->captureFlag, CaptureIdle);
        EXPECT_TRUE(camera.RtspLog().empty());
    }
}

TEST_F(ReceiverProgram, PictureAnnouncingTooManyPixelsIsDroppedAndTheStreamGoesOn) {
    Camera(2, 15);
    camera.SetValue("Downscale", "1");
    LibrarySide lib;
    lib.Start("strevo2", camera.Ip(), port);
    ASSERT_TRUE(lib.WaitBoot(60000));
    ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) >= 0; }, 60000));
    // Image 1 width 640 on a 320 x 240 picture: twice the pixels the picture holds. Pictures
    // sent before the change may still be on their way; then nothing new is published for a
    // whole second (15 pictures) while pictures keep arriving.
    camera.SetHeaderField(128, 4, 640);
    auto published = [&] {
        const std::int32_t now = MapLoad(lib.Map()->latest);
        return std::pair{now, lib.Map()->slots[now].header.frameNumber};
    };
    EXPECT_TRUE(Eventually(Unchanged(published, std::chrono::seconds(1)), 60000));
    const auto [k, frame] = published();
    EXPECT_EQ(MapLoad(lib.Map()->timeoutCount), 0);  // pictures keep arriving
    EXPECT_FALSE(ProcessGone(lib.Pid()));
    camera.ClearHeaderFields();
    ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) != k; }, 30000));
    // Dropped pictures took no slot: the next slot holds the next frame.
    const std::int32_t next = (k + 1) % 4;
    EXPECT_EQ(lib.Map()->slots[next].header.frameNumber, frame + 1);
    EXPECT_EQ(lib.Map()->slots[next].header.width1, 320);
    EXPECT_TRUE(lib.Stop(30000));
}

TEST_F(ReceiverProgram, StrevoLateFirstPictureStillGivesTheConfiguredSize) {
    Camera(1, 15);
    camera.SetValue("Downscale", "1");
    // The twin's clock runs twice as fast: its 2 s pause after the stream start ends before the
    // first picture, 1.5 s late, arrives (and its first recovery would start only after 5.5 s,
    // room for a slow machine to take that picture).
    camera.SetFirstFrameDelay(1500);
    setenv("ZORV_TWIN_SPEED", "2", 1);
    LibrarySide lib;
    lib.Start("strevo_twin", camera.Ip(), port, "00000010");  // depth, Div2
    unsetenv("ZORV_TWIN_SPEED");
    ASSERT_TRUE(lib.WaitBoot(60000));
    // The start picture (no data everywhere) becomes the unpublished first frame.
    ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) == LatestUnpublished; }, 60000));
    EXPECT_EQ(lib.Map()->slots[0].header.width1, 320);
    const std::uint8_t* image = lib.Map()->slots[0].image1;
    EXPECT_EQ(image[0], 0xFF);
    EXPECT_EQ(image[320 * 240 * 2 - 1], 0xFF);
    ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) >= 2; }, 60000));
    for (int k : {1, 2}) {
        const RawHeader& h = lib.Map()->slots[k].header;
        EXPECT_EQ(h.width1, 320);
        EXPECT_EQ(h.height1, 240);
        EXPECT_EQ(h.cameraMode1, ImageKindDepth);
        EXPECT_EQ(h.frameNumber, k);
        // One image: the large slot's image 2 area stays as the library left it.
        const std::uint8_t* image2 = lib.Map()->slots[k].image2;
        EXPECT_TRUE(
            std::all_of(image2, image2 + MapImageBytes, [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_TRUE(lib.Stop(30000));
    EXPECT_EQ(lib.Exit(30000), 0);
}

// Pauses over UDP, also a camera that sends one picture a second: the stream goes on without
// a new start, a reboot or a recovery, and every picture sent after the pause is published.
TEST(ReceiverStreamPause, PausesOfSecondsLoseOnlyThePicturesNotSent) {
    struct Case {
        const char* program;
        int type;
        int fps;
        int pauseMs;
    };
    const Case cases[] = {
        {"strevo2", 2, 10, 1000},
        {"strevo2", 2, 1, 3000},
        {"strevo", 1, 10, 3000},
        {"strevo", 1, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " at " + std::to_string(c.fps) + " fps, pause " +
                     std::to_string(c.pauseMs) + " ms");
        FakeCamera camera;
        camera.PlayCameraType(c.type);
        camera.SetStreamType(c.type);
        camera.SetValue("Downscale", "2");
        camera.SetFrameRate(c.fps);
        camera.StartStream();
        LibrarySide lib;
        lib.Start(c.program, camera.Ip(), FreeRtpPort(), "00000020");  // depth, Div4
        ASSERT_TRUE(lib.WaitBoot(15000));
        auto frame = [&] {
            const std::int32_t k = MapLoad(lib.Map()->latest);
            return k >= 0 ? lib.Map()->slots[k].header.frameNumber : -1;
        };
        ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) >= 1; }, 10000));

        // A receiver that a busy machine holds back publishes what was sent before the pause
        // late: the pictures after it are counted from the frame that has stayed the same for a
        // second of the pause.
        camera.StopSending();
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        ASSERT_TRUE(Eventually(Unchanged(frame, std::chrono::seconds(1)), 15000));
        const std::uint64_t sentBefore = camera.SentPictureCount();
        const std::int32_t frameBefore = frame();
        camera.ResumeSending();
        const int more = c.fps > 1 ? 10 : 3;
        ASSERT_TRUE(Eventually([&] { return frame() >= frameBefore + more; }, 15000));
        camera.StopSending();
        auto sentAfter = [&] {
            return static_cast<std::int32_t>(camera.SentPictureCount() - sentBefore);
        };
        // Every picture arrives, if late, and no more than were sent. The wait stays well below
        // the eleven one-second frame time-outs after which the receiver, seeing no pictures
        // from a camera that has stopped sending, would start a recovery.
        Eventually([&] { return frame() - frameBefore >= sentAfter(); }, 4000);
        EXPECT_TRUE(Eventually(Unchanged(frame, std::chrono::seconds(1)), 4000));
        EXPECT_EQ(frame() - frameBefore, sentAfter());
        EXPECT_GE(MapLoad(lib.Map()->latest), 0);
        EXPECT_EQ(camera.RebootCount(), 0);
        EXPECT_EQ(lib.Map()->reconnectCount, 0);
        const std::vector<std::string> log = camera.RtspLog();
        EXPECT_EQ(std::count(log.begin(), log.end(), "PLAY"), 1) << "one stream start";
        EXPECT_EQ(std::count(log.begin(), log.end(), "SETUP tcp"), 0);
        EXPECT_TRUE(lib.Stop(5000));
        EXPECT_EQ(lib.Exit(5000), 0);
    }
}

}  // namespace
}  // namespace zorv::test
