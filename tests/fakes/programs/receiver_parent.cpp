// Plays the library's process for parent-watch tests: creates a frame exchange block, starts
// a receiver program on it with its own process id as the parent, prints the block's name
// and the receiver's pid on one line, then waits to be killed (at most 60 s).
// Arguments: program-path address port config-number.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "map_data.h"
#include "platform/process.h"
#include "platform/shared_memory.h"

int main(int argc, char** argv) {
    using namespace zorv;
    if (argc != 5) return 2;
    char name[32];
    std::snprintf(name, sizeof name, "TOF%04dP0000001", static_cast<int>(getpid()));
    int fd = -1;
    if (platform::CreateSharedMemory(name, sizeof(MapData), &fd) != platform::ShmCreate::Created)
        return 3;
    auto* map = static_cast<MapData*>(platform::MapSharedMemory(fd, sizeof(MapData)));
    if (map == nullptr) return 4;
    std::memset(static_cast<void*>(map), 0, sizeof(MapData));
    map->latest = LatestNone;
    map->largeLayout = 1;
    platform::ChildProcess child;
    const std::vector<std::string> args = {
        argv[1], argv[2], argv[3], name, std::to_string(getpid()), argv[4]};
    if (platform::SpawnProcess(argv[1], args, &child) != 0) return 5;
    std::printf("%s %d\n", name, child.pid);
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i) usleep(100000);
    return 0;
}
