/*
 * Opens a path only when it turns out to be a regular file, and takes a non-blocking write lock on
 * an open file description.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorv::platform {

int OpenRegularFile(const std::string& path, int flags, unsigned mode) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat info {};
    // fstat checks the object actually opened, not whatever the path names afterwards.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

int LockWholeFile(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // from offset 0, length 0: the whole file, however long it grows
    // F_OFD_SETLK fails at once instead of waiting for another holder's lock.
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

}  // namespace zorv::platform
