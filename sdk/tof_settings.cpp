// Camera settings: the getters and setters that talk to the camera, and the settings the
// library keeps for itself.
#include <bit>
#include <cstdio>
#include <string>

#include "camera_command.h"
#include "camera_mode.h"
#include "camera_reply.h"
#include "tof_state.h"

namespace zorv {
namespace {

// Camera frame-rate parameter of each FrameRate value.
constexpr int FrameRateWire[7] = {0, 1, 2, 3, 7, 15, 31};
// Camera distance-mode number of each DistanceMode value.
constexpr int DistanceModeWire[4] = {0, 1, 3, 2};
// Image kinds (second camera generation) of each camera mode 0..9; 0 marks "no second image".
struct Kinds {
    // count is how many images the camera is told to send (1 or 2); first and second are the
    // camera's own kind numbers for CameraMode1 and CameraMode2, and second is sent only when
    // count is 2.
    int count, first, second;
};
// Indexed by the CameraMode value in SetCameraMode: entry 4, for example, asks for two images of
// kinds 1 and 2, which ConvertCameraMode(…, 2) reads back as CameraModeDepth and CameraModeMotion.
constexpr Kinds ModeKinds[10] = {{1, 1, 0}, {1, 4, 0}, {1, 2, 0}, {1, 3, 0}, {2, 1, 2},
                                 {2, 1, 3}, {2, 1, 4}, {2, 2, 3}, {2, 2, 4}, {2, 3, 4}};

// Used only by CalcDistanceRange as numerator/denominator times the range factor k; for k = 1 the
// quotient is about 3330.69, added to the nearest distance.
constexpr double DistanceUnitNumerator = 218273714.2519749;
constexpr double DistanceUnitDenominator = 65534.0;

// Opened and Running both pass, so getters guarded by this work during a run, while setters that
// test for TofOpened alone refuse one.
bool RefusesClosedOrRestarting(const TofState* s) {
    return s->state == TofClosed || s->state == TofRestarting;
}

// A getter of one number at reply index 3 that checks nothing about the camera's state.
Result GetNumber(const std::string& ip, CgiCommand command, std::size_t digits, bool traceReply,
                 int* value, bool verbose) {
    // The command takes placeholder texts "0", "0" for a Get; only field 3 of the reply is used.
    char reply[CameraReplySize];
    Result r = SendCameraCommand(ip, command, CgiMode::Get, "0", "0", reply, verbose);
    if (verbose && traceReply) std::printf("%s\n", reply);
    if (r != OK) return r;
    int v = 0;
    // *value is written only after both the exchange and the parse succeed, so callers read into a
    // local and copy it out on OK.
    if (!ReadReplyInt(reply, 3, digits, &v)) return UndefinedResponse;
    *value = v;
    return OK;
}

// shown and value differ only where an enumeration index is not the camera's own number (frame
// rate, distance mode, image kinds); the reply text is dropped and only the result is returned.
Result SetNumber(const std::string& ip, CgiCommand command, const std::string& shown,
                 const std::string& value, bool verbose) {
    char reply[CameraReplySize];
    return SendCameraCommand(ip, command, CgiMode::Set, shown, value, reply, verbose);
}

}  // namespace

// Two numberings: camera type 1 uses 0 and 1 for depth and infrared, every other type uses 1 to 4;
// a number outside the chosen set becomes CameraModeUnknown.
CameraMode ConvertCameraMode(int value, int cameraType) {
    if (cameraType == 1) {
        if (value == 0) return CameraModeDepth;
        if (value == 1) return CameraModeIr;
        return CameraModeUnknown;
    }
    switch (value) {
        case 1:
            return CameraModeDepth;
        case 2:
            return CameraModeMotion;
        case 3:
            return CameraModeBackground;
        case 4:
            return CameraModeIr;
        default:
            return CameraModeUnknown;
    }
}

// Takes kinds already converted to CameraMode values (GetCameraMode converts before calling); each
// pair is listed in one order only, so swapping m1 and m2 of a listed pair gives
// CameraModeUnknown.
CameraMode CombineCameraMode(int count, int m1, int m2) {
    // A single image keeps its kind; a kind outside the four one-image values (a slot's 255,
    // "unknown") is reported as unknown rather than as a value no enumeration member has.
    if (count == 1)
        return m1 >= CameraModeDepth && m1 <= CameraModeBackground ? static_cast<CameraMode>(m1)
                                                                   : CameraModeUnknown;
    // A count of 0 or more than 2 has no combined mode.
    if (count != 2) return CameraModeUnknown;
    struct Pair {
        int m1, m2;
        CameraMode mode;
    };
    constexpr Pair pairs[] = {{0, 2, CameraModeDepthMotion}, {0, 3, CameraModeDepthBackground},
                              {0, 1, CameraModeDepthIr},     {2, 3, CameraModeMotionBackground},
                              {2, 1, CameraModeMotionIr},    {3, 1, CameraModeBackgroundIr}};
    // Linear search of the six listed pairs; the first exact match of both kinds is returned.
    for (const Pair& p : pairs) {
        if (p.m1 == m1 && p.m2 == m2) return p.mode;
    }
    return CameraModeUnknown;
}

// min is the nearest distance; max adds numerator * k / denominator in double before narrowing to
// float, e.g. near 100 and k 2 give about 6661.39 + 100 = 6761.39; callers pass k as the distance
// mode index plus one.
void CalcDistanceRange(float nearDistance, std::uint32_t k, float* minDistance,
                       float* maxDistance) {
    *minDistance = nearDistance;
    *maxDistance = static_cast<float>(DistanceUnitNumerator * k / DistanceUnitDenominator +
                                      static_cast<double>(nearDistance));
}

void PublishDistanceRange(TofState* st, float minDistance, float maxDistance) {
    // Both floats' bit patterns share one 64-bit word, max in the upper half and min in the lower,
    // so a reader's single load always gets a pair from the same publish.
    const std::uint64_t bits = (std::uint64_t{std::bit_cast<std::uint32_t>(maxDistance)} << 32) |
                               std::bit_cast<std::uint32_t>(minDistance);
    st->distanceRange.store(bits);
    // Bumped after the store, so a reader that sees the new count loads a word at least as new as
    // the one that caused it.
    st->distanceRangeChanges.fetch_add(1);
}

// Returns false, touching no output, when the count still equals *seen; otherwise records the
// count and unpacks the current pair, which may already be from a later publish.
bool TakeDistanceRange(const TofState* st, std::uint32_t* seen, float* minDistance,
                       float* maxDistance) {
    const std::uint32_t changes = st->distanceRangeChanges.load();
    // Only equality is compared, so the counter wrapping around is harmless unless exactly 2^32
    // publishes happen between two takes.
    if (changes == *seen) return false;
    *seen = changes;
    const std::uint64_t bits = st->distanceRange.load();
    *minDistance = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    *maxDistance = std::bit_cast<float>(static_cast<std::uint32_t>(bits >> 32));
    return true;
}

// ---- Internal queries by address ------------------------------------------------------------

Result Tof::GetNearestDistance(std::string ip, unsigned int* distance, bool verbose) {
    // Queries by address with no state check, which is why Get/SetDistanceMode can call it with
    // info.Ip during any state.
    if (distance == nullptr) return ArgumentError;
    int v = 0;
    Result r = GetNumber(ip, CgiCommand::NearestDistance, 4, true, &v, verbose);
    if (r == OK) *distance = static_cast<unsigned int>(v);
    return r;
}

Result Tof::SetNearestDistance(std::string ip, unsigned int distance, bool verbose) {
    // Accepts 0 to 5000 inclusive; the same text is shown and sent.
    if (distance > 5000) return ArgumentError;
    const std::string text = std::to_string(distance);
    return SetNumber(ip, CgiCommand::NearestDistance, text, text, verbose);
}

Result Tof::GetNrLevel(std::string ip, unsigned int* level, bool verbose) {
    if (level == nullptr) return ArgumentError;
    int v = 0;
    Result r = GetNumber(ip, CgiCommand::NrLevel, 4, true, &v, verbose);
    if (r == OK) *level = static_cast<unsigned int>(v);
    return r;
}

Result Tof::SetNrLevel(std::string ip, unsigned int level, bool verbose) {
    // Accepts 1 to 8; zero is refused.
    if (level == 0 || level > 8) return ArgumentError;
    const std::string text = std::to_string(level);
    return SetNumber(ip, CgiCommand::NrLevel, text, text, verbose);
}

Result Tof::GetMoveDetectParam(std::string ip, unsigned int* param, bool verbose) {
    if (param == nullptr) return ArgumentError;
    int v = 0;
    Result r = GetNumber(ip, CgiCommand::MoveDetectParam, 4, true, &v, verbose);
    if (r == OK) *param = static_cast<unsigned int>(v);
    return r;
}

Result Tof::SetMoveDetectParam(std::string ip, unsigned int param, bool verbose) {
    // Accepts 1 to 5; zero is refused.
    if (param == 0 || param > 5) return ArgumentError;
    const std::string text = std::to_string(param);
    return SetNumber(ip, CgiCommand::MoveDetectParam, text, text, verbose);
}

// ---- Camera mode ----------------------------------------------------------------------------

Result Tof::GetCameraMode(CameraMode* mode) {
    // In emulation the call always returns OK: with per-frame settings it reports the cached mode
    // (a null mode is tolerated), otherwise *mode is left untouched.
    TofState* s = impl;
    if (s->capture.emulation) {
        if (s->capture.perFrameSettings) {
            if (mode != nullptr) *mode = static_cast<CameraMode>(RelaxedLoad(s->cameraMode));
        } else if (verbose) {
            std::printf("Old SDK (~ver.2.0) does not support GetCameraMode() for Emulation TOF.\n");
        }
        return OK;
    }
    if (RefusesClosedOrRestarting(s)) return StateError;
    if (mode == nullptr) return ArgumentError;

    char reply[CameraReplySize];
    // Camera type 1 has one mode command; a failed exchange reports CameraModeUnknown, while a
    // reply that cannot be parsed leaves *mode and the cache unchanged.
    if (info.CameraType == 1) {
        Result r = SendCameraCommand(info.Ip, CgiCommand::CameraMode, CgiMode::Get, "0", "0", reply,
                                     verbose);
        if (r != OK) {
            *mode = CameraModeUnknown;
            return r;
        }
        int value = 0;
        if (!ReadReplyInt(reply, 3, 1, &value)) return UndefinedResponse;
        *mode = ConvertCameraMode(value, 1);
        RelaxedStore(s->cameraMode, *mode);
        if (verbose) std::printf("OK:%d\n", static_cast<int>(*mode));
        return OK;
    }

    // Other camera types are asked first how many images they send, then the kind of each image.
    Result r =
        SendCameraCommand(info.Ip, CgiCommand::NumOfImage, CgiMode::Get, "0", "0", reply, verbose);
    if (r != OK) return r;
    if (verbose) std::printf("%s\n", reply);
    int count = 0;
    if (!ReadReplyInt(reply, 3, 1, &count)) return UndefinedResponse;

    CameraMode result = CameraModeUnknown;
    // One image: a failed kind query leaves result at CameraModeUnknown and returns that failure.
    if (count == 1) {
        r = SendCameraCommand(info.Ip, CgiCommand::CameraMode1, CgiMode::Get, "0", "0", reply,
                              verbose);
        if (r == OK) {
            int kind = 0;
            if (!ReadReplyInt(reply, 3, 1, &kind)) return UndefinedResponse;
            result = ConvertCameraMode(kind, 2);
            if (verbose) std::printf("OK:%d\n", static_cast<int>(result));
        }
    } else if (count == 2) {
        int k1 = 0, k2 = 0;
        Result r1 = SendCameraCommand(info.Ip, CgiCommand::CameraMode1, CgiMode::Get, "0", "0",
                                      reply, verbose);
        // The two queries keep separate results; the combined mode needs both, and the returned
        // result is the second query's, so a failed first query with a good second gives OK with
        // CameraModeUnknown.
        if (r1 == OK) {
            if (!ReadReplyInt(reply, 3, 1, &k1)) return UndefinedResponse;
            if (verbose) std::printf("OK:%d\n", static_cast<int>(ConvertCameraMode(k1, 2)));
        }
        r = SendCameraCommand(info.Ip, CgiCommand::CameraMode2, CgiMode::Get, "0", "0", reply,
                              verbose);
        if (r == OK) {
            if (!ReadReplyInt(reply, 3, 1, &k2)) return UndefinedResponse;
            if (verbose) std::printf("OK:%d\n", static_cast<int>(ConvertCameraMode(k2, 2)));
        }
        if (r1 == OK && r == OK) {
            // Kinds are converted before combining because CombineCameraMode's pairs are in
            // CameraMode values, e.g. kinds 1 and 2 become CameraModeDepth and CameraModeMotion
            // first.
            result = CombineCameraMode(2, ConvertCameraMode(k1, 2), ConvertCameraMode(k2, 2));
        }
    } else {
        // An image count other than 1 or 2 is reported as CameraModeUnknown with OK rather than as
        // an error.
        r = OK;
    }
    *mode = result;
    // The cache is updated on every path that gets here, including with CameraModeUnknown.
    RelaxedStore(s->cameraMode, result);
    return r;
}

Result Tof::SetCameraMode(CameraMode mode) {
    TofState* s = impl;
    // Emulation ignores the request and reports success; otherwise only an opened, not running,
    // camera is changed.
    if (s->capture.emulation) return OK;
    if (s->state != TofOpened) return StateError;

    char reply[CameraReplySize];
    if (info.CameraType == 1) {
        // Type 1 sends the CameraMode value itself as the camera's number, which is why only depth
        // and infrared are accepted.
        if (mode != CameraModeDepth && mode != CameraModeIr) return NotSupportedError;
        const std::string value = std::to_string(static_cast<int>(mode));
        Result r = SendCameraCommand(info.Ip, CgiCommand::CameraMode, CgiMode::Set, value, value,
                                     reply, verbose);
        if (r == OK) RelaxedStore(s->cameraMode, mode);
        return r;
    }

    // The mode indexes ModeKinds, so values outside 0 to 9 are refused before the lookup.
    if (mode < 0 || mode > 9) return NotSupportedError;
    const Kinds& kinds = ModeKinds[mode];
    const std::string count = std::to_string(kinds.count);
    // The image count is sent first, then each kind; a failure part-way leaves the camera with the
    // new count but earlier kinds, and the cache keeps its old mode.
    Result r = SendCameraCommand(info.Ip, CgiCommand::NumOfImage, CgiMode::Set, count, count, reply,
                                 verbose);
    if (r != OK) return r;
    const CgiCommand images[2] = {CgiCommand::CameraMode1, CgiCommand::CameraMode2};
    const int kind[2] = {kinds.first, kinds.second};
    for (int i = 0; i < kinds.count; ++i) {
        // The shown text is the CameraMode value and the sent text is the camera's kind number,
        // e.g. mode 4 sends count 2, then kind 1 and kind 2.
        const std::string shown = std::to_string(static_cast<int>(ConvertCameraMode(kind[i], 2)));
        r = SendCameraCommand(info.Ip, images[i], CgiMode::Set, shown, std::to_string(kind[i]),
                              reply, verbose);
        if (r != OK) return r;
    }
    RelaxedStore(s->cameraMode, mode);
    return OK;
}

// ---- Pixel mode, frame rate, infrared gain ---------------------------------------------------

Result Tof::GetCameraPixel(CameraPixel* pixel) {
    // In emulation nothing is queried and *pixel stays as given.
    if (impl->capture.emulation) return OK;
    if (RefusesClosedOrRestarting(impl)) return StateError;
    if (pixel == nullptr) return ArgumentError;
    int v = 0;
    Result r = GetNumber(info.Ip, CgiCommand::CameraPixel, 1, true, &v, verbose);
    if (r != OK) return r;
    *pixel = static_cast<CameraPixel>(v);
    // Cached for Run, which passes cameraPixel * 10 + cameraMode to the receiver, e.g. pixel 2 and
    // mode 4 give "00000024".
    impl->cameraPixel = v;
    return OK;
}

Result Tof::SetCameraPixel(CameraPixel pixel) {
    if (impl->capture.emulation) return OK;
    if (impl->state != TofOpened) return StateError;
    if (pixel < CameraPixelDiv1 || pixel > CameraPixelDiv20) return NotSupportedError;
    // Camera type 2 does not take the undivided pixel mode.
    if (pixel == CameraPixelDiv1 && info.CameraType == 2) return NotSupportedError;
    const std::string text = std::to_string(static_cast<int>(pixel));
    Result r = SetNumber(info.Ip, CgiCommand::CameraPixel, text, text, verbose);
    if (r == OK) impl->cameraPixel = pixel;
    return r;
}

Result Tof::GetFrameRate(FrameRate* rate) {
    if (impl->capture.emulation) return OK;
    if (RefusesClosedOrRestarting(impl)) return StateError;
    if (rate == nullptr) return ArgumentError;
    int v = 0;
    // Read with two digits and no trace of the reply.
    Result r = GetNumber(info.Ip, CgiCommand::FrameRate, 2, false, &v, verbose);
    if (r != OK) return r;
    // Stays SystemError unless a table entry matches the camera's parameter, e.g. parameter 7
    // matches index 4; without a match *rate is not written.
    r = SystemError;
    for (int i = 0; i < 7; ++i) {
        if (FrameRateWire[i] == v) {
            *rate = static_cast<FrameRate>(i);
            r = OK;
        }
    }
    // Completes the sender's line also for a rate no member matches (the output then keeps
    // its earlier value).
    if (verbose) std::printf("OK:%d\n", static_cast<int>(*rate));
    return r;
}

Result Tof::SetFrameRate(FrameRate rate) {
    if (impl->capture.emulation) return OK;
    if (impl->state != TofOpened) return StateError;
    // The enumeration value is shown and the table entry is sent, e.g. index 5 sends 15.
    if (rate < FrameRateParam0 || rate > FrameRateParam31) return ArgumentError;
    return SetNumber(info.Ip, CgiCommand::FrameRate, std::to_string(static_cast<int>(rate)),
                     std::to_string(FrameRateWire[rate]), verbose);
}

Result Tof::GetIrGain(int* gain) {
    if (impl->capture.emulation) return OK;
    if (RefusesClosedOrRestarting(impl)) return StateError;
    if (gain == nullptr) return ArgumentError;
    // Writes straight into *gain, which GetNumber changes only on success.
    return GetNumber(info.Ip, CgiCommand::IrGain, 2, true, gain, verbose);
}

Result Tof::SetIrGain(int gain) {
    if (impl->capture.emulation) return OK;
    if (RefusesClosedOrRestarting(impl)) return StateError;
    // Accepts 1 to 15.
    if (gain < 1 || gain > 15) return ArgumentError;
    const std::string text = std::to_string(gain);
    return SetNumber(info.Ip, CgiCommand::IrGain, text, text, verbose);
}

// ---- Distance mode ---------------------------------------------------------------------------

Result Tof::GetDistanceMode(DistanceMode* mode) {
    TofState* s = impl;
    if (s->capture.emulation) {
        if (s->capture.perFrameSettings) {
            if (mode != nullptr) *mode = static_cast<DistanceMode>(RelaxedLoad(s->distanceMode));
        } else if (verbose) {
            std::printf(
                "Old SDK (~ver.2.0) does not support GetDistanceMode() for Emulation TOF.\n");
        }
        return OK;
    }
    // Unlike GetCameraMode there is no state check; any state with a camera address is queried.
    if (mode == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r = SendCameraCommand(info.Ip, CgiCommand::DistanceMode, CgiMode::Get, "0", "0", reply,
                                 verbose);
    if (r != OK) return r;
    int wire = 0;
    if (!ReadReplyInt(reply, 3, 1, &wire)) return UndefinedResponse;
    // The camera numbers 2 and 3 swap places: camera 3 is index 2 and camera 2 is index 3; a
    // number in none of the four leaves -1.
    int value = -1;
    for (int i = 0; i < 4; ++i) {
        if (DistanceModeWire[i] == wire) value = i;
    }
    *mode = static_cast<DistanceMode>(value);
    if (verbose) std::printf("OK:%d\n", value);
    if (value < 0) return UnknownValueError;

    // After a known mode the nearest distance is fetched and the range recomputed with k = index +
    // 1, then published for readers; a failed distance query is returned although the mode was
    // already cached.
    RelaxedStore(s->distanceMode, value);
    unsigned int nearest = 0;
    r = GetNearestDistance(info.Ip, &nearest, verbose);
    if (r == OK) {
        CalcDistanceRange(static_cast<float>(nearest), static_cast<std::uint32_t>(value + 1),
                          &info.MinDistance, &info.MaxDistance);
        PublishDistanceRange(impl, info.MinDistance, info.MaxDistance);
    }
    return r;
}

Result Tof::SetDistanceMode(DistanceMode mode) {
    if (impl->capture.emulation) return OK;
    // Range-checked before indexing DistanceModeWire; the index is shown and the camera's number
    // sent.
    if (mode < DistanceMode1T || mode > DistanceMode4T) return ArgumentError;
    Result r = SetNumber(info.Ip, CgiCommand::DistanceMode, std::to_string(static_cast<int>(mode)),
                         std::to_string(DistanceModeWire[mode]), verbose);
    // The cache and range change only after the camera accepted the mode.
    if (r != OK) return r;
    RelaxedStore(impl->distanceMode, mode);
    unsigned int nearest = 0;
    r = GetNearestDistance(info.Ip, &nearest, verbose);
    if (r == OK) {
        CalcDistanceRange(static_cast<float>(nearest), static_cast<std::uint32_t>(mode + 1),
                          &info.MinDistance, &info.MaxDistance);
        PublishDistanceRange(impl, info.MinDistance, info.MaxDistance);
    }
    return r;
}

// ---- Settings without a state check ----------------------------------------------------------

Result Tof::GetLowSignalCutoff(unsigned int* cutoff) {
    // Settings in this group skip the state check and query or set the camera in any state.
    if (impl->capture.emulation) return OK;
    if (cutoff == nullptr) return ArgumentError;
    int v = 0;
    Result r = GetNumber(info.Ip, CgiCommand::LowSignalCutOff, 4, false, &v, verbose);
    if (r != OK) return r;
    *cutoff = static_cast<unsigned int>(v);
    if (verbose) std::printf("OK:%d\n", v);
    return OK;
}

Result Tof::SetLowSignalCutoff(unsigned int cutoff) {
    if (impl->capture.emulation) return OK;
    // Accepts 0 to 4095.
    if (cutoff > 4095) return ArgumentError;
    const std::string text = std::to_string(cutoff);
    return SetNumber(info.Ip, CgiCommand::LowSignalCutOff, text, text, verbose);
}

Result Tof::GetBackgroundInterval(BgInterval* interval) {
    if (impl->capture.emulation) return OK;
    if (interval == nullptr) return ArgumentError;
    int v = 0;
    Result r = GetNumber(info.Ip, CgiCommand::BgInterval, 4, false, &v, verbose);
    if (r != OK) return r;
    *interval = static_cast<BgInterval>(v);
    if (verbose) std::printf("OK:%d\n", v);
    return OK;
}

Result Tof::SetBackgroundInterval(BgInterval interval) {
    if (impl->capture.emulation) return OK;
    // No range check: the enumeration value is sent as it is.
    const std::string text = std::to_string(static_cast<int>(interval));
    return SetNumber(info.Ip, CgiCommand::BgInterval, text, text, verbose);
}

Result Tof::GetBackgroundQuantity(BgQuantity* quantity) {
    if (impl->capture.emulation) return OK;
    if (quantity == nullptr) return ArgumentError;
    int v = 0;
    Result r = GetNumber(info.Ip, CgiCommand::BgQuantity, 4, false, &v, verbose);
    if (r != OK) return r;
    *quantity = static_cast<BgQuantity>(v);
    if (verbose) std::printf("OK:%d\n", v);
    return OK;
}

Result Tof::SetBackgroundQuantity(BgQuantity quantity) {
    if (impl->capture.emulation) return OK;
    const std::string text = std::to_string(static_cast<int>(quantity));
    return SetNumber(info.Ip, CgiCommand::BgQuantity, text, text, verbose);
}

// Run calls this for camera type 2 right after leaving standby.
Result Tof::ResetBackground() {
    if (impl->capture.emulation) return OK;
    return SetNumber(info.Ip, CgiCommand::ResetBg, "1", "1", verbose);
}

// Run calls this with false while the camera is still opened; Stop sets the state back to opened
// before calling it with true, since any other state is refused.
Result Tof::SetStandbyMode(bool standby) {
    if (impl->capture.emulation) return OK;
    if (impl->state != TofOpened) return StateError;
    const char* text = standby ? "1" : "0";
    return SetNumber(info.Ip, CgiCommand::StandbyMode, text, text, verbose);
}

// ---- Settings held by the library -------------------------------------------------------------

Result Tof::GetAttribute(float* x, float* y, float* z, float* angleX, float* angleY,
                         float* angleZ) {
    // Every pointer is checked before any write, so one null leaves all six outputs untouched.
    float* out[6] = {x, y, z, angleX, angleY, angleZ};
    for (float* p : out) {
        if (p == nullptr) return ArgumentError;
    }
    // Six separate loads: a SetAttribute on another thread can yield a mix of old and new values.
    for (int i = 0; i < 6; ++i) *out[i] = RelaxedLoad(impl->attribute[i]);
    return OK;
}

Result Tof::SetAttribute(float x, float y, float z, float angleX, float angleY, float angleZ) {
    // Only the three angles are checked, all before any store; positions take any value.
    for (float angle : {angleX, angleY, angleZ}) {
        // Written so that NaN fails too.
        if (!(angle >= 0.0f && angle < 360.0f)) return ArgumentError;
    }
    const float values[6] = {x, y, z, angleX, angleY, angleZ};
    // Stored one by one, so a concurrent reader may see part of this update.
    for (int i = 0; i < 6; ++i) RelaxedStore(impl->attribute[i], values[i]);
    return OK;
}

Result Tof::GetEdgeSignalCutoff(EdgeSignalCutoff* cutoff) {
    if (cutoff == nullptr) return ArgumentError;
    *cutoff = static_cast<EdgeSignalCutoff>(RelaxedLoad(impl->edgeSignalCutoff));
    return OK;
}

Result Tof::SetEdgeSignalCutoff(EdgeSignalCutoff cutoff) {
    // No range check; the value is kept as given.
    RelaxedStore(impl->edgeSignalCutoff, cutoff);
    return OK;
}

Result Tof::GetFarSignalCutoff(float* ratio) {
    if (ratio == nullptr) return ArgumentError;
    *ratio = RelaxedLoad(impl->farSignalCutoff);
    return OK;
}

Result Tof::SetFarSignalCutoff(float ratio) {
    // Written so that NaN is refused too.
    if (!(ratio >= 0.0f && ratio <= 1.0f)) return ArgumentError;
    RelaxedStore(impl->farSignalCutoff, ratio);
    return OK;
}

}  // namespace zorv
