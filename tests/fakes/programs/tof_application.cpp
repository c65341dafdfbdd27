// Plays an application for tests that kill it: opens the camera at the given address, runs it
// with the receiver found through ZEROZOZAZO and either records into a capture file or runs
// people detection. Once running it prints the block's name and the receiver's pid on one line,
// then reads frames until it is killed (it ends by itself after 60 s).
//
//   tof_application address rtp-port record folder file-name
//   tof_application address rtp-port detect
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

int main(int argc, char** argv) {
    using namespace zorv;
    const std::string job = argc > 3 ? argv[3] : "";
    if (!((job == "record" && argc == 6) || (job == "detect" && argc == 4))) {
        std::fprintf(stderr, "usage: tof_application address port record folder file | detect\n");
        return 2;
    }
    Tof tof;
    tof.verbose = false;
    TofInfo info;
    info.Id = "application";
    info.Ip = argv[1];
    info.Rtp = std::atoi(argv[2]);
    if (tof.Open(info) != OK || tof.SetCameraMode(CameraModeDepth) != OK ||
        tof.SetCameraPixel(CameraPixelDiv2) != OK) {
        std::fprintf(stderr, "open failed\n");
        return 3;
    }
    Result r = OK;
    if (job == "record") {
        r = tof.CreateCaptureFile(CaptureInfo{std::string(argv[4]) + "/", argv[5]});
        if (r == OK) r = tof.Capture(true);  // recorded from the start of the run
        if (r == OK) r = tof.Run();
    } else {
        r = tof.Run(RunModeHumanDetect);
    }
    if (r != OK) {
        std::fprintf(stderr, "run failed: %d\n", r);
        return 4;
    }
    const TofState* st = TofInternal::State(tof);
    std::printf("%s %d\n", st->mapName.c_str(), st->process.pid);
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    FrameDepth frame;
    while (std::chrono::steady_clock::now() < end) {
        if (tof.ReadFrame(&frame) != OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tof.Stop();
    return 0;
}
