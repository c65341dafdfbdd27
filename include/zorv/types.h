// Records, enumerations and result codes of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Marks the classes the shared library exports; everything else in it stays internal.
#if defined(__GNUC__)
#define ZORV_API __attribute__((visibility("default")))
#else
#define ZORV_API
#endif

namespace zorv {

// Outcome of a public operation: 0 is success, every failure is negative.
// Unscoped with a 32-bit underlying type so that `result == 0` tests success.
enum Result : std::int32_t {
    OK = 0,
    StateError = -1,
    ArgumentError = -2,
    TimeoutError = -3,
    UnknownValueError = -5,
    NotSupportedError = -100,
    ConnectFailure = -101,
    NgResponse = -103,
    TimeoutResponse = -104,
    UndefinedResponse = -105,
    IniFileError = -200,
    SubProcessError = -201,
    SubProcessPathError = -202,
    DuplicateTofError = -203,
    CaptureFileError = -204,
    SystemError = -1000,
};
static_assert(sizeof(Result) == 4);

// One configured camera.
struct TofInfo {
    std::string Id;
    std::string Mac;
    std::string Ip;
    std::int32_t Rtp = 0;
    float MinDistance = 0.0f;
    float MaxDistance = 0.0f;
    std::int32_t CameraType = 0;
};

// A capture file named by folder (empty: the current directory) and file name.
struct CaptureInfo {
    std::string Folder;
    std::string FileName;
};

// Frame, slot-header and capture-record time stamp (16 bytes, little-endian on disk).
struct TimeStamp {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayofweek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t msecond = 0;
};
static_assert(sizeof(TimeStamp) == 16);

// One 3-D point in millimetres.
struct TofPoint {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
};
static_assert(sizeof(TofPoint) == 12);

// One person published by people detection.
struct Human {
    std::int32_t Id = 0;
    float X = 0.0f;
    float Y = 0.0f;
    float Direction = 0.0f;
    float Height = 0.0f;
    float HandHeight = 0.0f;
    std::int32_t State = 0;
};
static_assert(sizeof(Human) == 28);

// The camera's lens model: a fixed 120-byte block, copied raw into frames and capture files.
struct LensParameters {
    float FocalLength;
    float FovH;
    float FovV;
    float Ellipticity;
    double DistCoeff[8];
    double ShadingCoeff[5];
};
static_assert(sizeof(LensParameters) == 120);
static_assert(offsetof(LensParameters, FocalLength) == 0);
static_assert(offsetof(LensParameters, FovH) == 4);
static_assert(offsetof(LensParameters, FovV) == 8);
static_assert(offsetof(LensParameters, Ellipticity) == 12);
static_assert(offsetof(LensParameters, DistCoeff) == 16);
static_assert(offsetof(LensParameters, ShadingCoeff) == 80);

enum CameraMode : std::int32_t {
    CameraModeUnknown = -1,
    CameraModeDepth = 0,
    CameraModeIr = 1,
    CameraModeMotion = 2,
    CameraModeBackground = 3,
    CameraModeDepthMotion = 4,
    CameraModeDepthBackground = 5,
    CameraModeDepthIr = 6,
    CameraModeMotionBackground = 7,
    CameraModeMotionIr = 8,
    CameraModeBackgroundIr = 9,
};

enum CameraPixel : std::int32_t {
    CameraPixelDiv1 = 0,
    CameraPixelDiv2 = 1,
    CameraPixelDiv4 = 2,
    CameraPixelDiv8 = 3,
    CameraPixelDiv10 = 4,
    CameraPixelDiv16 = 5,
    CameraPixelDiv20 = 6,
};

enum DistanceMode : std::int32_t {
    DistanceMode1T = 0,
    DistanceMode2T = 1,
    DistanceMode3T = 2,
    DistanceMode4T = 3,
};

enum FrameRate : std::int32_t {
    FrameRateParam0 = 0,
    FrameRateParam1 = 1,
    FrameRateParam2 = 2,
    FrameRateParam3 = 3,
    FrameRateParam7 = 4,
    FrameRateParam15 = 5,
    FrameRateParam31 = 6,
};

enum BgInterval : std::int32_t {
    BgInterval1 = 1,
    BgInterval2 = 2,
    BgInterval3 = 3,
    BgInterval4 = 4,
    BgInterval5 = 5,
    BgInterval6 = 6,
    BgInterval7 = 7,
    BgInterval8 = 8,
};

enum BgQuantity : std::int32_t {
    BgQuantity1 = 1,
    BgQuantity2 = 2,
    BgQuantity3 = 3,
    BgQuantity4 = 4,
    BgQuantity5 = 5,
    BgQuantity6 = 6,
    BgQuantity7 = 7,
    BgQuantity8 = 8,
    BgQuantity9 = 9,
    BgQuantity10 = 10,
    BgQuantity11 = 11,
};

enum EdgeSignalCutoff : std::int32_t {
    EdgeSignalCutoffOff = 0,
    EdgeSignalCutoffOn = 1,
};

enum RunMode : std::int32_t {
    RunModeNormal = 0,
    RunModeHumanDetect = 1,
    RunModeStep = 2,
};

enum OutputDataType : std::int32_t {
    OutputDataTypeRaw = 0,
    OutputDataTypePng = 1,
    OutputDataTypeJpg = 2,
};

enum CaptureStatus : std::int32_t {
    CaptureStatusIdle = 0,
    CaptureStatusRequested = 1,
    CaptureStatusCapturing = 2,
};

}  // namespace zorv
