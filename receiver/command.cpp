/*
 * Implements Command by turning each camera setting into one CommandParam sent through http_ to a
 * camera CGI, then mapping the reply to Commands::Result. Send builds the request and returns the
 * raw Reply. Set, GetNumber, GetEnum and GetList judge that reply, and the public operations add
 * generation checks and raise change events. The constructor hooks the HTTP client's before- and
 * after-execute events so that a picture-format Set stops the stream first and may restart it
 * afterwards. isRunning_ is the state shared by those hooks, Run and Stop. Most outcomes are
 * written to the trace.
 */
#include "command.h"

#include <stdexcept>

#include "debug_trace.h"
#include "reply_number.h"

namespace zorv::receiver {

using Commands::Result;

struct Command::Reply {
    // Starts as OtherError, so a Reply that Execute never fills in counts as failed.
    HttpResult result = HttpResult::OtherError;
    std::vector<std::string> values;
    bool Ok() const { return result == HttpResult::OK; }
};

namespace {

// Any value not listed, OtherError included, is reported as "OtherError".
const char* ResultName(Result r) {
    switch (r) {
        case Result::OK:
            return "OK";
        case Result::ArgumentError:
            return "ArgumentError";
        case Result::ConnectError:
            return "ConnectError";
        case Result::AlreadyConnected:
            return "AlreadyConnected";
        case Result::CommandError:
            return "CommandError";
        default:
            return "OtherError";
    }
}

// Passes the result through unchanged so callers can trace and return in one statement.
Result Traced(const char* op, Result r) {
    TraceF("%s: %s", op, ResultName(r));
    return r;
}

// Linear scan, used to reject numbers the camera reports that are outside an enum's known members.
bool Contains(std::initializer_list<std::int32_t> members, std::int32_t v) {
    for (std::int32_t m : members)
        if (m == v) return true;
    return false;
}

// Puts the separator only between elements: {"a","b","c"} with "," gives "a,b,c", and an empty
// vector gives an empty string.
std::string Join(const std::vector<std::string>& values, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += separator;
        out += values[i];
    }
    return out;
}

// "0x" followed by exactly four hexadecimal digits, blanks around allowed.
bool IsVersionText(std::string_view text) {
    // Trimming first lets " 0x0102 " pass; the parsed number is thrown away, since only its
    // validity matters.
    text = TrimBlanks(text);
    if (text.size() != 6 || text.substr(0, 2) != "0x") return false;
    std::uint16_t ignored = 0;
    return ParseHex(text.substr(2), &ignored);
}

}  // namespace

Command::Command(const std::string& ipAddress, Generation generation)
    : generation_(generation), http_(ipAddress) {
    // Runs before every request, so a restarting Set stops the stream before the camera changes
    // its picture format.
    http_.BeforeExecute.Add([this](HttpIf&, const BeforeExecuteEventArgs& e) {
        if (IsRestarting(e.Param)) InnerStop();
    });
    http_.AfterExecute.Add([this](HttpIf&, const AfterExecuteEventArgs& e) {
        // Any failed request, restarting or not, marks the stream as stopped.
        if (e.Result != HttpResult::OK) isRunning_.store(false);
        // The stream restarts only if it is still marked running after this request. InnerRun's
        // result is not used here, so only the HTTP result changes isRunning_.
        if (isRunning_.load() && IsRestarting(e.Param)) InnerRun();
    });
}

// Rows hold Name, AddressSize, DataSize, then the Set, Get and Reset permissions, in RegisterInfo
// field order. Row order is not DeviceType's order (row 11 is TEMP1, where DeviceType has Ldd).
const std::array<RegisterInfo, 18>& Command::RegisterInformation() {
    using enum zorv::receiver::DataSize;
    // Function-local static, built on first call and shared by all Command objects.
    static const std::array<RegisterInfo, 18> table = {{
        {"AFE", _WORD, _WORD, true, false, true},
        {"FPGA", _BYTE, _WORD, true, true, true},
        {"LDD1", _BYTE, _BYTE, true, false, false},
        {"LDD2", _BYTE, _BYTE, true, false, false},
        {"LDD3", _BYTE, _BYTE, true, false, false},
        {"LDD4", _BYTE, _BYTE, true, false, false},
        {"LDD5", _BYTE, _BYTE, true, false, false},
        {"LDD6", _BYTE, _BYTE, true, false, false},
        {"LDD7", _BYTE, _BYTE, true, false, false},
        {"LDD8", _BYTE, _BYTE, true, false, false},
        {"EEPROM", _WORD, _BYTE, false, true, false},
        {"TEMP1", _BYTE, _WORD, true, true, false},
        {"TEMP2", _BYTE, _WORD, true, true, false},
        {"TEMP3", _BYTE, _WORD, true, true, false},
        {"ACCEL_GYRO", _BYTE, _BYTE, true, true, false},
        {"MAGNETIC", _BYTE, _BYTE, true, true, false},
        {"LDD", _BYTE, _BYTE, false, false, true},
        {"ALL", _WORD, _WORD, false, false, true},
    }};
    return table;
}

void Command::RtpPort(std::int64_t port) {
    // The check comes before the store, so a rejected port leaves rtpPort_ unchanged.
    if (port < 0 || port > 65535) throw std::out_of_range("RTP Portの値が不正です");
    rtpPort_ = static_cast<std::int32_t>(port);
}

// ---- stream control -------------------------------------------------------------------

bool Command::IsRestarting(const CommandParam& param) const {
    // get_if gives null unless the parameter holds that exact type, so requests without a Set
    // function or a command name never restart the stream.
    const auto* func = std::get_if<CommandFunction>(&param.Parameter(ParameterKey::func));
    const auto* cmd = std::get_if<CommandName>(&param.Parameter(ParameterKey::cmd));
    if (func == nullptr || *func != CommandFunction::Set || cmd == nullptr) return false;
    switch (*cmd) {
        case CommandName::ImageKind:
        case CommandName::Downscale:
        case CommandName::DistanceMode:
            return true;
        case CommandName::NumOfOutputImage:
        case CommandName::S_OutputImage1:
        case CommandName::S_OutputImage2:
            // On type 1 these commands do not trigger a restart, while the three above do on both
            // generations.
            return Is(Generation::Type2);
        default:
            return false;
    }
}

Result Command::InnerRun() {
    // With no delegate the result is OK, so Run then marks the stream running.
    if (!RunDelegate) return Result::OK;
    try {
        // rtpPort_ only ever holds 0..65535 (its setter checks the range), so the cast does not
        // wrap.
        return RunDelegate(IPAddress(), static_cast<std::uint16_t>(rtpPort_));
    } catch (const std::exception& e) {
        TraceF("stream start failed: %s", e.what());
    } catch (...) {
        Trace("stream start failed");
    }
    // Reached only when the delegate threw; its exception is traced, not passed on.
    return Result::ConnectError;
}

// Swallows exceptions and discards the delegate's Result, so stopping cannot fail from the
// caller's view.
void Command::InnerStop() {
    if (!StopDelegate) return;
    try {
        StopDelegate();
    } catch (const std::exception& e) {
        TraceF("stream stop failed: %s", e.what());
    } catch (...) {
        Trace("stream stop failed");
    }
}

Result Command::Run() {
    Result r = InnerRun();
    // Running is recorded only on OK; AlreadyConnected or any other delegate result leaves the
    // stream marked stopped.
    isRunning_.store(r == Result::OK);
    return Traced("Run", r);
}

Result Command::Stop() {
    InnerStop();
    // Cleared whatever the delegate did, so Stop always answers OK.
    isRunning_.store(false);
    return Traced("Stop", Result::OK);
}

// ---- request helpers ------------------------------------------------------------------

Command::Reply Command::Send(CgiName cgi, CommandFunction func, CommandName cmd,
                             CommandParam::Value value, bool text) {
    // A fresh parameter set per request, so no key from an earlier call carries over.
    CommandParam param;
    param.Parameter(ParameterKey::func) = func;
    // With CommandName::None no cmd key is added, as for Reboot.
    if (cmd != CommandName::None) param.Parameter(ParameterKey::cmd) = cmd;
    param.Parameter(ParameterKey::value) = std::move(value);
    // text asks for the value to be sent as a string instead of a number.
    if (text) param.ConvertType(ParameterKey::value) = ParameterConvertType::ToString;
    Reply reply;
    reply.result = http_.Execute(cgi, param, reply.values);
    return reply;
}

Result Command::Set(CommandName cmd, CommandParam::Value value, bool text) {
    Reply reply = Send(CgiName::camera_control, CommandFunction::Set, cmd, std::move(value), text);
    // Every non-OK HTTP result collapses into CommandError.
    Result r = reply.Ok() ? Result::OK : Result::CommandError;
    TraceF("Set %s: %s", NameOf(cmd), ResultName(r));
    return r;
}

// The argument cut to its low 16 bits as an unsigned number.
Result Command::Set16(CommandName cmd, std::int32_t value) {
    // -1 becomes 65535, and 70000 becomes 4464 (70000 - 65536).
    return Set(cmd, static_cast<std::int64_t>(static_cast<std::uint16_t>(value)));
}

// out is left untouched when the request fails or the reply does not hold exactly one value. A
// reply that is a number but lies outside min..max is still stored in out, yet returns
// CommandError: a VGain reply of "16" yields out 16 with CommandError.
template <class T>
Result Command::GetNumber(CommandName cmd, T& out, std::int64_t min, std::int64_t max) {
    Reply reply = Send(CgiName::camera_control, CommandFunction::Get, cmd, {});
    Result r = Result::CommandError;
    if (reply.Ok() && reply.values.size() == 1) {
        T value = 0;
        bool number = ParseDecimal(reply.values[0], &value);
        // A reply that is not a number zeroes out, so the trace never prints a stale value.
        out = number ? value : T{0};
        if (number && value >= min && value <= max) r = Result::OK;
    }
    TraceF("Get %s: %s %lld", NameOf(cmd), ResultName(r), static_cast<long long>(out));
    return r;
}

bool Command::GetEnum(CommandName cmd, std::initializer_list<std::int32_t> members,
                      std::int32_t& raw) {
    // raw is only meaningful on a true return; callers copy it into their out-value only then.
    Reply reply = Send(CgiName::camera_control, CommandFunction::Get, cmd, {});
    bool ok = reply.Ok() && reply.values.size() == 1 && ParseDecimal(reply.values[0], &raw) &&
              Contains(members, raw);
    // Prints 0 on failure, whatever raw holds.
    TraceF("Get %s: %s %d", NameOf(cmd), ok ? "OK" : "CommandError", ok ? raw : 0);
    return ok;
}

Result Command::GetList(CommandName cmd, std::size_t count, const char* separator, std::string& out,
                        CommandFunction func, CommandParam::Value value) {
    // The answer is appended with +=, so callers that want only this reply must pass an empty
    // string.
    Reply reply = Send(CgiName::camera_control, func, cmd, std::move(value));
    Result r = Result::CommandError;
    // The count must match exactly; 191 or 193 shading values fail just as an error reply does.
    if (reply.Ok() && reply.values.size() == count) {
        out += Join(reply.values, separator);
        r = Result::OK;
    }
    TraceF("Get %s: %s", NameOf(cmd), ResultName(r));
    return r;
}

// ---- picture format -------------------------------------------------------------------

Result Command::SetDownScale(DownScale mode) {
    // Stops and maybe restarts the stream through the constructor's hooks.
    return Set(CommandName::Downscale, static_cast<std::int64_t>(mode));
}

Result Command::GetDownScale(DownScale& mode) {
    std::int32_t raw = 0;
    // 0..6 matches DownScale's seven members; mode stays as it was on failure.
    if (!GetEnum(CommandName::Downscale, {0, 1, 2, 3, 4, 5, 6}, raw)) return Result::CommandError;
    mode = static_cast<DownScale>(raw);
    return Result::OK;
}

Result Command::SetDistanceMode(Commands::DistanceMode mode) {
    Result r = Set(CommandName::DistanceMode, static_cast<std::int64_t>(mode));
    // The event is raised only after the request and any restart have finished, on both
    // generations.
    if (r == Result::OK) ChangedDistanceMode.Raise(*this, mode);
    return r;
}

Result Command::GetDistanceMode(Commands::DistanceMode& mode) {
    std::int32_t raw = 0;
    if (!GetEnum(CommandName::DistanceMode, {0, 1, 2, 3}, raw)) return Result::CommandError;
    mode = static_cast<Commands::DistanceMode>(raw);
    // Gets also raise the event, even when the value read matches the last one.
    ChangedDistanceMode.Raise(*this, mode);
    return Result::OK;
}

Result Command::SetOutputMode(gen2::OutputMode mode) {
    // Fails without sending a request when this Command is not type 2.
    if (!Is(Generation::Type2)) return Result::CommandError;
    Result r = Set(CommandName::NumOfOutputImage, static_cast<std::int64_t>(mode));
    if (r == Result::OK) ChangedOutputMode.Raise(*this, mode);
    return r;
}

Result Command::GetOutputMode(gen2::OutputMode& mode) {
    std::int32_t raw = 0;
    // -1 is accepted as a member alongside 1 and 2.
    if (!Is(Generation::Type2) || !GetEnum(CommandName::NumOfOutputImage, {1, 2, -1}, raw))
        return Result::CommandError;
    mode = static_cast<gen2::OutputMode>(raw);
    ChangedOutputMode.Raise(*this, mode);
    return Result::OK;
}

Result Command::SetDataType1(gen2::DataType type) {
    if (!Is(Generation::Type2)) return Result::CommandError;
    Result r = Set(CommandName::S_OutputImage1, static_cast<std::int64_t>(type));
    if (r == Result::OK) ChangedDataType1.Raise(*this, type);
    return r;
}

Result Command::GetDataType1(gen2::DataType& type) {
    std::int32_t raw = 0;
    // Allowed members are 1 through 4 and -1.
    if (!Is(Generation::Type2) || !GetEnum(CommandName::S_OutputImage1, {1, 2, 3, 4, -1}, raw))
        return Result::CommandError;
    type = static_cast<gen2::DataType>(raw);
    ChangedDataType1.Raise(*this, type);
    return Result::OK;
}

Result Command::SetDataType2(gen2::DataType type) {
    if (!Is(Generation::Type2)) return Result::CommandError;
    Result r = Set(CommandName::S_OutputImage2, static_cast<std::int64_t>(type));
    if (r == Result::OK) ChangedDataType2.Raise(*this, type);
    return r;
}

Result Command::GetDataType2(gen2::DataType& type) {
    std::int32_t raw = 0;
    if (!Is(Generation::Type2) || !GetEnum(CommandName::S_OutputImage2, {1, 2, 3, 4, -1}, raw))
        return Result::CommandError;
    type = static_cast<gen2::DataType>(raw);
    ChangedDataType2.Raise(*this, type);
    return Result::OK;
}

Result Command::SetDataType(gen1::DataType type) {
    // Type 1 only; its event is ChangedDataType, not ChangedDataType1/2.
    if (!Is(Generation::Type1)) return Result::CommandError;
    Result r = Set(CommandName::ImageKind, static_cast<std::int64_t>(type));
    if (r == Result::OK) ChangedDataType.Raise(*this, type);
    return r;
}

Result Command::GetDataType(gen1::DataType& type) {
    std::int32_t raw = 0;
    // Allowed members are 0, 1 and -1.
    if (!Is(Generation::Type1) || !GetEnum(CommandName::ImageKind, {0, 1, -1}, raw))
        return Result::CommandError;
    type = static_cast<gen1::DataType>(raw);
    ChangedDataType.Raise(*this, type);
    return Result::OK;
}

// ---- other enumerations and flags -----------------------------------------------------

Result Command::SetExposureMode(ExposureMode mode) {
    // Enumerations are sent as their underlying number, Long as 0 and Short as 1.
    return Set(CommandName::ExposureMode, static_cast<std::int64_t>(mode));
}

Result Command::GetExposureMode(ExposureMode& mode) {
    std::int32_t raw = 0;
    if (!GetEnum(CommandName::ExposureMode, {0, 1}, raw)) return Result::CommandError;
    mode = static_cast<ExposureMode>(raw);
    return Result::OK;
}

Result Command::SetNrMode(Nr mode) {
    return Set(CommandName::NrMode, static_cast<std::int64_t>(mode));
}

Result Command::GetNrMode(Nr& mode) {
    std::int32_t raw = 0;
    if (!GetEnum(CommandName::NrMode, {0, 1, 2}, raw)) return Result::CommandError;
    mode = static_cast<Nr>(raw);
    return Result::OK;
}

Result Command::SetS0Median(bool enabled) {
    // true is sent as 1 and false as 0; the Get below treats only 1 as true.
    return Set(CommandName::S0S1BgMedian, std::int64_t{enabled ? 1 : 0});
}

Result Command::GetS0Median(bool& enabled) {
    std::int32_t raw = 0;
    if (!GetEnum(CommandName::S0S1BgMedian, {0, 1}, raw)) return Result::CommandError;
    enabled = raw == 1;
    return Result::OK;
}

Result Command::SetStandbyMode(bool enabled) {
    return Set(CommandName::StandbyMode, std::int64_t{enabled ? 1 : 0});
}

// ---- numbers --------------------------------------------------------------------------

Result Command::SetLuminescenceStrength(std::int32_t v) {
    // Numeric Sets send the value unchecked; only the matching Get checks a range.
    return Set(CommandName::LumiStrength, std::int64_t{v});
}
Result Command::GetLuminescenceStrength(std::int32_t& v) {
    // Accepted range is 1..8000.
    return GetNumber(CommandName::LumiStrength, v, 1, 8000);
}
Result Command::SetNearestDistance(std::int32_t v) {
    return Set(CommandName::NearDistance, std::int64_t{v});
}
Result Command::GetNearestDistance(std::int32_t& v) {
    return GetNumber(CommandName::NearDistance, v, 0, 5000);
}
Result Command::SetSignalThresh(std::int32_t index, std::int32_t v) {
    // Index 0 selects the first threshold; any other index, negative included, selects the second.
    return Set(index == 0 ? CommandName::SignalThresh1 : CommandName::SignalThresh2,
               std::int64_t{v});
}
Result Command::GetSignalThresh(std::int32_t index, std::int32_t& v) {
    return GetNumber(index == 0 ? CommandName::SignalThresh1 : CommandName::SignalThresh2, v, 0,
                     4095);
}
Result Command::SetDepthOffset(std::int32_t v) {
    return Set(CommandName::DepthOffset, std::int64_t{v});
}
Result Command::GetDepthOffset(std::int32_t& v) {
    // The range is that of a signed 16-bit number.
    return GetNumber(CommandName::DepthOffset, v, -32768, 32767);
}
Result Command::SetDepthGradient(std::int32_t v) {
    return Set(CommandName::DepthGain, std::int64_t{v});
}
Result Command::GetDepthGradient(std::int32_t& v) {
    return GetNumber(CommandName::DepthGain, v, 0, 19999);
}
Result Command::SetMultipathDelay(std::uint16_t v) {
    return Set(CommandName::MultipathDelay, std::int64_t{v});
}
Result Command::GetMultipathDelay(std::uint16_t& v) {
    return GetNumber(CommandName::MultipathDelay, v, 0, 1000);
}
Result Command::SetVGain(std::int32_t v) {
    // Sent through Set16, so a negative value is sent as its 16-bit unsigned form.
    return Set16(CommandName::VGain, v);
}
Result Command::GetVGain(std::int32_t& v) {
    return GetNumber(CommandName::VGain, v, 0, 15);
}
Result Command::GetStatus(std::uint8_t& v) {
    // 0..255 is the whole uint8 range.
    return GetNumber(CommandName::Status, v, 0, 255);
}
Result Command::SetFrameRate(std::int32_t v) {
    return Set16(CommandName::FrameRateParam, v);
}
Result Command::GetFrameRate(std::int32_t& v) {
    return GetNumber(CommandName::FrameRateParam, v, 0, 32);
}
Result Command::SetNrLevel(std::int32_t v) {
    // Type 2 only; type 1 fails with CommandError without a request.
    return Is(Generation::Type2) ? Set16(CommandName::S_NrLevel, v) : Result::CommandError;
}
Result Command::GetNrLevel(std::int32_t& v) {
    return Is(Generation::Type2) ? GetNumber(CommandName::S_NrLevel, v, 1, 8)
                                 : Result::CommandError;
}
Result Command::SetBgUpdateInterval(std::int32_t v) {
    return Is(Generation::Type2) ? Set16(CommandName::S_BgUpdateInterval, v) : Result::CommandError;
}
Result Command::GetBgUpdateInterval(std::int32_t& v) {
    return Is(Generation::Type2) ? GetNumber(CommandName::S_BgUpdateInterval, v, 1, 8)
                                 : Result::CommandError;
}
Result Command::SetBgUpdateQuantity(std::int32_t v) {
    return Is(Generation::Type2) ? Set16(CommandName::S_BgUpdateQuantity, v) : Result::CommandError;
}
Result Command::GetBgUpdateQuantity(std::int32_t& v) {
    return Is(Generation::Type2) ? GetNumber(CommandName::S_BgUpdateQuantity, v, 1, 11)
                                 : Result::CommandError;
}
Result Command::SetMoveDetectParam(std::int32_t v) {
    return Is(Generation::Type2) ? Set16(CommandName::S_MoveDetectParam, v) : Result::CommandError;
}
Result Command::GetMoveDetectParam(std::int32_t& v) {
    return Is(Generation::Type2) ? GetNumber(CommandName::S_MoveDetectParam, v, 1, 5)
                                 : Result::CommandError;
}
Result Command::SetLongExposureMode(std::int32_t v) {
    return Set16(CommandName::LongExposureMode, v);
}
Result Command::GetLongExposureMode(std::int32_t& v) {
    return GetNumber(CommandName::LongExposureMode, v, 0, 1);
}
Result Command::ResetBgImage() {
    // The value 1 serves as the trigger.
    return Is(Generation::Type2) ? Set(CommandName::S_BgImageReset, std::int64_t{1})
                                 : Result::CommandError;
}

// ---- texts and lists ------------------------------------------------------------------

Result Command::SetShadingOffset(const std::string& offset) {
    // Sent as text, without any check of its form.
    return Set(CommandName::ShadingOffset, offset, true);
}
Result Command::GetShadingOffset(std::string& offset) {
    // Exactly 192 comma-joined values are appended to offset.
    return GetList(CommandName::ShadingOffset, 192, ",", offset);
}

Result Command::SetMultipathIpaddr(const std::string& ipaddr) {
    // Splits on '.'; a trailing dot adds an empty fifth part, so "1.2.3.4." fails the count check
    // below.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = ipaddr.find('.', start);
        // On the last part the length is npos, so substr takes the rest of the text.
        parts.push_back(ipaddr.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::uint8_t ignored = 0;
    bool valid = parts.size() == 4;
    // Each part must parse as a uint8 decimal; once valid is false, the parsing short-circuits.
    for (const std::string& p : parts) valid = valid && ParseDecimal(p, &ignored);
    if (!valid) return Traced("SetMultipathIpaddr", Result::CommandError);
    // Dots are swapped for commas in the text sent.
    return Set(CommandName::MultipathIpaddr, Join(parts, ","), true);
}
Result Command::GetMultipathIpaddr(std::string& ipaddr) {
    // The four reply values are joined back with dots and appended to ipaddr.
    return GetList(CommandName::MultipathIpaddr, 4, ".", ipaddr);
}

Result Command::SetDate(const std::string& timestamp) {
    return Set(CommandName::Date, timestamp, true);
}

Result Command::ExecMagnetCalibration(std::string& magMinMax) {
    // A Set with value 1 runs the calibration, and its reply must carry six values, appended
    // comma-joined.
    return GetList(CommandName::MagnetCalib, 6, ",", magMinMax, CommandFunction::Set,
                   std::int64_t{1});
}
Result Command::GetAccelData(std::string& out) {
    return GetList(CommandName::AccelData, 3, ",", out);
}
Result Command::GetGyroData(std::string& out) {
    return GetList(CommandName::GyroData, 3, ",", out);
}
Result Command::GetMagnetData(std::string& out) {
    return GetList(CommandName::MagnetData, 3, ",", out);
}
Result Command::GetTiltAngle(std::string& out) {
    return GetList(CommandName::TiltAngle, 3, ",", out);
}
Result Command::GetAzimuthAngle(std::string& out) {
    std::string value;
    // Read into a local first, so unlike the other list Gets this replaces out rather than
    // appending, and leaves out unchanged on failure.
    Result r = GetList(CommandName::AzimuthAngle, 1, "", value);
    if (r == Result::OK) out = value;
    return r;
}

Result Command::GetVersion(std::string& camera, std::string& fpga, std::string& linuxVer,
                           std::string& root) {
    // Asks for all versions with VersionType::All, sent as the number 0.
    Reply reply = Send(CgiName::camera_control, CommandFunction::Get, CommandName::VersionInfo,
                       std::int64_t{static_cast<std::int32_t>(VersionType::All)});
    if (!reply.Ok() || reply.values.size() != 3) return Traced("GetVersion", Result::CommandError);
    // camera is always cleared, since the reply carries only three values, for fpga, linuxVer and
    // root.
    camera.clear();
    std::string* outs[] = {&fpga, &linuxVer, &root};
    for (std::size_t i = 0; i < 3; ++i) {
        // Values are stored in order as they pass the check, so outputs before a rejected value
        // keep the new text.
        if (!IsVersionText(reply.values[i])) return Traced("GetVersion", Result::CommandError);
        *outs[i] = reply.values[i];
    }
    return Traced("GetVersion", Result::OK);
}

Result Command::Reboot() {
    // Goes to the reboot CGI with function and command None; only the HTTP result counts.
    Reply reply = Send(CgiName::reboot, CommandFunction::None, CommandName::None, {});
    return Traced("Reboot", reply.Ok() ? Result::OK : Result::CommandError);
}

// ---- registers ------------------------------------------------------------------------

Result Command::SetRegister(const RegisterInfo& info, std::uint16_t address, std::uint16_t data) {
    // Byte-sized fields over 255 and devices whose row forbids Set fail with ArgumentError before
    // any request.
    bool byteAddress = info.AddressSize == receiver::DataSize::_BYTE;
    bool byteData = info.DataSize == receiver::DataSize::_BYTE;
    if (!info.EnabledSetCommand || (byteAddress && address > 255) || (byteData && data > 255))
        return Traced("SetRegister", Result::ArgumentError);
    CommandParam param;
    param.Parameter(ParameterKey::func) = CommandFunction::Set;
    param.Parameter(ParameterKey::device) = info.Name;
    param.Parameter(ParameterKey::address) = std::int64_t{address};
    param.Parameter(ParameterKey::data) = std::int64_t{data};
    // Word-sized fields are sent as four hex digits; byte-sized ones keep the default form.
    if (!byteAddress) param.ConvertType(ParameterKey::address) = ParameterConvertType::Hex4String;
    if (!byteData) param.ConvertType(ParameterKey::data) = ParameterConvertType::Hex4String;
    std::vector<std::string> values;
    HttpResult r = http_.Execute(CgiName::reg_control, param, values);
    return Traced("SetRegister", r == HttpResult::OK ? Result::OK : Result::CommandError);
}

Result Command::GetRegister(const RegisterInfo& info, std::uint16_t address, std::uint16_t& data) {
    bool byteAddress = info.AddressSize == receiver::DataSize::_BYTE;
    if (!info.EnabledGetCommand || (byteAddress && address > 255))
        return Traced("GetRegister", Result::ArgumentError);
    CommandParam param;
    param.Parameter(ParameterKey::func) = CommandFunction::Get;
    param.Parameter(ParameterKey::device) = info.Name;
    param.Parameter(ParameterKey::address) = std::int64_t{address};
    if (!byteAddress) param.ConvertType(ParameterKey::address) = ParameterConvertType::Hex4String;
    std::vector<std::string> values;
    HttpResult r = http_.Execute(CgiName::reg_control, param, values);
    // The single value must begin with "0x"; rfind from position 0 tests only the prefix.
    if (r != HttpResult::OK || values.size() != 1 || values[0].rfind("0x", 0) != 0)
        return Traced("GetRegister", Result::CommandError);
    std::uint16_t value = 0;
    // Parses the digits after "0x".
    bool number = ParseHex(std::string_view(values[0]).substr(2), &value);
    // data holds the parsed value even when the size check below fails: "0x1234" read from a byte
    // device gives data 0x1234 with CommandError.
    data = number ? value : 0;
    bool fits = info.DataSize == receiver::DataSize::_WORD || value <= 255;
    return Traced("GetRegister", number && fits ? Result::OK : Result::CommandError);
}

Result Command::ResetDevice(const RegisterInfo& info) {
    // Sends only the device name, with no function parameter, and only if its row allows a reset.
    if (!info.EnabledResetCommand) return Traced("ResetDevice", Result::ArgumentError);
    CommandParam param;
    param.Parameter(ParameterKey::device) = info.Name;
    std::vector<std::string> values;
    HttpResult r = http_.Execute(CgiName::device_reset, param, values);
    return Traced("ResetDevice", r == HttpResult::OK ? Result::OK : Result::CommandError);
}

}  // namespace zorv::receiver
