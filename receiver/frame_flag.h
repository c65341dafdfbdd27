// What the receive thread and the receiver's main loop share besides the sensor lock: the
// frame flag (1 = a picture was stored since the main loop last cleared it) and the frame
// buffer lock, held for one buffer operation at a time.
#pragma once

#include <cstdint>

namespace zorv::receiver {

// The frame flag: set to 1 by every stored picture, cleared to 0 by the main loop.
void SetFrameFlag(std::int32_t status);
std::int32_t GetFrameFlag();
// Sleeps ms on the current clock, or less: a picture stored meanwhile (the flag set to 1) ends
// the sleep at once, so that the main loop takes it without waiting out the sleep.
void SleepForFrame(std::uint32_t ms);

// Holds the process-wide frame buffer lock for its lifetime. A taker that finds it held
// sleeps 1 ms and tries again. Never taken while the sensor lock is wanted.
class FrameBufferLock {
  public:
    FrameBufferLock();
    ~FrameBufferLock();
    FrameBufferLock(const FrameBufferLock&) = delete;
    FrameBufferLock& operator=(const FrameBufferLock&) = delete;
};

}  // namespace zorv::receiver
