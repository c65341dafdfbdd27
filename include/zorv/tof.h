// The camera object: one network camera (or one replayed capture file).
#pragma once

#include <string>

#include "zorv/types.h"

namespace zorv {

class FrameDepth;
class FrameIr;
class Frame3d;
class FrameHumans;
class TofManager;
struct TofState;
struct TofInternal;

// Copies of a Tof are handles to the same camera: opening, running, closing or a setting through
// one acts for all of them, while each copy keeps its own `info` record.
class ZORV_API Tof {
    TofState* impl;  // private state block, shared by copies

  public:
    Tof();
    Tof(const Tof& other);
    Tof& operator=(const Tof& other);
    ~Tof();

    // Lifecycle. Open uses Id, Mac, Ip and Rtp of the record (as handed out by TofManager) and
    // blocks for the camera's HTTP exchanges. A failed Open leaves the object opened: call Close
    // before trying again. Restart reboots the camera and waits for it (20 s up to a few minutes).
    Result Open(TofInfo tofinfo);
    // Opens a capture file as an emulated camera: identity "e_" + the recorded one, port 0;
    // camera operations succeed without a camera and Run replays the file.
    Result Open(CaptureInfo info);
    Result Close();
    Result Restart();

    // Streaming. Run starts the receiver program "strevo" ("strevo2" for camera type 2), found in
    // the folder named by the environment variable ZEROZOZAZO or else in the current directory.
    Result Run();
    Result Run(RunMode mode);
    Result Stop();
    Result GetFrameStatus(long* frameno, TimeStamp* timestamp);
    Result PauseEmulationTof(bool pause);

    // Frame readers: each waits up to about 20 s for the next frame of a running camera.
    Result ReadFrame(FrameDepth* frame);
    Result ReadFrame(FrameIr* frame);
    Result ReadFrame(FrameDepth* frame1, FrameDepth* frame2);
    Result ReadFrame(FrameDepth* frame1, FrameIr* frame2);
    Result ReadFrame(Frame3d* frame);
    Result ReadFrame(FrameHumans* frame);

    // Capture files. CreateCaptureFile writes a new file's header for this camera (an empty
    // folder means the current directory; a folder is used as given, so it ends with "/");
    // Capture asks the receiver to record into the file created last, at once while running or
    // at the next Run; GetCaptureStatus reports idle, requested or capturing.
    Result CreateCaptureFile(CaptureInfo info);
    Result Capture(bool on);
    Result GetCaptureStatus(CaptureStatus* status);

    // Camera settings.
    Result GetCameraMode(CameraMode* mode);
    Result SetCameraMode(CameraMode mode);
    Result GetCameraPixel(CameraPixel* pixel);
    Result SetCameraPixel(CameraPixel pixel);
    Result GetDistanceMode(DistanceMode* mode);
    Result SetDistanceMode(DistanceMode mode);
    Result GetFrameRate(FrameRate* rate);
    Result SetFrameRate(FrameRate rate);
    Result GetIrGain(int* gain);
    Result SetIrGain(int gain);
    Result GetLowSignalCutoff(unsigned int* cutoff);
    Result SetLowSignalCutoff(unsigned int cutoff);
    Result GetBackgroundInterval(BgInterval* interval);
    Result SetBackgroundInterval(BgInterval interval);
    Result GetBackgroundQuantity(BgQuantity* quantity);
    Result SetBackgroundQuantity(BgQuantity quantity);
    Result GetEdgeSignalCutoff(EdgeSignalCutoff* cutoff);
    Result SetEdgeSignalCutoff(EdgeSignalCutoff cutoff);
    Result GetFarSignalCutoff(float* ratio);
    Result SetFarSignalCutoff(float ratio);
    Result GetAttribute(float* x, float* y, float* z, float* angleX, float* angleY, float* angleZ);
    Result SetAttribute(float x, float y, float z, float angleX, float angleY, float angleZ);
    Result ResetBackground();
    Result SetStandbyMode(bool standby);

    // Identity and status.
    Result GetStatus(unsigned char* status);
    Result GetVersion(std::string* fpga, std::string* osversion, std::string* rootfs);

    TofInfo info;            // this object's camera record
    int captureLimit = 600;  // recording limit in seconds written into capture files
    bool verbose = true;     // console diagnostics of this object and its commands

  private:
    friend class TofManager;
    friend struct TofInternal;

    // Body of the detection thread that Run(RunModeHumanDetect) starts on a handle of its own.
    void HumanThread();

    // Queries that need only the camera address (the camera list uses them before a Tof exists).
    static Result GetConfiguration(std::string ip, unsigned char* config, bool verbose);
    static Result GetPicByte(std::string ip, int* picbyte, bool verbose);
    static Result GetMacAddress(std::string ip, std::string* mac, bool verbose);
    static Result GetFocalLength(std::string ip, float* focal, bool verbose);
    static Result GetFov(std::string ip, float* fovH, float* fovV, bool verbose);
    static Result GetDistCoeff(std::string ip, double* coeff, bool verbose);
    static Result GetShadingCoeff(std::string ip, double* coeff, bool verbose);
    static Result GetEllipticity(std::string ip, float* ellipticity, bool verbose);
    static Result GetLensParameters(std::string ip, LensParameters* lens, bool verbose);
    static Result SetCurrentDate(std::string ip, bool verbose);
    static Result SetDate(std::string ip, const TimeStamp* time, bool verbose);
    static Result GetDate(std::string ip, TimeStamp* time, bool verbose);
    static Result GetNearestDistance(std::string ip, unsigned int* distance, bool verbose);
    static Result SetNearestDistance(std::string ip, unsigned int distance, bool verbose);
    static Result GetNrLevel(std::string ip, unsigned int* level, bool verbose);
    static Result SetNrLevel(std::string ip, unsigned int level, bool verbose);
    static Result GetMoveDetectParam(std::string ip, unsigned int* param, bool verbose);
    static Result SetMoveDetectParam(std::string ip, unsigned int param, bool verbose);

    // Polls the camera's status until it answers.
    Result WaitForCamera();
};

}  // namespace zorv
