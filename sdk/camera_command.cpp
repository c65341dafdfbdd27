/*
 * Turns a command row and a mode into a camera CGI URL, sends it over HTTP at most twice, and
 * classifies the reply by the first response word it contains. SendCameraCommand checks its
 * arguments and the address and URL length before any request goes out. It copies each reply into
 * the caller's fixed-size buffer and passes it to ParseResult. The remaining helpers parse and
 * zero-pad the numbers exchanged with the camera.
 */
#include "camera_command.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera_address.h"
#include "http_client.h"
#include "platform/clock.h"

namespace zorv {

// Indexed by the numeric value of CgiCommand, so the rows must stay in the enum's order. Each
// label is padded to 15 characters for the traces.
const CgiCommandEntry CgiCommandTable[CgiCommandCount] = {
    {"MacAddress     ", "MacAddress"},
    {"MacAddress(reg)", "EEPROM"},
    {"NearestDistance", "NearDistance"},
    {"Date           ", "Date"},
    {"FOV            ", "FOV"},
    {"FocalLength    ", "FocalLengthInPixel"},
    {"DistCoeff      ", "DistCoeff"},
    {"ShadingCoeff   ", "ShadingCoeff"},
    {"Ellipticity    ", "Ellipticity"},
    {"NrLevel        ", "S_NrLevel"},
    {"MoveDetectParam", "S_MoveDetectParam"},
    {"Restart        ", "reboot"},
    {"StandbyMode    ", "StandbyMode"},
    {"Version        ", "VersionInfo&value=0"},
    {"Status         ", "Status"},
    {"CameraMode     ", "ImageKind"},
    {"CameraMode_1   ", "S_OutputImage1"},
    {"CameraMode_2   ", "S_OutputImage2"},
    {"NumOfImage     ", "NumOfOutputImage"},
    {"CameraPixel    ", "Downscale"},
    {"IrGain         ", "VGain"},
    {"DistanceMode   ", "DistanceMode"},
    {"FrameRate      ", "FrameRateParam"},
    {"LowSignalCutOff", "SignalThresh1"},
    {"ResetBg        ", "S_BgImageReset"},
    {"BgInterval     ", "S_BgUpdateInterval"},
    {"BgQuantity     ", "S_BgUpdateQuantity"},
    {"GetTiltAngle   ", "TiltAngle"},
    {"PicByte        ", "PicByte"},
    {"Config         ", "Configuration"},
    {"LongExposure   ", "LongExposureMode"},
};

// Searched in this order: the first word a reply contains decides its result.
const char* const ResponseWords[5] = {"OK", "NG", "ConnectFailure", "Timeout", "Undefined"};

const char* const SdkVersionText = "v2.2.0";

// Built once, on the first call. The number packs the compiler version as major·10000 + minor·100
// + patch, for example 11.4.0 gives 110400.
const std::string& BuildTag() {
    static const std::string tag =
        ":x64:" + std::to_string(__GNUC__ * 10000 + __GNUC_MINOR__ * 100 + __GNUC_PATCHLEVEL__);
    return tag;
}

namespace {

// The longest URL a command may have; a longer one would reach the camera cut short.
constexpr std::size_t MaxUrlChars = 255;

// Only Set and GetReg use value. Exe appends the bare command name after the cgi-bin path.
std::string BuildUrl(const std::string& ip, const char* command, CgiMode mode,
                     const std::string& value) {
    std::string url = "http://" + ip + "/cgi-bin/";
    switch (mode) {
        case CgiMode::Exe:
            return url + command;
        case CgiMode::Get:
            return url + "camera_control?func=Get&cmd=" + command;
        case CgiMode::Set:
            return url + "camera_control?func=Set&cmd=" + command + "&value=" + value;
        case CgiMode::GetReg:
            return url + "reg_control?func=Get&device=" + command + "&address=" + value;
    }
    // Reached only for a mode outside the four cases; the caller has already rejected such modes.
    return url;
}

// The format is picked by mode number, so the mode must be 0 to 3, which SendCameraCommand checks
// before any trace.
void PrintModeTrace(CgiMode mode, const char* label) {
    static const char* const formats[] = {"[EXE] %s / ", "[GET] %s / ", "[SET] %s / ",
                                          "[Get(reg)] %s / "};
    std::printf(formats[static_cast<int>(mode)], label);
}

void PrintFailTrace(CgiMode mode, const std::string& shownValue) {
    if (mode == CgiMode::Set)
        std::printf("Fail (set value = %s) / SDK Version: %s%s\n", shownValue.c_str(),
                    SdkVersionText, BuildTag().c_str());
    else
        std::printf("Fail / SDK Version: %s%s\n", SdkVersionText, BuildTag().c_str());
}

}  // namespace

Result SendCameraCommand(std::string ip, CgiCommand command, CgiMode mode, std::string shownValue,
                         std::string value, char* reply, bool verbose) {
    int modeNo = static_cast<int>(mode);
    int row = static_cast<int>(command);
    // A bad mode or row returns before the reply buffer is touched.
    if (modeNo < 0 || modeNo > 3 || row < 0 || row >= CgiCommandCount) return ArgumentError;
    const CgiCommandEntry& entry = CgiCommandTable[row];
    std::string url = BuildUrl(ip, entry.command, mode, value);

    // An address that could change the URL's meaning, or a URL that would be cut short,
    // is never sent: a different request is not the one asked for.
    if (!IsValidCameraAddress(ip) || url.size() > MaxUrlChars) {
        // The reply is zeroed so the caller reads empty text rather than stale bytes.
        std::memset(reply, 0, CameraReplySize);
        if (verbose) {
            PrintModeTrace(mode, entry.label);
            PrintFailTrace(mode, shownValue);
        }
        return ConnectFailure;
    }

    Result result = ConnectFailure;
    // A second attempt is made only when the first result is not OK. If neither succeeds, the
    // result of the last attempt is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (verbose) PrintModeTrace(mode, entry.label);
        // Zeroed on each attempt so a shorter second reply keeps no bytes of the first.
        std::memset(reply, 0, CameraReplySize);

        // Starting at nullptr keeps the later free harmless when no body is handed back.
        char* body = nullptr;
        std::uint32_t length = 0;
        if (HttpGet(url, &body, &length, verbose) < 0) {
            if (verbose) PrintFailTrace(mode, shownValue);
            result = ConnectFailure;
        } else {
            // A longer reply keeps its first 127 bytes; the last byte stays the terminator.
            std::memcpy(reply, body, length < CameraReplySize ? length : CameraReplySize - 1);
            if (verbose) {
                if (mode == CgiMode::Set)
                    std::printf("Result: %s (set value = %s)\n", reply, shownValue.c_str());
                else if (mode == CgiMode::GetReg)
                    std::printf("Result: %s\n", reply);
                else
                    std::printf("Result: ");
            }
            platform::SleepMs(10);
            result = ParseResult(reply);
        }
        std::free(body);

        if (result == OK) return OK;
        if (verbose) {
            if (reply[0] != '\0') std::printf("Result: %s\n", reply);
            // Counts from 0, so two failures print 0 and then 1.
            std::printf("Retry Sensor Connection (retry count : %d)\n", attempt);
        }
    }
    return result;
}

// The words are tried in table order, so a reply holding both "NG" and "OK" yields OK. A reply
// with none of the words is UndefinedResponse.
Result ParseResult(const char* reply) {
    static const Result codes[5] = {OK, NgResponse, ConnectFailure, TimeoutResponse,
                                    UndefinedResponse};
    for (int i = 0; i < 5; ++i)
        if (std::strstr(reply, ResponseWords[i]) != nullptr) return codes[i];
    return UndefinedResponse;
}

int StringToInt(const char* text, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // The range check matters where long is 64 bits. Trailing characters fail, so "12a" returns
    // -1.
    if (errno != 0 || v < INT32_MIN || v > INT32_MAX || *end != '\0') return -1;
    *out = static_cast<int>(v);
    return 0;
}

std::string PadNumber2(int v) {
    // 7 gives "07". Negative values and values of 10 or more are returned unpadded.
    if (v >= 0 && v <= 9) return std::string(1, '0').append(1, static_cast<char>('0' + v));
    return std::to_string(v);
}

std::string PadNumber3(int v) {
    // Pads to three digits: 5 gives "005" and 42 gives "042". 100 and above, and negative values,
    // are left as they are.
    if (v >= 0 && v <= 99) {
        std::string text = std::to_string(v);
        return std::string(3 - text.size(), '0').append(text);
    }
    return std::to_string(v);
}

}  // namespace zorv
