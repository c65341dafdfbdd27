// Child processes (started from an argument vector, reaped without blocking, never killed) and
// a watch on another process's life.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorv::platform {

struct ChildProcess {
    int pid = 0;     // 0: none
    int pidfd = -1;  // handle on exactly this child, -1 when the system gave none
};

// Starts the program at path with the given argument vector (argv[0] included). No shell and no
// search: path is used as it stands. The child inherits the environment, the current directory
// and the standard streams, and no other descriptor. Returns 0, or the error number.
int SpawnProcess(const std::string& path, const std::vector<std::string>& argv,
                 ChildProcess* child);

// Collects the child's exit status when it has ended, without waiting. True when the child is
// gone for good (reaped now or earlier); its handle is then closed and the record cleared.
bool TryReap(ChildProcess* child);

// Whether the child has ended (collected or not), without waiting and without collecting it.
bool HasEnded(const ChildProcess& child);

// Keeps a child that has not ended yet; every later ReapPending call tries to collect it.
void ReapLater(ChildProcess child);
// Returns how many kept children are still not collected.
std::size_t ReapPending();

// Watches another process (for a receiver: the library's process). A process that has ended but
// is not yet reaped counts as gone. Only an end that was seen counts: a process that cannot be
// looked at (no descriptor free for a handle or for /proc) counts as alive.
class ProcessWatch {
  public:
    explicit ProcessWatch(int pid);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Never blocks.
    bool Alive();

  private:
    int pid_;
    int pidfd_ = -1;
    bool gone_ = false;
};

enum class ProcLife { Alive, Ended, Unknown };

// What /proc shows of the process: Ended when it has no entry or is a zombie, Unknown when the
// entry cannot be read (no descriptor free, say).
ProcLife ProcStatLife(int pid);

}  // namespace zorv::platform
