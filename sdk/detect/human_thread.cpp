// The detection thread: reads every new depth frame on a camera handle of its own, hands it to its
// people detector and publishes the people it tracks in the camera's ring of four people frames.
#include "detect/human_thread.h"

#include <cstdio>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "map_data.h"
#include "tof_state.h"

namespace zorv {

namespace {

constexpr std::uint32_t RetrySleepMs = 10;
constexpr int RingSize = 4;

// Runs the thread on its handle, then gives up the handle's share of the block: when the
// application has let go of the camera meanwhile, that share is the last and ends the run.
void ThreadMain(Tof* handle) {
    TofInternal::HumanThread(*handle);
    TofInternal::State(*handle)->threadOwners.fetch_sub(1, std::memory_order_acq_rel);
    delete handle;
}

}  // namespace

HumanThreadFaults& TestHumanThreadFaults() {
    static HumanThreadFaults faults;
    return faults;
}

std::unique_ptr<HumanThreadWork> MakeHumanThreadWork(platform::Clock& clock) {
    if (TestHumanThreadFaults().noDetector.load()) return nullptr;
    try {
        auto work = std::make_unique<HumanThreadWork>();
        work->detector = HumanDetect::Create(clock);
        if (!work->detector) return nullptr;
        return work;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool StartHumanThread(Tof& tof, std::unique_ptr<HumanThreadWork> work) {
    TofState* st = TofInternal::State(tof);
    // Marked running before the thread exists, so that a Stop right after Run asks it to end.
    MapStore(st->humanLatest, -1);
    MapStore(st->humanRunning, 1);
    Tof* handle = nullptr;
    try {
        if (TestHumanThreadFaults().noThread.load())
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        work->rangeSeen = st->distanceRangeChanges.load();
        handle = new Tof(tof);
        st->threadOwners.fetch_add(1, std::memory_order_acq_rel);
        st->threadWork = work.get();
        std::thread(ThreadMain, handle).detach();
        work.release();  // the thread owns it now
        return true;
    } catch (const std::exception&) {
        st->threadWork = nullptr;
        if (handle != nullptr) {
            st->threadOwners.fetch_sub(1, std::memory_order_acq_rel);
            delete handle;
        }
        MapStore(st->humanRunning, 0);
        return false;
    }
}

void FillPeopleFrame(const HumanDetect& detector, const FrameDepth& depth, FrameHumans* frame) {
    static_cast<FrameData&>(*frame) = static_cast<const FrameData&>(depth);
    frame->Humans.clear();
    frame->Count = 0;
    frame->MaxZ = static_cast<float>(detector.ZTop() * 200 - 10000);
    frame->MinZ = static_cast<float>(detector.ZBottom() * 200 - 10000);
    for (const HumanDetect::Human& person : detector.Humans()) {
        if (!person.detected) continue;
        frame->Humans.push_back(HumanDetect::Publish(person));
        ++frame->Count;
    }
}

void Tof::HumanThread() {
    TofState* st = impl;
    std::unique_ptr<HumanThreadWork> work(std::exchange(st->threadWork, nullptr));
    {
        std::lock_guard<std::mutex> lock(st->humansLock);
        for (FrameHumans& slot : st->humans) {
            slot.Humans.clear();
            slot.Count = 0;
        }
    }
    HumanDetect& detector = *work->detector;
    bool paced = false;
    int k = 0;
    for (;;) {
        // A distance mode set on another handle after Run changes the range the frames carry.
        TakeDistanceRange(st, &work->rangeSeen, &info.MinDistance, &info.MaxDistance);
        if (ReadFrame(&work->depth) != OK) {
            if (verbose)
                std::printf("Capture Error! fn:%ld\n", static_cast<long>(work->depth.FrameNumber));
            platform::SleepMs(RetrySleepMs);
        } else {
            work->points.Convert(&work->depth);
            // Read now, each whole: a SetAttribute meanwhile may take effect part-way.
            work->points.RotateZYX(RelaxedLoad(st->attribute[3]), RelaxedLoad(st->attribute[4]),
                                   RelaxedLoad(st->attribute[5]));
            detector.SetCameraHeight(-RelaxedLoad(st->attribute[2]));
            // The background's seconds count from the first frame, not from Run.
            if (!paced) {
                detector.StartPacing();
                paced = true;
            }
            detector.Detect(&work->points, &work->depth);

            // The slot is filled aside and swapped in under the lock, then named the newest.
            FillPeopleFrame(detector, work->depth, &work->staging);
            {
                std::lock_guard<std::mutex> lock(st->humansLock);
                std::swap(st->humans[k], work->staging);
            }
            MapStore(st->humanLatest, k);
            k = (k + 1) % RingSize;
        }
        if (MapLoad(st->humanStop) == 1) {
            if (verbose) std::printf("HumanThread Exit\n");
            break;
        }
    }

    if (verbose) std::printf("HumanThread End\n");
    work->detector.reset();
    MapStore(st->humanStop, 0);
    MapStore(st->humanLatest, -1);
    if (MapLoad(st->humanRunning) == 1) {
        if (verbose) std::printf("HumanThread Done\n");
        MapStore(st->humanRunning, 0);
    }
    work.reset();
}

}  // namespace zorv
