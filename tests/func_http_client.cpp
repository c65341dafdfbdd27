// The library's HTTP client against the fake camera: bodies, statuses, broken transfers,
// URL limits and its error lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fakes/fake_camera.h"
#include "http_client.h"
#include "platform/http_get.h"

namespace zorv {
namespace {

using test::FakeCamera;
using test::FakeReply;
using test::FakeRequest;

struct Outcome {
    int rc = 0;
    std::string body;
    std::uint32_t length = 0;
    bool terminated = false;
    bool outputsTouched = false;
    std::string err;
};

// One verbose HttpGet with its standard error captured. The out-arguments start as sentinels
// so that a failure can be seen to leave them alone.
Outcome Get(const std::string& url, bool verbose = true) {
    // body points at a local byte and length holds a marker value, so comparing both afterwards
    // shows whether HttpGet wrote either out-argument; a failing call is expected to leave them as
    // they are.
    char sentinelByte = 0;
    char* body = &sentinelByte;
    std::uint32_t length = 0xDEADBEEF;
    testing::internal::CaptureStderr();
    Outcome o;
    o.rc = HttpGet(url, &body, &length, verbose);
    o.err = testing::internal::GetCapturedStderr();
    o.outputsTouched = body != &sentinelByte || length != 0xDEADBEEF;
    if (o.rc == 0) {
        o.body.assign(body, length);
        o.length = length;
        // This reads the byte just past the body, so it is only done when rc is 0; it checks that
        // the returned buffer carries a terminating NUL beyond the reported length.
        o.terminated = body[length] == '\0';
        // The buffer is released with std::free, so the one HttpGet hands back must be freeable
        // that way.
        std::free(body);
    }
    return o;
}

class HttpClientTest : public testing::Test {
  protected:
    // The hook copies `next` on each request, so a test sets `next` before calling Get and each
    // request gets the latest reply.
    void SetUp() override {
        // Every request answers with the reply the test put into `next`.
        camera.SetHook("", [this](const FakeRequest&, FakeReply& reply) {
            reply = next;
            return true;
        });
    }
    std::string Url(const std::string& target) const { return "http://" + camera.Ip() + target; }

    FakeCamera camera;
    FakeReply next;
};

TEST_F(HttpClientTest, BodiesArriveWholeAndTerminated) {
    struct Case {
        const char* name;
        std::string body;
        int pieces;
    };
    // The third body is 3000 + 3000 + 3 = 6003 bytes, sent in 7 pieces, so the client must put
    // several reads together into one body with the right length.
    const Case cases[] = {
        {"short", "OK:1,2", 1},
        {"empty", "", 1},
        {"in several pieces", std::string(3000, 'a') + std::string(3000, 'b') + "end", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next = FakeReply{.body = c.body, .pieces = c.pieces};
        Outcome o = Get(Url("/cgi-bin/camera_control?func=Get&cmd=Status"));
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.length, c.body.size());
        EXPECT_EQ(o.body, c.body);
        EXPECT_TRUE(o.terminated);
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(HttpClientTest, TargetIsSentAsWritten) {
    // The target holds "..", a percent escape and a second "?", and it must reach the camera
    // unchanged: the client neither normalises the path nor decodes the escape.
    const std::string target = "/cgi-bin/x/../y?a=b&c=%41&d=/e?f";
    Outcome o = Get(Url(target));
    EXPECT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(camera.Requests(), std::vector<std::string>{target});
}

TEST_F(HttpClientTest, FailuresReportTheirStageAndLeaveTheOutputsAlone) {
    const std::string host = camera.Ip();
    struct Case {
        const char* name;
        int status;
        const char* body;
        bool breakOff;
        std::string err;
        bool headless = false;
    };
    // Each expected line has the form "Error - stage : code : host", and the code part is what
    // tells these cases apart.
    const Case cases[] = {
        {"401", 401, "no", false, "Error - ProtocolError (denied) : (401) : 0 : " + host + "\n"},
        {"404", 404, "", false,
         "Error - ProtocolError (Remote Server Error) : (404) : 0 : " + host + "\n"},
        {"500", 500, "oops", false,
         "Error - ProtocolError (Remote Server Error) : (500) : 0 : " + host + "\n"},
        // curl's code for a body shorter than announced is 18.
        {"body breaks off", 200, "OK:12", true, "Error - Read Data : 18 : " + host + "\n"},
        // A reply without a status line is no HTTP/1.x response: curl's code 1 says so.
        {"no status line", 200, "OK:12\r\n", false,
         "Error - Cannot Receive Response (content) : 1 : " + host + "\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a default reply, so any field not set below keeps its default
        // instead of the previous case's value.
        next = FakeReply{};
        next.status = c.status;
        next.body = c.body;
        next.breakOff = c.breakOff;
        next.headless = c.headless;
        Outcome o = Get(Url("/cgi-bin/reboot"));
        EXPECT_EQ(o.rc, -1);
        EXPECT_FALSE(o.outputsTouched);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST_F(HttpClientTest, NoConnectionOrNoAnswer) {
    const std::string host = camera.Ip();
    // The defaults are saved and put back at the end; the 300 ms total limit makes the silent
    // camera's request time out quickly, which is the code 28 in the expected line.
    auto saved = platform::HttpDefaults();
    platform::HttpDefaults().totalTimeoutMs = 300;

    camera.AddFault({.fault = test::FakeFault::Silent});
    Outcome silent = Get(Url("/cgi-bin/reboot"));
    EXPECT_EQ(silent.rc, -1);
    EXPECT_FALSE(silent.outputsTouched);
    EXPECT_EQ(silent.err, "Error - Cannot Receive Response (content) : 28 : " + host + "\n");

    // The Silent fault is cleared first, so this request meets only the refusal.
    camera.ClearFaults();
    camera.AddFault({.fault = test::FakeFault::Refuse});
    Outcome refused = Get(Url("/cgi-bin/reboot"));
    EXPECT_EQ(refused.rc, -1);
    EXPECT_FALSE(refused.outputsTouched);
    EXPECT_EQ(refused.err, "Error - Cannot Establish Connect : 7 : " + host + "\n");

    // Without verbose, nothing is printed.
    Outcome quiet = Get(Url("/cgi-bin/reboot"), false);
    // The quiet request is still refused by the camera; only the printing is switched off.
    EXPECT_EQ(quiet.rc, -1);
    EXPECT_EQ(quiet.err, "");
    platform::HttpDefaults() = saved;
}

TEST_F(HttpClientTest, UrlLimitsAndForms) {
    const std::string base = Url("/");
    // A 2047-character target is sent; one more is refused before anything is sent.
    std::string target = "/cgi-bin/x?" + std::string(2047 - 11, 'q');
    // "/cgi-bin/x?" is 11 characters, so 2036 'q's make the target exactly 2047 long; the first
    // refused case adds one more 'q' to make 2048.
    EXPECT_EQ(Get(Url(target)).rc, 0);
    ASSERT_EQ(camera.Requests(), std::vector<std::string>{target});

    camera.ClearRequests();
    struct Case {
        const char* name;
        std::string url;
    };
    // 252 'h's plus ".com" give a host of 256 characters.
    const Case refused[] = {
        {"target of 2048", Url(target + "q")},
        {"host of 256", "http://" + std::string(252, 'h') + ".com/"},
        {"other scheme", "ftp://" + camera.Ip() + "/"},
        {"no scheme", camera.Ip() + "/cgi-bin/reboot"},
        {"empty", ""},
        {"blank in host", "http://127.0.0 .1/"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Outcome o = Get(c.url);
        EXPECT_EQ(o.rc, -1);
        EXPECT_FALSE(o.outputsTouched);
        EXPECT_EQ(o.err.rfind("Error - Invalid URI : ", 0), 0u) << o.err;
    }
    // Requests were cleared before the refused cases, so an empty list shows that every refusal
    // happened before anything reached the camera.
    EXPECT_TRUE(camera.Requests().empty());
}

TEST(SplitUrl, PortDefaultsToTheScheme) {
    struct Case {
        const char* url;
        const char* host;
        unsigned short port;
        bool secure;
        const char* target;
    };
    // With no port in the URL, http gives 80 and https gives 443; an explicit 8080 is kept, and a
    // URL with no path gets the target "/".
    const Case cases[] = {
        {"http://127.0.0.9/cgi-bin/camera_control?func=Get&cmd=FOV", "127.0.0.9", 80, false,
         "/cgi-bin/camera_control?func=Get&cmd=FOV"},
        {"https://127.0.0.9/a", "127.0.0.9", 443, true, "/a"},
        {"http://127.0.0.9:8080", "127.0.0.9", 8080, false, "/"},
    };
    for (const Case& c : cases) {
        platform::UrlParts parts;
        int code = -1;
        ASSERT_TRUE(platform::SplitUrl(c.url, &parts, &code)) << c.url;
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.secure, c.secure);
        EXPECT_EQ(parts.target, c.target);
        EXPECT_EQ(code, 0);
    }
}

}  // namespace
}  // namespace zorv
