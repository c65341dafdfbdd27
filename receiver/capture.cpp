#include "capture.h"

#include "debug_trace.h"
#include "receiver_context.h"

namespace zorv::receiver {

void StartCapture(ReceiverContext& ctx) {
    Trace("recording is not available: request answered 0");
    MapStore(ctx.map.current->captureFlag, CaptureIdle);
}

void StopCapture(ReceiverContext& ctx) {
    ctx.capture.capturing = false;
    MapStore(ctx.map.current->captureFlag, CaptureIdle);
}

void ExecuteCapture(ReceiverContext&, const RawHeader&, std::span<const std::uint8_t>,
                    std::span<const std::uint8_t>) {}

void ExecuteReplay(ReceiverContext&) {
    Trace("replay is not available");
}

void CloseCaptureFile(CaptureParam& capture) {
    capture.capturing = false;
}

}  // namespace zorv::receiver
