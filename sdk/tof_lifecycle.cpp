// Opening, closing and restarting a live camera, and the wait for its status.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera_command.h"
#include "platform/clock.h"
#include "tof_state.h"

namespace zorv {
namespace {

constexpr std::uint32_t RebootPauseMs = 20000;
constexpr std::int64_t RestartWaitSeconds = 180;
constexpr int WaitForCameraRetries = 10;
constexpr std::uint32_t StatusPollMs = 1000;

// A firmware version text as a signed 32-bit hexadecimal number ("0x" prefix optional; the
// number ends at the first character that is not a hex digit). False when there is no digit or
// the number does not fit.
bool ParseVersion(const std::string& text, std::int32_t* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(begin, &end, 16);
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

Result Tof::Open(TofInfo tofinfo) {
    TofState* s = impl;
    if (s->state != TofClosed) return StateError;

    info.Id = tofinfo.Id;
    info.Mac = tofinfo.Mac;
    info.Ip = tofinfo.Ip;
    info.Rtp = tofinfo.Rtp;
    s->state = TofOpened;
    s->runMode = RunModeNormal;
    info.CameraType = 1;
    s->humanRunning = 0;
    s->humanStop = 0;
    // A live camera is opened: an earlier replay of a capture file on this object ends here,
    // so the camera operations below really reach the camera; a file created or a recording
    // asked for on an earlier camera would put this camera's frames under its header.
    s->capture.emulation = false;
    s->capture.perFrameSettings = false;
    s->capture.rawPixels = false;
    s->capture.fileCreated = false;
    s->capture.recording = false;

    std::string fpga, osversion, rootfs;
    Result r = GetVersion(&fpga, &osversion, &rootfs);
    if (r != OK) return r;

    // The camera type: from the pixel width when the camera reports it, else from the versions.
    int type = 0;
    bool decided = false;
    unsigned char config = 0;
    if (GetConfiguration(info.Ip, &config, verbose) == OK && (config & 0x02) != 0) {
        int picbyte = 0;
        if (GetPicByte(info.Ip, &picbyte, verbose) == OK) {
            type = picbyte == 1 ? 2 : picbyte == 2 ? 1 : -1;
            decided = true;
        }
    }
    if (!decided) {
        std::int32_t fpgaValue = 0, rootfsValue = 0;
        if (!ParseVersion(fpga, &fpgaValue) || !ParseVersion(rootfs, &rootfsValue)) {
            return UndefinedResponse;
        }
        if (static_cast<std::uint32_t>(fpgaValue) < 0x401u) {
            type = 1;
        } else if (rootfsValue == 0x66) {
            type = 1;
        } else {
            type = 2;
        }
    }
    info.CameraType = type;

    // The library's standard settings, and what is read back from the camera.
    r = SetCameraPixel(CameraPixelDiv2);
    if (r == OK) r = SetIrGain(8);
    DistanceMode distance;
    if (r == OK) r = GetDistanceMode(&distance);
    CameraMode mode;
    if (r == OK) r = GetCameraMode(&mode);
    if (r == OK && type == 2) r = SetNrLevel(info.Ip, 1, verbose);
    if (r == OK) {
        // Neither a clock the camera refuses nor a missing lens model stops the camera from
        // working: the lens record then holds the default model.
        SetCurrentDate(info.Ip, verbose);
        GetLensParameters(info.Ip, &s->lens, verbose);
    }
    return r;
}

Result Tof::Close() {
    if (impl->state != TofOpened) return StateError;
    info.Id.clear();
    info.Mac.clear();
    info.Ip.clear();
    info.Rtp = -1;
    impl->state = TofClosed;
    return OK;
}

Result Tof::Restart() {
    TofState* s = impl;
    if (s->capture.emulation) return OK;
    if (s->state == TofClosed) return StateError;
    if (s->state == TofRunning) Stop();
    s->state = TofRestarting;

    char reply[CameraReplySize];
    SendCameraCommand(info.Ip, CgiCommand::Restart, CgiMode::Exe, "0", "0", reply, verbose);
    platform::SleepMs(RebootPauseMs);

    const std::int64_t t0 = platform::EpochSeconds();
    for (;;) {
        const std::int64_t elapsed = platform::EpochSeconds() - t0;
        unsigned char status = 0;
        if (GetStatus(&status) == OK) break;
        if (elapsed > RestartWaitSeconds) return TimeoutError;
        platform::SleepMs(StatusPollMs);
    }
    s->state = TofOpened;
    return OK;
}

Result Tof::WaitForCamera() {
    for (int n = 0;; ++n) {
        unsigned char status = 0;
        if (GetStatus(&status) == OK) return OK;
        if (n > WaitForCameraRetries) return TimeoutError;
        platform::SleepMs(StatusPollMs);
    }
}

}  // namespace zorv
