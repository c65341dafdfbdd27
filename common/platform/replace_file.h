// Replacing a whole file so that readers see either its old or its new content, never a part.
#pragma once

#include <cstddef>
#include <string>

namespace zorv::platform {

// Writes the bytes to a new file in the target's folder, checks every write, flushes it to the
// disk, closes it and only then renames it over the target. On any failure (disk full, a file
// size limit where SIGXFSZ is ignored, no right to write the file or its folder, a folder where
// the file should be) the new file is removed and the target keeps its bytes. A target that is
// not a regular file (a FIFO, a device, a folder) is refused and left as it is. The new file
// takes the owner (where allowed, else at least the group) and mode of the file it replaces, or
// what a plain create gives. It is a new file: hard links to the old one keep the old bytes.
// Returns 0, or the error number of the step that failed.
int ReplaceFile(const std::string& path, const void* data, std::size_t size);

}  // namespace zorv::platform
