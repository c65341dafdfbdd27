// What the example programs share: checking every result, saying what a failure means, and
// choosing the camera from the command line or tof.ini.
#pragma once

#include <zorv/zorv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace example {

// The UDP port (even) on which the receiver takes a camera given by its address.
constexpr int StreamPort = 50000;

inline const char* Explain(zorv::Result r) {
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
inline bool Check(const char* call, zorv::Result r) {
    if (r == zorv::OK) return true;
    std::fprintf(stderr, "%s failed: %d, %s\n", call, static_cast<int>(r), Explain(r));
    return false;
}

// The camera whose address is the first argument, else (no argument, or "-") the first one
// listed in tof.ini.
inline bool ChooseCamera(int argc, char** argv, zorv::TofInfo* camera) {
    if (argc > 1 && std::strcmp(argv[1], "-") != 0) {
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

// Opens the camera quietly (the examples' own messages say what failed) and prints its address,
// type and distance range. A failed Open leaves the object opened all the same: Close it.
inline bool OpenCamera(zorv::Tof& tof, const zorv::TofInfo& camera) {
    tof.verbose = false;
    if (!Check("Tof::Open", tof.Open(camera))) return false;
    std::printf("camera %s, type %d, range %.0f..%.0f mm\n", tof.info.Ip.c_str(),
                tof.info.CameraType, tof.info.MinDistance, tof.info.MaxDistance);
    return true;
}

// Reads a whole decimal number within low..high.
inline bool ParseNumber(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high) return false;
    *value = n;
    return true;
}

// Stops a camera that Run may have started: a failed Run may have left the receiver running, and
// Stop answers StateError only when it is not. False when a stop that was due failed.
inline bool StopAfterRun(zorv::Tof& tof, zorv::Result run) {
    zorv::Result stop = tof.Stop();
    return (stop == zorv::StateError && run != zorv::OK) || Check("Tof::Stop", stop);
}

}  // namespace example
