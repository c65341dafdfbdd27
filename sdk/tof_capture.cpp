// Capture files on the library's side: creating a file, recording requests to the receiver,
// the recording status, and opening a file as an emulated camera.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "camera_mode.h"
#include "capture_file.h"
#include "frame_exchange.h"
#include "map_data.h"
#include "platform/clock.h"
#include "platform/regular_file.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

// Longest path, and longest part of one, handed to the file calls and the receiver.
constexpr std::size_t CapturePathMax = 1023;

// The receiver's answer to a recording request: 12 looks, 500 ms apart.
constexpr int CaptureAnswerSleeps = 11;
constexpr std::uint32_t CaptureAnswerPollMs = 500;

bool PartFits(const std::string& part) {
    return part.size() <= CapturePathMax && part.find('\0') == std::string::npos;
}

// The folder (or the current directory and "/") followed by the file name. False when a part
// or the whole is too long, holds a NUL byte, or the current directory cannot be read.
bool BuildCapturePath(const CaptureInfo& info, std::string* path) {
    std::string folder = info.Folder;
    if (folder.empty()) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        folder = std::string(cwd) + "/";
    }
    if (!PartFits(folder) || !PartFits(info.FileName)) return false;
    std::string whole = folder + info.FileName;
    if (whole.size() > CapturePathMax) return false;
    *path = std::move(whole);
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A distance in whole millimetres, truncated toward zero (a value out of range saturates).
std::int32_t TruncateDistance(float mm) {
    if (std::isnan(mm)) return 0;
    if (mm >= 2147483648.0f) return INT32_MAX;
    if (mm <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(mm);
}

CaptureFileHeader MakeFileHeader(const TofInfo& info, const LensParameters& lens, int limit) {
    CaptureFileHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, CaptureMagic, sizeof h.magic);
    h.headerSize = sizeof(CaptureFileHeader);
    h.timeLimit = limit;
    WriteCaptureText(h.id, sizeof h.id, info.Id);
    WriteCaptureText(h.mac, sizeof h.mac, info.Mac);
    WriteCaptureText(h.ip, sizeof h.ip, info.Ip);
    std::memcpy(&h.lens, &lens, sizeof h.lens);
    h.maxDistance = TruncateDistance(info.MaxDistance);
    h.minDistance = TruncateDistance(info.MinDistance);
    h.cameraType = static_cast<std::int8_t>(info.CameraType & 0xFF);
    return h;
}

}  // namespace

Result Tof::CreateCaptureFile(CaptureInfo captureInfo) {
    TofState* st = impl;
    if (st->capture.emulation) return OK;
    const std::int32_t state = MapLoad(st->state);
    if (state == TofClosed || state == TofRestarting) return StateError;

    std::string path;
    if (!BuildCapturePath(captureInfo, &path)) {
        if (verbose) std::printf("capfile open error\n");
        return CaptureFileError;
    }
    if (verbose) std::printf("Capture File %s\n", path.c_str());

    const CaptureFileHeader header = MakeFileHeader(info, st->lens, captureLimit);
    // Emptied only under the receivers' recording lock: a file that a receiver records into is
    // refused and left as it is. Where the file system has no such locks no receiver records,
    // so the file is refused there too.
    int fd = platform::OpenRegularFile(path, O_WRONLY | O_CREAT, 0666);
    if (fd >= 0 && platform::LockWholeFile(fd) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        if (verbose) std::printf("capfile open error\n");
        return CaptureFileError;
    }
    // A header that did not reach the file leaves a file no receiver accepts: not remembered.
    // Closing the descriptor releases the lock.
    const bool written = ftruncate(fd, 0) == 0 && WriteAll(fd, &header, sizeof header);
    const bool synced = written && fdatasync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !synced || !closed) {
        if (verbose) std::printf("capfile open error\n");
        return CaptureFileError;
    }
    st->capture.path = path;
    st->capture.fileCreated = true;
    return OK;
}

Result Tof::Capture(bool on) {
    TofState* st = impl;
    if (st->capture.emulation) return OK;
    const std::int32_t state = MapLoad(st->state);
    if (state == TofClosed || state == TofRestarting) return StateError;
    if (!st->capture.fileCreated) return StateError;
    if (on == st->capture.recording) return StateError;
    st->capture.recording = on;
    if (state == TofOpened) return OK;

    // Counted as a read of the block, so that a stop on another thread cannot unmap it here.
    const BlockRead read(st);
    MapData* map = read.View();
    if (map == nullptr) return StateError;
    if (on) WriteCapturePath(st->capture.path, map->capturePath);
    MapStore(map->captureFlag, on ? CaptureStart : CaptureStop);
    for (int n = 0;; ++n) {
        if (!read.Current()) return StateError;
        std::uint8_t answer = MapLoad(map->captureFlag);
        // A start that the receiver did not carry out is a failure, as at Run; the request
        // stays set, so the status reads "requested".
        if (on && answer == CaptureRecording) return OK;
        if (answer == CaptureIdle) return on ? CaptureFileError : OK;
        // Recording goes on: a receiver answered an earlier start over this stop request. The
        // stop is asked for again, so that OK always means that recording has ended.
        if (!on && answer == CaptureRecording)
            MapCompareExchange(map->captureFlag, answer, CaptureStop);
        if (n >= CaptureAnswerSleeps) return TimeoutError;
        platform::SleepMs(CaptureAnswerPollMs);
    }
}

Result Tof::GetCaptureStatus(CaptureStatus* status) {
    if (status == nullptr) return ArgumentError;
    TofState* st = impl;
    *status = CaptureStatusIdle;
    if (!st->capture.emulation) {
        if (st->capture.recording) *status = CaptureStatusRequested;
        const BlockRead read(st);
        MapData* map = read.View();
        if (MapLoad(st->state) == TofRunning && map != nullptr &&
            MapLoad(map->captureFlag) == CaptureRecording)
            *status = CaptureStatusCapturing;
    }
    return OK;
}

Result Tof::Open(CaptureInfo captureInfo) {
    TofState* st = impl;
    if (MapLoad(st->state) != TofClosed) return StateError;
    MapStore(st->humanRunning, 0);
    MapStore(st->humanStop, 0);

    std::string path;
    if (!BuildCapturePath(captureInfo, &path)) {
        if (verbose) std::printf("capfile open error\n");
        return CaptureFileError;
    }
    if (verbose) std::printf("Capture File: %s\n", path.c_str());

    const int fd = platform::OpenRegularFile(path, O_RDONLY, 0);
    if (fd < 0) {
        if (verbose) std::printf("%s open error\n", path.c_str());
        return CaptureFileError;
    }
    std::uint8_t bytes[CaptureOpenBytes];
    const std::size_t got = ReadCaptureBytes(fd, bytes, sizeof bytes);
    close(fd);

    CaptureOpening opening;
    switch (ReadCaptureOpening(bytes, got, &opening)) {
        case CaptureOpenCheck::TooShort:
            if (verbose) std::printf("Capture file has no TOF data.");
            return CaptureFileError;
        case CaptureOpenCheck::WrongMagic:
            if (verbose) std::printf("%s file error\n", path.c_str());
            return CaptureFileError;
        case CaptureOpenCheck::Usable:
            break;
    }
    const CaptureFileHeader& file = opening.file;
    const CaptureFrameHeader& first = opening.first;

    info.Id = "e_" + ReadCaptureText(file.id, sizeof file.id);
    info.Mac = "e_" + ReadCaptureText(file.mac, sizeof file.mac);
    info.Ip = "e_" + ReadCaptureText(file.ip, sizeof file.ip);
    info.Rtp = 0;
    info.CameraType = file.cameraType;
    if (first.outputMode == 2) {
        info.CameraType = 2;
        DualImageCapture.store(true);
    }
    st->capture.perFrameSettings = first.hasSettings == 1;
    st->capture.rawPixels = first.rawPixels != 0;
    if (st->capture.perFrameSettings) {
        st->distanceMode = first.distanceMode;
        info.MaxDistance = static_cast<float>(static_cast<std::uint32_t>(first.maxDistance));
        info.MinDistance = static_cast<float>(static_cast<std::uint32_t>(first.minDistance));
        st->cameraMode = CombineCameraMode(first.outputMode, first.cameraMode1, first.cameraMode2);
    } else {
        info.MaxDistance = static_cast<float>(file.maxDistance);
        info.MinDistance = static_cast<float>(file.minDistance);
    }

    MapStore(st->state, TofOpened);
    st->capture.emulation = true;
    st->capture.path = path;
    // A recording asked for on a live camera earlier must not replace the replay at Run.
    st->capture.recording = false;
    st->capture.fileCreated = false;
    std::memcpy(&st->lens, &file.lens, sizeof st->lens);
    return OK;
}

}  // namespace zorv
