// Starting and stopping a camera's receiver process and its frame exchange block.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>
#include <memory>
#include <mutex>
#include <new>

#include "camera_command.h"
#include "detect/human_thread.h"
#include "frame_exchange.h"
#include "map_data.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv {

namespace {

// Polls of the ready flag, the detection thread's end and the stop answer.
constexpr int HandshakePolls = 1600;
constexpr std::uint32_t HandshakeSleepMs = 100;

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Unmaps, closes and unlinks whatever part of the block is held; false when a step failed. A
// read still in the view (a detection thread that a stop gave up on, a read on another thread)
// keeps it mapped until it leaves.
bool ReleaseBlock(TofState* st, bool verbose) {
    bool ok = true;
    if (MapData* view = st->mapView; view != nullptr) {
        // Sequentially consistent, like the count of reads (see BlockRead).
        std::atomic_ref<MapData*>(st->mapView).store(nullptr);
        if (!RetireView(st, view)) {
            if (verbose) std::printf("Fail to free memory view!\n");
            ok = false;
        }
    }
    if (st->mapHandle >= 0) {
        bool closed = platform::CloseSharedMemory(st->mapHandle);
        bool unlinked = platform::UnlinkSharedMemory(st->mapName);
        if (!closed || !unlinked) {
            if (verbose) std::printf("Fail to free Map file!\n");
            ok = false;
        }
        st->mapHandle = -1;
        st->mapName.clear();
    }
    return ok;
}

}  // namespace

// A read counts itself before it looks at the view, and a stop takes the view away before it
// looks at the count, both sequentially consistent: either the stop sees the read counted, or
// the read sees no view. A retired view is unmapped by whichever of the two finds no read in
// progress while it holds the lock of the retired views; a read that starts later cannot reach
// a retired view.
BlockRead::BlockRead(TofState* st) : st_(st) {
    st->activeReads.fetch_add(1);
    view_ = std::atomic_ref<MapData*>(st->mapView).load();
}

BlockRead::~BlockRead() {
    if (st_->activeReads.fetch_sub(1) == 1) UnmapRetiredViews(st_);
}

bool BlockRead::Current() const {
    return view_ != nullptr && std::atomic_ref<MapData*>(st_->mapView).load() == view_;
}

bool RetireView(TofState* st, MapData* view) {
    try {
        std::lock_guard<std::mutex> lock(st->retiredLock);
        st->retiredViews.push_back(view);
    } catch (const std::bad_alloc&) {
        // Called from destructors, which must not throw: the view stays mapped (a reader may
        // still be in it) rather than end the process.
        return false;
    }
    return UnmapRetiredViews(st);
}

bool UnmapRetiredViews(TofState* st) {
    std::lock_guard<std::mutex> lock(st->retiredLock);
    if (st->activeReads.load() != 0) return true;
    bool ok = true;
    for (MapData* view : st->retiredViews)
        ok = platform::UnmapSharedMemory(view, sizeof(MapData)) && ok;
    st->retiredViews.clear();
    return ok;
}

void WriteCapturePath(const std::string& text, char* field) {
    std::size_t n = text.size();
    if (n > MapCapturePathSize - 1) {
        n = MapCapturePathSize - 1;
        // Do not leave half of a multibyte character behind.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::string MapBlockName(std::uint32_t processId, const void* object) {
    char name[32];
    std::snprintf(name, sizeof name, "TOF%04d%08X", static_cast<int>(processId),
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu));
    return name;
}

std::string ConfigNumberText(int cameraPixel, int cameraMode) {
    char text[16];
    std::snprintf(text, sizeof text, "%08d", cameraPixel * 10 + cameraMode);
    return text;
}

const char* ReceiverProgramName(int cameraType) {
    return cameraType == 2 ? "strevo2" : "strevo";
}

ReceiverProgram FindReceiverProgram(int cameraType) {
    ReceiverProgram p;
    const std::string name = ReceiverProgramName(cameraType);
    const char* folder = std::getenv("ZEROZOZAZO");
    p.variableSet = folder != nullptr;
    p.path = name;
    if (folder != nullptr) {
        std::string inFolder = std::string(folder) + "/" + name;
        if (FileExists(inFolder)) p.path = inFolder;
    }
    // A bare name means the file in the current directory, never a search.
    p.spawnPath = p.path == name ? "./" + name : p.path;
    p.found = FileExists(p.spawnPath);
    return p;
}

ReceiverCommand BuildReceiverCommand(const ReceiverProgram& program, const std::string& address,
                                     int port, const std::string& blockName,
                                     std::uint32_t processId, int configNumber) {
    ReceiverCommand c;
    char config[16];
    std::snprintf(config, sizeof config, "%08d", configNumber);
    c.argv = {program.spawnPath,         address, std::to_string(port), blockName,
              std::to_string(processId), config};
    c.commandLine = "\"" + program.path + "\"";
    for (std::size_t i = 1; i < c.argv.size(); ++i) c.commandLine += " " + c.argv[i];
    return c;
}

void SetEmulationPause(std::uint8_t value, MapData* map) {
    MapStore(map->pauseFlag, value);
}

Result Tof::Run(RunMode mode) {
    if (mode != RunModeNormal && mode != RunModeHumanDetect && mode != RunModeStep)
        return ArgumentError;
    if (mode == RunModeHumanDetect && MapLoad(impl->humanRunning) == 1) return StateError;
    // The detector and the thread's frames exist before the receiver starts, so that a detector
    // that cannot be allocated leaves nothing running.
    std::unique_ptr<HumanThreadWork> work;
    if (mode == RunModeHumanDetect && MapLoad(impl->state) == TofOpened) {
        work = MakeHumanThreadWork(platform::CurrentClock());
        if (!work) return SystemError;
    }
    if (MapLoad(impl->state) == TofOpened) impl->runMode = mode;
    Result r = Run();
    if (mode == RunModeHumanDetect && r == OK) {
        // A stop on another thread since the camera shows as running holds the lock for its
        // whole length: the thread starts only for a run that is still on, and a stop that comes
        // later finds it marked running and ends it.
        std::unique_lock<std::mutex> lock(impl->runLock);
        if (MapLoad(impl->state) != TofRunning ||
            std::atomic_ref<MapData*>(impl->mapView).load() == nullptr)
            return StateError;
        if (verbose) std::printf("call HumanThread\n");
        if (!StartHumanThread(*this, std::move(work))) {
            // No thread: the receiver is stopped again, so that nothing is left running.
            lock.unlock();
            Stop();
            return SystemError;
        }
    }
    return r;
}

Result Tof::Run() {
    TofState* st = impl;
    if (verbose)
        std::printf("[EXE] Run()           / SDK Version: %s%s\n", SdkVersionText,
                    BuildTag().c_str());
    if (MapLoad(st->state) != TofOpened) return StateError;
    platform::ReapPending();

    Result r = SetStandbyMode(false);
    if (r == OK && info.CameraType == 2) r = ResetBackground();

    try {
        std::wcout.imbue(std::locale(""));
    } catch (const std::exception&) {
        // The environment names a locale that is not installed: keep the current one.
    }

    // The block.
    const std::uint32_t processId = static_cast<std::uint32_t>(getpid());
    const std::string name = MapBlockName(processId, this);
    int fd = -1;
    switch (platform::CreateSharedMemory(name, sizeof(MapData), &fd)) {
        case platform::ShmCreate::Exists:
            if (verbose) std::printf("%s has already existed!\n", name.c_str());
            return SystemError;
        case platform::ShmCreate::Failed:
            return SystemError;
        case platform::ShmCreate::Created:
            break;
    }
    st->mapHandle = fd;
    st->mapName = name;
    if (verbose) std::printf("Main process opens %s SUCCESS\n", name.c_str());
    void* view = platform::MapSharedMemory(fd, sizeof(MapData));
    if (view == nullptr) {
        ReleaseBlock(st, false);
        return SystemError;
    }
    std::atomic_ref<MapData*>(st->mapView).store(static_cast<MapData*>(view));
    if (verbose)
        std::printf("Main process allocates memory %lu SUCCESS\n",
                    static_cast<unsigned long>(
                        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(view))));

    MapData* map = st->mapView;
    std::memset(static_cast<void*>(map), 0, sizeof(MapData));
    map->latest = LatestNone;
    map->largeLayout = 1;
    if (st->runMode == RunModeStep) map->pauseFlag = 1;

    // The receiver program.
    ReceiverProgram program = FindReceiverProgram(info.CameraType);
    const Result notStarted = program.variableSet ? SubProcessPathError : SubProcessError;
    if (!program.found) {
        ReleaseBlock(st, false);
        return notStarted;
    }

    // Recording or replay handed over before the receiver starts.
    if (st->capture.recording) {
        WriteCapturePath(st->capture.path, map->capturePath);
        map->captureFlag = CaptureStart;
    } else if (st->capture.emulation) {
        WriteCapturePath(st->capture.path, map->capturePath);
        map->captureFlag = CaptureReplay;
    }

    ReceiverCommand command = BuildReceiverCommand(program, info.Ip, info.Rtp, name, processId,
                                                   st->cameraPixel * 10 + st->cameraMode);
    st->process = ReceiverProcess{};
    platform::ChildProcess child;
    if (platform::SpawnProcess(program.spawnPath, command.argv, &child) != 0) {
        if (verbose) std::printf("Fail to execute Sub process!\n");
        ReleaseBlock(st, false);
        return notStarted;
    }
    st->process.pid = child.pid;
    st->process.pidfd = child.pidfd;
    if (verbose)
        std::printf("Sub process PID = %d Run SUCCESS (%s,%s)\n", child.pid, info.Ip.c_str(),
                    command.argv[2].c_str());
    // Watched through a handle of the start's own, which a stop cannot close under it.
    platform::ProcessWatch receiver(child.pid);
    // Running from here, so a stop on another thread may take the block away: the waits below
    // count as a read of it and end when it is gone.
    const BlockRead read(st);
    MapStore(st->state, TofRunning);

    // The receiver's ready signal. A receiver that has ended without it (it crashed, or its
    // stream could not open) will never give it: that ends the wait as if it had run out. One
    // that a stop on another thread ended does not: the wait goes on until the block is gone.
    for (int n = 0;; ++n) {
        if (!read.Current()) return StateError;
        // Looked at before the flags: a receiver that gets ready and then ends counts as ready,
        // and one that ends at a stop's request has seen the request.
        const bool ended = !receiver.Alive();
        if (MapLoad(map->bootFlag) == 1) break;
        if ((ended && MapLoad(map->stopFlag) == StopIdle) || n > HandshakePolls) {
            r = TimeoutError;
            break;
        }
        platform::SleepMs(HandshakeSleepMs);
    }
    if (r == OK) r = WaitForCamera();
    if (!read.Current()) return StateError;
    if (r == OK && st->capture.recording && MapLoad(map->captureFlag) != CaptureRecording)
        r = CaptureFileError;
    if (r == OK && st->capture.emulation && MapLoad(map->captureFlag) != CaptureReplaying)
        r = CaptureFileError;
    return r;
}

Result Tof::Stop() {
    TofState* st = impl;
    const std::lock_guard<std::mutex> lock(st->runLock);
    if (MapLoad(st->state) != TofRunning) return StateError;
    Result e = OK;

    if (st->runMode == RunModeHumanDetect) {
        if (MapLoad(st->humanRunning) == 1) MapStore(st->humanStop, 1);
        for (int i = 0;; ++i) {
            if (MapLoad(st->humanRunning) == 0) {
                platform::SleepMs(HandshakeSleepMs);
                break;
            }
            if (i > HandshakePolls) {
                e = TimeoutError;
                break;
            }
            platform::SleepMs(HandshakeSleepMs);
        }
    }

    platform::SleepMs(1000);

    // Counted as a read of the block, like every other use while it may be taken away.
    if (const BlockRead read(st); read.Current()) {
        MapData* map = read.View();
        MapStore(map->stopFlag, StopRequested);
        const platform::ChildProcess receiver{st->process.pid, st->process.pidfd};
        for (int j = 0;; ++j) {
            // Looked at before the answer: a receiver answers before it ends.
            const bool ended = receiver.pid != 0 && platform::HasEnded(receiver);
            if (MapLoad(map->stopFlag) == StopDone) {
                platform::SleepMs(1000);
                break;
            }
            // A receiver that has ended without an answer will never give one.
            if (ended || j > HandshakePolls) {
                e = TimeoutError;
                break;
            }
            platform::SleepMs(HandshakeSleepMs);
        }
    }

    Result r = e != OK ? e : WaitForCamera();

    // Release. The receiver ends itself; an exited one is collected now, a late one later.
    const int pid = st->process.pid;
    if (pid != 0) {
        platform::ChildProcess child{st->process.pid, st->process.pidfd};
        if (!platform::TryReap(&child)) platform::ReapLater(child);
    }
    st->process = ReceiverProcess{};
    platform::ReapPending();
    if (!ReleaseBlock(st, verbose)) r = SystemError;
    if (r != OK) return r;

    if (verbose) std::printf("Sub process PID = %d Stop SUCCESS\n", pid);
    MapStore(st->state, TofOpened);
    return SetStandbyMode(true);
}

void AbandonRun(TofState* st) {
    if (st->mapView != nullptr) MapStore(st->mapView->stopFlag, std::uint8_t{1});
    if (st->process.pid != 0) {
        platform::ChildProcess child{st->process.pid, st->process.pidfd};
        if (!platform::TryReap(&child)) platform::ReapLater(child);
        st->process = ReceiverProcess{};
    }
    ReleaseBlock(st, false);
}

Result Tof::GetFrameStatus(long* frameno, TimeStamp* timestamp) {
    TofState* st = impl;
    BlockRead read(st);
    MapData* map = read.View();
    if (MapLoad(st->state) != TofRunning || map == nullptr) return StateError;
    if (frameno == nullptr || timestamp == nullptr) return ArgumentError;
    const std::int32_t k = MapLoad(map->latest);
    if (k >= 0 && k < MapSlotCount) {
        const RawHeader& h = map->slots[k].header;
        *frameno = h.frameNumber;
        std::memcpy(timestamp, &h.ts, sizeof(TimeStamp));
    } else {
        *frameno = -1;
        *timestamp = TimeStamp{};
    }
    return OK;
}

Result Tof::PauseEmulationTof(bool pause) {
    BlockRead read(impl);
    if (read.View() == nullptr) return SystemError;
    SetEmulationPause(pause ? 1 : 0, read.View());
    return OK;
}

}  // namespace zorv
