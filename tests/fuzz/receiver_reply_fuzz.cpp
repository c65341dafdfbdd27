// Fuzz target: camera reply bodies through the receivers' command set: the HTTP client's
// split into a code and values, every getter's number and text checks, the register read and
// the settings snapshot of both generations. The first byte chooses the operation and the
// generation, the rest holds the bodies of its requests, split at '|'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "camera_setting.h"
#include "command.h"
#include "fuzz/quiet_trace.h"
#include "fuzz/reply_feed.h"
#include "reply_number.h"

namespace zorv::receiver {
namespace {

using Result = Commands::Result;

// Aborts so that libFuzzer records the input as a crash when a promise fails.
void Check(bool holds) {
    if (!holds) std::abort();
}

// Only an OK result promises a value. The value is widened to 64 bits, so enums and unsigned types
// of any width compare against the same bounds.
template <class T>
void InRange(Result r, T value, std::int64_t min, std::int64_t max) {
    if (r == Result::OK)
        Check(static_cast<std::int64_t>(value) >= min && static_cast<std::int64_t>(value) <= max);
}

// A getter per row; each checks what an OK result promises.
using Operation = std::function<void(Command&)>;
// The low seven bits of the first input byte index this table. The index equal to its 13 rows runs
// Snapshot instead, and higher ones do nothing. Getters called without InRange run only for
// crashes and sanitizer findings.
const Operation Operations[] = {
    [](Command& c) {
        DownScale v{};
        InRange(c.GetDownScale(v), v, 0, 6);
    },
    [](Command& c) {
        Commands::DistanceMode v{};
        InRange(c.GetDistanceMode(v), v, 0, 3);
    },
    [](Command& c) {
        gen2::OutputMode v{};
        c.GetOutputMode(v);
        gen2::DataType t1{}, t2{};
        c.GetDataType1(t1);
        c.GetDataType2(t2);
    },
    [](Command& c) {
        gen1::DataType v{};
        c.GetDataType(v);
    },
    [](Command& c) {
        ExposureMode e{};
        InRange(c.GetExposureMode(e), e, 0, 1);
        Nr n{};
        InRange(c.GetNrMode(n), n, 0, 2);
        bool median = false;
        c.GetS0Median(median);
    },
    [](Command& c) {
        std::int32_t a = 0, b = 0, t = 0, d = 0, g = 0;
        c.GetLuminescenceStrength(a);
        c.GetNearestDistance(b);
        c.GetSignalThresh(1, t);
        c.GetDepthOffset(d);
        c.GetDepthGradient(g);
    },
    [](Command& c) {
        std::uint16_t delay = 0;
        c.GetMultipathDelay(delay);
        std::int32_t gain = 0, rate = 0;
        c.GetVGain(gain);
        c.GetFrameRate(rate);
        std::uint8_t status = 0;
        c.GetStatus(status);
    },
    [](Command& c) {
        std::int32_t a = 0, b = 0, q = 0, m = 0, l = 0;
        c.GetNrLevel(a);
        c.GetBgUpdateInterval(b);
        c.GetBgUpdateQuantity(q);
        c.GetMoveDetectParam(m);
        c.GetLongExposureMode(l);
    },
    [](Command& c) {
        std::string offset, ip, magnet;
        c.GetShadingOffset(offset);
        c.GetMultipathIpaddr(ip);
        c.ExecMagnetCalibration(magnet);
    },
    [](Command& c) {
        std::string accel, gyro, magnet, tilt, azimuth;
        c.GetAccelData(accel);
        c.GetGyroData(gyro);
        c.GetMagnetData(magnet);
        c.GetTiltAngle(tilt);
        c.GetAzimuthAngle(azimuth);
    },
    [](Command& c) {
        std::string camera, fpga, linuxVer, root;
        c.GetVersion(camera, fpga, linuxVer, root);
    },
    [](Command& c) {
        // Every listed register is read; a byte-sized one must come back within 0..255 when the
        // result is OK.
        for (const RegisterInfo& info : Command::RegisterInformation()) {
            std::uint16_t data = 0;
            Result r = c.GetRegister(info, 0x12, data);
            if (info.DataSize == DataSize::_BYTE) InRange(r, data, 0, 255);
        }
    },
    [](Command& c) {
        // A restarting Set: its result follows the reply, the stream stays stopped after a
        // failed request.
        c.RunDelegate = [](const std::string&, std::uint16_t) { return Result::OK; };
        c.StopDelegate = [] { return Result::OK; };
        c.Run();
        Result r = c.SetDownScale(DownScale::Div4);
        if (r != Result::OK) Check(!c.IsRunning());
        c.Stop();
        // The Command is static and shared with later inputs, so the delegates are cleared before
        // returning.
        c.RunDelegate = nullptr;
        c.StopDelegate = nullptr;
    },
};

// One Command per generation, built once and kept across inputs, so state one input leaves behind
// can shape the next.
Command& Commander(Generation g) {
    static Command type1("127.0.0.9", Generation::Type1);
    static Command type2("127.0.0.9", Generation::Type2);
    return g == Generation::Type1 ? type1 : type2;
}

// Static sensors, the same for every input; the address is set again before each snapshot, whose
// requests the feed answers.
void Snapshot(Generation g) {
    if (g == Generation::Type2) {
        static gen2::TOFSensor sensor;
        sensor.Cmd.IPAddress("127.0.0.9");
        gen2::CameraSetting setting;
        gen2::GetCameraSetting(sensor, setting);
    } else {
        static gen1::TOFSensor sensor;
        sensor.Cmd.IPAddress("127.0.0.9");
        gen1::CameraSetting setting;
        gen1::GetCameraSetting(sensor, setting);
    }
}

// The number readers on the whole body, against their own promises.
void Numbers(const std::uint8_t* data, std::size_t size) {
    // Reads the whole body, '|' separators included. A successful 32-bit parse implies the text is
    // not all blanks; a failed 8-bit parse must leave the sentinel 7 in place.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::int32_t i32 = 0;
    if (ParseDecimal(text, &i32)) Check(!TrimBlanks(text).empty());
    std::uint8_t u8 = 7;
    if (!ParseDecimal(text, &u8)) Check(u8 == 7);
    std::int16_t i16 = 0;
    ParseDecimal(text, &i16);
    std::uint16_t hex = 0;
    ParseHex(text, &hex);
}

}  // namespace
}  // namespace zorv::receiver

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv::receiver;
    // An empty input has no selector and is skipped.
    if (size == 0) return 0;
    zorv::test::QuietTrace();
    Numbers(data + 1, size - 1);
    // Installed before the operation so that its requests reach these bodies, and uninstalled when
    // the feed goes out of scope at return.
    zorv::test::ReplyFeed feed(data + 1, size - 1);
    // For 0x8D this gives the first generation and row 13, the snapshot; for 0x05, the second
    // generation and row 5.
    const Generation g = data[0] & 0x80 ? Generation::Type1 : Generation::Type2;
    const std::size_t row = data[0] & 0x7F;
    if (row < std::size(Operations))
        Operations[row](Commander(g));
    else if (row == std::size(Operations))
        Snapshot(g);
    return 0;
}
