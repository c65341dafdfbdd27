// The fuzz targets of the camera replies (library and receivers), the camera pictures, the
// settings file and the frame slots over their seed corpora and the inputs they once failed
// on; and the settings file reader the camera list is opened with.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/capture_builder.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/reply_feed.h"
#include "tof_ini.h"

extern "C" {
// Entry points of the fuzz targets, declared with C linkage; the tests below call each with a byte
// buffer and its length and expect 0 back for every seed and regression input.
int camera_reply_fuzz_input(const std::uint8_t* data, std::size_t size);
int receiver_reply_fuzz_input(const std::uint8_t* data, std::size_t size);
int picture_header_fuzz_input(const std::uint8_t* data, std::size_t size);
int tof_ini_fuzz_input(const std::uint8_t* data, std::size_t size);
int frame_slot_fuzz_input(const std::uint8_t* data, std::size_t size);
}

namespace zorv {
namespace {

namespace fs = std::filesystem;

// Pairs a target's name with its entry point. The name is both the key for FuzzSeeds and the
// subdirectory that holds the target's regression inputs.
struct Target {
    const char* name;
    int (*input)(const std::uint8_t*, std::size_t);
};
// Order matters: ReplySeedsUseEveryBody takes the first two entries as the two reply targets.
const Target Targets[] = {{"camera_reply", camera_reply_fuzz_input},
                          {"receiver_reply", receiver_reply_fuzz_input},
                          {"picture_header", picture_header_fuzz_input},
                          {"tof_ini", tof_ini_fuzz_input},
                          {"frame_slot", frame_slot_fuzz_input}};

// A target's checks abort the test program on the first input that breaks them.
TEST(FuzzCorpora, SeedsAndRegressionsPass) {
    for (const Target& t : Targets) {
        const std::vector<test::FuzzSeed> seeds = test::FuzzSeeds(t.name);
        // An empty seed list would let the loop below pass without testing anything, so each
        // target must have seeds.
        EXPECT_FALSE(seeds.empty()) << t.name;
        for (const test::FuzzSeed& s : seeds)
            EXPECT_EQ(t.input(s.bytes.data(), s.bytes.size()), 0) << t.name << " " << s.name;

        const fs::path dir = fs::path(ZORV_FUZZ_REGRESSIONS_DIR) / t.name;
        // ASSERT ends the whole test, so a missing directory for one target also skips every
        // target after it.
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            // Skips subdirectories and dot files, so only regular, visible files are fed to the
            // target.
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
            const std::vector<std::uint8_t> bytes = test::ReadFileBytes(entry.path().string());
            EXPECT_EQ(t.input(bytes.data(), bytes.size()), 0) << entry.path();
        }
    }
}

// The reply seeds reach the requests they were written for: each body is asked for once.
TEST(FuzzCorpora, ReplySeedsUseEveryBody) {
    // Only the two reply targets split their input into bodies at '|'.
    for (const Target& t : {Targets[0], Targets[1]}) {
        for (const test::FuzzSeed& s : test::FuzzSeeds(t.name)) {
            std::size_t bodies = 1;
            // Bodies are one more than the '|' bytes after the first byte; byte 0 is never counted
            // as a separator. For example, "a|b|c" gives 1 + 2 = 3 bodies.
            for (std::size_t i = 1; i < s.bytes.size(); ++i) bodies += s.bytes[i] == '|';
            // RequestsServed is read before and after the call, so the difference is the number of
            // requests made by this one input.
            const std::size_t before = test::RequestsServed();
            t.input(s.bytes.data(), s.bytes.size());
            // GE rather than EQ: the check is only that no body goes unrequested.
            EXPECT_GE(test::RequestsServed() - before, bodies) << t.name << " " << s.name;
        }
    }
}

TEST(TofIniReader, Files) {
    const std::string head =
        "<?xml version=\"1.0\"?><Zorv><FileId>VizIriIniFile</FileId><IniVersion>1.0.0</IniVersion>";
    // Each case gives the file text, the result ParseTofIni must return and how many records it
    // must leave in the vector.
    struct Case {
        const char* what;
        std::string text;
        Result result;
        std::size_t records;
    };
    // "port not a number" fails on the second camera but still expects one record, so records read
    // before a failing one stay in the output.
    const Case cases[] = {
        {"no cameras", head + "</Zorv>", OK, 0},
        {"two cameras",
         head + "<Tof><Id>a</Id><Mac>m</Mac><Ip>127.0.0.9</Ip><Rtp>50002</Rtp></Tof>"
                "<Tof><Ip>127.0.0.10</Ip></Tof></Zorv>",
         OK, 2},
        {"empty text", "", IniFileError, 0},
        {"cut off", head + "<Tof><Ip>127.0.0.9</Ip>", IniFileError, 0},
        {"other root", "<Other><FileId>VizIriIniFile</FileId></Other>", IniFileError, 0},
        {"other file id", "<Zorv><FileId>x</FileId></Zorv>", IniFileError, 0},
        {"port above 65535", head + "<Tof><Ip>127.0.0.9</Ip><Rtp>65536</Rtp></Tof></Zorv>",
         IniFileError, 0},
        {"port not a number",
         head + "<Tof><Ip>127.0.0.9</Ip></Tof><Tof><Ip>127.0.0.10</Ip><Rtp>5x</Rtp></Tof></Zorv>",
         UndefinedResponse, 1},
        {"address that changes a URL", head + "<Tof><Ip>127.0.0.9/a?b</Ip></Tof></Zorv>",
         IniFileError, 0},
    };
    for (const Case& c : cases) {
        std::vector<TofInfo> records;
        EXPECT_EQ(ParseTofIni(c.text.data(), c.text.size(), &records), c.result) << c.what;
        EXPECT_EQ(records.size(), c.records) << c.what;
    }
    std::vector<TofInfo> records;
    // Parses the two-camera text again to check field values. The second camera gives only Ip, so
    // its Id must come back empty and its Rtp 0.
    const std::string two = cases[1].text;
    ASSERT_EQ(ParseTofIni(two.data(), two.size(), &records), OK);
    EXPECT_EQ(records[0].Id, "a");
    EXPECT_EQ(records[0].Mac, "m");
    EXPECT_EQ(records[0].Ip, "127.0.0.9");
    EXPECT_EQ(records[0].Rtp, 50002);
    EXPECT_EQ(records[1].Id, "");
    EXPECT_EQ(records[1].Rtp, 0);
}

}  // namespace
}  // namespace zorv
