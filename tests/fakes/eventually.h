// Real-time waits of tests that run processes and threads, and what such tests check afterwards.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace zorv::test {

// Polls a condition in real time for at most limitMs (counted in polls, so a busy machine only
// makes the wait longer). The default leaves room for a sanitizer build on a loaded machine.
template <class F>
bool Eventually(F condition, int limitMs = 30000) {
    for (int waited = 0; waited < limitMs; waited += 5) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A condition for Eventually: value() has not changed for the given time.
template <class F>
auto Unchanged(F value, std::chrono::steady_clock::duration time) {
    auto last = value();
    auto since = std::chrono::steady_clock::now();
    return [=]() mutable {
        const auto now = value();
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since >= time;
    };
}

// No shared memory of that name exists.
inline bool NameIsFree(const std::string& name) {
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ENOENT;
}

// Neither running nor a zombie: the process is gone for good.
inline bool ProcessGone(int pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

}  // namespace zorv::test
