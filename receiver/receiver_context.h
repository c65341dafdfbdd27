// What the receiver program keeps for its whole life, and the one way out shared by every
// normal end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_types.h"
#include "capture.h"
#include "map_block.h"
#include "platform/process.h"

namespace zorv::receiver {

struct ReceiverContext {
    Generation generation = Generation::Type2;
    std::string blockName;
    MapDataMng map;
    std::unique_ptr<platform::ProcessWatch> parent;
    bool isStop = false;  // a stop was requested; stays set
    std::int32_t framenum = 0;
    CaptureParam capture;
    // The converted images of the current frame (the capture writer reads them too).
    std::vector<std::uint8_t> tempbuf = std::vector<std::uint8_t>(MapImageBytes);
    std::vector<std::uint8_t> tempbuf2 = std::vector<std::uint8_t>(MapImageBytes);

    // False once the library's process has ended (a zombie counts as ended).
    bool IsParentPid() { return parent && parent->Alive(); }
    // Sets isStop when the library asks for a stop; returns isStop.
    bool IsStopRequested() {
        if (MapLoad(map.current->stopFlag) == StopRequested) isStop = true;
        return isStop;
    }
};

// Closes the capture file, answers a stop request, unmaps the block (and frees its name when
// the parent is gone: nobody else will), flushes the console and ends with exit code 0.
[[noreturn]] void ExitPath(ReceiverContext& ctx);

}  // namespace zorv::receiver
