// Fuzz target: camera reply bodies through the library's getters, lens, date and identity
// queries, exactly as they arrive from a camera (the sender's copy into its reply buffer, the
// classification and every number and text read from it). The first byte chooses the query,
// the rest holds the bodies of its requests, split at '|'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fakes/default_lens.h"
#include "fuzz/reply_feed.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

// A failed promise aborts, so the fuzzer records the input as a crash.
void Check(bool holds) {
    if (!holds) std::abort();
}

// One Tof serves every input, and each call resets it to opened, quiet, the fixed address and the
// chosen type, so no query inherits what an earlier input left.
Tof& Camera(int cameraType) {
    static Tof tof;
    TofState* st = TofInternal::State(tof);
    st->state = TofOpened;
    tof.verbose = false;
    tof.info.Ip = "127.0.0.9";
    tof.info.CameraType = cameraType;
    return tof;
}

// Six two-character fields joined by ':', none holding a NUL.
bool IsMacText(const std::string& mac) {
    // Six two-character fields and five separators make 17, as in "aa:bb:cc:dd:ee:ff".
    if (mac.size() != 17) return false;
    for (std::size_t i = 0; i < mac.size(); ++i)
        if (i % 3 == 2 ? mac[i] != ':' : mac[i] == '\0') return false;
    return true;
}

void Query(std::uint8_t selector) {
    const std::string ip = "127.0.0.9";
    // The top bit picks camera type 1 or 2 and the low seven bits pick the query, so selectors 12
    // to 127 run nothing.
    Tof& tof = Camera(selector & 0x80 ? 1 : 2);
    switch (selector & 0x7F) {
        case 0: {
            unsigned char status = 0;
            tof.GetStatus(&status);
            break;
        }
        case 1: {
            std::string fpga, os, rootfs;
            // Each version text is held to at most 6 characters, and only when the query succeeds.
            if (tof.GetVersion(&fpga, &os, &rootfs) == OK)
                Check(fpga.size() <= 6 && os.size() <= 6 && rootfs.size() <= 6);
            break;
        }
        case 2: {
            unsigned char config = 0;
            TofInternal::GetConfiguration(ip, &config, false);
            break;
        }
        case 3: {
            int picbyte = -1;
            // The -1 start value fails the range check, so a success that never wrote the number
            // is caught.
            if (TofInternal::GetPicByte(ip, &picbyte, false) == OK)
                Check(picbyte >= 0 && picbyte <= 9);
            break;
        }
        case 4: {
            std::string mac;
            Result r = TofInternal::GetMacAddress(ip, &mac, false);
            // A success must give well-formed MAC text, and a failure must leave the text empty.
            Check(r == OK ? IsMacText(mac) : mac.empty());
            break;
        }
        case 5: {
            LensParameters lens{};
            const LensParameters defaults = test::DefaultLens();
            // A failed lens query must leave exactly the default lens, compared byte by byte.
            if (TofInternal::GetLensParameters(ip, &lens, false) != OK)
                Check(std::memcmp(&lens, &defaults, sizeof lens) == 0);
            break;
        }
        case 6: {
            TimeStamp time{};
            if (TofInternal::GetDate(ip, &time, false) == OK)
                Check(time.month >= 1 && time.month <= 12 && time.dayofweek <= 6);
            break;
        }
        case 7: {
            unsigned int a = 0, b = 0, c = 0;
            // The three results go unchecked; the reads only have to finish.
            TofInternal::GetNearestDistance(ip, &a, false);
            TofInternal::GetNrLevel(ip, &b, false);
            TofInternal::GetMoveDetectParam(ip, &c, false);
            break;
        }
        case 8: {
            CameraMode mode = CameraModeDepth;
            // The first step, the mode read, is checked against the enum's range only when it
            // succeeds.
            if (tof.GetCameraMode(&mode) == OK)
                Check(mode >= CameraModeUnknown && mode <= CameraModeBackgroundIr);
            break;
        }
        case 9: {
            CameraPixel pixel{};
            tof.GetCameraPixel(&pixel);
            FrameRate rate = FrameRateParam0;
            if (tof.GetFrameRate(&rate) == OK)
                Check(rate >= FrameRateParam0 && rate <= FrameRateParam31);
            int gain = 0;
            tof.GetIrGain(&gain);
            break;
        }
        case 10: {
            DistanceMode mode = DistanceMode1T;
            Result r = tof.GetDistanceMode(&mode);
            if (r == OK) Check(mode >= DistanceMode1T && mode <= DistanceMode4T);
            break;
        }
        case 11: {
            unsigned int cutoff = 0;
            BgInterval interval{};
            BgQuantity quantity{};
            tof.GetLowSignalCutoff(&cutoff);
            tof.GetBackgroundInterval(&interval);
            tof.GetBackgroundQuantity(&quantity);
            break;
        }
        default:
            break;
    }
}

}  // namespace
}  // namespace zorv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector; the feed then serves the remaining bytes as the bodies the
    // query's requests receive.
    if (size == 0) return 0;
    zorv::test::ReplyFeed feed(data + 1, size - 1);
    zorv::Query(data[0]);
    return 0;
}
