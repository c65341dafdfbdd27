// The camera object: construction, copies sharing one state block, destruction.
#include "frame_exchange.h"
#include "map_data.h"
#include "tof_state.h"

namespace zorv {
namespace {

// Gives up one share of a block; the last owner destroys it.
void Release(TofState* block) {
    if (block == nullptr) return;
    // The application's last handle: a detection thread that still holds a share is asked to
    // end, and its share, the last, then ends the run. Decided on the count this share gives up,
    // so that two handles released at once cannot both see another application share left;
    // asked while this share still keeps the block alive. A request that finds no thread is
    // harmless, the block goes with this share.
    int held = block->owners.load(std::memory_order_acquire);
    for (;;) {
        if (held - block->threadOwners.load(std::memory_order_acquire) == 1)
            MapStore(block->humanStop, 1);
        if (block->owners.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel,
                                                std::memory_order_acquire))
            break;
    }
    if (held == 1) {
        // An application that forgot to stop the camera must not leave the receiver running
        // and the shared memory behind.
        if (block->mapView != nullptr || block->mapHandle >= 0 || block->process.pid != 0)
            AbandonRun(block);
        UnmapRetiredViews(block);  // no read is left: the last handle is going
        delete block;
    }
}

}  // namespace

Tof::Tof() : impl(new TofState) {}

Tof::Tof(const Tof& other)
    : impl(other.impl), info(other.info), captureLimit(other.captureLimit), verbose(other.verbose) {
    impl->owners.fetch_add(1, std::memory_order_relaxed);
}

Tof& Tof::operator=(const Tof& other) {
    if (this == &other) return *this;
    // Take the new share before giving up the old one, so that assigning between copies of
    // one block never destroys the block both still use.
    other.impl->owners.fetch_add(1, std::memory_order_relaxed);
    Release(impl);
    impl = other.impl;
    info = other.info;
    captureLimit = other.captureLimit;
    verbose = other.verbose;
    return *this;
}

Tof::~Tof() {
    Release(impl);
}

}  // namespace zorv
