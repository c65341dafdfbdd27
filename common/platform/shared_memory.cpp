/*
 * Wraps POSIX shared memory objects named "/" + name. A creator makes one exclusively and reserves
 * its pages, while an opener finds it by name and checks its size. Both map the descriptor they
 * get, then unmap, close and unlink it; unlinking frees the name at once.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorv::platform {
namespace {

// For example, "cam1" becomes the object "/cam1".
std::string ObjectName(const std::string& name) {
    return "/" + name;
}

}  // namespace

ShmCreate CreateSharedMemory(const std::string& name, std::size_t size, int* fd) {
    *fd = -1;
    const std::string object = ObjectName(name);
    int f = shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    // O_EXCL makes a taken name report Exists instead of opening someone else's block.
    if (f < 0) return errno == EEXIST ? ShmCreate::Exists : ShmCreate::Failed;
    // The pages are reserved here, so that a /dev/shm that cannot hold the block refuses it now
    // instead of raising SIGBUS at the first touch of a page it cannot supply.
    int error = 0;
    do {
        // posix_fallocate returns its error rather than setting errno; EINTR only means it should
        // be tried again.
        error = posix_fallocate(f, 0, static_cast<off_t>(size));
    } while (error == EINTR);
    if (error != 0) {
        close(f);
        // Unlinking frees the name, so a failed create leaves nothing behind.
        shm_unlink(object.c_str());
        return ShmCreate::Failed;
    }
    *fd = f;
    return ShmCreate::Created;
}

bool OpenSharedMemoryAnySize(const std::string& name, int* fd, std::size_t* size) {
    *fd = -1;
    *size = 0;
    int f = shm_open(ObjectName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (f < 0) return false;
    struct stat st {};
    // A negative size would wrap in the cast to size_t, so it is refused.
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(f);
        return false;
    }
    *fd = f;
    *size = static_cast<std::size_t>(st.st_size);
    return true;
}

bool OpenSharedMemory(const std::string& name, std::size_t size, int* fd) {
    std::size_t actual = 0;
    if (!OpenSharedMemoryAnySize(name, fd, &actual)) return false;
    // On a size mismatch the descriptor is closed and *fd is reset to -1.
    if (actual == size) return true;
    close(*fd);
    *fd = -1;
    return false;
}

void* MapSharedMemory(int fd, std::size_t size) {
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return view == MAP_FAILED ? nullptr : view;
}

bool UnmapSharedMemory(void* view, std::size_t size) {
    return munmap(view, size) == 0;
}

bool CloseSharedMemory(int fd) {
    return close(fd) == 0;
}

bool UnlinkSharedMemory(const std::string& name) {
    return shm_unlink(ObjectName(name).c_str()) == 0;
}

}  // namespace zorv::platform
