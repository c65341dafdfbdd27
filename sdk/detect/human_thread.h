// The detection thread's pieces: what Run prepares for it, how it starts, and how one detector
// frame becomes a people frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "detect/human_detect.h"
#include "platform/clock.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {

// The thread's own objects, made by Run before the receiver starts and freed by the thread.
struct HumanThreadWork {
    std::unique_ptr<HumanDetect> detector;
    FrameDepth depth;     // every successful read lands here
    Frame3d points;       // the depth frame in room coordinates
    FrameHumans staging;  // filled, then swapped into the ring
    // Distance-range changes already in the thread's handle (its info is copied at start).
    std::uint32_t rangeSeen = 0;
};

// A new detector on clock and the thread's frames; null when any of it cannot be allocated.
std::unique_ptr<HumanThreadWork> MakeHumanThreadWork(platform::Clock& clock);

// Starts the detection thread on a handle of its own (a copy of tof), handing it work. The thread
// is marked running (humanRunning 1, humanLatest -1) before it exists. False, with nothing
// started and humanRunning back at 0, when the handle or the thread cannot be created.
bool StartHumanThread(Tof& tof, std::unique_ptr<HumanThreadWork> work);

// Fills a people frame from the depth frame just detected and the detector's tracked people:
// the depth frame's FrameData, the height band's limits, and every detected person in list order.
void FillPeopleFrame(const HumanDetect& detector, const FrameDepth& depth, FrameHumans* frame);

// Start-up faults that tests switch on: the detector cannot be allocated, the thread cannot be
// created.
struct HumanThreadFaults {
    std::atomic<bool> noDetector{false};
    std::atomic<bool> noThread{false};
};
HumanThreadFaults& TestHumanThreadFaults();

}  // namespace zorv
