// The receivers' camera command set against the fake camera: the request each operation
// sends, how Gets read their replies, and how the stream is stopped and restarted around
// the commands that change the picture format.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "command.h"
#include "fakes/fake_camera.h"

namespace zorv::receiver {
namespace {

using Result = Commands::Result;
using test::FakeCamera;
using test::FakeFault;
using test::Fault;

// Looks up a register's table entry by name. An unknown name throws logic_error, so a typo fails
// the test rather than using some other register.
const RegisterInfo& Reg(const char* name) {
    for (const RegisterInfo& r : Command::RegisterInformation())
        if (r.Name == name) return r;
    throw std::logic_error("no such register device");
}

class RecvCommandTest : public testing::Test {
  protected:
    FakeCamera camera;
    // Built with an empty address, then pointed at the fake in SetUp.
    Command cmd{""};
    void SetUp() override { cmd.IPAddress(camera.Ip()); }
    // The camera answers the command with this text.
    void Answer(const char* command, const std::string& body) {
        // Earlier faults are cleared, so only this scripted reply is active. Tests below pass an
        // empty command name to script the reply to the next command, whatever it is.
        camera.ClearFaults();
        camera.AddFault(Fault(FakeFault::Text, command, body));
    }
};

TEST_F(RecvCommandTest, EachOperationSendsItsRequest) {
    struct Case {
        const char* name;
        std::function<Result(Command&)> op;
        Result result;
        // Where this is nullptr, the operation must reject its arguments before anything is sent.
        const char* target;  // nullptr: nothing is sent
    };
    // Shared out-arguments for the reads; their values are not checked.
    std::string s;
    std::uint16_t data = 0;
    // Worked cases: SetVGain(65540) sends 65540 - 65536 = 4, while 40000 is refused as above
    // 32767. The AFE register gets four hex digits and LDD3 two, and LDD3 refuses address 256.
    // FPGA data 0x1FF is sent with four digits. The reads fail against the fake's own reply, yet
    // their requests are still sent.
    const Case cases[] = {
        {"down-scaling", [](Command& c) { return c.SetDownScale(DownScale::Div2); }, Result::OK,
         "/cgi-bin/camera_control?func=Set&cmd=Downscale&value=1"},
        {"number at its lower end", [](Command& c) { return c.SetDepthOffset(-32768); }, Result::OK,
         "/cgi-bin/camera_control?func=Set&cmd=DepthOffset&value=-32768"},
        {"number beyond 16 bits", [](Command& c) { return c.SetDepthOffset(40000); },
         Result::CommandError, nullptr},
        {"16-bit value above 32767", [](Command& c) { return c.SetVGain(40000); },
         Result::CommandError, nullptr},
        {"16-bit value cut", [](Command& c) { return c.SetVGain(65540); }, Result::OK,
         "/cgi-bin/camera_control?func=Set&cmd=VGain&value=4"},
        {"flag", [](Command& c) { return c.SetStandbyMode(true); }, Result::OK,
         "/cgi-bin/camera_control?func=Set&cmd=StandbyMode&value=1"},
        {"date text", [](Command& c) { return c.SetDate("2026,12,14,17,30,05"); }, Result::OK,
         "/cgi-bin/camera_control?func=Set&cmd=Date&value=2026,12,14,17,30,05"},
        {"shading text", [](Command& c) { return c.SetShadingOffset("1,-2,3"); }, Result::OK,
         "/cgi-bin/camera_control?func=Set&cmd=ShadingOffset&value=1,-2,3"},
        {"dotted address", [](Command& c) { return c.SetMultipathIpaddr("1.2.3.4"); }, Result::OK,
         "/cgi-bin/camera_control?func=Set&cmd=MultipathIpaddr&value=1,2,3,4"},
        {"three parts", [](Command& c) { return c.SetMultipathIpaddr("1.2.3"); },
         Result::CommandError, nullptr},
        {"part above 255", [](Command& c) { return c.SetMultipathIpaddr("1.2.3.256"); },
         Result::CommandError, nullptr},
        {"version", [&](Command& c) { return c.GetVersion(s, s, s, s); }, Result::CommandError,
         "/cgi-bin/camera_control?func=Get&cmd=VersionInfo&value=0"},
        {"magnet calibration", [&](Command& c) { return c.ExecMagnetCalibration(s); },
         Result::CommandError, "/cgi-bin/camera_control?func=Set&cmd=MagnetCalib&value=1"},
        {"reboot", [](Command& c) { return c.Reboot(); }, Result::CommandError, "/cgi-bin/reboot"},
        {"two-byte register fields",
         [](Command& c) { return c.SetRegister(Reg("AFE"), 0x2A, 0x1F); }, Result::OK,
         "/cgi-bin/reg_control?func=Set&device=AFE&address=0x002A&data=0x001F"},
        {"one-byte register fields",
         [](Command& c) { return c.SetRegister(Reg("LDD3"), 0x2A, 0x1F); }, Result::OK,
         "/cgi-bin/reg_control?func=Set&device=LDD3&address=0x2A&data=0x1F"},
        {"one-byte address above 255",
         [](Command& c) { return c.SetRegister(Reg("LDD3"), 256, 1); }, Result::ArgumentError,
         nullptr},
        {"one-byte data above 255", [](Command& c) { return c.SetRegister(Reg("FPGA"), 1, 0x1FF); },
         Result::OK, "/cgi-bin/reg_control?func=Set&device=FPGA&address=0x01&data=0x01FF"},
        {"register without Set", [](Command& c) { return c.SetRegister(Reg("EEPROM"), 1, 1); },
         Result::ArgumentError, nullptr},
        {"register read", [&](Command& c) { return c.GetRegister(Reg("EEPROM"), 3, data); },
         Result::CommandError, "/cgi-bin/reg_control?func=Get&device=EEPROM&address=0x0003"},
        {"register without Get", [&](Command& c) { return c.GetRegister(Reg("AFE"), 3, data); },
         Result::ArgumentError, nullptr},
        {"device reset", [](Command& c) { return c.ResetDevice(Reg("LDD")); }, Result::OK,
         "/cgi-bin/device_reset?device=LDD"},
        {"device without reset", [](Command& c) { return c.ResetDevice(Reg("EEPROM")); },
         Result::ArgumentError, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty request log.
        camera.ClearRequests();
        EXPECT_EQ(c.op(cmd), c.result);
        std::vector<std::string> expected;
        if (c.target != nullptr) expected.push_back(c.target);
        EXPECT_EQ(camera.Requests(), expected);
    }
}

TEST_F(RecvCommandTest, NumberGetsReadStrictlyAndCheckTheirRange) {
    struct Case {
        const char* reply;
        Result result;
        std::int32_t left;  // in the out-argument, which starts at 77
    };
    // A number with a plus sign and surrounding spaces is accepted. 6000 and -1 are numbers but
    // out of range: they are written, yet the result is CommandError. Replies that do not parse
    // (text, empty, too large for 32 bits) write 0. A list, a reply without a colon, or NG leave
    // 77.
    const Case cases[] = {
        {"OK:4000", Result::OK, 4000},           {"OK: +12 ", Result::OK, 12},
        {"OK:6000", Result::CommandError, 6000}, {"OK:-1", Result::CommandError, -1},
        {"OK:abc", Result::CommandError, 0},     {"OK:12x", Result::CommandError, 0},
        {"OK:", Result::CommandError, 0},        {"OK:99999999999", Result::CommandError, 0},
        {"OK:10,20", Result::CommandError, 77},  {"OK", Result::CommandError, 77},
        {"NG:-5", Result::CommandError, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Answer("NearDistance", c.reply);
        std::int32_t dist = 77;
        EXPECT_EQ(cmd.GetNearestDistance(dist), c.result);
        EXPECT_EQ(dist, c.left);
    }
    // Narrow targets: a value that does not fit is not a number.
    std::uint8_t status = 9;
    // 300 does not fit a uint8, so it is treated as not a number and 0 is written. 255, the
    // largest fitting value, is accepted.
    Answer("Status", "OK:300");
    EXPECT_EQ(cmd.GetStatus(status), Result::CommandError);
    EXPECT_EQ(status, 0);
    Answer("Status", "OK:255");
    EXPECT_EQ(cmd.GetStatus(status), Result::OK);
    EXPECT_EQ(status, 255);
    std::uint16_t delay = 9;
    // -1 does not fit a uint16 and gives 0.
    Answer("MultipathDelay", "OK:-1");
    EXPECT_EQ(cmd.GetMultipathDelay(delay), Result::CommandError);
    EXPECT_EQ(delay, 0);
}

// A value that is not a member of the enumeration fails, leaves the output unchanged and raises no
// event. Reply 2 maps to _4T and raises exactly one event. OutputMode is the exception: -1
// succeeds as OutputModeUnknown. DataType2 refuses 0, and a bool refuses 2.
TEST_F(RecvCommandTest, EnumerationGetsTakeOnlyMembersAndRaiseTheirEvent) {
    std::vector<Commands::DistanceMode> modes;
    cmd.ChangedDistanceMode.Add([&](Command&, Commands::DistanceMode m) { modes.push_back(m); });
    Commands::DistanceMode mode = Commands::DistanceMode::_2T;
    Answer("DistanceMode", "OK:5");
    EXPECT_EQ(cmd.GetDistanceMode(mode), Result::CommandError);
    EXPECT_EQ(mode, Commands::DistanceMode::_2T);
    EXPECT_TRUE(modes.empty());
    Answer("DistanceMode", "OK:2");
    EXPECT_EQ(cmd.GetDistanceMode(mode), Result::OK);
    EXPECT_EQ(mode, Commands::DistanceMode::_4T);
    EXPECT_EQ(modes, std::vector<Commands::DistanceMode>{Commands::DistanceMode::_4T});

    gen2::OutputMode out = gen2::OutputModeSingle;
    Answer("NumOfOutputImage", "OK:-1");
    EXPECT_EQ(cmd.GetOutputMode(out), Result::OK);
    EXPECT_EQ(out, gen2::OutputModeUnknown);

    gen2::DataType type = gen2::DataTypeDepth;
    Answer("S_OutputImage2", "OK:0");
    EXPECT_EQ(cmd.GetDataType2(type), Result::CommandError);
    EXPECT_EQ(type, gen2::DataTypeDepth);

    bool median = true;
    Answer("S0S1BgMedian", "OK:2");
    EXPECT_EQ(cmd.GetS0Median(median), Result::CommandError);
    EXPECT_TRUE(median);
    Answer("S0S1BgMedian", "OK:0");
    EXPECT_EQ(cmd.GetS0Median(median), Result::OK);
    EXPECT_FALSE(median);
}

TEST_F(RecvCommandTest, ListAndTextGets) {
    std::string out;
    // The camera's comma-separated address is returned with dots.
    Answer("MultipathIpaddr", "OK:192,168,0,9");
    EXPECT_EQ(cmd.GetMultipathIpaddr(out), Result::OK);
    EXPECT_EQ(out, "192.168.0.9");
    Answer("AccelData", "OK:1,2");
    // Two values where the read expects a different form fail, and the previous text stays.
    EXPECT_EQ(cmd.GetAccelData(out), Result::CommandError);
    EXPECT_EQ(out, "192.168.0.9");  // unchanged
    Answer("AzimuthAngle", "OK:37");
    EXPECT_EQ(cmd.GetAzimuthAngle(out), Result::OK);
    EXPECT_EQ(out, "37");

    std::string camera = "x", fpga, linuxVer, root;
    // The reply has three fields and four outputs. The camera version is cleared to "", the fields
    // go to the other three in order, and spaces inside a field are kept. The next reply fails
    // because "0x203" has only three hex digits.
    Answer("VersionInfo", "OK:0x0501, 0x0203 ,0x0067");
    EXPECT_EQ(cmd.GetVersion(camera, fpga, linuxVer, root), Result::OK);
    EXPECT_EQ(camera, "");
    EXPECT_EQ(fpga, "0x0501");
    EXPECT_EQ(linuxVer, " 0x0203 ");
    EXPECT_EQ(root, "0x0067");
    Answer("VersionInfo", "OK:0x0501,0x203,0x0067");
    EXPECT_EQ(cmd.GetVersion(camera, fpga, linuxVer, root), Result::CommandError);

    // Plain "OK": a Get and a reboot fail, a Set succeeds; a reboot with values succeeds.
    Answer("", "OK");
    EXPECT_EQ(cmd.GetAccelData(out), Result::CommandError);
    EXPECT_EQ(cmd.Reboot(), Result::CommandError);
    EXPECT_EQ(cmd.SetNearestDistance(100), Result::OK);
    Answer("", "OK:0");
    EXPECT_EQ(cmd.Reboot(), Result::OK);

    // A one-byte register that reads above 255 fails with the value written.
    std::uint16_t data = 0;
    // MAGNETIC takes one byte, so 0x1FF fails but is still written. TEMP1 accepts the same value.
    // Without the 0x prefix, the read fails.
    Answer("", "OK:0x1FF");
    EXPECT_EQ(cmd.GetRegister(Reg("MAGNETIC"), 1, data), Result::CommandError);
    EXPECT_EQ(data, 0x1FF);
    EXPECT_EQ(cmd.GetRegister(Reg("TEMP1"), 1, data), Result::OK);
    Answer("", "OK:1FF");
    EXPECT_EQ(cmd.GetRegister(Reg("TEMP1"), 1, data), Result::CommandError);
}

// Records stream starts and stops, requests and change events in one ordered log.
class RecvStreamControlTest : public RecvCommandTest {
  protected:
    // Note and Take both lock this mutex, so entries from the fake's hook and from the delegates
    // never interleave with a Take.
    std::mutex mu;
    std::vector<std::string> log;
    Result runResult = Result::OK;

    void SetUp() override {
        RecvCommandTest::SetUp();
        cmd.RtpPort(50001);
        // The empty name hooks every request. Returning false lets the fake answer as it normally
        // would, unlike a hook that fills in the reply and returns true.
        camera.SetHook("", [this](const test::FakeRequest& r, test::FakeReply&) {
            Note("request " + r.command);
            return false;
        });
        // Records whether the stream was started with the camera's address, and on which port.
        cmd.RunDelegate = [this](const std::string& ip, std::uint16_t port) {
            Note("run " + std::string(ip == camera.Ip() ? "ip " : "wrong ip ") +
                 std::to_string(port));
            return runResult;
        };
        cmd.StopDelegate = [this] {
            Note("stop");
            return Result::OK;
        };
        cmd.ChangedDataType1.Add(
            [this](Command&, gen2::DataType t) { Note("event " + std::to_string(t)); });
    }
    void Note(const std::string& s) {
        std::lock_guard<std::mutex> lock(mu);
        log.push_back(s);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mu);
        // Returns the entries so far and empties the log.
        return std::exchange(log, {});
    }
};

TEST_F(RecvStreamControlTest, RestartingSetStopsRequestsRunsThenRaises) {
    ASSERT_EQ(cmd.Run(), Result::OK);
    EXPECT_TRUE(cmd.IsRunning());
    EXPECT_EQ(Take(), std::vector<std::string>{"run ip 50001"});

    // A restarting Set stops the stream, sends its request and runs again. Only after that is its
    // change event raised. Downscale restarts the same way but has no event.
    EXPECT_EQ(cmd.SetDataType1(gen2::DataTypeIr), Result::OK);
    EXPECT_EQ(Take(), (std::vector<std::string>{"stop", "request S_OutputImage1", "run ip 50001",
                                                "event 4"}));
    EXPECT_EQ(cmd.SetDownScale(DownScale::Div4), Result::OK);
    EXPECT_EQ(Take(), (std::vector<std::string>{"stop", "request Downscale", "run ip 50001"}));

    // Neither a Get nor another Set touches the stream.
    gen2::DataType type = gen2::DataTypeDepth;
    // The Get still raises the event with the value the camera now holds (4), but it neither stops
    // nor runs the stream.
    EXPECT_EQ(cmd.GetDataType1(type), Result::OK);
    EXPECT_EQ(cmd.SetVGain(3), Result::OK);
    EXPECT_EQ(Take(),
              (std::vector<std::string>{"request S_OutputImage1", "event 4", "request VGain"}));
    EXPECT_TRUE(cmd.IsRunning());
}

TEST_F(RecvStreamControlTest, FailedRestartingSetLeavesTheStreamStopped) {
    ASSERT_EQ(cmd.Run(), Result::OK);
    Take();
    // The hook notes the request and answers NG itself, so the Set fails after the stop and the
    // stream is not run again.
    camera.SetHook("S_OutputImage1", [this](const test::FakeRequest& r, test::FakeReply& reply) {
        Note("request " + r.command);
        reply.body = "NG:-8";
        return true;
    });
    EXPECT_EQ(cmd.SetDataType1(gen2::DataTypeIr), Result::CommandError);
    EXPECT_EQ(Take(), (std::vector<std::string>{"stop", "request S_OutputImage1"}));
    EXPECT_FALSE(cmd.IsRunning());

    // Stopped: a successful restarting Set stops again but does not start.
    camera.SetHook("S_OutputImage1", {});
    EXPECT_EQ(cmd.SetDataType1(gen2::DataTypeIr), Result::OK);
    // The stop is still made even though nothing was running. The event is raised, but with the
    // stream stopped, nothing is run.
    EXPECT_EQ(Take(), (std::vector<std::string>{"stop", "request S_OutputImage1", "event 4"}));

    EXPECT_EQ(cmd.Run(), Result::OK);
    EXPECT_TRUE(cmd.IsRunning());
}

TEST_F(RecvStreamControlTest, AnyFailedCommandClearsIsRunning) {
    ASSERT_EQ(cmd.Run(), Result::OK);
    // An NG reply to any request, even a Get, clears IsRunning.
    Answer("VGain", "NG:-1");
    std::int32_t v = 0;
    EXPECT_EQ(cmd.GetVGain(v), Result::CommandError);
    EXPECT_FALSE(cmd.IsRunning());
    // A reply that parses badly is no failed request: the stream still counts as running.
    ASSERT_EQ(cmd.Run(), Result::OK);
    // 99 is a valid number, yet the Get fails without clearing IsRunning; only a refused request
    // does that.
    Answer("VGain", "OK:99");
    EXPECT_EQ(cmd.GetVGain(v), Result::CommandError);
    EXPECT_TRUE(cmd.IsRunning());
}

TEST_F(RecvStreamControlTest, RunPassesOnTheDelegatesResult) {
    // A result other than OK from the delegate is returned unchanged and leaves the stream not
    // running.
    runResult = Result::AlreadyConnected;
    EXPECT_EQ(cmd.Run(), Result::AlreadyConnected);
    EXPECT_FALSE(cmd.IsRunning());
    // A throwing delegate turns into ConnectError.
    cmd.RunDelegate = [](const std::string&, std::uint16_t) -> Result {
        throw std::runtime_error("no stream");
    };
    EXPECT_EQ(cmd.Run(), Result::ConnectError);
    EXPECT_FALSE(cmd.IsRunning());
    // With no delegate, Run succeeds and counts as running. The log therefore holds only the first
    // attempt's "run" and the final "stop".
    cmd.RunDelegate = nullptr;
    EXPECT_EQ(cmd.Run(), Result::OK);
    EXPECT_TRUE(cmd.IsRunning());
    EXPECT_EQ(cmd.Stop(), Result::OK);
    EXPECT_FALSE(cmd.IsRunning());
    EXPECT_EQ(Take(), (std::vector<std::string>{"run ip 50001", "stop"}));
}

TEST_F(RecvStreamControlTest, RtpPortOutsideItsRangeIsRefused) {
    // Ports outside 0–65535 throw out_of_range and keep the previous port, 50001. 65535, the top
    // of the range, is accepted and used by Run.
    for (std::int64_t bad : {65536, -1}) {
        SCOPED_TRACE(bad);
        try {
            cmd.RtpPort(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "RTP Portの値が不正です");
        }
        EXPECT_EQ(cmd.RtpPort(), 50001);
    }
    cmd.RtpPort(65535);
    ASSERT_EQ(cmd.Run(), Result::OK);
    EXPECT_EQ(Take(), std::vector<std::string>{"run ip 65535"});
}

TEST_F(RecvStreamControlTest, FirstGenerationRestartsOnItsImageKind) {
    // A first-generation command object that shares the fixture's delegates, so its stops and runs
    // land in the same log.
    Command gen1Cmd(camera.Ip(), Generation::Type1);
    gen1Cmd.RunDelegate = cmd.RunDelegate;
    gen1Cmd.StopDelegate = cmd.StopDelegate;
    gen1Cmd.RtpPort(50001);
    std::vector<gen1::DataType> types;
    gen1Cmd.ChangedDataType.Add([&](Command&, gen1::DataType t) { types.push_back(t); });
    ASSERT_EQ(gen1Cmd.Run(), Result::OK);
    Take();
    EXPECT_EQ(gen1Cmd.SetDataType(gen1::DataTypeIr), Result::OK);
    EXPECT_EQ(Take(), (std::vector<std::string>{"stop", "request ImageKind", "run ip 50001"}));
    EXPECT_EQ(types, std::vector<gen1::DataType>{gen1::DataTypeIr});
    // DataTypeIr is sent as ImageKind 1.
    EXPECT_EQ(camera.Requests().back(), "/cgi-bin/camera_control?func=Set&cmd=ImageKind&value=1");

    // The second generation's own commands are not this camera's.
    gen2::OutputMode mode = gen2::OutputModeSingle;
    // Each generation refuses the other's commands. Since the hook logs every request, an empty
    // Take proves that nothing was sent.
    EXPECT_EQ(gen1Cmd.SetOutputMode(gen2::OutputModeDual), Result::CommandError);
    EXPECT_EQ(gen1Cmd.GetOutputMode(mode), Result::CommandError);
    EXPECT_EQ(cmd.SetDataType(gen1::DataTypeIr), Result::CommandError);
    EXPECT_TRUE(Take().empty());
}

}  // namespace
}  // namespace zorv::receiver
