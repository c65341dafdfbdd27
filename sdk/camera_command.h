// The camera's CGI command table and the sender every camera setting travels through.
#pragma once

#include <cstddef>
#include <string>

#include "zorv/types.h"

namespace zorv {

enum class CgiCommand : int {
    MacAddress = 0,
    MacAddressReg,
    NearestDistance,
    Date,
    Fov,
    FocalLength,
    DistCoeff,
    ShadingCoeff,
    Ellipticity,
    NrLevel,
    MoveDetectParam,
    Restart,
    StandbyMode,
    Version,
    Status,
    CameraMode,
    CameraMode1,
    CameraMode2,
    NumOfImage,
    CameraPixel,
    IrGain,
    DistanceMode,
    FrameRate,
    LowSignalCutOff,
    ResetBg,
    BgInterval,
    BgQuantity,
    GetTiltAngle,
    PicByte,
    Config,
    LongExposure,
};
constexpr int CgiCommandCount = 31;

enum class CgiMode : int { Exe = 0, Get = 1, Set = 2, GetReg = 3 };

struct CgiCommandEntry {
    const char* label;    // 15 characters, for traces
    const char* command;  // the CGI command name sent to the camera
};

extern const CgiCommandEntry CgiCommandTable[CgiCommandCount];
extern const char* const ResponseWords[5];

// A camera reply is held in a buffer of this size, NUL-terminated.
constexpr std::size_t CameraReplySize = 128;

// "v2.2.0" and the build tag ":x64:" + compiler version number.
extern const char* const SdkVersionText;
const std::string& BuildTag();

// Builds the URL for a command, sends it at most twice and classifies the reply.
// reply must hold CameraReplySize bytes.
Result SendCameraCommand(std::string ip, CgiCommand command, CgiMode mode, std::string shownValue,
                         std::string value, char* reply, bool verbose);

// Classifies a reply by the first of the response words it contains.
Result ParseResult(const char* reply);

// Strict decimal parse into 32 bits: 0 and *out set, or -1 and *out untouched.
int StringToInt(const char* text, int* out);

std::string PadNumber2(int v);
std::string PadNumber3(int v);

}  // namespace zorv
