#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace zorv::platform {

namespace {

// A short name in the target's folder that no other writer (thread or process) picks at the same
// time: the process id, a counter and a random number. Short, so that a target whose own name
// is near the length limit can still be replaced.
std::string TemporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    thread_local std::minstd_rand random{std::random_device{}()};
    char name[64];
    std::snprintf(name, sizeof name, ".%d.%u.%08x.tmp", static_cast<int>(getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed), static_cast<unsigned>(random()));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

// Creates the temporary file with the mode a plain create gives (0666 less the umask), so a
// replaced file ends up with the same rights as one written directly.
int CreateTemporary(const std::string& path, std::string* name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        *name = TemporaryName(path);
        const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int ReplaceFile(const std::string& path, const void* data, std::size_t size) {
    // Only a regular file is replaced: a FIFO or a device (or a link to one) is not a file that a
    // rename could stand in for. A file that may not be written keeps refusing, as it would when
    // opened for writing.
    struct stat target;
    const bool exists = stat(path.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) return S_ISDIR(target.st_mode) ? EISDIR : EINVAL;
    if (exists && access(path.c_str(), W_OK) != 0) return errno;

    std::string name;
    const int fd = CreateTemporary(path, &name);
    if (fd < 0) return errno != 0 ? errno : EEXIST;

    int error = 0;
    if (exists) {
        // The replaced file's owner where this process may set it (a file once written by
        // another user stays theirs), else at least its group (one the writer belongs to), so
        // that a group-writable file stays writable by its group; then its rights.
        if (fchown(fd, target.st_uid, target.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0) {
            // Neither: the new file keeps the writer's own group, as a plain create would.
        }
        if (fchmod(fd, target.st_mode & 07777) != 0) error = errno;
    }
    if (error == 0) error = WriteAll(fd, data, size);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(name.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) unlink(name.c_str());
    return error;
}

}  // namespace zorv::platform
