// Capture recording and replay as the receiver runs them. A recording appends one record per
// published frame to the capture file named in the block; a replay plays such a file into the
// slot ring instead of a camera stream.
#pragma once

#include <cstdint>
#include <span>

#include "capture_file.h"
#include "map_data.h"

namespace zorv::receiver {

struct ReceiverContext;

// Recording and replay state of the running program.
struct CaptureParam {
    CaptureFileHeader fileHeader{};    // as read at the last recording start (or by the replay)
    CaptureFrameHeader frameHeader{};  // the record header being written
    int inFile = -1;                   // replay input
    int outFile = -1;                  // recording output, opened for appending
    std::uint64_t startTick = 0;       // ms, when the recording started
    std::uint64_t lastTick = 0;        // ms, after the last record was appended
    bool capturing = false;            // a capture file is open for recording
    bool segmentPending = false;       // the next record begins a segment
};

// The replay's pacing: milliseconds of the day of the base record and of the next record (a
// day added when it lies before the base), the ticks when the base was set and when the
// current record was published, and the wait before the next record.
struct ReplayTime {
    std::uint64_t baseTime = 0;
    std::uint64_t nextTime = 0;
    std::uint64_t baseTick = 0;
    std::uint64_t nowTick = 0;
    std::uint64_t wait = 0;
};

// The receiver changes captureFlag only from the value it acted on (compare and swap), so that
// no request of the library is overwritten; a stop request written while the receiver acts on
// another value ends the recording and is answered 0.
//
// Acts on a start request (1): starts recording into the file named in the block, cut back to
// its last whole record, and holds a lock on the file until the recording ends; captureFlag
// becomes 2, or 0 when the file cannot be opened for reading and appending, is being recorded
// by another receiver, holds less than a whole file header, lacks the magic or cannot be cut. 0
// when recording runs (started now or before), -1 otherwise.
int StartCapture(ReceiverContext& ctx);
// Ends a recording (the file is closed) and answers 0 in place of actedOn: the stop request (3)
// seen by the loop, or 2 when the receiver ends the recording by itself. Always 0.
int StopCapture(ReceiverContext& ctx, std::uint8_t actedOn);
// Appends the frame just written into a slot to the open capture file in one write. A write
// that fails or falls short stops the recording and cuts the file back to its last complete
// record.
void ExecuteCapture(ReceiverContext& ctx, const RawHeader& header,
                    std::span<const std::uint8_t> image1, std::span<const std::uint8_t> image2);
// Whether the recording has lasted longer than the file's time limit.
bool CaptureTimeUp(const CaptureParam& capture);
// Plays the capture file named in the block into the slot ring; returns on a stop request or
// when the library's process is gone.
void ExecuteReplay(ReceiverContext& ctx);
// Closes open capture files and writes nothing to the block (after an unexpected failure, and
// on the exit path before captureFlag is cleared).
void CloseCaptureFile(CaptureParam& capture);

}  // namespace zorv::receiver
