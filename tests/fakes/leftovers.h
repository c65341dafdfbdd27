// What a test process may leave behind after its cameras stop: frame exchange blocks of its own
// in /dev/shm, and child processes (receivers still running, or ended and not collected).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zorv::test {

// The frame exchange blocks of this process that exist: the library names them "TOF", the process
// id with at least four digits, then eight hexadecimal digits.
inline std::vector<std::string> OwnBlocks() {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "TOF%04d", static_cast<int>(getpid()));
    const std::string p = prefix;
    std::vector<std::string> blocks;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == p.size() + 8 && name.compare(0, p.size(), p) == 0)
            blocks.push_back(name);
    }
    return blocks;
}

// The children of this process as "pid (program) state", e.g. "4711 (strevo2) Z".
inline std::vector<std::string> OwnChildren() {
    const pid_t self = getpid();
    std::vector<std::string> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;  // ended meanwhile
        // "pid (comm) state ppid ...": the program name may hold blanks and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (!(rest >> state >> ppid) || ppid != self) continue;
        children.push_back(stat.substr(0, close + 1) + " " + state);
    }
    return children;
}

}  // namespace zorv::test
