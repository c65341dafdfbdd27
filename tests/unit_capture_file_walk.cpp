// Malformed capture files: how far the library's opening read and a replay's record walk get
// with each, and the fuzz target over its seed corpus and the inputs it once failed on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/capture_builder.h"
#include "fuzz/capture_seeds.h"
#include "fuzz/capture_walk.h"
#include "tof_state.h"
#include "zorv/tof.h"

// The fuzz target is linked into this test; every input here must make it return 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zorv {
namespace {

namespace fs = std::filesystem;
using test::CaptureFileBuilder;
using test::WalkCaptureRecords;

// Offsets in the three-record file below: a record is 96 + 24 bytes (4 x 3, 16-bit).
constexpr std::size_t RecordBytes = 96 + 24;
// For example, Record(1) = 256 + 120 = 376, and Record(3) = 616 is the size of the whole
// three-record file.
constexpr std::size_t Record(std::size_t n) {
    return 256 + n * RecordBytes;
}

// Writes the value little-endian, low byte first, over four bytes that already exist.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

// Each case spoils a copy of the good file. It then checks whether the library opens it, and
// counts how many records the walk publishes for an 8-bit and a 16-bit receiver.
TEST(CaptureFileWalk, BadFiles) {
    CaptureFileBuilder b;
    b.Header()
        .Record(test::OneImageRecord(1, 4, 3))
        .Record(test::OneImageRecord(2, 4, 3, 100))
        .Record(test::OneImageRecord(3, 4, 3, 200));
    const std::vector<std::uint8_t> good = b.Bytes();
    ASSERT_EQ(good.size(), Record(3));

    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        Result open;
        std::size_t published8, published16;
    };
    // Only cuts before the header and first record header are complete make Open fail; later cuts
    // open and only lose records.
    auto cutAt = [](std::size_t size) {
        return [size](std::vector<std::uint8_t>& f) { f.resize(size); };
    };
    const Case cases[] = {
        {"good", [](std::vector<std::uint8_t>&) {}, OK, 3, 3},
        {"cut in the header", cutAt(100), CaptureFileError, 0, 0},
        {"header alone", cutAt(256), CaptureFileError, 0, 0},
        {"cut in the first record's header", cutAt(Record(0) + 95), CaptureFileError, 0, 0},
        {"cut in the first record's image", cutAt(Record(0) + 96 + 10), OK, 0, 0},
        {"cut in the third record's header", cutAt(Record(2) + 50), OK, 2, 2},
        {"cut in the third record's image", cutAt(Record(2) + 96 + 23), OK, 2, 2},
        {"second record's image over the limit",
         [](std::vector<std::uint8_t>& f) { Put32(f, Record(1) + 68, 614401); }, OK, 1, 1},
        {"second record's image size negative",
         [](std::vector<std::uint8_t>& f) { Put32(f, Record(1) + 68, -1); }, OK, 1, 1},
        {"second record 641 wide",
         [](std::vector<std::uint8_t>& f) { Put32(f, Record(1) + 56, 641); }, OK, 1, 1},
        {"second record 200000 x 200000",
         [](std::vector<std::uint8_t>& f) {
             // Offsets +56 and +60 are width 1 and height 1, and +68 is image 1's byte count; a
             // width and height of 200000 would overflow 32 bits when multiplied.
             Put32(f, Record(1) + 56, 200000);
             Put32(f, Record(1) + 60, 200000);
         },
         OK, 1, 1},
        {"second record's image 2 bytes beyond the file",
         [](std::vector<std::uint8_t>& f) { Put32(f, Record(1) + 92, 614400); }, OK, 1, 1},
        {"second record holding three images",
         [](std::vector<std::uint8_t>& f) { f[Record(1) + 8] = 3; }, OK, 1, 1},
        {"first record 8-bit, its image one byte short",
         [](std::vector<std::uint8_t>& f) {
             // Offset +12 marks the record 8-bit, and 11 is one byte short of its 4 x 3 pixels.
             f[Record(0) + 12] = 1;
             Put32(f, Record(0) + 68, 11);
         },
         OK, 0, 0},
        {"first record 8-bit",
         [](std::vector<std::uint8_t>& f) {
             f[Record(0) + 12] = 1;
             Put32(f, Record(0) + 68, 12);
             // Removes the last 12 of the 24 image bytes, so the second record starts right after
             // a 12-byte 8-bit image; only the 8-bit walk then gets through all three.
             f.erase(f.begin() + Record(0) + 96 + 12, f.begin() + Record(1));
         },
         OK, 3, 0},
        {"second record stamped zero",
         [](std::vector<std::uint8_t>& f) { std::memset(f.data() + Record(1) + 32, 0, 16); }, OK, 2,
         2},
        {"wrong magic", [](std::vector<std::uint8_t>& f) { f[3] = 'X'; }, CaptureFileError, 0, 0},
    };

    char pattern[] = "/tmp/zorv-walk-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // CaptureInfo gets the directory with its trailing slash.
    const std::string dir = std::string(pattern) + "/";
    for (const Case& c : cases) {
        CaptureFileBuilder file;
        file.Bytes() = good;
        c.spoil(file.Bytes());
        ASSERT_TRUE(file.WriteTo(dir + "f.cap"));
        Tof tof;
        tof.verbose = false;
        EXPECT_EQ(tof.Open(CaptureInfo{dir, "f.cap"}), c.open) << c.what;
        // A failed Open leaves the state at TofClosed.
        EXPECT_EQ(TofInternal::State(tof)->state, c.open == OK ? TofOpened : TofClosed) << c.what;
        const std::vector<std::uint8_t>& bytes = file.Bytes();
        EXPECT_EQ(WalkCaptureRecords(bytes.data(), bytes.size(), true), c.published8) << c.what;
        EXPECT_EQ(WalkCaptureRecords(bytes.data(), bytes.size(), false), c.published16) << c.what;
    }
    fs::remove_all(dir);
}

// The table follows the order of CaptureSeeds, and the sizes must match so that no seed goes
// unchecked.
TEST(CaptureFileWalk, SeedCorpus) {
    struct Expected {
        const char* name;
        std::size_t published8, published16;
    };
    const Expected expected[] = {
        {"header-only", 0, 0},       {"one-image", 3, 3},      {"two-image-zero-stamp", 3, 3},
        {"eight-bit", 2, 0},         {"eight-bit-full", 1, 0}, {"largest-image", 2, 2},
        {"segments-midnight", 3, 3}, {"cut-in-images", 1, 1},
    };
    const std::vector<test::CaptureSeed> seeds = test::CaptureSeeds();
    ASSERT_EQ(seeds.size(), std::size(expected));
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const test::CaptureSeed& s = seeds[i];
        EXPECT_EQ(s.name, expected[i].name);
        EXPECT_EQ(WalkCaptureRecords(s.bytes.data(), s.bytes.size(), true), expected[i].published8)
            << s.name;
        EXPECT_EQ(WalkCaptureRecords(s.bytes.data(), s.bytes.size(), false),
                  expected[i].published16)
            << s.name;
        // Besides the walk counts, each seed has to pass through the fuzz target with 0.
        EXPECT_EQ(LLVMFuzzerTestOneInput(s.bytes.data(), s.bytes.size()), 0) << s.name;
    }
}

// The directory comes from ZORV_FUZZ_REGRESSIONS_DIR and has to exist, so that an empty check
// cannot pass without notice.
TEST(CaptureFileWalk, Regressions) {
    const fs::path dir = ZORV_FUZZ_REGRESSIONS_DIR;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        // Directories and names starting with a dot are skipped; every other file is fed whole to
        // the fuzz target.
        if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
        const std::vector<std::uint8_t> bytes = test::ReadFileBytes(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
    }
}

}  // namespace
}  // namespace zorv
