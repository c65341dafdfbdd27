// The receivers' camera command set: one operation per camera setting, each one request to
// the camera's CGI programs through HttpIf, plus starting and stopping the picture stream.
//
// API summary
//   Command cmd("", Generation::Type2);      // address set later
//   cmd.IPAddress("127.0.0.5");  cmd.RtpPort(50000);   // RtpPort throws std::out_of_range
//   cmd.RunDelegate = [](const std::string& ip, std::uint16_t port) { ...; return Result::OK; };
//   cmd.StopDelegate = [] { ...; return Result::OK; };
//   cmd.Run();    // RunDelegate(IPAddress, port); IsRunning() = (result == OK)
//   cmd.Stop();   // StopDelegate(); IsRunning() = false; always OK
//   cmd.SetDownScale(DownScale::Div4);      // Result::OK or Result::CommandError
//   int d = 0; cmd.GetNearestDistance(d);   // Gets hand their value back by reference
//
// Every camera operation returns Commands::Result: OK, or CommandError for any failed
// request (no answer, "NG", a reply of the wrong form, a value that is not a number or out
// of the row's range). Nothing throws except the RtpPort setter.
//
// Stream control: a Set of a picture-format command (type 2: ImageKind, Downscale,
// NumOfOutputImage, S_OutputImage1, S_OutputImage2, DistanceMode; type 1: ImageKind,
// Downscale, DistanceMode) calls StopDelegate before its request and, when it succeeds while
// the stream counts as running, RunDelegate after it. Any failed request clears IsRunning,
// so a failed restarting Set leaves the stream stopped until the next Run.
//
// Change events (raised on the calling thread after a successful Set or Get, with the value
// sent or read; after the stream has been started again): ChangedDataType1/2,
// ChangedOutputMode, ChangedDistanceMode (type 2), ChangedDataType, ChangedDistanceMode
// (type 1). Operations of the other generation fail with CommandError without a request.
//
// Text Sets (SetDate, SetShadingOffset, SetMultipathIpaddr) send their text unchanged.
// All operations run on one thread; IsRunning may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera_types.h"
#include "event.h"
#include "http_if.h"

namespace zorv::receiver {

namespace Commands {

enum class Result : std::int32_t {
    OK = 0,
    ArgumentError = -1,     // register operation not allowed, or a one-byte field above 255
    ConnectError = -2,      // the run delegate threw
    AlreadyConnected = -3,  // passed on from the run delegate
    CommandError = -4,      // every failed camera command
    OtherError = -100,      // passed on from the run delegate
};

// The camera's own numbering of the distance ranges.
enum class DistanceMode : std::int32_t { _1T = 0, _2T = 1, _4T = 2, _3T = 3 };

}  // namespace Commands

enum class DownScale : std::int32_t { Div1 = 0, Div2, Div4, Div8, Div10, Div16, Div20 };
enum class ExposureMode : std::int32_t { Long = 0, Short = 1 };
enum class Nr : std::int32_t { Disable = 0, Averaging3x3 = 1, Median = 2 };
enum class VersionType : std::int32_t { All = 0, FpgaVer, KernelVer, RootfsVer };
enum class DataSize : std::int32_t { _BYTE = 0, _WORD = 1 };
enum class DeviceType : std::int32_t {
    Afe = 0,
    Fpga,
    Ldd1,
    Ldd2,
    Ldd3,
    Ldd4,
    Ldd5,
    Ldd6,
    Ldd7,
    Ldd8,
    Eeprom,
    Ldd,
    All,
    Temp1,
    Temp2,
    Temp3,
    AccelGyro,
    Magnetic,
};

struct RegisterInfo {
    std::string Name;  // sent as "device"
    receiver::DataSize AddressSize = receiver::DataSize::_BYTE;
    receiver::DataSize DataSize = receiver::DataSize::_BYTE;
    bool EnabledSetCommand = false;
    bool EnabledGetCommand = false;
    bool EnabledResetCommand = false;
};

class Command {
  public:
    using Result = Commands::Result;
    using RtspRunDelegate = std::function<Result(const std::string& ip, std::uint16_t port)>;
    using RtspStopDelegate = std::function<Result()>;

    explicit Command(const std::string& ipAddress, Generation generation = Generation::Type2);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    Generation Gen() const { return generation_; }
    std::string IPAddress() const { return http_.Host; }
    void IPAddress(const std::string& ip) { http_.Host = ip; }
    std::int32_t RtpPort() const { return rtpPort_; }
    // Throws std::out_of_range outside 0..65535 and keeps the port.
    void RtpPort(std::int64_t port);
    bool IsRunning() const { return isRunning_.load(); }
    // The HTTP client (its Timeout may be shortened by tests).
    HttpIf& Http() { return http_; }

    Result Run();
    Result Stop();

    RtspRunDelegate RunDelegate;
    RtspStopDelegate StopDelegate;

    Event<Command&, gen2::DataType> ChangedDataType1;
    Event<Command&, gen2::DataType> ChangedDataType2;
    Event<Command&, Commands::DistanceMode> ChangedDistanceMode;
    Event<Command&, gen2::OutputMode> ChangedOutputMode;
    Event<Command&, gen1::DataType> ChangedDataType;  // type 1 only

    static const std::array<RegisterInfo, 18>& RegisterInformation();

    // Picture format (restarting).
    Result SetDownScale(DownScale mode);
    Result GetDownScale(DownScale& mode);
    Result SetDistanceMode(Commands::DistanceMode mode);
    Result GetDistanceMode(Commands::DistanceMode& mode);
    Result SetOutputMode(gen2::OutputMode mode);
    Result GetOutputMode(gen2::OutputMode& mode);
    Result SetDataType1(gen2::DataType type);
    Result GetDataType1(gen2::DataType& type);
    Result SetDataType2(gen2::DataType type);
    Result GetDataType2(gen2::DataType& type);
    Result SetDataType(gen1::DataType type);
    Result GetDataType(gen1::DataType& type);

    // Other enumerations and flags.
    Result SetExposureMode(ExposureMode mode);
    Result GetExposureMode(ExposureMode& mode);
    Result SetNrMode(Nr mode);
    Result GetNrMode(Nr& mode);
    Result SetS0Median(bool enabled);
    Result GetS0Median(bool& enabled);
    Result SetStandbyMode(bool enabled);

    // Numbers.
    Result SetLuminescenceStrength(std::int32_t strength);
    Result GetLuminescenceStrength(std::int32_t& strength);
    Result SetNearestDistance(std::int32_t dist);
    Result GetNearestDistance(std::int32_t& dist);
    Result SetSignalThresh(std::int32_t index, std::int32_t thresh);
    Result GetSignalThresh(std::int32_t index, std::int32_t& thresh);
    Result SetDepthOffset(std::int32_t offset);
    Result GetDepthOffset(std::int32_t& offset);
    Result SetDepthGradient(std::int32_t gradient);
    Result GetDepthGradient(std::int32_t& gradient);
    Result SetMultipathDelay(std::uint16_t delay);
    Result GetMultipathDelay(std::uint16_t& delay);
    Result SetVGain(std::int32_t vgain);
    Result GetVGain(std::int32_t& vgain);
    Result GetStatus(std::uint8_t& status);
    Result SetFrameRate(std::int32_t value);
    Result GetFrameRate(std::int32_t& value);
    Result SetNrLevel(std::int32_t level);
    Result GetNrLevel(std::int32_t& level);
    Result SetBgUpdateInterval(std::int32_t value);
    Result GetBgUpdateInterval(std::int32_t& value);
    Result SetBgUpdateQuantity(std::int32_t value);
    Result GetBgUpdateQuantity(std::int32_t& value);
    Result SetMoveDetectParam(std::int32_t value);
    Result GetMoveDetectParam(std::int32_t& value);
    Result SetLongExposureMode(std::int32_t value);
    Result GetLongExposureMode(std::int32_t& value);
    Result ResetBgImage();

    // Texts and lists (several-value Gets append to the out-text).
    Result SetShadingOffset(const std::string& offset);
    Result GetShadingOffset(std::string& offset);
    Result SetMultipathIpaddr(const std::string& ipaddr);
    Result GetMultipathIpaddr(std::string& ipaddr);
    Result SetDate(const std::string& timestamp);
    Result ExecMagnetCalibration(std::string& magMinMax);
    Result GetAccelData(std::string& out);
    Result GetGyroData(std::string& out);
    Result GetMagnetData(std::string& out);
    Result GetTiltAngle(std::string& out);
    Result GetAzimuthAngle(std::string& out);
    Result GetVersion(std::string& camera, std::string& fpga, std::string& linuxVer,
                      std::string& root);
    Result Reboot();

    // Registers.
    Result SetRegister(const RegisterInfo& info, std::uint16_t address, std::uint16_t data);
    Result GetRegister(const RegisterInfo& info, std::uint16_t address, std::uint16_t& data);
    Result ResetDevice(const RegisterInfo& info);

  private:
    struct Reply;
    Reply Send(CgiName cgi, CommandFunction func, CommandName cmd, CommandParam::Value value,
               bool text = false);
    Result Set(CommandName cmd, CommandParam::Value value, bool text = false);
    Result Set16(CommandName cmd, std::int32_t value);
    template <class T>
    Result GetNumber(CommandName cmd, T& out, std::int64_t min, std::int64_t max);
    bool GetEnum(CommandName cmd, std::initializer_list<std::int32_t> members, std::int32_t& raw);
    Result GetList(CommandName func, std::size_t count, const char* separator, std::string& out,
                   CommandFunction f = CommandFunction::Get, CommandParam::Value value = {});
    bool IsRestarting(const CommandParam& param) const;
    bool Is(Generation g) const { return generation_ == g; }
    Result InnerRun();
    void InnerStop();

    Generation generation_;
    HttpIf http_;
    std::atomic<bool> isRunning_{false};
    std::int32_t rtpPort_ = 0;
};

}  // namespace zorv::receiver
