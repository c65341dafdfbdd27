// The private state block behind every Tof, shared by its copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {

struct MapData;

// Lifecycle states of a camera object.
enum TofStateValue : std::int32_t {
    TofClosed = -1,
    TofOpened = 0,
    TofRunning = 1,
    TofRestarting = 3,
};

// Capture and replay state of one camera object.
struct CaptureState {
    std::string path;  // full path of the capture file recorded or replayed (at most 1023 bytes)
    bool fileCreated = false;
    bool recording = false;
    bool emulation = false;         // opened from a capture file: no camera is contacted
    bool perFrameSettings = false;  // the readers take distances and modes from each slot
    bool rawPixels = false;
};

// The receiver process while the camera runs.
struct ReceiverProcess {
    int pid = 0;     // 0: none
    int pidfd = -1;  // process handle, -1: none
};

struct HumanThreadWork;

struct TofState {
    std::int32_t state = TofClosed;
    std::int32_t runMode = RunModeNormal;
    std::int32_t cameraMode = CameraModeUnknown;
    std::int32_t distanceMode = -1;
    LensParameters lens{};
    std::int32_t cameraPixel = 0;
    std::uint8_t humanRunning = 0;
    std::uint8_t humanStop = 0;
    std::int32_t humanLatest = -1;
    FrameHumans humans[4];  // guarded by humansLock
    float attribute[6] = {0.0f, 0.0f, -1000.0f, 90.0f, 0.0f, 0.0f};
    ReceiverProcess process;
    int mapHandle = -1;          // shared-memory file descriptor, -1: none
    std::string mapName;         // name of the shared memory while it exists
    MapData* mapView = nullptr;  // the mapped frame exchange block
    CaptureState capture;
    std::int32_t edgeSignalCutoff = EdgeSignalCutoffOff;
    float farSignalCutoff = 0.0f;
    // The depth frame that ReadFrame(Frame3d*) reads into before converting, kept between reads
    // so that a 3-D read builds no frame (with its colour table); made by the first such read.
    // A read that finds it in use by another thread reads into a frame of its own.
    std::mutex pointDepthLock;
    std::unique_ptr<FrameDepth> pointDepth;  // guarded by pointDepthLock

    // Number of Tof objects sharing this block; the last one destroys it.
    std::atomic<int> owners{1};
    // Of those, the handles held by detection threads. When only these are left, the
    // application has let go of the camera.
    std::atomic<int> threadOwners{0};

    // The people ring is swapped and copied under this lock: a slot holds strings and a vector,
    // which a reader must not copy while the thread replaces them.
    std::mutex humansLock;
    // The distance range last worked out by a distance-mode call on any handle, as the bits of
    // (MinDistance, MaxDistance), and the count of such changes. The detection thread's handle
    // copies its info at Run and takes later changes from here before each read.
    std::atomic<std::uint64_t> distanceRange{0};
    std::atomic<std::uint32_t> distanceRangeChanges{0};

    // Held by Stop for its whole length and by a detection run while it starts the thread, so
    // that a stop on another thread either comes before the thread is started (which then is
    // not) or finds it marked running.
    std::mutex runLock;
    // What Run prepares for the detection thread; the thread takes it over when it starts.
    HumanThreadWork* threadWork = nullptr;

    // Reads of the block in progress on any thread, and the views a stop took from the readers
    // while a read was in progress: those are unmapped once no read is (see BlockRead).
    std::atomic<int> activeReads{0};
    std::mutex retiredLock;
    std::vector<MapData*> retiredViews;  // guarded by retiredLock
};

// Fields that the detection thread and the application's threads both use without a lock
// (attribute, cut-offs, mode caches): each value is read and written whole, but a group of them
// may change part-way through a frame.
template <class T>
inline T RelaxedLoad(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T>
inline void RelaxedStore(T& field, std::type_identity_t<T> value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Records a distance range worked out on one handle for the others sharing the block.
void PublishDistanceRange(TofState* st, float minDistance, float maxDistance);
// Copies the newest published range into info when it changed since *seen; false when not.
bool TakeDistanceRange(const TofState* st, std::uint32_t* seen, float* minDistance,
                       float* maxDistance);

// Access to Tof internals for the library's own code and its tests.
struct TofInternal {
    static TofState* State(Tof& tof) { return tof.impl; }
    static const TofState* State(const Tof& tof) { return tof.impl; }

    // The detection thread's body, run on the thread's own handle.
    static void HumanThread(Tof& tof) { tof.HumanThread(); }

    // The private queries by address and the status wait.
    static Result WaitForCamera(Tof& tof) { return tof.WaitForCamera(); }
    static Result GetConfiguration(std::string ip, unsigned char* config, bool verbose) {
        return Tof::GetConfiguration(std::move(ip), config, verbose);
    }
    static Result GetPicByte(std::string ip, int* picbyte, bool verbose) {
        return Tof::GetPicByte(std::move(ip), picbyte, verbose);
    }
    static Result GetMacAddress(std::string ip, std::string* mac, bool verbose) {
        return Tof::GetMacAddress(std::move(ip), mac, verbose);
    }
    static Result GetFocalLength(std::string ip, float* focal, bool verbose) {
        return Tof::GetFocalLength(std::move(ip), focal, verbose);
    }
    static Result GetFov(std::string ip, float* fovH, float* fovV, bool verbose) {
        return Tof::GetFov(std::move(ip), fovH, fovV, verbose);
    }
    static Result GetDistCoeff(std::string ip, double* coeff, bool verbose) {
        return Tof::GetDistCoeff(std::move(ip), coeff, verbose);
    }
    static Result GetShadingCoeff(std::string ip, double* coeff, bool verbose) {
        return Tof::GetShadingCoeff(std::move(ip), coeff, verbose);
    }
    static Result GetEllipticity(std::string ip, float* ellipticity, bool verbose) {
        return Tof::GetEllipticity(std::move(ip), ellipticity, verbose);
    }
    static Result GetLensParameters(std::string ip, LensParameters* lens, bool verbose) {
        return Tof::GetLensParameters(std::move(ip), lens, verbose);
    }
    static Result SetCurrentDate(std::string ip, bool verbose) {
        return Tof::SetCurrentDate(std::move(ip), verbose);
    }
    static Result SetDate(std::string ip, const TimeStamp* time, bool verbose) {
        return Tof::SetDate(std::move(ip), time, verbose);
    }
    static Result GetDate(std::string ip, TimeStamp* time, bool verbose) {
        return Tof::GetDate(std::move(ip), time, verbose);
    }
    static Result GetNearestDistance(std::string ip, unsigned int* distance, bool verbose) {
        return Tof::GetNearestDistance(std::move(ip), distance, verbose);
    }
    static Result SetNearestDistance(std::string ip, unsigned int distance, bool verbose) {
        return Tof::SetNearestDistance(std::move(ip), distance, verbose);
    }
    static Result GetNrLevel(std::string ip, unsigned int* level, bool verbose) {
        return Tof::GetNrLevel(std::move(ip), level, verbose);
    }
    static Result SetNrLevel(std::string ip, unsigned int level, bool verbose) {
        return Tof::SetNrLevel(std::move(ip), level, verbose);
    }
    static Result GetMoveDetectParam(std::string ip, unsigned int* param, bool verbose) {
        return Tof::GetMoveDetectParam(std::move(ip), param, verbose);
    }
    static Result SetMoveDetectParam(std::string ip, unsigned int param, bool verbose) {
        return Tof::SetMoveDetectParam(std::move(ip), param, verbose);
    }
};

}  // namespace zorv
