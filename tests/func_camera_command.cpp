// The command sender against the fake camera: URL forms, reply classification, attempts,
// the reply buffer, traces and the refusals that keep a request from being sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "camera_command.h"
#include "fakes/fake_camera.h"
#include "fakes/test_clock.h"
#include "platform/http_get.h"

namespace zorv {
namespace {

using test::FakeCamera;
using test::FakeFault;
using test::FakeFaultSpec;

// Shortens the HTTP time-outs for one test and puts the defaults back afterwards.
class ShortHttpTimeouts {
  public:
    // HttpDefaults() hands out the settings by reference: a copy is saved, and then the two
    // time-outs are changed in place. The destructor copies the saved settings back, so later
    // tests get the defaults again even when this one fails.
    ShortHttpTimeouts(long connectMs, long totalMs) : saved_(platform::HttpDefaults()) {
        platform::HttpDefaults().connectTimeoutMs = connectMs;
        platform::HttpDefaults().totalTimeoutMs = totalMs;
    }
    ~ShortHttpTimeouts() { platform::HttpDefaults() = saved_; }

  private:
    platform::HttpSettings saved_;
};

// Checks all CameraReplySize bytes. The tests fill the buffer with 'x' first, so a true result
// shows that the sender cleared the whole buffer and did not just leave it alone.
bool AllZero(const char* reply) {
    for (std::size_t i = 0; i < CameraReplySize; ++i)
        if (reply[i] != 0) return false;
    return true;
}

class CameraCommandTest : public testing::Test {
  protected:
    FakeCamera camera;
    char reply[CameraReplySize];
};

// Exe requests the bare program path. Get and Set go through camera_control with func, cmd and
// value. GetReg goes through reg_control with the EEPROM device and the value as the address.
TEST_F(CameraCommandTest, EachModeSendsItsUrl) {
    struct Case {
        CgiCommand command;
        CgiMode mode;
        const char* value;
        const char* target;
    };
    const Case cases[] = {
        {CgiCommand::Restart, CgiMode::Exe, "0", "/cgi-bin/reboot"},
        {CgiCommand::Version, CgiMode::Get, "0",
         "/cgi-bin/camera_control?func=Get&cmd=VersionInfo&value=0"},
        {CgiCommand::FrameRate, CgiMode::Set, "15",
         "/cgi-bin/camera_control?func=Set&cmd=FrameRateParam&value=15"},
        {CgiCommand::MacAddressReg, CgiMode::GetReg, "0x10",
         "/cgi-bin/reg_control?func=Get&device=EEPROM&address=0x10"},
    };
    camera.SetValue("VersionInfo", "1.2.3");
    for (const Case& c : cases) {
        // Requests are cleared before each case, so the expected single-entry list also shows that
        // there was no second attempt.
        camera.ClearRequests();
        EXPECT_EQ(SendCameraCommand(camera.Ip(), c.command, c.mode, c.value, c.value, reply, false),
                  OK)
            << c.target;
        EXPECT_EQ(camera.Requests(), std::vector<std::string>{c.target});
    }
    // The Set case reached the fake and changed the value it keeps.
    EXPECT_EQ(camera.Value("FrameRateParam"), "15");
}

// The Set stores 4 in the fake, and the later Get of the same command reads it back in the "OK:"
// form.
TEST_F(CameraCommandTest, ASetReadsBackThroughItsGet) {
    ASSERT_EQ(
        SendCameraCommand(camera.Ip(), CgiCommand::IrGain, CgiMode::Set, "4", "4", reply, false),
        OK);
    ASSERT_EQ(
        SendCameraCommand(camera.Ip(), CgiCommand::IrGain, CgiMode::Get, "0", "0", reply, false),
        OK);
    EXPECT_STREQ(reply, "OK:4");
}

TEST_F(CameraCommandTest, ReplyFormsGiveTheirResultAfterOneOrTwoAttempts) {
    struct Case {
        const char* name;
        FakeFaultSpec fault;
        Result expected;
        std::size_t attempts;
        const char* reply;  // nullptr: the buffer must be all zero
    };
    // A reply that contains OK succeeds after one attempt, even next to NG ("NG:1,OK"). Every
    // other outcome is tried twice. An HTTP error status gives ConnectFailure and leaves an
    // all-zero buffer, while any body, even an empty one, is copied into the buffer. A fault aimed
    // at another command ("VGain") leaves NrLevel alone.
    const Case cases[] = {
        {"plain OK", {}, OK, 1, "OK:3"},
        {"NG twice", {.fault = FakeFault::Ng, .text = "7"}, NgResponse, 2, "NG:7"},
        {"NG then OK", {.fault = FakeFault::Ng, .count = 1}, OK, 2, "OK:3"},
        {"Timeout", {.fault = FakeFault::TimeoutWord}, TimeoutResponse, 2, "Timeout"},
        {"Undefined", {.fault = FakeFault::UndefinedWord}, UndefinedResponse, 2, "Undefined"},
        {"no known word",
         {.fault = FakeFault::Text, .text = "what?"},
         UndefinedResponse,
         2,
         "what?"},
        {"camera-side connect failure",
         {.fault = FakeFault::Text, .text = "ConnectFailure"},
         ConnectFailure,
         2,
         "ConnectFailure"},
        {"OK wins over NG", {.fault = FakeFault::Text, .text = "NG:1,OK"}, OK, 1, "NG:1,OK"},
        {"empty body", {.fault = FakeFault::Empty}, UndefinedResponse, 2, ""},
        {"status 500", {.fault = FakeFault::HttpStatus, .status = 500}, ConnectFailure, 2, nullptr},
        {"status 401", {.fault = FakeFault::HttpStatus, .status = 401}, ConnectFailure, 2, nullptr},
        {"fault on another command", {.fault = FakeFault::Ng, .command = "VGain"}, OK, 1, "OK:3"},
    };
    camera.SetValue("S_NrLevel", "3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new TestClock, so TotalSleptMs counts only that case's pauses, and the
        // 10 ms pause after each reply costs no real time.
        test::TestClock clock;
        camera.ClearFaults();
        camera.ClearRequests();
        // A default FakeFaultSpec has fault None and stands for "no fault".
        if (c.fault.fault != FakeFault::None) camera.AddFault(c.fault);
        std::memset(reply, 'x', sizeof reply);
        EXPECT_EQ(SendCameraCommand(camera.Ip(), CgiCommand::NrLevel, CgiMode::Get, "0", "0", reply,
                                    false),
                  c.expected);
        EXPECT_EQ(camera.Requests().size(), c.attempts);
        if (c.reply == nullptr) {
            EXPECT_TRUE(AllZero(reply));
            EXPECT_EQ(clock.TotalSleptMs(), 0u);  // no pause after a failed request
        } else {
            EXPECT_STREQ(reply, c.reply);
            // For example, "NG twice" gets two replies and so 20 ms of sleep, while "plain OK"
            // gets 10 ms.
            EXPECT_EQ(clock.TotalSleptMs(), 10u * c.attempts);  // one pause per reply
            // The rest of the buffer is cleared, not left over from earlier contents.
            EXPECT_EQ(reply[CameraReplySize - 1], 0);
        }
    }
}

// The buffer is 32 bytes longer than CameraReplySize and filled with 0x5A. The 303-character body
// is cut to CameraReplySize - 1 bytes plus a terminator, and the extra bytes must keep their 0x5A.
TEST_F(CameraCommandTest, LongReplyIsCutTo127BytesAndTerminated) {
    test::TestClock clock;
    const std::string body = "OK:" + std::string(300, '9');
    camera.AddFault({.fault = FakeFault::Text, .text = body});
    char buffer[CameraReplySize + 32];
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(
        SendCameraCommand(camera.Ip(), CgiCommand::Status, CgiMode::Get, "0", "0", buffer, false),
        OK);
    EXPECT_EQ(std::strlen(buffer), CameraReplySize - 1);
    EXPECT_EQ(std::string(buffer), body.substr(0, CameraReplySize - 1));
    for (std::size_t i = CameraReplySize; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0x5A) << "written past the reply buffer at " << i;
}

// With Refuse the fake does not accept connections, so no request is recorded. The result is
// ConnectFailure without waiting out the connect time-out and without a pause between the
// attempts.
TEST_F(CameraCommandTest, RefusedConnectionFailsAtOnce) {
    test::TestClock clock;
    camera.AddFault({.fault = FakeFault::Refuse});
    std::memset(reply, 'x', sizeof reply);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        SendCameraCommand(camera.Ip(), CgiCommand::Date, CgiMode::Get, "0", "0", reply, false),
        ConnectFailure);
    // Well inside the 5 s connect time-out: the refusal is not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(AllZero(reply));
    EXPECT_TRUE(camera.Requests().empty());
    EXPECT_EQ(clock.TotalSleptMs(), 0u);

    // After the faults are cleared, the same fake accepts again and a Set succeeds, so one refusal
    // leaves nothing behind in the sender.
    camera.ClearFaults();  // listening again
    EXPECT_EQ(
        SendCameraCommand(camera.Ip(), CgiCommand::Date, CgiMode::Set, "x", "x", reply, false), OK);
}

TEST_F(CameraCommandTest, SilentCameraFailsWithinTheTimeout) {
    // The silent camera accepts the connection but never answers, so each of the two attempts runs
    // into the 300 ms total time-out. That takes at least 600 ms, and 3 s bounds the whole call.
    ShortHttpTimeouts timeouts(1000, 300);
    camera.AddFault({.fault = FakeFault::Silent});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        SendCameraCommand(camera.Ip(), CgiCommand::Date, CgiMode::Get, "0", "0", reply, false),
        ConnectFailure);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 * 300));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    EXPECT_EQ(camera.Requests().size(), 2u);
    EXPECT_TRUE(AllZero(reply));
}

TEST_F(CameraCommandTest, SlowReplyWithinTheTimeoutSucceeds) {
    camera.SetValue("Status", "1");
    // A 150 ms delay on the first Status request stays inside the default time-outs, so the reply
    // is still taken.
    camera.AddFault({.fault = FakeFault::Slow, .command = "Status", .count = 1, .delayMs = 150});
    EXPECT_EQ(
        SendCameraCommand(camera.Ip(), CgiCommand::Status, CgiMode::Get, "0", "0", reply, false),
        OK);
    EXPECT_STREQ(reply, "OK:1");
}

TEST_F(CameraCommandTest, UnsafeAddressOrOverlongUrlIsNeverSent) {
    const std::string ip = camera.Ip();
    // These are refused: a path, query or fragment, user info, whitespace or a newline, an empty,
    // zero, out-of-range or non-numeric port, an unclosed bracket, an empty label and a label
    // starting with a hyphen. Each gives ConnectFailure and a cleared buffer, and none reaches the
    // fake.
    const std::string refused[] = {
        "",        ip + "/x", ip + "?a", ip + "#",      "user@" + ip, ip + " ", " " + ip, ip + "\n",
        ip + "\t", ip + ":",  ip + ":0", ip + ":65536", ip + ":80x",  "[::1",   "a..b",   "-a.b",
    };
    for (const std::string& address : refused) {
        std::memset(reply, 'x', sizeof reply);
        EXPECT_EQ(
            SendCameraCommand(address, CgiCommand::FrameRate, CgiMode::Set, "1", "1", reply, false),
            ConnectFailure)
            << '"' << address << '"';
        EXPECT_TRUE(AllZero(reply)) << '"' << address << '"';
    }
    EXPECT_TRUE(camera.Requests().empty());

    // An explicit port is part of a valid address.
    EXPECT_EQ(
        SendCameraCommand(ip + ":80", CgiCommand::Status, CgiMode::Exe, "0", "0", reply, false),
        OK);
    ASSERT_EQ(camera.Requests().size(), 1u);

    // The URL may hold 255 characters; one more and nothing is sent.
    const std::string head = "http://" + ip + "/cgi-bin/camera_control?func=Set&cmd=Date&value=";
    const std::string fits(255 - head.size(), '1');
    camera.ClearRequests();
    EXPECT_EQ(SendCameraCommand(ip, CgiCommand::Date, CgiMode::Set, "v", fits, reply, false), OK);
    EXPECT_EQ(camera.Value("Date"), fits);
    // At 256 characters the call fails before sending: the request count stays at 1 and Date keeps
    // its earlier value.
    EXPECT_EQ(SendCameraCommand(ip, CgiCommand::Date, CgiMode::Set, "v", fits + "2", reply, false),
              ConnectFailure);
    EXPECT_EQ(camera.Requests().size(), 1u);
    EXPECT_EQ(camera.Value("Date"), fits);
}

// Replaces every match, then searches on after the inserted text, so a replacement that contains
// from is not replaced again.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to), at += to.size();
    return text;
}

// The SDK version text with the build tag (the compiler's version: g++ 12.2.0 gives 120200).
const std::string versionText =
    "v2.2.0:x64:" + std::to_string(__GNUC__ * 10000 + __GNUC_MINOR__ * 100 + __GNUC_PATCHLEVEL__);

// In the expected output, get and exe end after "Result: ", set shows the fifth argument as the
// set value, and get reg shows the reply. Each failed attempt prints a retry line counting 0 and
// then 1. A refusal adds one error line per attempt on standard error with code 7 and the host,
// and status 500 then OK prints one failure and one retry.
TEST_F(CameraCommandTest, VerboseTraces) {
    test::TestClock clock;
    const std::string ip = camera.Ip();
    camera.SetValue("S_NrLevel", "3");
    camera.SetValue("EEPROM", "00:11:22:33:44:55");
    struct Case {
        const char* name;
        CgiCommand command;
        CgiMode mode;
        FakeFaultSpec fault;
        std::string out;  // expected standard output; "VERSION" stands for the version text
        std::string err;  // expected standard error; "HOST" stands for the camera's address
    };
    const Case cases[] = {
        {"get", CgiCommand::NrLevel, CgiMode::Get, {}, "[GET] NrLevel         / Result: ", ""},
        {"exe", CgiCommand::Restart, CgiMode::Exe, {}, "[EXE] Restart         / Result: ", ""},
        {"set",
         CgiCommand::FrameRate,
         CgiMode::Set,
         {},
         "[SET] FrameRate       / Result: OK (set value = 30fps)\n",
         ""},
        {"get reg",
         CgiCommand::MacAddressReg,
         CgiMode::GetReg,
         {},
         "[Get(reg)] MacAddress(reg) / Result: OK:00:11:22:33:44:55\n",
         ""},
        {"NG twice",
         CgiCommand::NrLevel,
         CgiMode::Get,
         {.fault = FakeFault::Ng, .text = "2"},
         "[GET] NrLevel         / Result: Result: NG:2\n"
         "Retry Sensor Connection (retry count : 0)\n"
         "[GET] NrLevel         / Result: Result: NG:2\n"
         "Retry Sensor Connection (retry count : 1)\n",
         ""},
        {"set refused",
         CgiCommand::FrameRate,
         CgiMode::Set,
         {.fault = FakeFault::Refuse},
         "[SET] FrameRate       / Fail (set value = 30fps) / SDK Version: VERSION\n"
         "Retry Sensor Connection (retry count : 0)\n"
         "[SET] FrameRate       / Fail (set value = 30fps) / SDK Version: VERSION\n"
         "Retry Sensor Connection (retry count : 1)\n",
         "Error - Cannot Establish Connect : 7 : HOST\n"
         "Error - Cannot Establish Connect : 7 : HOST\n"},
        {"get status 500 then OK",
         CgiCommand::NrLevel,
         CgiMode::Get,
         {.fault = FakeFault::HttpStatus, .count = 1, .status = 500},
         "[GET] NrLevel         / Fail / SDK Version: VERSION\n"
         "Retry Sensor Connection (retry count : 0)\n"
         "[GET] NrLevel         / Result: ",
         "Error - ProtocolError (Remote Server Error) : (500) : 0 : HOST\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.ClearFaults();
        if (c.fault.fault != FakeFault::None) camera.AddFault(c.fault);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The fifth argument, "30fps", only appears in the set traces, while "3" is the value that
        // goes into the URL.
        SendCameraCommand(ip, c.command, c.mode, "30fps", "3", reply, true);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // The placeholders are filled in here, so the table does not depend on the compiler
        // version or on the fake's address.
        EXPECT_EQ(out, ReplaceAll(c.out, "VERSION", versionText));
        EXPECT_EQ(err, ReplaceAll(c.err, "HOST", ip));
    }
}

// Without verbose, neither a refused connection nor an NG reply writes anything to standard output
// or standard error, retries included.
TEST_F(CameraCommandTest, QuietWithoutVerbose) {
    camera.AddFault({.fault = FakeFault::Refuse});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SendCameraCommand(camera.Ip(), CgiCommand::FrameRate, CgiMode::Set, "1", "1", reply, false);
    camera.ClearFaults();
    camera.AddFault({.fault = FakeFault::Ng});
    SendCameraCommand(camera.Ip(), CgiCommand::FrameRate, CgiMode::Set, "1", "1", reply, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zorv
