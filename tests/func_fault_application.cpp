// The application killed while its camera runs, end to end: a small application program opens
// the fake camera and runs it with the real receiver, and is killed while it records or while
// people detection runs. The capture file must stay readable and replay; the receiver must end
// by itself and free the block.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "capture_file.h"
#include "fakes/capture_builder.h"
#include "fakes/eventually.h"
#include "fakes/fake_camera.h"
#include "fakes/fast_clock.h"
#include "fakes/receiver_block.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;

// The records of a capture file that a reader can take: the whole, usable records from the
// start, and the bytes after the last of them.
struct CaptureWalk {
    bool opened = false;
    std::vector<std::size_t> offsets;  // of each record header
    std::size_t tail = 0;
};

CaptureWalk WalkRecords(const std::vector<std::uint8_t>& file) {
    CaptureWalk walk;
    CaptureOpening opening{};
    walk.opened =
        ReadCaptureOpening(file.data(), file.size(), &opening) == CaptureOpenCheck::Usable;
    std::size_t at = sizeof(CaptureFileHeader);
    while (walk.opened && file.size() >= at + sizeof(CaptureFrameHeader)) {
        CaptureFrameHeader h{};
        std::memcpy(&h, file.data() + at, sizeof h);
        if (!CaptureRecordUsable(h, true)) break;
        const std::size_t end = at + sizeof h + static_cast<std::size_t>(h.dataSize1) +
                                static_cast<std::size_t>(h.dataSize2);
        if (end > file.size()) break;
        walk.offsets.push_back(at);
        at = end;
    }
    walk.tail = file.size() - std::min(file.size(), at);
    return walk;
}

// Image 1 of a record as the readers deliver it.
std::vector<std::uint16_t> RecordImage(const std::vector<std::uint8_t>& file, std::size_t at) {
    CaptureFrameHeader h{};
    std::memcpy(&h, file.data() + at, sizeof h);
    const std::size_t pixels = CaptureImagePixels(h.width1, h.height1);
    const std::uint8_t* bytes = file.data() + at + sizeof h;
    std::vector<std::uint8_t> words(2 * pixels);
    if (h.rawPixels != 0)
        ConvertCapturePixels(bytes, pixels, h.cameraMode1, words.data());
    else
        std::memcpy(words.data(), bytes, words.size());
    std::vector<std::uint16_t> image(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        image[i] = static_cast<std::uint16_t>(words[2 * i] << 8 | words[2 * i + 1]);
    return image;
}

// The application program and the receiver it started; orphans come back to this process, so
// that the receiver is collected here once the application is gone.
class ApplicationKilled : public testing::Test {
  protected:
    void SetUp() override {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        char pattern[] = "/tmp/zorv-killed-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("ZEROZOZAZO", ZORV_PROGRAM_DIR, 1);
        camera.PlayCameraType(2);
        camera.SetStreamType(2);
        camera.SetFrameRate(15);
        // Interleaved in the RTSP connection: no picture is lost when the machine is busy.
        camera.AddRtspFault(RtspFaultSpec{RtspFault::UdpUnsupported});
        camera.StartStream();
    }
    void TearDown() override {
        // Whatever failed: nothing started here outlives the test.
        for (int pid : {application, receiver})
            if (pid > 0 && WaitExit(pid, 0) == -1) {
                kill(pid, SIGKILL);
                WaitExit(pid, 3000);
            }
        if (!block.empty() && !NameIsFree(block)) platform::UnlinkSharedMemory(block);
        unsetenv("ZEROZOZAZO");
        EXPECT_TRUE(Eventually([] { return platform::ReapPending() == 0; }));
        fs::remove_all(dir);
    }

    // Starts the application with the given job and waits for it to run the camera.
    void StartApplication(const std::vector<std::string>& job) {
        const std::string out = dir + "/application.out";
        std::vector<std::string> argv = {ProgramPath("tof_application"), camera.Ip(),
                                         std::to_string(FreeRtpPort())};
        argv.insert(argv.end(), job.begin(), job.end());
        application = Spawn(argv, out);
        ASSERT_GT(application, 0);
        // Its line among the receiver's console lines, which go to the same file.
        ASSERT_TRUE(Eventually(
            [&] {
                std::istringstream in(ReadFile(out));
                for (std::string line; std::getline(in, line);)
                    if (line.rfind("TOF", 0) == 0)
                        return static_cast<bool>(std::istringstream(line) >> block >> receiver);
                return false;
            },
            30000))
            << ReadFile(out);
    }

    // Kills the application and, when asked, the receiver with it.
    void Kill(bool receiverToo) {
        ASSERT_EQ(kill(application, SIGKILL), 0);
        if (receiverToo) {
            ASSERT_EQ(kill(receiver, SIGKILL), 0);
        }
        EXPECT_EQ(WaitExit(application, 30000), -1) << "killed";
    }

    // The receiver's exit code once it ended within limitMs (-1 for a signal), else -3. It is
    // collected here once it came back to this process with its parent's end.
    int ReceiverExit(int limitMs) {
        int code = -3;
        Eventually(
            [&] {
                int status = 0;
                if (waitpid(receiver, &status, WNOHANG) != receiver) return false;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            limitMs);
        return code;
    }

    FakeCamera camera;
    std::string dir;
    int application = -1;
    int receiver = -1;
    std::string block;
};

TEST_F(ApplicationKilled, WhileRecordingTheFileIsReadableToItsLastWholeRecordAndReplays) {
    struct Case {
        const char* name;
        bool receiverToo;  // the receiver dies at the same moment and cannot close the file
        bool cutRecord;    // and the kill caught it in the middle of a record's write
    };
    const Case cases[] = {{"application", false, false},
                          {"application and receiver", true, false},
                          {"application and receiver in a write", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/rec.cap";
        fs::remove(file);
        ASSERT_NO_FATAL_FAILURE(StartApplication({"record", dir, "rec.cap"}));
        // A few records in, the application is killed.
        const std::size_t record = sizeof(CaptureFrameHeader) + 2 * 320 * 240;
        ASSERT_TRUE(Eventually(
            [&] {
                std::error_code ec;
                return fs::file_size(file, ec) >= sizeof(CaptureFileHeader) + 5 * record;
            },
            20000));
        ASSERT_NO_FATAL_FAILURE(Kill(c.receiverToo));
        if (c.receiverToo) {
            EXPECT_EQ(ReceiverExit(30000), -1);
        } else {
            // The receiver sees its parent gone, closes the recording, frees the block, ends.
            EXPECT_EQ(ReceiverExit(30000), 0);
            EXPECT_TRUE(NameIsFree(block));
        }
        EXPECT_TRUE(ProcessGone(receiver)) << "collected, no zombie";

        if (c.cutRecord) fs::resize_file(file, fs::file_size(file) - record / 2);

        const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
        const CaptureWalk walk = WalkRecords(bytes);
        ASSERT_TRUE(walk.opened);
        ASSERT_GE(walk.offsets.size(), 4u);
        if (c.receiverToo) {
            EXPECT_LT(walk.tail, record) << "at most one cut-off record after the last whole one";
        } else {
            EXPECT_EQ(walk.tail, 0u) << "a receiver that ends closes the file after a record";
        }
        if (c.cutRecord) {
            EXPECT_NE(walk.tail, 0u);
        }

        // The file replays as a camera: every whole record in turn, then the end marker.
        FastClock clock;  // the stop's pauses; the last read runs out in a fiftieth of its time
        Tof replay;
        replay.verbose = false;
        ASSERT_EQ(replay.Open(CaptureInfo{dir + "/", "rec.cap"}), OK);
        ASSERT_EQ(replay.Run(RunModeStep), OK);
        FrameDepth frame;
        for (std::size_t at : walk.offsets) {
            CaptureFrameHeader h{};
            std::memcpy(&h, bytes.data() + at, sizeof h);
            ASSERT_EQ(replay.ReadFrame(&frame), OK) << h.frameNumber;
            EXPECT_EQ(frame.FrameNumber, h.frameNumber);
            const std::vector<std::uint16_t> image = RecordImage(bytes, at);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), frame.Data.begin()))
                << h.frameNumber;
        }
        ASSERT_EQ(replay.ReadFrame(&frame), OK);
        EXPECT_EQ(frame.FrameNumber, EndOfReplayFrameNumber);
        {
            const FastClock::RunOut runOut(clock, 10);
            EXPECT_EQ(replay.ReadFrame(&frame), TimeoutError);
        }
        EXPECT_EQ(replay.Stop(), OK);
        EXPECT_EQ(replay.Close(), OK);

        if (!NameIsFree(block)) platform::UnlinkSharedMemory(block);
        application = receiver = -1;
    }
}

TEST_F(ApplicationKilled, WhileDetectionRunsTheReceiverEndsAndFreesTheBlock) {
    ASSERT_NO_FATAL_FAILURE(StartApplication({"detect"}));
    int fd = -1;
    ASSERT_TRUE(platform::OpenSharedMemory(block, sizeof(MapData), &fd));
    auto* map = static_cast<MapData*>(platform::MapSharedMemory(fd, sizeof(MapData)));
    platform::CloseSharedMemory(fd);
    ASSERT_NE(map, nullptr);
    // Frames flow and the detection thread reads them.
    EXPECT_TRUE(Eventually(
        [&] {
            const std::int32_t k = MapLoad(map->latest);
            return k >= 0 && k < MapSlotCount && map->slots[k].header.frameNumber >= 15;
        },
        15000));
    ASSERT_NO_FATAL_FAILURE(Kill(false));
    EXPECT_EQ(ReceiverExit(30000), 0);
    EXPECT_TRUE(ProcessGone(receiver)) << "collected, no zombie";
    EXPECT_TRUE(NameIsFree(block));
    EXPECT_EQ(MapLoad(map->stopFlag), StopIdle) << "nobody asked it to stop";
    platform::UnmapSharedMemory(map, sizeof(MapData));
}

}  // namespace
}  // namespace zorv::test
