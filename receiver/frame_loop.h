// The frame loop both receiver generations share, and what each generation plugs into it.
#pragma once

#include <cstdint>
#include <string>

#include "camera_setting.h"
#include "command.h"
#include "map_data.h"
#include "platform/clock.h"
#include "receiver_context.h"

namespace zorv::receiver {

// Parsed command line.
struct Arguments {
    std::string address;
    std::int64_t port = 0;
    std::string blockName;
    std::uint32_t parentPid = 0;
    std::int32_t config = 0;  // first generation only
};

// One generation's side of the frame loop.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    virtual Command& Cmd() = 0;
    // Takes the stored picture (clearing the frame flag under the sensor lock), fills the
    // slot header with frame number ctx.framenum and converts the images into ctx.tempbuf and
    // ctx.tempbuf2. False when the picture is dropped (after the 30 ms pause).
    virtual bool Take(RawHeader& header) = 0;
    virtual void Recover(RecoveryLink& link) = 0;
    // Whether a parent that is gone has the stream stopped before the exit path.
    virtual bool StopsStreamWhenParentGone() const = 0;
};

// Raises bootFlag and runs the frame loop until a way out.
[[noreturn]] void FrameLoop(ReceiverContext& ctx, FrameSource& source);

// The generations' start-up up to the frame loop.
[[noreturn]] void RunStrevo2(ReceiverContext& ctx, const Arguments& args);
[[noreturn]] void RunStrevo(ReceiverContext& ctx, const Arguments& args);

// Reads the settings snapshot: at most three attempts, 1000 ms after every failed one. Once
// `leave` is true (a stop request, a parent that is gone), a request waiting for the camera
// ends within about a second and no further attempt is made.
template <class Sensor, class Setting, class Leave>
void ReadSnapshot(Sensor& sensor, Setting& setting, Leave leave) {
    CancelScope cancel(sensor.Cmd.Http(), leave);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (GetCameraSetting(sensor, setting) == Commands::Result::OK || leave()) return;
        platform::SleepMs(1000);
    }
}

// Pause after a dropped picture.
constexpr std::uint32_t DropSleepMs = 30;
// Pause after the stream start.
constexpr std::uint32_t StreamStartSleepMs = 2000;

}  // namespace zorv::receiver
