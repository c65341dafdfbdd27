// Reply classification, number parsing and padding, and the sender's refusals that need no
// camera.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "camera_command.h"

namespace zorv {
namespace {

// A word counts wherever it appears in the reply, and a fixed priority decides, not its position:
// OK beats NG ("NG:1 but OK"), NG beats Timeout ("Timeout NG"), ConnectFailure beats Timeout.
// Empty, lower-case or unknown text gives UndefinedResponse.
TEST(ParseResult, FirstKnownWordDecides) {
    struct Case {
        const char* reply;
        Result expected;
    };
    const Case cases[] = {
        {"OK", OK},
        {"OK:1,2,3", OK},
        {"NG:2", NgResponse},
        {"ConnectFailure", ConnectFailure},
        {"Timeout", TimeoutResponse},
        {"Undefined", UndefinedResponse},
        {"", UndefinedResponse},
        {"ok", UndefinedResponse},  // case-sensitive
        {"garbage", UndefinedResponse},
        {"NG:1 but OK", OK},         // "OK" is looked for first
        {"Timeout NG", NgResponse},  // "NG" before "Timeout"
        {"xxConnectFailureTimeout", ConnectFailure},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseResult(c.reply), c.expected) << '"' << c.reply << '"';
}

// The return code is 0 or -1. A leading space and a plus sign are accepted, while a trailing space
// or a lone space are refused; the empty string succeeds with 0. Values one past INT_MAX or
// INT_MIN fail, and so do numbers far beyond 64 bits.
TEST(StringToInt, AcceptsOnlyAWhole32BitDecimal) {
    struct Case {
        const char* text;
        int rc;
        int value;  // expected output; on failure the output must keep its sentinel
    };
    // On failure the output has to stay as it was, and this sentinel shows any write.
    const int sentinel = 4242;
    const Case cases[] = {
        {"12", 0, 12},
        {"12a", -1, sentinel},
        {" -7", 0, -7},
        {"", 0, 0},
        {"2147483647", 0, INT_MAX},
        {"-2147483648", 0, INT_MIN},
        {"2147483648", -1, sentinel},
        {"-2147483649", -1, sentinel},
        {"99999999999", -1, sentinel},
        {"99999999999999999999999", -1, sentinel},
        {"12 ", -1, sentinel},
        {" ", -1, sentinel},
        {"+5", 0, 5},
    };
    for (const Case& c : cases) {
        int out = sentinel;
        EXPECT_EQ(StringToInt(c.text, &out), c.rc) << '"' << c.text << '"';
        EXPECT_EQ(out, c.value) << '"' << c.text << '"';
    }
}

// Numbers already as wide as the width are left unchanged, such as 100 and 2025 at width two. A
// negative value is never padded, so -3 stays "-3" at both widths.
TEST(PadNumber, LeadingZerosOnlyBelowTheWidth) {
    struct Case {
        int v;
        const char* two;
        const char* three;
    };
    const Case cases[] = {
        {0, "00", "000"},    {7, "07", "007"},       {10, "10", "010"}, {99, "99", "099"},
        {100, "100", "100"}, {2025, "2025", "2025"}, {-3, "-3", "-3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PadNumber2(c.v), c.two) << c.v;
        EXPECT_EQ(PadNumber3(c.v), c.three) << c.v;
    }
}

// Each label has exactly 15 characters, and j below i compares each pair of command strings once.
TEST(CommandTable, LabelsAreFifteenCharactersAndCommandsAreDistinct) {
    for (int i = 0; i < CgiCommandCount; ++i) {
        EXPECT_EQ(std::strlen(CgiCommandTable[i].label), 15u) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_STRNE(CgiCommandTable[i].command, CgiCommandTable[j].command) << i << " " << j;
    }
}

// Modes -1 and 4 lie just outside both ends of the table and must be refused with ArgumentError.
TEST(SendCameraCommand, ModeOutsideTheTableFailsWithoutOutput) {
    char reply[CameraReplySize];
    // The 'x' fill shows whether the reply buffer was touched.
    std::memset(reply, 'x', sizeof reply);
    // Both streams are captured so that a refusal that prints anything fails the test.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int mode : {-1, 4}) {
        EXPECT_EQ(SendCameraCommand("127.0.0.1", CgiCommand::NrLevel, static_cast<CgiMode>(mode),
                                    "0", "0", reply, true),
                  ArgumentError);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The first byte is still 'x', so the reply was not even cleared or NUL-terminated.
    EXPECT_EQ(reply[0], 'x');
}

}  // namespace
}  // namespace zorv
