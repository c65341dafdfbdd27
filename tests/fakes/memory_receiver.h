// A receiver context over a frame exchange block in this process's memory, as the library
// creates the block, with a capture file path in a temporary folder: for running the
// receiver's recording and replay in process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "capture.h"
#include "map_data.h"
#include "platform/process.h"
#include "receiver_context.h"

namespace zorv::test {

struct MemoryReceiver {
    MemoryReceiver() {
        block->latest = LatestNone;
        block->largeLayout = 1;
        ctx.map.current = ctx.map.large = block.get();
        ctx.map.path = block->capturePath;
        ctx.parent = std::make_unique<platform::ProcessWatch>(getpid());
        static int serial = 0;
        dir = std::filesystem::temp_directory_path() /
              ("zorv-memory-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(dir);
        path = (dir / "capture.cap").string();
        std::snprintf(block->capturePath, MapCapturePathSize, "%s", path.c_str());
    }
    ~MemoryReceiver() {
        receiver::CloseCaptureFile(ctx.capture);
        ctx.map.current = ctx.map.large = nullptr;  // not mapped: nothing to unmap
        ctx.map.path = nullptr;
        std::filesystem::remove_all(dir);
    }
    MemoryReceiver(const MemoryReceiver&) = delete;
    MemoryReceiver& operator=(const MemoryReceiver&) = delete;

    std::unique_ptr<MapData> block = std::make_unique<MapData>();  // value-initialised: zero
    receiver::ReceiverContext ctx;
    std::filesystem::path dir;
    std::string path;
};

}  // namespace zorv::test
