// A full disk for one operation: the operation runs in a forked child whose files cannot grow
// past a limit (RLIMIT_FSIZE), so its writes fail with EFBIG as on a full disk while the test
// process and the other tests are untouched.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

namespace zorv::test {

// Runs the operation in a child whose files may hold at most `limit` bytes (SIGXFSZ ignored
// there, so a write past the limit fails instead of ending the child) and returns the text the
// operation returned. The child has at most limitMs to finish; a child that does not finish, or
// does not end normally, gives a text saying so.
inline std::string WithFileSizeLimit(rlim_t limit, const std::function<std::string()>& operation,
                                     int limitMs = 10000) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "no child";
    }
    if (pid == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        std::string out = setrlimit(RLIMIT_FSIZE, &small) == 0 ? operation() : "no limit";
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);  // no exit handlers: the child shares the test's state up to the fork
    }
    close(fds[1]);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            done = true;
        }
    }
    close(fds[0]);
    if (!done) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);  // the child has closed its end: it is exiting, or was killed
    if (!done) return "child did not finish";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + out;
    return out;
}

}  // namespace zorv::test
