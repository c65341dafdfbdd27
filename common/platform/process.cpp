/*
 * Starts programs with posix_spawn and follows their lives through pidfds where the kernel gives
 * them. Otherwise it falls back to the process id, waitid and /proc. Children kept by ReapLater
 * sit in a mutex-guarded list that each ReapPending call sweeps with TryReap. HasEnded and
 * ProcessWatch look without collecting, by polling the pidfd or waiting with WNOWAIT, so a later
 * TryReap still gets the status. ProcessWatch caches an end it has seen, so Alive stays false
 * afterwards.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

extern char** environ;

namespace zorv::platform {
namespace {

int PidfdOpen(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

std::mutex pendingLock;
std::vector<ChildProcess> pending;

}  // namespace

int SpawnProcess(const std::string& path, const std::vector<std::string>& argv,
                 ChildProcess* child) {
    *child = ChildProcess{};
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow argv's strings, which outlive the posix_spawn call; the trailing null
    // ends the vector.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) return e;
    // Closes every descriptor from 3 up in the child, leaving it only the standard streams.
    int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (e == 0) e = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return e;

    child->pid = pid;
    // Failing to get a pidfd is not an error: pidfd stays -1 and later calls use the process id.
    int fd = PidfdOpen(pid);
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    child->pidfd = fd;
    return 0;
}

bool TryReap(ChildProcess* child) {
    if (child->pid <= 0) return true;
    bool gone = false;
    if (child->pidfd >= 0) {
        siginfo_t info{};
        // With WNOHANG, a child that is still running leaves si_pid at 0, so gone stays false.
        int rc = waitid(P_PIDFD, static_cast<id_t>(child->pidfd), &info, WEXITED | WNOHANG);
        if (rc == 0) {
            gone = info.si_pid != 0;
        } else if (errno == ECHILD) {
            gone = true;  // collected elsewhere already
        } else if (errno == EINVAL) {
            // P_PIDFD unsupported: fall back to the process id below.
            close(child->pidfd);
            child->pidfd = -1;
        }
    }
    if (child->pidfd < 0 && !gone) {
        int status = 0;
        pid_t rc = waitpid(child->pid, &status, WNOHANG);
        // An rc of 0 means the child is still running; ECHILD means another wait has already
        // collected it.
        gone = rc == child->pid || (rc < 0 && errno == ECHILD);
    }
    if (gone) {
        if (child->pidfd >= 0) close(child->pidfd);
        *child = ChildProcess{};
    }
    return gone;
}

bool HasEnded(const ChildProcess& child) {
    if (child.pid <= 0) return true;
    if (child.pidfd >= 0) {
        pollfd p{child.pidfd, POLLIN, 0};
        const int rc = poll(&p, 1, 0);
        // When poll fails, the WNOWAIT look below decides instead and leaves the child
        // collectable.
        if (rc >= 0) return rc > 0;  // readable once the process has ended
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;  // collected already
    return info.si_pid != 0;
}

void ReapLater(ChildProcess child) {
    if (child.pid <= 0) return;
    std::lock_guard<std::mutex> lock(pendingLock);
    pending.push_back(child);
}

std::size_t ReapPending() {
    std::lock_guard<std::mutex> lock(pendingLock);
    for (auto it = pending.begin(); it != pending.end();) {
        // erase returns the next element, so the loop's iterator stays valid after a removal.
        if (TryReap(&*it))
            it = pending.erase(it);
        else
            ++it;
    }
    return pending.size();
}

ProcLife ProcStatLife(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (f == nullptr)
        return errno == ENOENT || errno == ESRCH ? ProcLife::Ended : ProcLife::Unknown;
    char buf[512];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    const int readError = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (n == 0) return readError == ESRCH ? ProcLife::Ended : ProcLife::Unknown;
    buf[n] = '\0';
    // The state follows the last ')' (the command name may itself hold parentheses).
    const char* close = nullptr;
    // For "42 (a) b) S 1" the last ')' follows b, so the state read is S.
    for (const char* p = buf; *p != '\0'; ++p)
        if (*p == ')') close = p;
    if (close == nullptr || close[1] != ' ' || close[2] == '\0') return ProcLife::Unknown;
    const char state = close[2];
    // Z marks a zombie, and X and x mark a dead process.
    return state == 'Z' || state == 'X' || state == 'x' ? ProcLife::Ended : ProcLife::Alive;
}

namespace {

// A look that needs no handle and collects nothing: a child of this process through its wait
// status; any other through a null signal, then /proc.
ProcLife LookAtProcess(int pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
        return info.si_pid != 0 ? ProcLife::Ended : ProcLife::Alive;
    // Not a child (or collected already): a process that is gone takes no signal; a zombie does,
    // and only /proc tells it apart.
    if (kill(pid, 0) != 0 && errno == ESRCH) return ProcLife::Ended;
    return ProcStatLife(pid);
}

}  // namespace

ProcessWatch::ProcessWatch(int pid) : pid_(pid) {
    if (pid <= 0) {
        gone_ = true;
        return;
    }
    pidfd_ = PidfdOpen(pid);
    // ESRCH from pidfd_open means the process no longer exists; any other failure leaves the watch
    // to LookAtProcess.
    if (pidfd_ < 0 && errno == ESRCH) gone_ = true;
    if (pidfd_ >= 0) fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
}

ProcessWatch::~ProcessWatch() {
    if (pidfd_ >= 0) close(pidfd_);
}

bool ProcessWatch::Alive() {
    if (gone_) return false;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        int rc = poll(&p, 1, 0);
        // gone_ is never reset, so once an end has been seen Alive returns false without further
        // system calls.
        if (rc > 0) gone_ = true;  // readable once the process has ended
        if (rc >= 0) return !gone_;
    }
    if (LookAtProcess(pid_) == ProcLife::Ended) gone_ = true;
    return !gone_;
}

}  // namespace zorv::platform
