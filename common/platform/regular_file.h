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

}  // namespace zorv::platform
