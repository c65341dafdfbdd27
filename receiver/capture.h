// Capture recording and replay as the frame loop calls them. This build has neither: a
// recording request is answered 0 (not recording) and a replay request ends the program.
#pragma once

#include <cstdint>
#include <span>

#include "map_data.h"

namespace zorv::receiver {

struct ReceiverContext;

// Recording state of the running program.
struct CaptureParam {
    bool capturing = false;        // a capture file is open
    std::uint64_t startTick = 0;   // ms, when the recording started
    std::uint64_t lastTick = 0;    // ms, of the last record appended
    std::int32_t timeLimit = 600;  // s, of the open file
};

// captureFlag 1: starts recording (captureFlag becomes 2, or 0 when it cannot).
void StartCapture(ReceiverContext& ctx);
// Closes an open capture file; captureFlag becomes 0.
void StopCapture(ReceiverContext& ctx);
// Appends the frame just written into a slot to the open capture file.
void ExecuteCapture(ReceiverContext& ctx, const RawHeader& header,
                    std::span<const std::uint8_t> image1, std::span<const std::uint8_t> image2);
// Plays the capture file named in the block into the slot ring; returns when it ends.
void ExecuteReplay(ReceiverContext& ctx);
// After an unexpected failure: closes an open capture file and writes nothing to the block.
void CloseCaptureFile(CaptureParam& capture);

}  // namespace zorv::receiver
