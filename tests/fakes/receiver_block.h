// Tests that play the library's side of a receiver program: a frame exchange block of their
// own, the program started with its command line and its standard output in a file, and
// bounded waits for its flags and its end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "map_data.h"
#include "platform/shared_memory.h"

extern char** environ;

namespace zorv::test {

// Polls a condition in real time for at most limitMs.
template <class F>
bool Eventually(F condition, int limitMs = 5000) {
    for (int waited = 0; waited < limitMs; waited += 5) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Where the receiver programs and their twins were built.
inline std::string ProgramPath(const std::string& name) {
#ifdef ZORV_PROGRAM_DIR
    if (name == "strevo" || name == "strevo2") return std::string(ZORV_PROGRAM_DIR) + "/" + name;
#endif
    return std::string(ZORV_TEST_BINARY_DIR) + "/" + name;
}

inline bool ShmNameFree(const std::string& name) {
    int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ENOENT;
}

// Neither running nor a zombie.
inline bool ProcessGone(int pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// A block name of this test process that no other test uses.
inline std::string UniqueBlockName() {
    static std::atomic<unsigned> counter{0};
    char name[48];
    std::snprintf(name, sizeof name, "TOF%04dT%07u", static_cast<int>(getpid()),
                  static_cast<unsigned>(counter++ * 7919u % 10000000u));
    return name;
}

// Starts a program with the given argv (argv[0] is the path), standard output and error into
// the file `out`. Returns the pid, or -1.
inline int Spawn(const std::vector<std::string>& argv, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits up to limitMs for the child to end and collects it. Its exit code; -1 when it was
// killed by a signal or is still running; -2 when it was collected before.
inline int WaitExit(int pid, int limitMs) {
    int status = 0;
    for (int waited = 0;; waited += 10) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -2;
        if (waited >= limitMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The library's side of one receiver: the block, the program and its output.
class LibrarySide {
  public:
    // A block of `size` bytes (the library's layout unless a test asks for another) with the
    // library's start values.
    explicit LibrarySide(std::size_t size = sizeof(MapData), std::uint8_t largeLayout = 1)
        : name_(UniqueBlockName()), size_(size) {
        out_ = std::filesystem::temp_directory_path() / (name_ + ".out");
        int fd = -1;
        if (platform::CreateSharedMemory(name_, size_, &fd) != platform::ShmCreate::Created) return;
        view_ = static_cast<std::uint8_t*>(platform::MapSharedMemory(fd, size_));
        platform::CloseSharedMemory(fd);
        if (view_ == nullptr) return;
        std::memset(view_, 0, size_);
        if (size_ >= 32) {
            Map()->latest = LatestNone;
            Map()->largeLayout = largeLayout;
        }
    }
    ~LibrarySide() {
        // A program still running is asked to stop, and killed only when it does not end.
        if (pid_ > 0 && WaitExit(pid_, 0) == -1 && !ProcessGone(pid_)) {
            Stop(5000);
            if (WaitExit(pid_, 3000) == -1) {
                kill(pid_, SIGKILL);
                WaitExit(pid_, 3000);
            }
        }
        if (view_ != nullptr) platform::UnmapSharedMemory(view_, size_);
        platform::UnlinkSharedMemory(name_);
        std::filesystem::remove(out_);
    }
    LibrarySide(const LibrarySide&) = delete;
    LibrarySide& operator=(const LibrarySide&) = delete;

    bool Ready() const { return view_ != nullptr; }
    const std::string& Name() const { return name_; }
    MapData* Map() const { return reinterpret_cast<MapData*>(view_); }
    std::uint8_t* Bytes() const { return view_; }
    std::size_t Size() const { return size_; }
    int Pid() const { return pid_; }

    // Starts the program with the library's command line (after the program path).
    int Start(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{ProgramPath(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = Spawn(argv, out_.string());
        return pid_;
    }
    // The usual arguments: address, port, this block, this process, configuration number.
    int Start(const std::string& program, const std::string& ip, int port,
              const std::string& config = "00000010") {
        return Start(program, {ip, std::to_string(port), name_, std::to_string(getpid()), config});
    }
    // Exit code once ended within limitMs, else -1.
    int Exit(int limitMs = 5000) { return WaitExit(pid_, limitMs); }
    std::string Output() const { return ReadFile(out_.string()); }

    // The stop handshake; true when answered within limitMs.
    bool Stop(int limitMs) {
        MapStore(Map()->stopFlag, StopRequested);
        return Eventually([&] { return MapLoad(Map()->stopFlag) == StopDone; }, limitMs);
    }
    bool WaitBoot(int limitMs) {
        return Eventually([&] { return MapLoad(Map()->bootFlag) == 1; }, limitMs);
    }

  private:
    std::string name_;
    std::size_t size_;
    std::uint8_t* view_ = nullptr;
    std::filesystem::path out_;
    int pid_ = -1;
};

}  // namespace zorv::test
