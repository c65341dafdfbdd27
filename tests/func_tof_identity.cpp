// Identity, status, lens and clock queries against the fake camera.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/test_clock.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

using test::FakeCamera;
using test::FakeFault;
using test::Fault;
using test::TestClock;

// Each test starts from a fake camera playing type 2. The Tof's internal state is set to
// TofRunning directly, without any connect call, and its address is that of the fake.
struct IdentityFixture : ::testing::Test {
    // The fixed clock that SetCurrentDate reads in CameraClock, so the date it sends is known in
    // advance.
    TestClock clock;
    FakeCamera camera;
    Tof tof;
    std::string ip;

    IdentityFixture() {
        camera.PlayCameraType(2);
        tof.verbose = false;
        tof.info.Ip = camera.Ip();
        TofInternal::State(tof)->state = TofRunning;
        ip = camera.Ip();
    }
};

TEST_F(IdentityFixture, StatusReplies) {
    struct Case {
        const char* reply;
        Result result;
        int status;  // 99: untouched
    };
    // Leading digits are read up to a newline or anything after them. "256" comes back as 0 and
    // "2551" as 255. A reply that does not begin with a digit is UndefinedResponse and leaves the
    // output untouched.
    const Case cases[] = {
        {"3", OK, 3},
        {"255", OK, 255},
        {"1\n", OK, 1},
        {"1\n5", OK, 1},
        {"256", OK, 0},
        {"2551", OK, 255},
        {"", UndefinedResponse, 99},
        {"\n7", UndefinedResponse, 99},
        {"ab", UndefinedResponse, 99},
    };
    for (const Case& c : cases) {
        camera.SetValue("Status", c.reply);
        // 99 is outside every expected value, so an untouched output shows up as 99.
        unsigned char status = 99;
        EXPECT_EQ(tof.GetStatus(&status), c.result) << c.reply;
        EXPECT_EQ(status, c.status) << c.reply;
    }
    // An NG reply gives NgResponse and, like the undefined replies, leaves the status as it was.
    camera.AddFault(Fault(FakeFault::Ng, "Status"));
    unsigned char status = 99;
    EXPECT_EQ(tof.GetStatus(&status), NgResponse);
    EXPECT_EQ(status, 99);
}

TEST_F(IdentityFixture, VersionTextsAreAppended) {
    camera.SetValue("VersionInfo", "0x0401,0x0203,0x0066");
    // GetVersion appends to the given strings instead of replacing them: "a" becomes "a0x0401".
    // The reply is split at its commas, one field per string.
    std::string fpga = "a", os, rootfs = "r:";
    ASSERT_EQ(tof.GetVersion(&fpga, &os, &rootfs), OK);
    EXPECT_EQ(fpga, "a0x0401");
    EXPECT_EQ(os, "0x0203");
    EXPECT_EQ(rootfs, "r:0x0066");

    // A short reply gives short texts, never bytes from past its end.
    camera.SetValue("VersionInfo", "0x04");
    // Cleared so that only what the short reply adds is left in each text.
    fpga.clear();
    os.clear();
    rootfs.clear();
    ASSERT_EQ(tof.GetVersion(&fpga, &os, &rootfs), OK);
    EXPECT_EQ(fpga, "0x04");
    EXPECT_EQ(os, "");
    EXPECT_EQ(rootfs, "");

    // A timed-out query neither appends nor clears: fpga still holds the text from the query
    // before.
    camera.AddFault(Fault(FakeFault::TimeoutWord, "VersionInfo"));
    EXPECT_EQ(tof.GetVersion(&fpga, &os, &rootfs), TimeoutResponse);
    EXPECT_EQ(fpga, "0x04");
}

TEST_F(IdentityFixture, ConfigurationAndPixelWidth) {
    struct Case {
        const char* reply;
        int config;
    };
    // Read like a C integer prefix: "0x02" as hex and "010" as octal (8). Non-numbers and an empty
    // reply give 0 with OK. "0x1FF" gives 0x1F, and "300" gives 44, which is 300 minus 256.
    const Case cases[] = {{"0x02", 2},     {"12", 12},  {"zz", 0}, {"010", 8},
                          {"0x1FF", 0x1F}, {"300", 44}, {"", 0}};
    for (const Case& c : cases) {
        camera.SetValue("Configuration", c.reply);
        unsigned char config = 99;
        EXPECT_EQ(TofInternal::GetConfiguration(ip, &config, false), OK) << c.reply;
        EXPECT_EQ(config, c.config) << c.reply;
    }
    camera.AddFault(Fault(FakeFault::Ng, "Configuration"));
    unsigned char config = 99;
    EXPECT_EQ(TofInternal::GetConfiguration(ip, &config, false), NgResponse);
    EXPECT_EQ(config, 99);

    struct PicCase {
        const char* reply;
        Result result;
        int picbyte;
    };
    // Only the first digit is taken ("23" gives 2). A non-digit or empty reply is
    // UndefinedResponse, and picbyte keeps its 9.
    const PicCase pics[] = {{"1", OK, 1},
                            {"2", OK, 2},
                            {"23", OK, 2},
                            {"x", UndefinedResponse, 9},
                            {"", UndefinedResponse, 9}};
    for (const PicCase& c : pics) {
        camera.SetValue("PicByte", c.reply);
        int picbyte = 9;
        EXPECT_EQ(TofInternal::GetPicByte(ip, &picbyte, false), c.result) << c.reply;
        EXPECT_EQ(picbyte, c.picbyte) << c.reply;
    }
}

TEST_F(IdentityFixture, MacAddressWithEepromFallback) {
    std::string mac;
    camera.SetValue("MacAddress", "001122AABBCC");
    // Twelve hex characters are grouped in pairs with colons.
    ASSERT_EQ(TofInternal::GetMacAddress(ip, &mac, false), OK);
    EXPECT_EQ(mac, "00:11:22:AA:BB:CC");

    // The first query fails: six register reads.
    camera.AddFault(Fault(FakeFault::Ng, "MacAddress"));
    // Cleared so that Commands and Requests hold only this call. They show the MacAddress query
    // asked twice before the six EEPROM reads at addresses 0 to 5.
    camera.ClearRequests();
    mac.clear();
    ASSERT_EQ(TofInternal::GetMacAddress(ip, &mac, false), OK);
    EXPECT_EQ(mac, "00:11:22:33:44:AA");
    const std::vector<std::string> expected = {
        "Get MacAddress",  "Get MacAddress",  "GetReg EEPROM@0", "GetReg EEPROM@1",
        "GetReg EEPROM@2", "GetReg EEPROM@3", "GetReg EEPROM@4", "GetReg EEPROM@5"};
    EXPECT_EQ(camera.Commands(), expected);
    // Index 2 is the first register read: the EEPROM address goes in the address parameter of
    // reg_control.
    EXPECT_EQ(camera.Requests()[2], "/cgi-bin/reg_control?func=Get&device=EEPROM&address=0");

    // A reply too short to hold the address counts as a failed query.
    camera.ClearFaults();
    camera.SetValue("MacAddress", "0011");
    mac.clear();
    ASSERT_EQ(TofInternal::GetMacAddress(ip, &mac, false), OK);
    EXPECT_EQ(mac, "00:11:22:33:44:AA");

    // The fourth register read fails: an empty text and that read's code.
    camera.AddFault(Fault(FakeFault::Ng, "MacAddress"));
    // The hook answers "Timeout" only for the read at address 3. Returning false lets the fake
    // give its own reply to every other read.
    camera.SetHook("EEPROM", [](const test::FakeRequest& req, test::FakeReply& reply) {
        if (req.value != "3") return false;
        reply.body = "Timeout";
        return true;
    });
    // A non-empty start shows that a failed register read clears the text rather than keeping it.
    mac = "kept?";
    EXPECT_EQ(TofInternal::GetMacAddress(ip, &mac, false), TimeoutResponse);
    EXPECT_EQ(mac, "");
    camera.SetHook("EEPROM", nullptr);
}

// A MAC text with a control character in it cannot be listed: such a "MacAddress" reply counts
// as a failed query (the registers are read), such a register reply as a failed read.
TEST_F(IdentityFixture, MacAddressWithControlCharactersIsAFailedQuery) {
    struct Case {
        const char* name;
        std::string macReply;   // value of the "MacAddress" reply
        std::string register2;  // reply to the third register read; "" = the camera's own
        Result result;
        std::string mac;
    };
    // The address the fake's EEPROM registers spell out when the MacAddress query counts as
    // failed.
    const std::string fromRegisters = "00:11:22:33:44:AA";
    // Control characters after the twelve digits are ignored. Among the digits, they send the
    // query to the registers. A register reply of blanks is taken as it stands, giving "  " as the
    // third group.
    const Case cases[] = {
        {"CR LF among the digits", "0011\r\nAABBCC", "", OK, fromRegisters},
        {"TAB", "001122\tABBCC", "", OK, fromRegisters},
        {"other control", "001122AABB\001C", "", OK, fromRegisters},
        {"DEL last", "001122AABBC\x7f", "", OK, fromRegisters},
        {"control after the digits", "001122AABBCC\r\n", "", OK, "00:11:22:AA:BB:CC"},
        {"register with LF", "0011", "OK:0x\n2", UndefinedResponse, ""},
        {"register with CR", "0011", "OK:0x2\r", UndefinedResponse, ""},
        {"register with blanks", "0011", "OK:0x  ", OK, "00:11:  :33:44:AA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.SetValue("MacAddress", c.macReply);
        const std::string reg = c.register2;
        // The case's reply is copied into reg and captured by value, since the hook is called
        // after this iteration's case has gone out of scope.
        camera.SetHook("EEPROM", [reg](const test::FakeRequest& req, test::FakeReply& reply) {
            if (reg.empty() || req.value != "2") return false;
            reply.body = reg;
            return true;
        });
        std::string mac;
        EXPECT_EQ(TofInternal::GetMacAddress(ip, &mac, false), c.result);
        EXPECT_EQ(mac, c.mac);
    }
    camera.SetHook("EEPROM", nullptr);
}

TEST_F(IdentityFixture, LensQueries) {
    float focal = 0, fovH = 0, fovV = 0, ellipticity = 0;
    double dist[8] = {}, shading[5] = {};
    ASSERT_EQ(TofInternal::GetFocalLength(ip, &focal, false), OK);
    ASSERT_EQ(TofInternal::GetFov(ip, &fovH, &fovV, false), OK);
    ASSERT_EQ(TofInternal::GetDistCoeff(ip, dist, false), OK);
    ASSERT_EQ(TofInternal::GetShadingCoeff(ip, shading, false), OK);
    ASSERT_EQ(TofInternal::GetEllipticity(ip, &ellipticity, false), OK);
    EXPECT_EQ(focal, 500.0f);
    EXPECT_EQ(fovH, 90.0f);
    EXPECT_EQ(fovV, 70.0f);
    EXPECT_EQ(ellipticity, 101.0f / 100.0f);
    EXPECT_EQ(dist[0], -0.3);
    EXPECT_EQ(dist[3], 0.002);
    EXPECT_EQ(shading[2], 0.0458);

    struct Case {
        const char* command;
        const char* reply;
        Result result;
    };
    // FOV needs two comma-separated numbers with nothing after the second, and a blank after the
    // comma is accepted. DistCoeff needs at least eight values, and extra ones are ignored. Four
    // shading values are too few.
    const Case cases[] = {
        {"FOV", "8150x,6050", UndefinedResponse},
        {"FOV", "8150", UndefinedResponse},
        {"FOV", "8150,", UndefinedResponse},
        {"FOV", "8150, 6050", OK},
        {"FocalLengthInPixel", "463440x", UndefinedResponse},
        {"FocalLengthInPixel", "", UndefinedResponse},
        {"DistCoeff", "1,2,3,4,5,6,7", UndefinedResponse},
        {"DistCoeff", "1,2,3,4,5,6,7,8,9", OK},
        {"ShadingCoeff", "1,2,3,4", UndefinedResponse},
        {"Ellipticity", "99999999999", UndefinedResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.reply);
        // Each case starts again from camera type 2, with only its own command's reply changed.
        camera.PlayCameraType(2);
        camera.SetValue(c.command, c.reply);
        LensParameters lens{};
        EXPECT_EQ(TofInternal::GetLensParameters(ip, &lens, false), c.result);
        // All or nothing: a failed query leaves the whole default model, even the fields
        // already read.
        if (c.result == OK) {
            EXPECT_EQ(lens.FocalLength, 500.0f);
            EXPECT_EQ(lens.Ellipticity, 1.01f);
        } else {
            const LensParameters defaults{463.44f,
                                          81.5f,
                                          60.5f,
                                          1.0f,
                                          {-0.34491, 0.10845, 0.00089, 0.00107, 0, 0, 0, 0},
                                          {0.00002, 0.0004, 0.0458, 0.1495, 0}};
            // memcmp compares every field bitwise, the coefficient arrays included, against the
            // default model.
            EXPECT_EQ(std::memcmp(&lens, &defaults, sizeof lens), 0);
        }
    }

    // The values before a bad one are already stored by the single query.
    camera.SetValue("DistCoeff", "1,2,3,x,5,6,7,8");
    double partial[8] = {};
    EXPECT_EQ(TofInternal::GetDistCoeff(ip, partial, false), UndefinedResponse);
    // The third value "3" is stored scaled to 3e-6 before the bad fourth value stops the parse, so
    // the fourth slot keeps its 0.
    EXPECT_EQ(partial[2], 3e-6);
    EXPECT_EQ(partial[3], 0.0);
}

TEST_F(IdentityFixture, CameraClock) {
    TimeStamp time{2025, 1, 4, 9, 0, 5, 7, 123};
    // The third and eighth fields are not sent. {2025,1,4,9,0,5,7,123} becomes
    // "2025,01,09,00,05,07", with every field after the year padded to two digits.
    ASSERT_EQ(TofInternal::SetDate(ip, &time, false), OK);
    EXPECT_EQ(camera.Commands().back(), "Set Date=2025,01,09,00,05,07");
    time = TimeStamp{2024, 12, 2, 31, 23, 59, 58, 0};
    ASSERT_EQ(TofInternal::SetDate(ip, &time, false), OK);
    EXPECT_EQ(camera.Value("Date"), "2024,12,31,23,59,58");

    // The current time is the clock's, broken down as UTC.
    ASSERT_EQ(TofInternal::SetCurrentDate(ip, false), OK);
    EXPECT_EQ(camera.Value("Date"), "2025,12,06,05,46,40");

    struct Case {
        const char* reply;
        Result result;
        TimeStamp expected;
    };
    // The third field is filled from the date as the weekday counted from Sunday as 0. For
    // example, 1970-01-01 was a Thursday, giving 4, and the last field is 0. Fields without
    // two-digit padding or too few fields are UndefinedResponse, and the struct is left as it was.
    const Case cases[] = {
        {"2024,03,05,07,08,09", OK, {2024, 3, 2, 5, 7, 8, 9, 0}},
        {"2000,02,29,23,59,59", OK, {2000, 2, 2, 29, 23, 59, 59, 0}},
        {"1970,01,01,00,00,00", OK, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {"2024,3,5,7,8,9", UndefinedResponse, {7, 7, 7, 7, 7, 7, 7, 7}},
        {"2024,03", UndefinedResponse, {7, 7, 7, 7, 7, 7, 7, 7}},
    };
    for (const Case& c : cases) {
        camera.SetValue("Date", c.reply);
        TimeStamp got{7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(TofInternal::GetDate(ip, &got, false), c.result) << c.reply;
        EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0) << c.reply;
    }
    // Unlike an undefined reply, an NG reply overwrites the struct with 1970-01-01 00:00:00,
    // weekday 4.
    camera.AddFault(Fault(FakeFault::Ng, "Date"));
    TimeStamp got{7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(TofInternal::GetDate(ip, &got, false), NgResponse);
    const TimeStamp epoch{1970, 1, 4, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&got, &epoch, sizeof got), 0);
}

}  // namespace
}  // namespace zorv
