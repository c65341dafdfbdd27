// Streams depth frames from one camera: prints the frame number, time stamp and centre distance
// of each frame and saves the last one as depth.png in the current directory.
//
//   stream_depth [address [frames]]
//
// With an address it opens that camera (its stream arrives on UDP port 50000); without one, or
// with "-", it opens the first camera listed in tof.ini in the current directory. frames
// defaults to 10.
// The receiver programs (strevo2, strevo) are taken from the folder named by the environment
// variable ZEROZOZAZO, else from the current directory.
#include <zorv/zorv.h>

#include <cstdio>

#include "example_common.h"

namespace {

using example::Check;

// Reads and prints `frames` depth frames, then saves the last one.
bool StreamDepth(zorv::Tof& tof, int frames) {
    zorv::FrameDepth depth;
    for (int i = 0; i < frames; ++i) {
        if (!Check("Tof::ReadFrame", tof.ReadFrame(&depth))) return false;
        const zorv::TimeStamp& t = depth.Time;
        float centre = depth.CalculateLength(
            depth.Data[static_cast<std::size_t>(depth.Height / 2) * depth.Width + depth.Width / 2]);
        std::printf("frame %d  %04u-%02u-%02u %02u:%02u:%02u.%03u  %dx%d  centre ",
                    depth.FrameNumber, t.year, t.month, t.day, t.hour, t.minute, t.second,
                    t.msecond, depth.Width, depth.Height);
        if (centre < 0)
            std::printf("no data\n");
        else
            std::printf("%.0f mm\n", centre);
    }
    depth.CreateColorTable(0, 65534);  // near red .. far blue over the whole raw range
    if (!Check("FrameDepth::Save", depth.Save("depth", zorv::OutputDataTypePng))) return false;
    std::printf("saved depth.png\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long frames = 10;
    if (argc > 3 || (argc > 2 && !example::ParseNumber(argv[2], 1, 1000000, &frames))) {
        std::fprintf(stderr, "usage: stream_depth [address [frames]] (frames 1..1000000)\n");
        return 2;
    }
    zorv::TofInfo camera;
    if (!example::ChooseCamera(argc, argv, &camera)) return 1;

    zorv::Tof tof;
    bool ok = example::OpenCamera(tof, camera);
    if (ok) {
        zorv::Result run = tof.Run();
        ok = Check("Tof::Run", run) && StreamDepth(tof, static_cast<int>(frames));
        ok = example::StopAfterRun(tof, run) && ok;
    }
    // Close also after a failed Open: the camera is opened as soon as Open starts.
    ok = Check("Tof::Close", tof.Close()) && ok;
    return ok ? 0 : 1;
}
