// The library's side of the frame exchange: block name, receiver program and command line,
// the replay pause flag, the depth filters and the process-wide two-image capture mark.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "map_data.h"
#include "zorv/frames.h"
#include "zorv/types.h"

namespace zorv {

struct TofState;

// Set once any camera of the process was opened from a capture file whose first record holds
// two images; never cleared. While set, the readers do not check image kinds.
extern std::atomic<bool> DualImageCapture;

// Name of a camera object's block: "TOF" + process id (at least four digits) + the low 32 bits
// of the object's address in eight upper-case hexadecimal digits.
std::string MapBlockName(std::uint32_t processId, const void* object);

// Eight-digit configuration number of the receiver: pixel mode x 10 + camera mode.
std::string ConfigNumberText(int cameraPixel, int cameraMode);

// The receiver program for a camera type: "strevo2" for type 2, "strevo" otherwise.
const char* ReceiverProgramName(int cameraType);

// Where the receiver program is looked for.
struct ReceiverProgram {
    bool variableSet = false;  // ZEROZOZAZO names a folder
    std::string path;          // as chosen: folder + "/" + name, or the bare name
    std::string spawnPath;     // what is started: a bare name as "./name"
    bool found = false;        // a file exists at spawnPath
};
ReceiverProgram FindReceiverProgram(int cameraType);

// Receiver start-up: the argument vector and the command line text built from the same fields.
struct ReceiverCommand {
    std::vector<std::string> argv;  // spawn path, address, port, block name, process id, config
    std::string commandLine;        // "\"path\" address port name pid config"
};
ReceiverCommand BuildReceiverCommand(const ReceiverProgram& program, const std::string& address,
                                     int port, const std::string& blockName,
                                     std::uint32_t processId, int configNumber);

// Copies a capture path into the block's path field, cut to whole characters within 1023 bytes.
void WriteCapturePath(const std::string& text, char* field);

// Writes the replay pause flag of a block.
void SetEmulationPause(std::uint8_t value, MapData* map);

// A read of the block, counted for its whole length so that a stop on another thread never
// unmaps the view under it. View() is the block the read found (null when none is held); once a
// stop has taken it from the readers, Current() is false and the read must leave it.
class BlockRead {
  public:
    explicit BlockRead(TofState* st);
    ~BlockRead();
    BlockRead(const BlockRead&) = delete;
    BlockRead& operator=(const BlockRead&) = delete;

    MapData* View() const { return view_; }
    bool Current() const;

  private:
    TofState* st_;
    MapData* view_;
};

// Hands over a view that the readers can no longer reach (it was taken out of TofState::mapView):
// unmapped at once when no read is in progress, else by the last read to leave. False when an
// unmapping done now failed.
bool RetireView(TofState* st, MapData* view);
// Unmaps the retired views when no read is in progress. False when one failed.
bool UnmapRetiredViews(TofState* st);

// Called when the last object of a camera that still runs is destroyed: asks the receiver to
// stop (it ends itself), leaves its collection to a later reap and releases the block, so that
// neither the shared memory nor its name outlives the camera object.
void AbandonRun(TofState* st);

// Marks the farthest fraction ratio of the range as no data (65535).
void FarSignalCutoffFilter(float ratio, FrameDepth* frame);
// Marks as no data every pixel more than 310 mm farther than a neighbour of its 3 x 3 block.
void EdgeSignalCutoffFilter(FrameDepth* frame);

}  // namespace zorv
