// Named shared memory: created exclusively by the library, opened by name by a receiver.
#pragma once

#include <cstddef>
#include <string>

namespace zorv::platform {

enum class ShmCreate {
    Created,  // *fd holds the new object, sized and private to this user
    Exists,   // the name is taken; nothing was obtained
    Failed,   // nothing was obtained (the name is left free)
};

// Creates "/" + name exclusively with mode 0600 and sizes it to size bytes, every page reserved:
// Failed (and the name free again) when the memory cannot hold it.
ShmCreate CreateSharedMemory(const std::string& name, std::size_t size, int* fd);

// Opens an existing "/" + name for reading and writing; fails unless its size is exactly size.
bool OpenSharedMemory(const std::string& name, std::size_t size, int* fd);

// Opens an existing "/" + name for reading and writing and reports its size (from fstat),
// for a reader whose expected size depends on the block's own contents.
bool OpenSharedMemoryAnySize(const std::string& name, int* fd, std::size_t* size);

// Maps size bytes of fd shared for reading and writing; nullptr on failure.
void* MapSharedMemory(int fd, std::size_t size);

bool UnmapSharedMemory(void* view, std::size_t size);
bool CloseSharedMemory(int fd);
// Removes the name so that it is free again at once.
bool UnlinkSharedMemory(const std::string& name);

}  // namespace zorv::platform
