#include "frame_flag.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace zorv::receiver {
namespace {

std::atomic<std::int32_t> frameFlag{0};
std::atomic_flag isRcvMutexLocked;
platform::Wakeup frameStored;

}  // namespace

void SetFrameFlag(std::int32_t status) {
    frameFlag.store(status, std::memory_order_release);
    if (status == 1) frameStored.Notify();
}

void SleepForFrame(std::uint32_t ms) {
    platform::SleepMsOrWake(ms, frameStored);
}

std::int32_t GetFrameFlag() {
    return frameFlag.load(std::memory_order_acquire);
}

FrameBufferLock::FrameBufferLock() {
    // A real 1 ms sleep, not the replaceable clock's: a test clock would turn the retry
    // into a spin.
    while (isRcvMutexLocked.test_and_set(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FrameBufferLock::~FrameBufferLock() {
    isRcvMutexLocked.clear(std::memory_order_release);
}

}  // namespace zorv::receiver
