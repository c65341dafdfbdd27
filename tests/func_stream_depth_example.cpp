// The example program stream_depth against the fake camera program, both run as processes the
// way the demo runs them: what the example prints, the picture it saves, and how it reports a
// failed call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/example_programs.h"
#include "fakes/fake_camera.h"
#include "fakes/moving_scene.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using test::CameraProgram;
using test::ExampleRun;
using test::RunExample;
using test::TempDir;
using test::WriteTofIni;

// What the example prints as the centre distance: the scene's centre value over the fake
// camera's range (near 500 mm, distance mode 0: 500 + 3330.69 x 32768 / 65534 = 2165.4 mm).
static_assert(test::SceneCentreDepth == 0x8000);
constexpr const char* CentreText = "centre 2165 mm";

// Runs the example stream_depth in `dir` with the given arguments; the receivers come from
// `receivers`.
ExampleRun RunStreamDepth(const fs::path& dir, const std::vector<std::string>& args,
                          const std::string& receivers = ZORV_PROGRAM_DIR) {
    return RunExample("stream_depth", dir, args, receivers, 90000);
}

struct FrameLine {
    int number, year, width, height;
    std::string centre;
};

std::vector<FrameLine> FrameLines(const std::string& out) {
    static const std::regex line(
        R"(frame (-?\d+)  (\d{4})-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  (\d+)x(\d+)  (centre [^\n]*))");
    std::vector<FrameLine> lines;
    for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m)
        lines.push_back({std::stoi((*m)[1]), std::stoi((*m)[2]), std::stoi((*m)[3]),
                         std::stoi((*m)[4]), (*m)[5]});
    return lines;
}

// The example takes a camera given by its address on the fixed UDP port 50000. A second test
// suite on the same machine may run the same case meanwhile, and scripts/demo runs the examples
// the same way: all take turns through this lock file (flock), held for the example's run. It is
// opened for reading (all flock needs) and created only when missing, so that a file another
// user created serves as well.
constexpr const char* StreamPortLock = "/tmp/zorv-example-udp-50000.lock";
constexpr int StreamPort = 50000;
// Longer than another holder's run (a test's example run ends within 90 s, a default demo within
// half a minute) and short enough to fail with a message inside the test's time limit.
constexpr int StreamPortWaitMs = 180000;
// The receivers do not inherit the lock: one that an example's end leaves behind may hold the
// port (and the RTCP port after it) for about a second after the lock is free. A turn begins
// once both are free, and is handed on only then.
constexpr int StreamPortFreeWaitMs = 20000;

// A UDP socket bound to port on every address; -1 when the port is taken.
int BindUdpPort(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

// Whether the stream's port and the RTCP port after it are free; false after the wait.
bool WaitForStreamPorts() {
    for (int waited = 0; waited < StreamPortFreeWaitMs; waited += 50) {
        if (test::RtpPortsFree(StreamPort)) return true;
        usleep(50000);
    }
    return false;
}

// The lock file alone, held from a successful construction to the destruction.
class StreamPortLockHeld {
  public:
    StreamPortLockHeld() {
        fd_ = open(StreamPortLock, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) fd_ = open(StreamPortLock, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        for (int waited = 0; fd_ >= 0 && waited < StreamPortWaitMs; waited += 100) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            usleep(100000);
        }
    }
    ~StreamPortLockHeld() {
        if (fd_ >= 0) close(fd_);
    }
    StreamPortLockHeld(const StreamPortLockHeld&) = delete;
    StreamPortLockHeld& operator=(const StreamPortLockHeld&) = delete;
    bool Held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

// A turn on the port: the lock, then the ports free. The ports are waited for again before the
// lock is handed on.
class StreamPortTurn {
  public:
    StreamPortTurn() : portsFree_(lock_.Held() && WaitForStreamPorts()) {}
    ~StreamPortTurn() {
        if (lock_.Held()) WaitForStreamPorts();
    }
    bool Held() const { return lock_.Held(); }
    bool PortsFree() const { return portsFree_; }

  private:
    StreamPortLockHeld lock_;
    bool portsFree_;
};

// A turn that ends with the port still held, as when a receiver outlives the example that ran
// it: the next turn begins once the port is free.
TEST(StreamPortTurns, BeginWhenThePortIsFreeAfterTheLock) {
    auto before = std::make_unique<StreamPortLockHeld>();
    ASSERT_TRUE(before->Held());
    ASSERT_TRUE(WaitForStreamPorts());
    const int holder = BindUdpPort(StreamPort);
    ASSERT_GE(holder, 0);
    before.reset();
    std::thread outlives([holder] {
        usleep(1000000);
        close(holder);
    });
    bool freeAtStart = false;
    {
        StreamPortTurn turn;
        EXPECT_TRUE(turn.Held());
        const int fd = BindUdpPort(StreamPort);
        freeAtStart = fd >= 0;
        if (fd >= 0) close(fd);
    }
    outlives.join();
    EXPECT_TRUE(freeAtStart) << "the turn began while the port was still held";
}

int CurrentYear() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

// One camera per test, so that each stays well inside its time limit on a loaded machine.
struct CameraCase {
    const char* name;
    int type, mode;
    bool byAddress;  // the camera named on the command line, else the one of tof.ini
    int frames;
};

class StreamDepthCameras : public testing::TestWithParam<CameraCase> {};

INSTANTIATE_TEST_SUITE_P(
    Example, StreamDepthCameras,
    testing::Values(CameraCase{"Type2DepthByAddress", 2, 0, true, 5},
                    CameraCase{"Type2DepthAndInfraredFromTofIni", 2, 6, false, 10},
                    CameraCase{"Type1DepthFromTofIni", 1, 0, false, 10}),
    [](const testing::TestParamInfo<CameraCase>& info) { return info.param.name; });

TEST_P(StreamDepthCameras, PrintTheSceneAndSaveTheLastFrame) {
    const CameraCase& c = GetParam();
    TempDir dir("stream_depth");
    CameraProgram camera(c.type, c.mode, dir.Path());
    ASSERT_FALSE(camera.Address().empty()) << camera.Errors();
    std::vector<std::string> args;
    std::optional<StreamPortTurn> turn;
    if (c.byAddress) {
        turn.emplace();
        ASSERT_TRUE(turn->Held()) << "UDP port 50000 still taken after " << StreamPortWaitMs / 1000
                                  << " s by another run of an example (lock " << StreamPortLock
                                  << ")";
        ASSERT_TRUE(turn->PortsFree()) << "UDP port 50000 or 50001 held by a process that does "
                                          "not take turns through "
                                       << StreamPortLock;
        args = {camera.Address(), std::to_string(c.frames)};
    } else {
        WriteTofIni(dir.Path(), camera.Address(), test::FreeRtpPort());
    }

    ExampleRun run = RunStreamDepth(dir.Path(), args);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("camera " + camera.Address() + ", type " + std::to_string(c.type)),
              std::string::npos)
        << run.out;

    const std::vector<FrameLine> lines = FrameLines(run.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.frames)) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(lines[i].number, 0);
        if (i > 0) {
            EXPECT_GT(lines[i].number, lines[i - 1].number);
        }
        EXPECT_NEAR(lines[i].year, CurrentYear(), 1);
        EXPECT_EQ(lines[i].width, 320);
        EXPECT_EQ(lines[i].height, 240);
        EXPECT_EQ(lines[i].centre, CentreText);
    }

    // The picture: the colour table over the whole raw range paints the centre's raw value
    // 0x8000 pure green.
    EXPECT_NE(run.out.find("saved depth.png"), std::string::npos);
    cv::Mat picture = cv::imread((dir.Path() / "depth.png").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.cols, 320);
    EXPECT_EQ(picture.rows, 240);
    EXPECT_EQ(picture.at<cv::Vec3b>(120, 160), cv::Vec3b(0, 255, 0));

    EXPECT_EQ(camera.End(), 0) << "the fake camera ends when its input closes";
}

TEST(StreamDepthExample, SaysWhichCallFailedAndExitsNonZero) {
    struct Case {
        const char* name;
        int mode;            // of the fake camera (type 2); -1 = no camera
        bool byAddress;      // else the camera of tof.ini, when there is one
        bool receivers;      // ZEROZOZAZO names the receivers' folder, else an empty one
        std::string frames;  // the second argument ("" = none)
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no tof.ini", -1, false, true, "", 1, "TofManager::Open failed: -200"},
        {"bad frame count", -1, true, true, "0", 2, "usage: stream_depth"},
        {"no receiver program", 0, true, false, "3", 1, "Tof::Run failed: -202"},
        // From tof.ini with a port of its own: the address form always takes port 50000, which
        // other tests running at the same time may be receiving on.
        {"camera sends infrared only", 1, false, true, "", 1, "Tof::ReadFrame failed: -2,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("stream_depth");
        std::unique_ptr<CameraProgram> camera;
        std::string address = "127.0.0.1";
        if (c.mode >= 0) {
            camera = std::make_unique<CameraProgram>(2, c.mode, dir.Path());
            ASSERT_FALSE(camera->Address().empty()) << camera->Errors();
            address = camera->Address();
            if (!c.byAddress) WriteTofIni(dir.Path(), address, test::FreeRtpPort());
        }
        std::vector<std::string> args;
        if (c.byAddress) args.push_back(address);
        if (!c.frames.empty()) args.push_back(c.frames);
        const fs::path empty = dir.Path() / "empty";
        fs::create_directories(empty);

        ExampleRun run = RunStreamDepth(dir.Path(), args, c.receivers ? ZORV_PROGRAM_DIR : empty);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Only the failed call is reported: a camera that ran was stopped and closed cleanly.
        EXPECT_EQ(run.err.find('\n'), run.err.rfind('\n')) << run.err;
        EXPECT_FALSE(fs::exists(dir.Path() / "depth.png"));
    }
}

}  // namespace
}  // namespace zorv
