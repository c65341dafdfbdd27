// The example program stream_depth against the fake camera program, both run as processes the
// way the demo runs them: what the example prints, the picture it saves, and how it reports a
// failed call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <string>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/moving_scene.h"
#include "fakes/receiver_block.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WaitExit;

// What the example prints as the centre distance: the scene's centre value over the fake
// camera's range (near 500 mm, distance mode 0: 500 + 3330.69 x 32768 / 65534 = 2165.4 mm).
static_assert(test::SceneCentreDepth == 0x8000);
constexpr const char* CentreText = "centre 2165 mm";

// Starts argv in `dir` with standard input and output from the given descriptors (-1: the
// test's own) and standard error into `err`, with ZEROZOZAZO set to `receivers` (unset when
// empty). Returns the pid, or -1.
int Spawn(const std::vector<std::string>& argv, const fs::path& dir, int in, int out,
          const fs::path& err, const std::string& receivers) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("ZEROZOZAZO=", 0) != 0) env.emplace_back(*e);
    if (!receivers.empty()) env.push_back("ZEROZOZAZO=" + receivers);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Ends a child that outlived its time and reaps it.
void KillAndReap(int pid) {
    kill(pid, SIGKILL);
    WaitExit(pid, 5000);
}

// A folder of its own per test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() /
                ("stream_depth_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// The fake camera program: started with a type and mode, its address read from its first line;
// it ends when its standard input closes.
class CameraProgram {
  public:
    CameraProgram(int type, int mode, const fs::path& dir) : err_(dir / "camera.err") {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = Spawn({std::string(ZORV_TEST_BINARY_DIR) + "/fake_camera_program",
                      std::to_string(type), std::to_string(mode)},
                     dir, in[0], out[1], err_, "");
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        address_ = ReadLine(out[0], 30000);
        close(out[0]);
    }
    ~CameraProgram() {
        if (pid_ > 0 && End() < 0) KillAndReap(pid_);
    }
    CameraProgram(const CameraProgram&) = delete;
    CameraProgram& operator=(const CameraProgram&) = delete;

    const std::string& Address() const { return address_; }
    std::string Errors() const { return ReadFile(err_.string()); }

    // Closes its input; its exit code once it has ended within 30 s, else -1.
    int End() {
        if (input_ >= 0) close(input_);
        input_ = -1;
        int code = pid_ > 0 ? WaitExit(pid_, 30000) : -1;
        if (code >= 0) pid_ = -1;
        return code;
    }

  private:
    // One line from fd within limitMs ("" on time-out or end of file).
    static std::string ReadLine(int fd, int limitMs) {
        std::string line;
        for (int waited = 0; waited < limitMs; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(fd, &c, 1) != 1) return "";
            if (c == '\n') return line;
            line += c;
        }
        return "";
    }

    fs::path err_;
    int pid_ = -1;
    int input_ = -1;
    std::string address_;
};

struct ExampleRun {
    int code = -1;  // exit code, -1 when it did not end in time
    std::string out, err;
};

// Runs the example in `dir` with the given arguments; the receivers come from `receivers`.
ExampleRun RunExample(const fs::path& dir, const std::vector<std::string>& args,
                      const std::string& receivers = ZORV_PROGRAM_DIR) {
    std::vector<std::string> argv{std::string(ZORV_EXAMPLE_DIR) + "/stream_depth"};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = dir / "example.out", err = dir / "example.err";
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ExampleRun run;
    int pid = Spawn(argv, dir, -1, outFd, err, receivers);
    close(outFd);
    if (pid < 0) return run;
    run.code = WaitExit(pid, 90000);
    if (run.code < 0) KillAndReap(pid);
    run.out = ReadFile(out.string());
    run.err = ReadFile(err.string());
    return run;
}

// A settings file listing one camera.
void WriteTofIni(const fs::path& dir, const std::string& ip, int port) {
    std::ofstream ini(dir / "tof.ini");
    ini << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zorv>\n"
           "    <FileId>VizIriIniFile</FileId>\n    <IniVersion>1.0.0</IniVersion>\n"
           "    <Tof>\n        <Id>demo</Id>\n        <Mac/>\n        <Ip>"
        << ip << "</Ip>\n        <Rtp>" << port << "</Rtp>\n    </Tof>\n</Zorv>\n";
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
    TempDir dir;
    CameraProgram camera(c.type, c.mode, dir.Path());
    ASSERT_FALSE(camera.Address().empty()) << camera.Errors();
    std::vector<std::string> args;
    if (c.byAddress)
        args = {camera.Address(), std::to_string(c.frames)};
    else
        WriteTofIni(dir.Path(), camera.Address(), test::FreeRtpPort());

    ExampleRun run = RunExample(dir.Path(), args);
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
        TempDir dir;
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

        ExampleRun run = RunExample(dir.Path(), args, c.receivers ? ZORV_PROGRAM_DIR : empty);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Only the failed call is reported: a camera that ran was stopped and closed cleanly.
        EXPECT_EQ(run.err.find('\n'), run.err.rfind('\n')) << run.err;
        EXPECT_FALSE(fs::exists(dir.Path() / "depth.png"));
    }
}

}  // namespace
}  // namespace zorv
