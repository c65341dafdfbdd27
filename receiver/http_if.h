// The receivers' client for the camera's CGI programs.
//
//   HttpIf http("127.0.0.5");
//   CommandParam p;
//   p.Parameter(ParameterKey::func) = CommandFunction::Get;
//   p.Parameter(ParameterKey::cmd) = CommandName::DistanceMode;
//   std::vector<std::string> values;
//   HttpResult r = http.Execute(CgiName::camera_control, p, values);
//
// requests http://127.0.0.5:80/cgi-bin/camera_control?func=Get&cmd=DistanceMode and turns
// the reply ("OK:2", "OK", "NG:-5", ...) into a code and its values. BeforeExecute and
// AfterExecute are raised around every request on the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "event.h"

namespace zorv::receiver {

enum class ParameterKey : std::int32_t {
    func = 0,
    device = 1,
    address = 2,
    data = 3,
    cmd = 4,
    value = 5
};
enum class ParameterConvertType : std::int32_t {
    ToString = 0,
    DecimalString = 1,
    Hex2String = 2,
    Hex4String = 3,
};
enum class CommandFunction : std::int32_t { Set = 0, Get = 1, None = 2 };
enum class CgiName : std::int32_t {
    reg_control = 0,
    device_reset = 1,
    camera_control = 2,
    reboot = 3
};

// The camera's command names; the member's name is the text sent as "cmd". The first camera
// generation knows a subset of them.
enum class CommandName : std::int32_t {
    ImageKind,
    Downscale,
    ExposureMode,
    DistanceMode,
    LumiStrength,
    NearDistance,
    NrMode,
    SignalThresh1,
    SignalThresh2,
    DepthOffset,
    DepthGain,
    ShadingOffset,
    S0S1BgMedian,
    MultipathDelay,
    VersionInfo,
    StandbyMode,
    VGain,
    Status,
    MultipathIpaddr,
    MagnetCalib,
    AccelData,
    GyroData,
    MagnetData,
    TiltAngle,
    AzimuthAngle,
    NumOfOutputImage,
    S_OutputImage1,
    S_OutputImage2,
    FrameRateParam,
    Date,
    S_NrLevel,
    S_BgImageReset,
    S_BgUpdateInterval,
    S_BgUpdateQuantity,
    S_MoveDetectParam,
    LongExposureMode,
    None,
};

const char* NameOf(CommandFunction f);
const char* NameOf(CgiName cgi);
const char* NameOf(CommandName cmd);

enum class HttpResult : std::int32_t {
    OK = 0,
    // Codes the camera reports after "NG".
    FuncParamNullError = -1,
    DeviceParamNullError = -2,
    AddressParamNullError = -3,
    DataParamNullError = -4,
    CmdParamNullError = -5,
    ValueParamNullError = -6,
    InvalidParamError = -8,
    InvalidFormatError = -9,
    MagnetCalibError = -11,
    // Codes of the client.
    AccessError = -100,            // the request failed (connection, time-out, status, size)
    ReplyFormatError = -101,       // the reply has none of the accepted forms
    UndefinedRepCodeError = -102,  // an "NG" code that is none of the camera's
    OtherError = -110,             // any other failure (a value or URL that cannot be sent)
};

// The request's named parameters: six rows in key order, each with its conversion and an
// optional value. A value of any kind is accepted; one its conversion cannot write fails the
// request with OtherError.
class CommandParam {
  public:
    using Value =
        std::variant<std::monostate, CommandFunction, CommandName, std::int64_t, std::string>;

    CommandParam();

    Value& Parameter(ParameterKey key) { return rows_[Index(key)].value; }
    const Value& Parameter(ParameterKey key) const { return rows_[Index(key)].value; }
    ParameterConvertType& ConvertType(ParameterKey key) { return rows_[Index(key)].convert; }
    ParameterConvertType ConvertType(ParameterKey key) const { return rows_[Index(key)].convert; }

    // "func=Set&cmd=Downscale&value=1": every row with a value, in key order. Throws
    // std::invalid_argument for a value its conversion cannot write.
    std::string CreateParameter(const std::string& delimiter, const std::string& assign) const;

  private:
    struct Row {
        const char* name;
        ParameterConvertType convert;
        Value value;
    };
    static std::size_t Index(ParameterKey key) { return static_cast<std::size_t>(key); }
    std::string ConvertParam(const std::string& assign, const Row& row) const;

    std::array<Row, 6> rows_;
};

class HttpIf;
struct BeforeExecuteEventArgs {
    const CommandParam& Param;
};
struct AfterExecuteEventArgs {
    const CommandParam& Param;
    HttpResult Result;
};

class HttpIf {
  public:
    static constexpr std::int32_t DefaultTimeoutMs = 60000;
    static constexpr std::int32_t MagnetCalibTimeoutMs = 70000;

    HttpIf();
    explicit HttpIf(const std::string& host);

    std::string Host = "127.0.0.1";
    std::int32_t Port = 80;
    std::string Scheme = "http";
    std::string ParamDelimiter = "&";
    std::string ParamAssignOperator = "=";

    std::int32_t Timeout() const { return timeout_; }
    // Request time-out in ms, used for the connection and for the whole request. Throws
    // std::out_of_range for a negative value.
    void Timeout(std::int32_t ms);

    // One request. replyParam receives the reply's values and is left as it was unless the
    // reply carries values. Fails only through a BeforeExecute handler.
    HttpResult Execute(CgiName cmd, const CommandParam& param,
                       std::vector<std::string>& replyParam);

    Event<HttpIf&, const BeforeExecuteEventArgs&> BeforeExecute;
    Event<HttpIf&, const AfterExecuteEventArgs&> AfterExecute;

    // Asked while a request waits, at least about once a second: true ends the request as a
    // failed one (AccessError). Empty: every request runs to its reply or its time-out.
    std::function<bool()> Cancel;

  private:
    HttpResult Request(CgiName cmd, const CommandParam& param,
                       std::vector<std::string>& replyParam);

    std::int32_t timeout_ = DefaultTimeoutMs;
};

// Gives the client's requests a cancel condition for as long as the scope lives.
class CancelScope {
  public:
    CancelScope(HttpIf& http, std::function<bool()> cancel)
        : http_(http), saved_(std::exchange(http.Cancel, std::move(cancel))) {}
    ~CancelScope() { http_.Cancel = std::move(saved_); }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

  private:
    HttpIf& http_;
    std::function<bool()> saved_;
};

}  // namespace zorv::receiver
