// The receivers' camera HTTP client against the fake camera: how each reply and each
// failed request turns into a code and values, and the events around every request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/trace_capture.h"
#include "http_if.h"

namespace zorv::receiver {
namespace {

using test::FakeCamera;
using test::FakeFault;
using test::FakeFaultSpec;
using test::Fault;

CommandParam CameraControl(CommandFunction func) {
    CommandParam p;
    p.Parameter(ParameterKey::func) = func;
    p.Parameter(ParameterKey::cmd) = CommandName::NearDistance;
    return p;
}

// Each case installs one fake fault, sends one request, and checks three things: the returned
// code, the values, and that each event fired once carrying that same code. A bare OK passes for a
// Set and for device_reset but not for a Get or reboot. A Get needs "OK:" followed by
// comma-separated values. An NG code maps to its own result, or to UndefinedRepCodeError when the
// camera has no such code.
TEST(RecvHttpIf, RepliesAndFailuresBecomeCodes) {
    // Every case expecting this sentinel shows that Execute leaves the caller's vector alone
    // unless the reply carries values.
    const std::vector<std::string> untouched = {"before"};
    struct Case {
        const char* name;
        FakeFaultSpec fault;
        CgiName cgi;
        CommandFunction func;
        HttpResult result;
        std::vector<std::string> values;
    };
    // The fake replies with this body verbatim, so each case fixes the exact bytes the client has
    // to parse, with no status or network fault.
    auto text = [](const std::string& body) { return Fault(FakeFault::Text, "", body); };
    const Case cases[] = {
        {"OK to a Get", text("OK"), CgiName::camera_control, CommandFunction::Get,
         HttpResult::ReplyFormatError, untouched},
        {"OK to a Set", text("OK"), CgiName::camera_control, CommandFunction::Set, HttpResult::OK,
         untouched},
        {"OK to device_reset", text("OK"), CgiName::device_reset, CommandFunction::None,
         HttpResult::OK, untouched},
        {"OK to reboot", text("OK"), CgiName::reboot, CommandFunction::None,
         HttpResult::ReplyFormatError, untouched},
        {"OK: gives one empty value",
         text("OK:"),
         CgiName::camera_control,
         CommandFunction::Get,
         HttpResult::OK,
         {""}},
        {"OK with values",
         text("OK:1,2,3"),
         CgiName::camera_control,
         CommandFunction::Get,
         HttpResult::OK,
         {"1", "2", "3"}},
        {"three parts", text("OK:a:b"), CgiName::camera_control, CommandFunction::Get,
         HttpResult::ReplyFormatError, untouched},
        {"trailing line end", text("OK\n"), CgiName::camera_control, CommandFunction::Set,
         HttpResult::ReplyFormatError, untouched},
        {"empty body", text(""), CgiName::camera_control, CommandFunction::Set,
         HttpResult::ReplyFormatError, untouched},
        {"lower case", text("ok:1"), CgiName::camera_control, CommandFunction::Get,
         HttpResult::ReplyFormatError, untouched},
        {"camera code", text("NG:-5"), CgiName::camera_control, CommandFunction::Set,
         HttpResult::CmdParamNullError, untouched},
        {"camera code with blanks", text("NG: -8 "), CgiName::camera_control, CommandFunction::Set,
         HttpResult::InvalidParamError, untouched},
        {"code the camera does not have", text("NG:-7"), CgiName::camera_control,
         CommandFunction::Set, HttpResult::UndefinedRepCodeError, untouched},
        {"code zero", text("NG:0"), CgiName::camera_control, CommandFunction::Set,
         HttpResult::UndefinedRepCodeError, untouched},
        {"code beyond 32 bits", text("NG:-4294967301"), CgiName::camera_control,
         CommandFunction::Set, HttpResult::ReplyFormatError, untouched},
        {"code not a number", text("NG:x"), CgiName::camera_control, CommandFunction::Set,
         HttpResult::ReplyFormatError, untouched},
        {"NG without code", text("NG"), CgiName::camera_control, CommandFunction::Set,
         HttpResult::ReplyFormatError, untouched},
        {"status 500", Fault(FakeFault::HttpStatus), CgiName::camera_control, CommandFunction::Get,
         HttpResult::AccessError, untouched},
        {"over-long reply", text("OK:" + std::string(100 * 1024, '1')), CgiName::camera_control,
         CommandFunction::Get, HttpResult::AccessError, untouched},
        {"refused", Fault(FakeFault::Refuse), CgiName::camera_control, CommandFunction::Get,
         HttpResult::AccessError, untouched},
        {"silent", Fault(FakeFault::Silent), CgiName::camera_control, CommandFunction::Get,
         HttpResult::AccessError, untouched},
    };
    FakeCamera camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first lets one camera serve all cases without an earlier case's reply being
        // answered here.
        camera.ClearFaults();
        camera.AddFault(c.fault);
        // A new client per case keeps the event counters below limited to this case's single
        // request.
        HttpIf http(camera.Ip());
        // Without this, the default 60000 ms time-out checked further down would hold the silent
        // case for a minute.
        http.Timeout(300);  // bounds the silent camera
        std::vector<HttpResult> after;
        int before = 0;
        http.BeforeExecute.Add([&](HttpIf&, const BeforeExecuteEventArgs&) { ++before; });
        http.AfterExecute.Add(
            [&](HttpIf&, const AfterExecuteEventArgs& e) { after.push_back(e.Result); });
        // Starting from the sentinel lets untouched cases compare the whole vector directly.
        std::vector<std::string> values = untouched;
        EXPECT_EQ(http.Execute(c.cgi, CameraControl(c.func), values), c.result);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(before, 1);
        // AfterExecute reports the same code Execute returns, for failures and refused connections
        // as well as for replies.
        EXPECT_EQ(after, std::vector<HttpResult>{c.result});
    }
}

// These requests are rejected while being built. They end in OtherError rather than AccessError,
// and the fake camera records no request at all.
TEST(RecvHttpIf, ValuesThatCannotBeSentFailWithoutARequest) {
    FakeCamera camera;
    HttpIf http(camera.Ip());
    std::vector<std::string> values;
    CommandParam p = CameraControl(CommandFunction::Set);
    // 32768 fails here, while -32768 formats in QueryRowsAndConversions, so these two values mark
    // the edge of what value accepts.
    p.Parameter(ParameterKey::value) = std::int64_t{32768};
    EXPECT_EQ(http.Execute(CgiName::camera_control, p, values), HttpResult::OtherError);
    p.Parameter(ParameterKey::value) = std::string("12");  // a text is no decimal number
    EXPECT_EQ(http.Execute(CgiName::camera_control, p, values), HttpResult::OtherError);
    EXPECT_TRUE(camera.Requests().empty());

    // A URL the HTTP layer refuses is no access failure.
    http.Scheme = "ftp";
    // A valid value, so that the ftp scheme alone is what makes the request fail.
    p.Parameter(ParameterKey::value) = std::int64_t{1};
    EXPECT_EQ(http.Execute(CgiName::camera_control, p, values), HttpResult::OtherError);
    EXPECT_TRUE(camera.Requests().empty());
}

// CreateParameter joins the set parameters in a fixed key order rather than the order they were
// set. func, set last below, still comes first.
TEST(RecvHttpIf, QueryRowsAndConversions) {
    CommandParam p;
    // With no parameter set, the query is empty whatever the separators are.
    EXPECT_EQ(p.CreateParameter("&", "="), "");
    p.Parameter(ParameterKey::device) = std::string("AFE");
    EXPECT_EQ(p.CreateParameter("&", "="), "device=AFE");
    p.Parameter(ParameterKey::address) = std::int64_t{0x2A};
    p.Parameter(ParameterKey::data) = std::int64_t{0x1F};
    // address and data are written as 0x followed by uppercase hex digits, here 42 as 0x2A and 31
    // as 0x1F.
    EXPECT_EQ(p.CreateParameter("&", "="), "device=AFE&address=0x2A&data=0x1F");
    // The convert type applies per key: address grows to four digits (0x002A), while data stays
    // 0x1F.
    p.ConvertType(ParameterKey::address) = ParameterConvertType::Hex4String;
    // Both separators are taken from the arguments, so ";" and ":" replace "&" and "=" throughout.
    EXPECT_EQ(p.CreateParameter(";", ":"), "device:AFE;address:0x002A;data:0x1F");
    p.Parameter(ParameterKey::value) = std::int64_t{-32768};
    p.Parameter(ParameterKey::func) = CommandFunction::Get;
    // value is written in decimal with its sign, unlike address and data.
    EXPECT_EQ(p.CreateParameter("&", "="),
              "func=Get&device=AFE&address=0x002A&data=0x1F&value=-32768");
    // 0x10000 is one past 0xFFFF. Formatting data then throws invalid_argument instead of
    // producing a query.
    p.Parameter(ParameterKey::data) = std::int64_t{0x10000};
    EXPECT_THROW(p.CreateParameter("&", "="), std::invalid_argument);
}

TEST(RecvHttpIf, TimeoutRefusesNegativeValuesAndZeroStillBounds) {
    HttpIf http;
    EXPECT_EQ(http.Timeout(), 60000);
    // A rejected negative time-out leaves the previous 60000 in place, as the next check shows.
    EXPECT_THROW(http.Timeout(-1), std::out_of_range);
    EXPECT_EQ(http.Timeout(), 60000);

    // A time-out of 0 against a camera that never answers: the request still ends.
    FakeCamera camera;
    camera.AddFault(Fault(FakeFault::Silent));
    HttpIf silent(camera.Ip());
    // Zero does not mean an unbounded wait: against a camera that never answers, Execute still
    // returns AccessError.
    silent.Timeout(0);
    std::vector<std::string> values;
    EXPECT_EQ(silent.Execute(CgiName::camera_control, CameraControl(CommandFunction::Get), values),
              HttpResult::AccessError);
}

// A successful Get writes nothing to stdout or stderr, while the trace holds the full request URL
// once and the reply body once.
TEST(RecvHttpIf, RequestAndReplyGoToTheTraceOnly) {
    FakeCamera camera;
    // The fake answers the Get with this value, which produces the body OK:700 counted below.
    camera.SetValue("NearDistance", "700");
    test::TraceCapture trace;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    HttpIf http(camera.Ip());
    std::vector<std::string> values;
    EXPECT_EQ(http.Execute(CgiName::camera_control, CameraControl(CommandFunction::Get), values),
              HttpResult::OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The URL is built from the http scheme, the camera address, port 80 and /cgi-bin/ plus the
    // CGI name, followed by the query that CameraControl produces.
    EXPECT_EQ(trace.Count("http://" + camera.Ip() +
                          ":80/cgi-bin/camera_control?func=Get&cmd=NearDistance"),
              1);
    EXPECT_EQ(trace.Count("OK:700"), 1);
}

}  // namespace
}  // namespace zorv::receiver
