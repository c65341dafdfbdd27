// Camera identity, status, lens and clock queries.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera_command.h"
#include "camera_reply.h"
#include "platform/clock.h"
#include "tof_state.h"

namespace zorv {
namespace {

// Lens defaults in the units the Get methods below return; GetLensParameters writes them first, so
// a caller whose camera read fails still holds this full model.
constexpr float DefaultFocalLength = 463.44f;
constexpr float DefaultFovH = 81.5f;
constexpr float DefaultFovV = 60.5f;
constexpr float DefaultEllipticity = 1.0f;
// Eight distortion terms, matching the eight values GetDistCoeff reads; the last four are zero.
constexpr double DefaultDistCoeff[8] = {-0.34491, 0.10845, 0.00089, 0.00107, 0, 0, 0, 0};
constexpr double DefaultShadingCoeff[5] = {0.00002, 0.0004, 0.0458, 0.1495, 0};

// Fills every lens field with the defaults above; the loop bounds match the array sizes.
void SetDefaultLens(LensParameters* lens) {
    lens->FocalLength = DefaultFocalLength;
    lens->FovH = DefaultFovH;
    lens->FovV = DefaultFovV;
    lens->Ellipticity = DefaultEllipticity;
    for (int i = 0; i < 8; ++i) lens->DistCoeff[i] = DefaultDistCoeff[i];
    for (int i = 0; i < 5; ++i) lens->ShadingCoeff[i] = DefaultShadingCoeff[i];
}

// Sends a Get command and prints the reply to complete the sender's trace line.
Result GetAndTrace(const std::string& ip, CgiCommand command, char* reply, bool verbose) {
    Result r = SendCameraCommand(ip, command, CgiMode::Get, "0", "0", reply, verbose);
    if (verbose) std::printf("%s\n", reply);
    return r;
}

// The comma-separated values after the first ':' of a reply, each converted strictly. Calls
// store(index, value) for each value as soon as it converts. A missing or empty field, or one
// that does not convert, gives -105.
template <typename Store>
Result ReadReplyValues(const char* reply, int count, Store store) {
    // Values start after the first ':' only, so "OK:5" gives 5 for a count of 1.
    const char* p = std::strchr(reply, ':');
    if (p == nullptr) return UndefinedResponse;
    ++p;
    for (int i = 0; i < count; ++i) {
        const char* end = std::strchr(p, ',');
        // The last field runs to the string's end, because no comma follows it.
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        std::string field(p, length);
        int value = 0;
        if (field.empty() || StringToInt(field.c_str(), &value) != 0) return UndefinedResponse;
        // A value is stored before later fields are checked, so a failure on field 3 leaves fields
        // 0 to 2 already written to the caller's target.
        store(i, value);
        if (end == nullptr) {
            // Too few fields is an error, but fields beyond count are ignored: a reply with three
            // values read with count 2 succeeds.
            if (i + 1 < count) return UndefinedResponse;
            break;
        }
        p = end + 1;
    }
    return OK;
}

// Day of the week (0 = Sunday) of a date in the proleptic Gregorian calendar.
int DayOfWeek(int year, int month, int day) {
    // Days since 1970-01-01 (a Thursday).
    year -= month <= 2 ? 1 : 0;
    // Floor division by 400 for negative years. Trace for 1970-01-01: year becomes 1969, era 4,
    // yoe 369, doy 306, doe 135080, days 0, and (0 + 4) % 7 gives 4, Thursday.
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yoe = year - era * 400;
    // March is month 0 of this year, so January and February count as months 10 and 11 of the year
    // before, which is why year was decremented.
    const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = era * 146097 + doe - 719468;
    // Adding 7 on a negative remainder keeps dates before 1970 in the range 0 to 6.
    long dow = (days + 4) % 7;
    return static_cast<int>(dow < 0 ? dow + 7 : dow);
}

}  // namespace

Result Tof::GetStatus(unsigned char* status) {
    // In emulation *status is left untouched while OK is returned.
    if (impl->capture.emulation) return OK;
    if (impl->state == TofClosed) return StateError;
    if (status == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r =
        SendCameraCommand(info.Ip, CgiCommand::Status, CgiMode::Get, "0", "0", reply, verbose);
    if (r != OK) return r;
    if (verbose) std::printf("%s\n", reply);
    int value = 0;
    // Only the low byte survives: a parsed 300 becomes 44.
    if (!ReadReplyInt(reply, 3, 3, &value, true)) return UndefinedResponse;
    *status = static_cast<unsigned char>(value & 0xFF);
    return OK;
}

Result Tof::GetVersion(std::string* fpga, std::string* osversion, std::string* rootfs) {
    if (impl->capture.emulation) return OK;
    // Unlike GetStatus, a restarting camera is refused here.
    if (impl->state == TofClosed || impl->state == TofRestarting) return StateError;
    if (fpga == nullptr || osversion == nullptr || rootfs == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r =
        SendCameraCommand(info.Ip, CgiCommand::Version, CgiMode::Get, "0", "0", reply, verbose);
    if (r != OK) return r;
    if (verbose) std::printf("%s\n", reply);
    // A short reply gives short texts; nothing past its end is taken.
    const std::size_t length = std::strlen(reply);
    // The texts are appended, so callers should pass empty strings; each field begins at a fixed
    // offset (3, 10, 17).
    fpga->append(length > 3 ? ReplyText(reply, 3, 6) : "");
    osversion->append(length > 10 ? ReplyText(reply, 10, 6) : "");
    rootfs->append(length > 17 ? ReplyText(reply, 17, 6) : "");
    return OK;
}

Result Tof::GetConfiguration(std::string ip, unsigned char* config, bool verbose) {
    if (config == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r = GetAndTrace(ip, CgiCommand::Config, reply, verbose);
    if (r != OK) return r;
    // Base detection: "0x" hexadecimal, a leading 0 octal, else decimal; no digits give 0.
    std::string text = ReplyText(reply, 3, 4);
    // Only the low byte is kept, so "0x102" gives 258 and then 2.
    long value = std::strtol(text.c_str(), nullptr, 0);
    *config = static_cast<unsigned char>(value & 0xFF);
    return OK;
}

Result Tof::GetPicByte(std::string ip, int* picbyte, bool verbose) {
    if (picbyte == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r = GetAndTrace(ip, CgiCommand::PicByte, reply, verbose);
    if (r != OK) return r;
    // Only the single character at offset 3 is read; a reply with a second digit still yields just
    // the first.
    if (reply[3] < '0' || reply[3] > '9') return UndefinedResponse;
    *picbyte = reply[3] - '0';
    return OK;
}

Result Tof::GetMacAddress(std::string ip, std::string* mac, bool verbose) {
    if (mac == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r =
        SendCameraCommand(ip, CgiCommand::MacAddress, CgiMode::Get, "0", "0", reply, verbose);
    // A reply too short to hold the twelve digits, or with a control character among them,
    // counts as a failed read.
    if (r == OK && std::strlen(reply) >= 15 &&
        std::none_of(reply + 3, reply + 15, IsControlCharacter)) {
        std::string text;
        for (int pair = 0; pair < 6; ++pair) {
            if (pair > 0) text.push_back(':');
            // Twelve characters become six two-character groups joined by ':', seventeen
            // characters in all.
            text.append(reply + 3 + 2 * pair, 2);
        }
        mac->append(text);
        if (verbose) std::printf("%s\n", reply);
        return OK;
    }
    // Fall back to the MAC address stored in the camera's EEPROM, one byte per register.
    for (int address = 0; address < 6; ++address) {
        // Register reads go one address per request, 0 through 5, each building one group of the
        // address.
        r = SendCameraCommand(ip, CgiCommand::MacAddressReg, CgiMode::GetReg, "0",
                              std::to_string(address), reply, verbose);
        if (r == OK && (std::strlen(reply) < 7 || IsControlCharacter(reply[5]) ||
                        IsControlCharacter(reply[6]))) {
            r = UndefinedResponse;
        }
        // Any failed register clears *mac entirely, including text appended before this call.
        if (r != OK) {
            mac->clear();
            return r;
        }
        // The two characters at offsets 5 and 6 form one group; a colon follows every group but
        // the sixth.
        mac->append(reply + 5, 2);
        if (address < 5) mac->push_back(':');
    }
    return OK;
}

Result Tof::GetFocalLength(std::string ip, float* focal, bool verbose) {
    if (focal == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r = GetAndTrace(ip, CgiCommand::FocalLength, reply, verbose);
    if (r != OK) return r;
    // The camera sends thousandths: 463440 gives 463.44.
    return ReadReplyValues(reply, 1, [&](int, int v) { *focal = static_cast<float>(v) / 1000.0f; });
}

Result Tof::GetFov(std::string ip, float* fovH, float* fovV, bool verbose) {
    if (fovH == nullptr || fovV == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r = GetAndTrace(ip, CgiCommand::Fov, reply, verbose);
    if (r != OK) return r;
    return ReadReplyValues(
        reply, 2, [&](int i, int v) { (i == 0 ? *fovH : *fovV) = static_cast<float>(v) / 100.0f; });
}

Result Tof::GetDistCoeff(std::string ip, double* coeff, bool verbose) {
    if (coeff == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r = GetAndTrace(ip, CgiCommand::DistCoeff, reply, verbose);
    if (r != OK) return r;
    // Millionths: -344910 gives -0.34491; coeff must hold eight entries.
    return ReadReplyValues(reply, 8, [&](int i, int v) { coeff[i] = v / 1000000.0; });
}

Result Tof::GetShadingCoeff(std::string ip, double* coeff, bool verbose) {
    if (coeff == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r = GetAndTrace(ip, CgiCommand::ShadingCoeff, reply, verbose);
    if (r != OK) return r;
    // Same scale as GetDistCoeff, but coeff must hold five entries.
    return ReadReplyValues(reply, 5, [&](int i, int v) { coeff[i] = v / 1000000.0; });
}

Result Tof::GetEllipticity(std::string ip, float* ellipticity, bool verbose) {
    if (ellipticity == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r = GetAndTrace(ip, CgiCommand::Ellipticity, reply, verbose);
    if (r != OK) return r;
    // Hundredths: 100 gives 1.0.
    return ReadReplyValues(reply, 1,
                           [&](int, int v) { *ellipticity = static_cast<float>(v) / 100.0f; });
}

Result Tof::GetLensParameters(std::string ip, LensParameters* lens, bool verbose) {
    if (lens == nullptr) return ArgumentError;
    SetDefaultLens(lens);
    // The caller's record holds either the whole camera model or the whole default model.
    LensParameters work = *lens;
    // Each read targets the copy, so the partial writes ReadReplyValues can leave on failure never
    // reach the caller; the chain stops at the first error.
    Result r = GetFov(ip, &work.FovH, &work.FovV, verbose);
    if (r == OK) r = GetFocalLength(ip, &work.FocalLength, verbose);
    if (r == OK) r = GetDistCoeff(ip, work.DistCoeff, verbose);
    if (r == OK) r = GetShadingCoeff(ip, work.ShadingCoeff, verbose);
    if (r == OK) r = GetEllipticity(ip, &work.Ellipticity, verbose);
    // The copy replaces the defaults only when all five reads succeeded.
    if (r == OK) *lens = work;
    return r;
}

Result Tof::SetCurrentDate(std::string ip, bool verbose) {
    // UTC time is sent; milliseconds are set to zero because SetDate does not send them.
    const platform::CalendarTime now = platform::UtcNow();
    TimeStamp time;
    time.year = now.year;
    time.month = now.month;
    time.dayofweek = now.dayofweek;
    time.day = now.day;
    time.hour = now.hour;
    time.minute = now.minute;
    time.second = now.second;
    time.msecond = 0;
    return SetDate(ip, &time, verbose);
}

Result Tof::SetDate(std::string ip, const TimeStamp* time, bool verbose) {
    if (time == nullptr) return ArgumentError;
    // Day of week and milliseconds are not part of the command text; month to second each pass
    // through PadNumber2.
    const std::string text = std::to_string(time->year) + "," + PadNumber2(time->month) + "," +
                             PadNumber2(time->day) + "," + PadNumber2(time->hour) + "," +
                             PadNumber2(time->minute) + "," + PadNumber2(time->second);
    char reply[CameraReplySize];
    // The same text is passed as both command values.
    return SendCameraCommand(ip, CgiCommand::Date, CgiMode::Set, text, text, reply, verbose);
}

Result Tof::GetDate(std::string ip, TimeStamp* time, bool verbose) {
    if (time == nullptr) return ArgumentError;
    char reply[CameraReplySize];
    Result r = GetAndTrace(ip, CgiCommand::Date, reply, verbose);
    if (r != OK) {
        *time = TimeStamp{1970, 1, 4, 1, 0, 0, 0, 0};
        return r;
    }
    // OK:YYYY,MM,DD,hh,mm,ss by fixed positions.
    struct Field {
        std::size_t pos, count;
    };
    // Each entry gives the field's offset and exact width; the separators sit at offsets 7, 10,
    // 13, 16 and 19.
    constexpr Field fields[6] = {{3, 4}, {8, 2}, {11, 2}, {14, 2}, {17, 2}, {20, 2}};
    int values[6] = {};
    for (int i = 0; i < 6; ++i) {
        std::string text = ReplyText(reply, fields[i].pos, fields[i].count);
        // A field shorter than its width, from a short reply, fails here instead of being read as
        // a smaller number.
        if (text.size() != fields[i].count || StringToInt(text.c_str(), &values[i]) != 0 ||
            values[i] < 0) {
            return UndefinedResponse;
        }
    }
    // Month is range-checked because DayOfWeek's month shift relies on 1 to 12; other fields only
    // need to be non-negative.
    if (values[1] < 1 || values[1] > 12) return UndefinedResponse;
    time->year = static_cast<std::uint16_t>(values[0]);
    time->month = static_cast<std::uint16_t>(values[1]);
    time->day = static_cast<std::uint16_t>(values[2]);
    time->hour = static_cast<std::uint16_t>(values[3]);
    time->minute = static_cast<std::uint16_t>(values[4]);
    time->second = static_cast<std::uint16_t>(values[5]);
    // The weekday is computed from the date rather than read from the reply.
    time->dayofweek = static_cast<std::uint16_t>(DayOfWeek(values[0], values[1], values[2]));
    time->msecond = 0;
    return OK;
}

}  // namespace zorv
