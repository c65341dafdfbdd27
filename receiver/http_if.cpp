/*
 * Turns a CommandParam into a camera CGI request, sends it as an HTTP GET and maps the reply body
 * to an HttpResult plus its comma-separated values. CreateParameter joins every row that holds a
 * value, each written by ConvertParam. Execute raises BeforeExecute, runs Request and raises
 * AfterExecute with Request's result. Request turns any exception thrown while building or sending
 * the URL into OtherError, and a failed transfer into AccessError or OtherError by its stage. It
 * then accepts only the reply forms "OK", "OK:values" and "NG:code".
 */
#include "http_if.h"

#include <cstdio>
#include <stdexcept>

#include "debug_trace.h"
#include "platform/http_get.h"
#include "reply_number.h"

namespace zorv::receiver {
namespace {

// Indexed by CommandName's value, so the order must follow the enum; the static_assert below
// checks only the count.
constexpr const char* CommandNames[] = {
    "ImageKind",
    "Downscale",
    "ExposureMode",
    "DistanceMode",
    "LumiStrength",
    "NearDistance",
    "NrMode",
    "SignalThresh1",
    "SignalThresh2",
    "DepthOffset",
    "DepthGain",
    "ShadingOffset",
    "S0S1BgMedian",
    "MultipathDelay",
    "VersionInfo",
    "StandbyMode",
    "VGain",
    "Status",
    "MultipathIpaddr",
    "MagnetCalib",
    "AccelData",
    "GyroData",
    "MagnetData",
    "TiltAngle",
    "AzimuthAngle",
    "NumOfOutputImage",
    "S_OutputImage1",
    "S_OutputImage2",
    "FrameRateParam",
    "Date",
    "S_NrLevel",
    "S_BgImageReset",
    "S_BgUpdateInterval",
    "S_BgUpdateQuantity",
    "S_MoveDetectParam",
    "LongExposureMode",
    "None",
};
static_assert(std::size(CommandNames) == static_cast<std::size_t>(CommandName::None) + 1);

// The camera's own error codes after "NG".
bool IsCameraCode(std::int32_t code) {
    // Casting any int32 to the enum is valid because its underlying type is fixed. A code outside
    // this list, for example -7, is not one of the camera's codes.
    switch (static_cast<HttpResult>(code)) {
        case HttpResult::FuncParamNullError:
        case HttpResult::DeviceParamNullError:
        case HttpResult::AddressParamNullError:
        case HttpResult::DataParamNullError:
        case HttpResult::CmdParamNullError:
        case HttpResult::ValueParamNullError:
        case HttpResult::InvalidParamError:
        case HttpResult::InvalidFormatError:
        case HttpResult::MagnetCalibError:
            return true;
        default:
            return false;
    }
}

// Keeps empty pieces and always returns at least one. For example, "" gives {""}, "OK" gives
// {"OK"} and "2,,5" gives {"2", "", "5"}. This is why Request may index parts[0] without a check.
std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = text.find(at, start);
        if (pos == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// Stages that mean the transfer itself failed; Request reports these as AccessError and any other
// non-None stage as OtherError.
bool IsRequestFailure(platform::HttpStage stage) {
    switch (stage) {
        case platform::HttpStage::Connect:
        case platform::HttpStage::Send:
        case platform::HttpStage::Receive:
        case platform::HttpStage::Status:
        case platform::HttpStage::Body:
            return true;
        default:
            return false;
    }
}

// The width is a minimum, not a limit. Hex(0x1A, 2) gives "0x1A", Hex(5, 4) gives "0x0005" and
// Hex(0x1234, 2) gives "0x1234". Negatives throw here, which is what keeps them out of the hex
// rows.
std::string Hex(std::int64_t value, int digits) {
    if (value < 0) throw std::invalid_argument("negative value for a hexadecimal parameter");
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace

const char* NameOf(CommandFunction f) {
    switch (f) {
        case CommandFunction::Set:
            return "Set";
        case CommandFunction::Get:
            return "Get";
        default:
            return "None";
    }
}

const char* NameOf(CgiName cgi) {
    switch (cgi) {
        case CgiName::reg_control:
            return "reg_control";
        case CgiName::device_reset:
            return "device_reset";
        case CgiName::camera_control:
            return "camera_control";
        default:
            // Any value other than the first three is sent as "reboot".
            return "reboot";
    }
}

const char* NameOf(CommandName cmd) {
    auto i = static_cast<std::size_t>(cmd);
    // A value outside the table is written as "None" instead of indexing past the end.
    return i < std::size(CommandNames) ? CommandNames[i] : "None";
}

// The rows must stay in ParameterKey order, because Index uses the key's value as the array
// position. The address and data rows start as 2-digit hex, and value starts as a signed decimal.
CommandParam::CommandParam()
    : rows_{{{"func", ParameterConvertType::ToString, {}},
             {"device", ParameterConvertType::ToString, {}},
             {"address", ParameterConvertType::Hex2String, {}},
             {"data", ParameterConvertType::Hex2String, {}},
             {"cmd", ParameterConvertType::ToString, {}},
             {"value", ParameterConvertType::DecimalString, {}}}} {}

std::string CommandParam::ConvertParam(const std::string& assign, const Row& row) const {
    std::string out = std::string(row.name) + assign;
    const Value& v = row.value;
    const auto* number = std::get_if<std::int64_t>(&v);
    switch (row.convert) {
        case ParameterConvertType::ToString:
            // ToString writes any alternative, so a number here goes out in decimal. A monostate
            // never reaches this line because CreateParameter skips empty rows.
            if (const auto* f = std::get_if<CommandFunction>(&v)) return out + NameOf(*f);
            if (const auto* c = std::get_if<CommandName>(&v)) return out + NameOf(*c);
            if (number != nullptr) return out + std::to_string(*number);
            return out + std::get<std::string>(v);
        case ParameterConvertType::DecimalString:
            // The value goes out as a signed 16-bit number.
            if (number == nullptr || *number < -32768 || *number > 32767)
                throw std::invalid_argument("value does not fit a signed 16-bit number");
            return out + std::to_string(*number);
        case ParameterConvertType::Hex2String:
        case ParameterConvertType::Hex4String:
            // Both hex widths accept 0 to 0xFFFF; a negative value fails inside Hex.
            if (number == nullptr || *number > 0xFFFF)
                throw std::invalid_argument("value does not fit an unsigned 16-bit number");
            return out + Hex(*number, row.convert == ParameterConvertType::Hex2String ? 2 : 4);
    }
    throw std::invalid_argument("unknown conversion");
}

std::string CommandParam::CreateParameter(const std::string& delimiter,
                                          const std::string& assign) const {
    std::string query;
    for (const Row& row : rows_) {
        // Empty rows are left out entirely, so no delimiter is added for them. For example, with
        // only func=Get and cmd=Status set, the query is "func=Get&cmd=Status".
        if (std::holds_alternative<std::monostate>(row.value)) continue;
        if (!query.empty()) query += delimiter;
        query += ConvertParam(assign, row);
    }
    return query;
}

HttpIf::HttpIf() = default;

HttpIf::HttpIf(const std::string& host) : Host(host) {}

void HttpIf::Timeout(std::int32_t ms) {
    if (ms < 0) throw std::out_of_range("Timeout must not be negative");
    timeout_ = ms;
}

HttpResult HttpIf::Execute(CgiName cmd, const CommandParam& param,
                           std::vector<std::string>& replyParam) {
    BeforeExecute.Raise(*this, BeforeExecuteEventArgs{param});
    HttpResult result = Request(cmd, param, replyParam);
    AfterExecute.Raise(*this, AfterExecuteEventArgs{param, result});
    return result;
}

HttpResult HttpIf::Request(CgiName cmd, const CommandParam& param,
                           std::vector<std::string>& replyParam) {
    platform::HttpResult reply;
    try {
        std::string url =
            Scheme + "://" + Host + ":" + std::to_string(Port) + "/cgi-bin/" + NameOf(cmd);
        // A reboot request has no query at all, so whatever the rows hold is not sent.
        if (cmd != CgiName::reboot) {
            url += '?';
            url += param.CreateParameter(ParamDelimiter, ParamAssignOperator);
        }
        Trace("HTTP GET " + url);

        const auto* name = std::get_if<CommandName>(&param.Parameter(ParameterKey::cmd));
        platform::HttpSettings settings;
        settings.connectTimeoutMs = settings.totalTimeoutMs =
            name != nullptr && *name == CommandName::MagnetCalib ? MagnetCalibTimeoutMs : timeout_;
        settings.cancel = Cancel;
        reply = platform::HttpGet(url, settings);
    } catch (const std::exception& e) {
        TraceF("HTTP request not sent: %s", e.what());
        return HttpResult::OtherError;
    }
    if (reply.stage != platform::HttpStage::None) {
        TraceF("HTTP request failed (stage %d, code %d, status %ld)", static_cast<int>(reply.stage),
               reply.errorCode, reply.status);
        return IsRequestFailure(reply.stage) ? HttpResult::AccessError : HttpResult::OtherError;
    }
    Trace("HTTP reply " + reply.body);

    std::vector<std::string> parts = Split(reply.body, ':');
    // More than one colon, for example "OK:1:2", is already a format error here.
    if (parts.size() > 2) return HttpResult::ReplyFormatError;
    if (parts[0] == "OK") {
        if (parts.size() == 2) {
            // For example, "OK:2,5" gives replyParam {"2", "5"}, and "OK:" gives {""}. replyParam
            // is replaced here and nowhere else.
            replyParam = Split(parts[1], ',');
            return HttpResult::OK;
        }
        const auto* func = std::get_if<CommandFunction>(&param.Parameter(ParameterKey::func));
        bool isSet = func != nullptr && *func == CommandFunction::Set;
        // A bare "OK" counts as success only for a Set or a device_reset; a Get answered without
        // values is a format error.
        return isSet || cmd == CgiName::device_reset ? HttpResult::OK
                                                     : HttpResult::ReplyFormatError;
    }
    if (parts[0] == "NG") {
        std::int32_t code = 0;
        // For example, "NG:-5" returns CmdParamNullError, "NG:-7" returns UndefinedRepCodeError,
        // and "NG" without a code returns ReplyFormatError.
        if (parts.size() != 2 || !ParseDecimal(parts[1], &code))
            return HttpResult::ReplyFormatError;
        return IsCameraCode(code) ? static_cast<HttpResult>(code)
                                  : HttpResult::UndefinedRepCodeError;
    }
    return HttpResult::ReplyFormatError;
}

}  // namespace zorv::receiver
