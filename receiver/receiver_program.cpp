/*
 * Runs the receiver process. ReceiverMain checks the command line, opens the shared frame exchange
 * block and either replays a capture or hands over to the camera's run functions. FrameLoop copies
 * each frame it takes from a source into the next slot of the ring and publishes that slot's index
 * through the block's latest field. It also counts frame time-outs in the block and starts a
 * camera recovery when they pile up. Every way out ends in Leave with _exit(0), so the static
 * ReceiverContext is never destroyed.
 */
#include "receiver_program.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "debug_trace.h"
#include "frame_check.h"
#include "frame_loop.h"
#include "platform/shared_memory.h"

namespace zorv::receiver {
namespace {

constexpr int MaxTimeouts = 10;  // a recovery starts when the count goes above this

// _exit skips static destructors and stdio flushing, so stdout is flushed here first.
[[noreturn]] void Leave() {
    std::fflush(stdout);
    _exit(0);
}

// Writes the frame into slot k: header, image 1 and (large layout) image 2.
void WriteSlot(ReceiverContext& ctx, int k, const RawHeader& h) {
    // A negative size becomes a huge unsigned value and is clamped, so -1 copies MapImageBytes
    // bytes.
    auto bytes = [](std::int32_t size) {
        return std::min(static_cast<std::size_t>(static_cast<std::uint32_t>(size)), MapImageBytes);
    };
    std::memcpy(ctx.map.SlotHeader(k), &h, sizeof h);
    std::memcpy(ctx.map.SlotImage1(k), ctx.tempbuf.data(), bytes(h.dataSize1));
    // Only Type2 slots get the second image.
    if (ctx.generation == Generation::Type2)
        std::memcpy(ctx.map.SlotImage2(k), ctx.tempbuf2.data(), bytes(h.dataSize2));
}

// Publishes slot k, or leaves the first frame after a (re)start unpublished.
void Publish(ReceiverContext& ctx, int k, const RawHeader& h, bool& firstFrame) {
    MapData* map = ctx.map.current;
    // The first frame after a start or a recovery is written, but latest shows LatestUnpublished
    // until the next frame is published.
    if (firstFrame) {
        MapStore(map->latest, LatestUnpublished);
        firstFrame = false;
        return;
    }
    if (ctx.capture.capturing) {
        ExecuteCapture(ctx, h, {ctx.tempbuf.data(), MapImageBytes},
                       {ctx.tempbuf2.data(), MapImageBytes});
        // ExecuteCapture may already have ended the capture, so capturing is checked again before
        // the time limit.
        if (ctx.capture.capturing && CaptureTimeUp(ctx.capture)) StopCapture(ctx, CaptureRecording);
    }
    // The index is stored last, after the header and images are written, so latest only ever names
    // a filled slot.
    MapStore(map->latest, k);
}

}  // namespace

void ExitPath(ReceiverContext& ctx) {
    // Whatever the byte holds, nothing records any more.
    CloseCaptureFile(ctx.capture);
    MapStore(ctx.map.current->captureFlag, CaptureIdle);
    // StopDone is written only when a stop was requested.
    if (ctx.isStop) MapStore(ctx.map.current->stopFlag, StopDone);
    // Read once, so the unlink and the trace line agree.
    const bool parentGone = !ctx.IsParentPid();
    ctx.map.Close();
    // The name comes from the context because the block is already unmapped.
    if (parentGone) platform::UnlinkSharedMemory(ctx.blockName);
    TraceF("receiver ends (%s)", ctx.isStop ? "stop" : parentGone ? "parent gone" : "exit");
    Leave();
}

void FrameLoop(ReceiverContext& ctx, FrameSource& source) {
    MapData* map = ctx.map.current;
    MapStore(map->bootFlag, 1);
    RawHeader header{};
    int slot = 0;
    bool firstFrame = true;
    // Gives Recover the shared time-out counter and a parent-alive check.
    RecoveryLink link{&map->timeoutCount, [&ctx] { return ctx.IsParentPid(); }};
    for (;;) {
        if (ctx.IsStopRequested()) {
            source.Cmd().Stop();
            ExitPath(ctx);
        }
        if (!ctx.IsParentPid()) {
            // Whether the camera stream is stopped depends on the source.
            if (source.StopsStreamWhenParentGone()) source.Cmd().Stop();
            ExitPath(ctx);
        }
        if (MapLoad(map->captureFlag) == CaptureStart) StartCapture(ctx);
        if (MapLoad(map->captureFlag) == CaptureStop) StopCapture(ctx, CaptureStop);

        // Any non-zero result of WaitFrame counts as one time-out.
        if (WaitFrame() != 0) {
            MapStore(map->timeoutCount, MapLoad(map->timeoutCount) + 1);
        } else {
            MapStore(map->timeoutCount, 0);
            // A frame the source cannot take is skipped: slot and frame number stay, and the
            // time-out count is already zero.
            if (!source.Take(header)) continue;
            WriteSlot(ctx, slot, header);
            Publish(ctx, slot, header, firstFrame);
            // Wraps from INT32_MAX to 0 instead of overflowing.
            ctx.framenum = ctx.framenum == 2147483647 ? 0 : ctx.framenum + 1;
            slot = (slot + 1) % MapSlotCount;
        }
        // Recovery begins at the eleventh time-out in a row; this loop clears the count only on a
        // good frame.
        if (MapLoad(map->timeoutCount) > MaxTimeouts) {
            const std::uint8_t count = MapLoad(map->reconnectCount);
            // Saturates at 255 instead of wrapping to 0.
            if (count != 255) MapStore(map->reconnectCount, static_cast<std::uint8_t>(count + 1));
            firstFrame = true;
            Trace("no pictures: recovering the camera");
            source.Recover(link);
        }
    }
}

void ReceiverMain(Generation generation, int argc, char** argv) {
    // A closed connection, Ctrl-C at the terminal or a closed terminal do not end the
    // receiver: it leaves through its exit path when the library stops it or ends.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    // A file size limit makes a capture write fail instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    static ReceiverContext ctx;  // never destroyed: every way out is _exit
    ctx.generation = generation;
    try {
        // Type2 needs at least 5 argv entries and ignores extras; Type1 needs exactly 6, the sixth
        // being the config number.
        const int needed = generation == Generation::Type2 ? 5 : 6;
        if (argc < needed || (generation == Generation::Type1 && argc != needed)) {
            Trace("wrong argument count");
            Leave();
        }
        Arguments args;
        args.address = argv[1];
        // Non-numeric text makes stoll throw; the catch below traces it and the process leaves
        // with 0.
        args.port = std::stoll(argv[2]);
        args.blockName = argv[3];
        const long long pid = std::stoll(argv[4]);
        // For example, -1 and 4294967296 are rejected.
        if (pid < 0 || pid > 0xFFFFFFFFll) throw std::out_of_range("process id");
        args.parentPid = static_cast<std::uint32_t>(pid);
        if (generation == Generation::Type1) args.config = std::stoi(argv[5]);

        ctx.blockName = args.blockName;
        // Leaves directly, since ExitPath writes flags into the block.
        if (!ctx.map.Open(args.blockName, generation)) {
            Trace("frame exchange block unusable");
            Leave();
        }
        ctx.parent = std::make_unique<platform::ProcessWatch>(static_cast<int>(args.parentPid));
        // A replay request found at start replaces streaming altogether.
        if (MapLoad(ctx.map.current->captureFlag) == CaptureReplay) {
            ExecuteReplay(ctx);
            ExitPath(ctx);
        }
        // RunStrevo is reached for Type2 only if RunStrevo2 returns.
        if (generation == Generation::Type2) RunStrevo2(ctx, args);
        RunStrevo(ctx, args);
    } catch (const std::exception& e) {
        TraceF("receiver failed: %s", e.what());
    } catch (...) {
        Trace("receiver failed");
    }
    // Reached after an exception or a returning run function; unlike ExitPath, no block flags are
    // written here.
    CloseCaptureFile(ctx.capture);
    Leave();
}

}  // namespace zorv::receiver
