// The example programs and the fake camera program run as processes, the way the demo runs them:
// each in a folder of its own, the camera's address taken from its first line of output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/receiver_block.h"

namespace zorv::test {

// Starts argv in `dir` with standard input and output from the given descriptors (-1: the
// test's own) and standard error into `err`, with ZEROZOZAZO set to `receivers` (unset when
// empty). Returns the pid, or -1.
inline int SpawnIn(const std::vector<std::string>& argv, const std::filesystem::path& dir, int in,
                   int out, const std::filesystem::path& err, const std::string& receivers) {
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
inline void KillAndReap(int pid) {
    kill(pid, SIGKILL);
    WaitExit(pid, 5000);
}

// A folder of its own per test, removed afterwards.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                (prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The fake camera program: started with its arguments, its address read from its first line;
// it ends when its standard input closes.
class CameraProgram {
  public:
    CameraProgram(const std::vector<std::string>& args, const std::filesystem::path& dir)
        : err_(dir / "camera.err") {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::vector<std::string> argv{std::string(ZORV_TEST_BINARY_DIR) + "/fake_camera_program"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = SpawnIn(argv, dir, in[0], out[1], err_, "");
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        address_ = ReadLine(30000);
    }
    // A camera of the given type showing the moving scene, started in the given mode.
    CameraProgram(int type, int mode, const std::filesystem::path& dir)
        : CameraProgram({std::to_string(type), std::to_string(mode)}, dir) {}
    ~CameraProgram() {
        if (pid_ > 0 && End() < 0) KillAndReap(pid_);
        if (output_ >= 0) close(output_);
    }
    CameraProgram(const CameraProgram&) = delete;
    CameraProgram& operator=(const CameraProgram&) = delete;

    const std::string& Address() const { return address_; }
    std::string Errors() const { return ReadFile(err_.string()); }

    // The next line of its output within limitMs ("" on time-out or end of output).
    std::string ReadLine(int limitMs) {
        std::string line;
        for (int waited = 0; output_ >= 0 && waited < limitMs;) {
            pollfd p{output_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                waited += 50;
                continue;
            }
            char c;
            if (read(output_, &c, 1) != 1) return "";
            if (c == '\n') return line;
            line += c;
        }
        return "";
    }

    // Closes its input; its exit code once it has ended within 30 s, else -1.
    int End() {
        if (input_ >= 0) close(input_);
        input_ = -1;
        int code = pid_ > 0 ? WaitExit(pid_, 30000) : -1;
        if (code >= 0) pid_ = -1;
        return code;
    }

  private:
    std::filesystem::path err_;
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string address_;
};

// A settings file tof.ini in dir listing one camera, whose stream the receiver takes on port.
inline void WriteTofIni(const std::filesystem::path& dir, const std::string& ip, int port) {
    std::ofstream ini(dir / "tof.ini");
    ini << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zorv>\n"
           "    <FileId>VizIriIniFile</FileId>\n    <IniVersion>1.0.0</IniVersion>\n"
           "    <Tof>\n        <Id>demo</Id>\n        <Mac/>\n        <Ip>"
        << ip << "</Ip>\n        <Rtp>" << port << "</Rtp>\n    </Tof>\n</Zorv>\n";
}

struct ExampleRun {
    int code = -1;  // exit code, -1 when it did not end in time
    std::string out, err;
};

// Runs the example program `name` in `dir` with the given arguments, the receivers taken from
// `receivers`; it is killed when it has not ended within limitMs.
inline ExampleRun RunExample(const std::string& name, const std::filesystem::path& dir,
                             const std::vector<std::string>& args, const std::string& receivers,
                             int limitMs) {
    std::vector<std::string> argv{std::string(ZORV_EXAMPLE_DIR) + "/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::filesystem::path out = dir / "example.out", err = dir / "example.err";
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ExampleRun run;
    int pid = SpawnIn(argv, dir, -1, outFd, err, receivers);
    close(outFd);
    if (pid < 0) return run;
    run.code = WaitExit(pid, limitMs);
    if (run.code < 0) KillAndReap(pid);
    run.out = ReadFile(out.string());
    run.err = ReadFile(err.string());
    return run;
}

}  // namespace zorv::test
