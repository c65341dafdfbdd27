// Layout and values of the public records and enumerations.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "zorv/zorv.h"

namespace zorv {
namespace {

TEST(PublicTypes, ResultCodesAreDistinctAndNegative) {
    const Result failures[] = {StateError,        ArgumentError,     TimeoutError,
                               UnknownValueError, NotSupportedError, ConnectFailure,
                               NgResponse,        TimeoutResponse,   UndefinedResponse,
                               IniFileError,      SubProcessError,   SubProcessPathError,
                               DuplicateTofError, CaptureFileError,  SystemError};
    std::set<int> seen;
    for (Result r : failures) {
        EXPECT_LT(r, 0);
        // The set's insert returns false in .second when the value is already present, so any two
        // codes that share a value fail here, and the failing value is printed.
        EXPECT_TRUE(seen.insert(r).second) << r;
    }
    EXPECT_TRUE(OK == 0);
    EXPECT_EQ(sizeof(Result), 4u);
    // Pins each code to its exact number, so renumbering one code, not only reordering them,
    // breaks the test.
    const std::pair<Result, int> values[] = {
        {StateError, -1},          {ArgumentError, -2},       {TimeoutError, -3},
        {UnknownValueError, -5},   {NotSupportedError, -100}, {ConnectFailure, -101},
        {NgResponse, -103},        {TimeoutResponse, -104},   {UndefinedResponse, -105},
        {IniFileError, -200},      {SubProcessError, -201},   {SubProcessPathError, -202},
        {DuplicateTofError, -203}, {CaptureFileError, -204},  {SystemError, -1000}};
    for (auto [r, v] : values) EXPECT_EQ(static_cast<int>(r), v);
}

// These sizes are checked because the records are copied as raw bytes. Any padding or field change
// would show up as a size mismatch.
TEST(PublicTypes, RecordSizes) {
    EXPECT_EQ(sizeof(TimeStamp), 16u);
    EXPECT_EQ(sizeof(Human), 28u);
    EXPECT_EQ(sizeof(LensParameters), 120u);
    EXPECT_EQ(sizeof(TofPoint), 12u);
}

// The expected offsets follow from the sizes: four floats fill bytes 0 to 15, eight doubles of
// DistCoeff fill 16 to 79, and ShadingCoeff starts at 80. Its element 4 sits at 112 and ends
// exactly at the 120-byte size.
TEST(PublicTypes, LensParametersBytesAtDocumentedOffsets) {
    LensParameters lens{};
    lens.FocalLength = 463.44f;
    lens.FovH = 81.5f;
    lens.FovV = 60.5f;
    lens.Ellipticity = 1.0f;
    lens.DistCoeff[0] = -0.34491;
    lens.DistCoeff[7] = 7.0;
    lens.ShadingCoeff[0] = 0.00002;
    lens.ShadingCoeff[4] = 4.0;
    unsigned char bytes[120];
    // Copying the object into a byte array, then back out with the f and d readers, inspects the
    // in-memory layout without aliasing casts.
    std::memcpy(bytes, &lens, 120);
    auto f = [&](int off) {
        float v;
        std::memcpy(&v, bytes + off, 4);
        return v;
    };
    auto d = [&](int off) {
        double v;
        std::memcpy(&v, bytes + off, 8);
        return v;
    };
    // Exact equality is valid because the bytes are copied unchanged, with no arithmetic on the
    // values.
    EXPECT_EQ(f(0), 463.44f);
    EXPECT_EQ(f(4), 81.5f);
    EXPECT_EQ(f(8), 60.5f);
    EXPECT_EQ(f(12), 1.0f);
    EXPECT_EQ(d(16), -0.34491);
    EXPECT_EQ(d(16 + 7 * 8), 7.0);
    EXPECT_EQ(d(80), 0.00002);
    EXPECT_EQ(d(80 + 4 * 8), 4.0);
}

TEST(PublicTypes, TimeStampFieldOrder) {
    TimeStamp t;
    t.year = 2026;
    t.month = 12;
    t.dayofweek = 1;
    t.day = 14;
    t.hour = 9;
    t.minute = 8;
    t.second = 7;
    t.msecond = 654;
    // The record is eight 16-bit words in declaration order. For example, word 2 must hold
    // dayofweek (1) and word 3 must hold day (14).
    std::uint16_t words[8];
    std::memcpy(words, &t, 16);
    const std::uint16_t expected[8] = {2026, 12, 1, 14, 9, 8, 7, 654};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(words[i], expected[i]) << i;
}

TEST(PublicTypes, EnumerationValues) {
    EXPECT_EQ(CameraModeUnknown, -1);
    EXPECT_EQ(CameraModeBackgroundIr, 9);
    EXPECT_EQ(CameraPixelDiv20, 6);
    EXPECT_EQ(DistanceMode3T, 2);
    EXPECT_EQ(DistanceMode4T, 3);
    EXPECT_EQ(FrameRateParam7, 4);
    EXPECT_EQ(FrameRateParam31, 6);
    EXPECT_EQ(BgInterval1, 1);
    EXPECT_EQ(BgQuantity11, 11);
    EXPECT_EQ(RunModeStep, 2);
    EXPECT_EQ(OutputDataTypeJpg, 2);
    EXPECT_EQ(CaptureStatusCapturing, 2);
    EXPECT_EQ(sizeof(CameraMode), 4u);
    EXPECT_EQ(sizeof(FrameRate), 4u);
}

TEST(PublicTypes, NewTofInfoIsEmpty) {
    // A default-constructed TofInfo must start with empty strings and zero numbers.
    TofInfo info;
    EXPECT_TRUE(info.Id.empty() && info.Mac.empty() && info.Ip.empty());
    EXPECT_EQ(info.Rtp, 0);
    EXPECT_EQ(info.MinDistance, 0.0f);
    EXPECT_EQ(info.MaxDistance, 0.0f);
    EXPECT_EQ(info.CameraType, 0);
}

}  // namespace
}  // namespace zorv
