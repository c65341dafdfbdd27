// The capture file format shared by the library and the receivers: the header types against
// bytes written at the documented offsets, text fields, time of day, the record check and the
// 8-bit pixel conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture_file.h"
#include "fakes/capture_builder.h"

namespace zorv {
namespace {

using test::CaptureFileBuilder;
using test::CaptureHeaderFields;
using test::CaptureRecordFields;

// The builder writes each field at its fixed offset. ReadCaptureOpening then reads the header
// structs, so a wrong offset, size or signedness in either struct shows up as a field mismatch.
TEST(CaptureFormat, HeaderTypesReadTheBytesAtTheirOffsets) {
    CaptureHeaderFields fields;
    fields.timeLimit = 90;
    fields.id = "front door";
    fields.mac = "AA:BB:CC:DD:EE:FF";
    fields.ip = "127.0.0.44";
    // The lens values 1 to 120 are all different, so a shifted or shortened copy gives a mismatch.
    for (std::size_t i = 0; i < 120; ++i) fields.lens[i] = static_cast<std::uint8_t>(i + 1);
    fields.maxDistance = 7161;
    // Negative values check that these header fields are read as signed.
    fields.minDistance = -3;
    fields.cameraType = -1;
    // 3723004 ms is 1 h, 2 min, 3 s and 4 ms, which matches the minute, second and millisecond
    // checked below.
    CaptureRecordFields rec = test::TwoImageRecord(123456, 320, 240, 1, 3723004);
    rec.segmentStart = 1;
    rec.distanceMode = 3;
    rec.rawPixels = 1;
    rec.maxDistance = 13822;
    rec.minDistance = 500;
    rec.cameraMode1 = -1;
    // 76800 is 320 x 240 at one byte per pixel, because rawPixels is set; image 2 keeps 153600,
    // which is 320 x 240 x 2.
    rec.dataSize1 = 76800;
    CaptureFileBuilder b;
    b.Header(fields).Record(rec);
    const std::vector<std::uint8_t>& bytes = b.Bytes();
    // 256 file header bytes, plus 96 record header bytes, plus both images.
    ASSERT_EQ(bytes.size(), 256u + 96u + 76800u + 153600u);

    CaptureOpening o;
    ASSERT_EQ(ReadCaptureOpening(bytes.data(), bytes.size(), &o), CaptureOpenCheck::Usable);
    const CaptureFileHeader& f = o.file;
    // The header size fields are read from the file bytes: 256 here and 96 for the record.
    EXPECT_EQ(f.headerSize, 256);
    EXPECT_EQ(f.timeLimit, 90);
    // ReadCaptureText returns the text up to its NUL, without the padding of the fixed field.
    EXPECT_EQ(ReadCaptureText(f.id, sizeof f.id), "front door");
    EXPECT_EQ(ReadCaptureText(f.mac, sizeof f.mac), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(ReadCaptureText(f.ip, sizeof f.ip), "127.0.0.44");
    EXPECT_EQ(std::memcmp(&f.lens, fields.lens.data(), 120), 0);
    EXPECT_EQ(f.maxDistance, 7161);
    EXPECT_EQ(f.minDistance, -3);
    EXPECT_EQ(f.cameraType, -1);

    const CaptureFrameHeader& r = o.first;
    EXPECT_EQ(r.headerSize, 96);
    EXPECT_EQ(r.frameNumber, 123456);
    // outputMode and hasSettings were not set above; they come from TwoImageRecord.
    EXPECT_EQ(r.outputMode, 2);
    EXPECT_EQ(r.segmentStart, 1);
    EXPECT_EQ(r.hasSettings, 1);
    EXPECT_EQ(r.distanceMode, 3);
    EXPECT_EQ(r.rawPixels, 1);
    EXPECT_EQ(r.maxDistance, 13822);
    EXPECT_EQ(r.minDistance, 500);
    EXPECT_EQ(r.ts.year, 2026);
    EXPECT_EQ(r.ts.hour, 13);
    EXPECT_EQ(r.ts.minute, 2);
    EXPECT_EQ(r.ts.second, 3);
    EXPECT_EQ(r.ts.msecond, 4);
    EXPECT_EQ(r.cameraMode1, -1);
    EXPECT_EQ(r.width1, 320);
    EXPECT_EQ(r.height1, 240);
    // pixel1 stays 2 even though the record is marked raw and sized at one byte per pixel.
    EXPECT_EQ(r.pixel1, 2);
    EXPECT_EQ(r.dataSize1, 76800);
    EXPECT_EQ(r.cameraMode2, 1);
    EXPECT_EQ(r.width2, 320);
    EXPECT_EQ(r.height2, 240);
    EXPECT_EQ(r.pixel2, 2);
    EXPECT_EQ(r.dataSize2, 153600);
}

// Opening needs 256 + 96 = 352 bytes, so 351 is still too short; the magic is the first eight
// bytes.
TEST(CaptureFormat, OpeningNeedsTheHeaderAndOneRecordHeaderAndTheMagic) {
    CaptureFileBuilder b;
    b.Header().Record(test::OneImageRecord(1, 4, 3));
    std::vector<std::uint8_t> bytes = b.Bytes();
    CaptureOpening o;
    EXPECT_EQ(ReadCaptureOpening(bytes.data(), 256, &o), CaptureOpenCheck::TooShort);
    EXPECT_EQ(ReadCaptureOpening(bytes.data(), 351, &o), CaptureOpenCheck::TooShort);
    EXPECT_EQ(ReadCaptureOpening(bytes.data(), 352, &o), CaptureOpenCheck::Usable);
    // Every one of the eight bytes counts, the closing NUL too.
    for (std::size_t i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> spoilt = bytes;
        // XOR with 0x20 changes the case of a letter and turns the NUL into a space, so every byte
        // really changes.
        spoilt[i] ^= 0x20;
        EXPECT_EQ(ReadCaptureOpening(spoilt.data(), spoilt.size(), &o),
                  CaptureOpenCheck::WrongMagic)
            << i;
        EXPECT_FALSE(HasCaptureMagic(spoilt.data())) << i;
    }
    EXPECT_TRUE(HasCaptureMagic(bytes.data()));
}

// A 24-byte field holds at most 23 characters plus a NUL, so 30 characters are cut to 23. The copy
// stops at an embedded NUL, format-like text is copied as it is, and every byte after the text is
// zeroed.
TEST(CaptureFormat, TextFieldsKeepOneNulAndCopyTheTextAsItStands) {
    struct Case {
        std::string text;
        std::string stored;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {std::string(23, 'x'), std::string(23, 'x')},
        {"123456789012345678901234567890", "12345678901234567890123"},
        {"%s%n%d", "%s%n%d"},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        char field[24];
        // The 0x55 fill shows whether the writer zeroes the whole tail of the field.
        std::memset(field, 0x55, sizeof field);
        WriteCaptureText(field, sizeof field, c.text);
        EXPECT_EQ(ReadCaptureText(field, sizeof field), c.stored) << c.text;
        for (std::size_t i = c.stored.size(); i < sizeof field; ++i)
            EXPECT_EQ(field[i], 0) << c.text << " byte " << i;
    }
    // A field without a NUL (written by another program) is read to its end, never beyond.
    char full[8];
    std::memset(full, 'z', sizeof full);
    // With no NUL, all eight bytes are returned.
    EXPECT_EQ(ReadCaptureText(full, sizeof full), "zzzzzzzz");
}

// The result is ((hour x 60 + minute) x 60 + second) x 1000 + ms; for example, 23:59:59.999 gives
// 86399999. The first four fields (year, month, day of week, day) play no part.
TEST(CaptureFormat, TimeOfDayInMillisecondsIgnoresTheDate) {
    struct Case {
        TimeStamp ts;
        std::uint32_t ms;
    };
    const Case cases[] = {
        {TimeStamp{}, 0},
        {TimeStamp{2026, 1, 4, 1, 0, 0, 0, 1}, 1},
        {TimeStamp{1999, 12, 5, 31, 23, 59, 59, 999}, 86399999},
        {TimeStamp{2026, 6, 1, 15, 12, 34, 56, 789}, ((12 * 60 + 34) * 60 + 56) * 1000 + 789},
        // Fields out of range are not refused: the sum wraps in 32 unsigned bits.
        {TimeStamp{0, 0, 0, 0, 65535, 65535, 65535, 65535},
         ((65535u * 60 + 65535) * 60 + 65535) * 1000 + 65535},
    };
    // The hour is shown in the failure message because it is what tells the cases apart.
    for (const Case& c : cases) EXPECT_EQ(TimeStampToMillisecond(c.ts), c.ms) << c.ts.hour;
    EXPECT_TRUE(TimeStampIsZero(TimeStamp{}));
    // TimeStampIsZero looks at every field, so a set day of week alone makes the stamp non-zero.
    EXPECT_FALSE(TimeStampIsZero(TimeStamp{0, 0, 1, 0, 0, 0, 0, 0})) << "day of week counts";
}

// Builds a file with one record and returns the record header as read. A failed opening is
// reported where it happens, but still returns whatever o.first holds.
CaptureFrameHeader HeaderOf(const CaptureRecordFields& fields) {
    CaptureFileBuilder b;
    b.Header().Record(fields);
    CaptureOpening o;
    EXPECT_EQ(ReadCaptureOpening(b.Bytes().data(), b.Bytes().size(), &o), CaptureOpenCheck::Usable);
    return o.first;
}

// Each case starts from OneImageRecord(1, 4, 3), which is 4 x 3 at two bytes per pixel, 24 bytes.
// Widths go from 1 to 640 and heights from 1 to 480. An image needs at least its pixel bytes and
// at most 614400 (640 x 480 x 2), and more than needed is accepted. Only outputMode 1 and 2 are
// usable.
TEST(CaptureFormat, RecordCheck) {
    struct Case {
        const char* what;
        std::function<void(CaptureRecordFields&)> change;
        bool usable16;          // as a receiver that publishes the stored bytes checks it
        bool usable8;           // as a receiver that converts 8-bit records checks it
        bool noPixels = false;  // passed over: sizes that agree but hold no pixels
    };
    // Marks the record 8-bit: one byte per pixel, sized exactly to its images.
    auto raw = [](CaptureRecordFields& r) {
        r.rawPixels = 1;
        r.dataSize1 = r.width1 * r.height1;
        if (r.outputMode == 2) r.dataSize2 = r.width2 * r.height2;
    };
    const Case cases[] = {
        {"one image", [](CaptureRecordFields&) {}, true, true},
        {"largest one image", [](CaptureRecordFields& r) { r.width1 = 640, r.height1 = 480; }, true,
         true},
        {"two images", [](CaptureRecordFields& r) { r = test::TwoImageRecord(1, 640, 480, 1); },
         true, true},
        {"no images", [](CaptureRecordFields& r) { r.outputMode = 0; }, false, false},
        {"three images", [](CaptureRecordFields& r) { r.outputMode = 3; }, false, false},
        {"negative count", [](CaptureRecordFields& r) { r.outputMode = -1; }, false, false},
        {"width 0", [](CaptureRecordFields& r) { r.width1 = 0; }, false, false, true},
        {"height 0 with bytes", [](CaptureRecordFields& r) { r.height1 = 0, r.dataSize1 = 24; },
         false, false},
        {"width 641", [](CaptureRecordFields& r) { r.width1 = 641, r.dataSize1 = 614400; }, false,
         false},
        {"height 481", [](CaptureRecordFields& r) { r.height1 = 481, r.dataSize1 = 8; }, false,
         false},
        {"negative height", [](CaptureRecordFields& r) { r.height1 = -3; }, false, false},
        {"image 1 bytes short", [](CaptureRecordFields& r) { r.dataSize1 = 23; }, false, false},
        {"image 1 bytes over the limit",
         [](CaptureRecordFields& r) { r.width1 = 640, r.height1 = 480, r.dataSize1 = 614401; },
         false, false},
        {"image 1 bytes negative", [](CaptureRecordFields& r) { r.dataSize1 = -24; }, false, false},
        {"image 1 bytes more than its pixels", [](CaptureRecordFields& r) { r.dataSize1 = 1000; },
         true, true},
        {"image 2 bytes in a one-image record", [](CaptureRecordFields& r) { r.dataSize2 = 100; },
         true, true},
        {"image 2 bytes over the limit in a one-image record",
         [](CaptureRecordFields& r) { r.dataSize2 = 614401; }, false, false},
        {"image 2 sizes of a one-image record are not looked at",
         [](CaptureRecordFields& r) { r.width2 = 5000, r.height2 = -1; }, true, true},
        {"image 2 missing in a two-image record",
         [](CaptureRecordFields& r) { r = test::TwoImageRecord(1, 4, 3, 1), r.width2 = 0; }, false,
         false, true},
        {"image 2 missing, image 1 bytes short",
         [](CaptureRecordFields& r) {
             // With image 1 also short, the record is no longer reported as NoPixels.
             r = test::TwoImageRecord(1, 4, 3, 1), r.width2 = 0, r.dataSize1 = 23;
         },
         false, false},
        {"image 2 too high",
         [](CaptureRecordFields& r) { r = test::TwoImageRecord(1, 4, 3, 1), r.height2 = 481; },
         false, false},
        {"image 2 bytes short",
         [](CaptureRecordFields& r) { r = test::TwoImageRecord(1, 4, 3, 1), r.dataSize2 = 12; },
         false, false},
        {"8-bit one image", raw, false, true},
        {"8-bit two images",
         [&](CaptureRecordFields& r) { r = test::TwoImageRecord(1, 640, 480, 1), raw(r); }, false,
         true},
        {"8-bit image 1 short",
         [&](CaptureRecordFields& r) { raw(r), r.dataSize1 = r.width1 * r.height1 - 1; }, false,
         false},
        {"8-bit image 2 short",
         [&](CaptureRecordFields& r) {
             r = test::TwoImageRecord(1, 4, 3, 1), raw(r), r.dataSize2 = 11;
         },
         false, false},
    };
    for (const Case& c : cases) {
        CaptureRecordFields fields = test::OneImageRecord(1, 4, 3);
        c.change(fields);
        const CaptureFrameHeader h = HeaderOf(fields);
        // With false, the check works like a receiver that publishes the stored bytes; with true,
        // like one that converts 8-bit records. Only the second accepts 8-bit records.
        EXPECT_EQ(CaptureRecordUsable(h, false), c.usable16) << c.what;
        EXPECT_EQ(CaptureRecordUsable(h, true), c.usable8) << c.what;
        // Whether a record counts as NoPixels must not depend on the 8-bit flag.
        for (bool eightBit : {false, true})
            EXPECT_EQ(CheckCaptureRecord(h, eightBit) == CaptureRecordCheck::NoPixels, c.noPixels)
                << c.what;
    }
}

// Each 8-bit value becomes two bytes, high byte first. Kind 1 multiplies by 16, so 0x12 gives
// 0x0120. Every other kind multiplies by 256, and 255 becomes 0xFFFF rather than 0xFF00.
TEST(CaptureFormat, EightBitPixelsBecomeBigEndianWordsByImageKind) {
    const std::uint8_t values[] = {0, 1, 0x12, 254, 255};
    struct Case {
        std::int8_t kind;
        std::uint16_t words[5];
    };
    const Case cases[] = {
        {1, {0x0000, 0x0010, 0x0120, 0x0FE0, 0x0FF0}},   // infrared: v x 16
        {0, {0x0000, 0x0100, 0x1200, 0xFE00, 0xFFFF}},   // depth: v x 256, 255 no data
        {2, {0x0000, 0x0100, 0x1200, 0xFE00, 0xFFFF}},   // motion
        {3, {0x0000, 0x0100, 0x1200, 0xFE00, 0xFFFF}},   // background
        {-1, {0x0000, 0x0100, 0x1200, 0xFE00, 0xFFFF}},  // unknown
    };
    for (const Case& c : cases) {
        std::uint8_t out[12];
        // The 0xAA fill checks that exactly 2 x 5 = 10 bytes are written.
        std::memset(out, 0xAA, sizeof out);
        ConvertCapturePixels(values, 5, c.kind, out);
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(out[2 * j] << 8 | out[2 * j + 1], c.words[j]) << int{c.kind} << " " << j;
        EXPECT_EQ(out[10], 0xAA) << "nothing beyond the pixels";
    }
}

}  // namespace
}  // namespace zorv
