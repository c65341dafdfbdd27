// Opening a file that must be a regular one: a FIFO, device or folder put at its path is refused
// without being waited on or read.
#pragma once

#include <string>

namespace zorv::platform {

// Opens path with the open(2) flags given (O_CLOEXEC and O_NONBLOCK added; mode is used when
// the flags create the file) and returns the descriptor when it names a regular file, else -1.
// O_NONBLOCK keeps a FIFO at the path from holding the caller in open(); it has no effect on a
// regular file's reads and writes.
int OpenRegularFile(const std::string& path, int flags, unsigned mode);

// Takes, without waiting, the write lock on the whole file that a capture recording holds: an
// open-file-description lock, released when the last descriptor of fd's description is closed.
// fd must be open for writing. Returns 0, or the errno of the failure: EAGAIN or EACCES while
// another description holds a lock on the file, others where the file system has no such locks.
int LockWholeFile(int fd);

}  // namespace zorv::platform
