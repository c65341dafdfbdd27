// Streams depth frames from one camera: prints the frame number, time stamp and centre distance
// of each frame and saves the last one as depth.png in the current directory.
//
//   stream_depth [address [frames]]
//
// With an address it opens that camera (its stream arrives on UDP port 50000); without one it
// opens the first camera listed in tof.ini in the current directory. frames defaults to 10.
// The receiver programs (strevo2, strevo) are taken from the folder named by the environment
// variable ZEROZOZAZO, else from the current directory.
#include <zorv/zorv.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The UDP port (even) on which the receiver takes a camera given by its address.
constexpr int StreamPort = 50000;

const char* Explain(zorv::Result r) {
    switch (r) {
        case zorv::StateError:
            return "the camera is not in the state this call needs";
        case zorv::ArgumentError:
            return "wrong argument, or the camera does not send depth";
        case zorv::TimeoutError:
            return "no answer or no frame in time";
        case zorv::ConnectFailure:
            return "no HTTP answer: check the address and the camera";
        case zorv::NgResponse:
            return "the camera refused the command";
        case zorv::TimeoutResponse:
            return "the camera timed out";
        case zorv::UndefinedResponse:
            return "the camera's reply was not understood";
        case zorv::IniFileError:
            return "tof.ini is missing or not a settings file";
        case zorv::SubProcessError:
            return "strevo/strevo2 not found here (set ZEROZOZAZO)";
        case zorv::SubProcessPathError:
            return "strevo/strevo2 not found in ZEROZOZAZO or here";
        case zorv::DuplicateTofError:
            return "two cameras in tof.ini share an address or MAC";
        case zorv::SystemError:
            return "a system resource failed (shared memory, file)";
        default:
            return "see zorv/types.h";
    }
}

// True for OK; otherwise says on standard error which call failed and why.
bool Check(const char* call, zorv::Result r) {
    if (r == zorv::OK) return true;
    std::fprintf(stderr, "%s failed: %d, %s\n", call, static_cast<int>(r), Explain(r));
    return false;
}

// The camera named on the command line, else the first one of tof.ini.
bool ChooseCamera(int argc, char** argv, zorv::TofInfo* camera) {
    if (argc > 1) {
        camera->Id = argv[1];
        camera->Ip = argv[1];
        camera->Rtp = StreamPort;
        return true;
    }
    zorv::TofManager manager;
    manager.verbose = false;
    if (!Check("TofManager::Open", manager.Open())) return false;
    const zorv::TofInfo* list = nullptr;
    if (manager.GetTofList(&list) < 1) {
        std::fprintf(stderr, "tof.ini lists no camera\n");
        return false;
    }
    *camera = list[0];
    return true;
}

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
    int frames = 10;
    if (argc > 2) {
        char* end = nullptr;
        long n = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || n < 1 || n > 1000000) {
            std::fprintf(stderr, "usage: stream_depth [address [frames]] (frames 1..1000000)\n");
            return 2;
        }
        frames = static_cast<int>(n);
    }
    zorv::TofInfo camera;
    if (!ChooseCamera(argc, argv, &camera)) return 1;

    zorv::Tof tof;
    tof.verbose = false;  // our own messages say what failed
    bool ok = Check("Tof::Open", tof.Open(camera));
    if (ok) {
        std::printf("camera %s, type %d, range %.0f..%.0f mm\n", tof.info.Ip.c_str(),
                    tof.info.CameraType, tof.info.MinDistance, tof.info.MaxDistance);
        zorv::Result run = tof.Run();
        ok = Check("Tof::Run", run) && StreamDepth(tof, frames);
        // A failed Run may have left the receiver running; Stop answers -1 only when not.
        zorv::Result stop = tof.Stop();
        if (stop != zorv::StateError || run == zorv::OK) ok = Check("Tof::Stop", stop) && ok;
    }
    // Close also after a failed Open: the camera is opened as soon as Open starts.
    ok = Check("Tof::Close", tof.Close()) && ok;
    return ok ? 0 : 1;
}
