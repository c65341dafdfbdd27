// Capture files: a recorded stream of one camera. A 256-byte file header, then records, each a
// 96-byte record header followed by its image bytes. Little-endian, fixed offsets; the library
// and both receivers read and write these files only through the types and helpers below.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "zorv/types.h"

namespace zorv {

static_assert(std::endian::native == std::endian::little,
              "capture files are little-endian and are read and written as stored in memory");

// "ZORVTOF" and a NUL byte: the first eight bytes of every capture file.
inline constexpr char CaptureMagic[8] = {'Z', 'O', 'R', 'V', 'T', 'O', 'F', '\0'};

struct CaptureFileHeader {
    char magic[8];
    std::int32_t headerSize;  // 256
    std::int32_t timeLimit;   // seconds a recording segment may last
    char id[24];              // texts: NUL-terminated, rest zero
    char mac[24];
    char ip[56];
    LensParameters lens;       // the camera's lens block as stored in memory
    std::int32_t maxDistance;  // mm, truncated toward zero
    std::int32_t minDistance;
    std::uint8_t reserved248[7];
    std::int8_t cameraType;  // 1, 2 or -1
};

static_assert(sizeof(CaptureFileHeader) == 256);
static_assert(offsetof(CaptureFileHeader, magic) == 0);
static_assert(offsetof(CaptureFileHeader, headerSize) == 8);
static_assert(offsetof(CaptureFileHeader, timeLimit) == 12);
static_assert(offsetof(CaptureFileHeader, id) == 16);
static_assert(offsetof(CaptureFileHeader, mac) == 40);
static_assert(offsetof(CaptureFileHeader, ip) == 64);
static_assert(offsetof(CaptureFileHeader, lens) == 120);
static_assert(offsetof(CaptureFileHeader, maxDistance) == 240);
static_assert(offsetof(CaptureFileHeader, minDistance) == 244);
static_assert(offsetof(CaptureFileHeader, reserved248) == 248);
static_assert(offsetof(CaptureFileHeader, cameraType) == 255);

struct CaptureFrameHeader {
    std::int32_t headerSize;    // 96
    std::int32_t frameNumber;   // of the slot header
    std::int8_t outputMode;     // images in the record: 1 or 2
    std::uint8_t segmentStart;  // 1 on the first record after a recording started
    std::uint8_t hasSettings;   // 1: distances and modes of the record are valid
    std::int8_t distanceMode;   // DistanceMode 0..3
    std::uint8_t rawPixels;     // 0: 16-bit big-endian pixels; else one byte per pixel
    std::uint8_t reserved13[3];
    std::int32_t maxDistance;  // mm
    std::int32_t minDistance;  // mm
    std::uint8_t reserved24[8];
    TimeStamp ts;             // all zero: the record is skipped
    std::int8_t cameraMode1;  // 0 depth, 1 infrared, 2 motion, 3 background, -1 unknown
    std::uint8_t reserved49[7];
    std::int32_t width1;
    std::int32_t height1;
    std::uint8_t pixel1;
    std::uint8_t reserved65[3];
    std::int32_t dataSize1;  // bytes of image 1 that follow the header
    std::int8_t cameraMode2;
    std::uint8_t reserved73[7];
    std::int32_t width2;
    std::int32_t height2;
    std::uint8_t pixel2;
    std::uint8_t reserved89[3];
    std::int32_t dataSize2;  // bytes of image 2 that follow image 1
};

static_assert(sizeof(CaptureFrameHeader) == 96);
static_assert(offsetof(CaptureFrameHeader, headerSize) == 0);
static_assert(offsetof(CaptureFrameHeader, frameNumber) == 4);
static_assert(offsetof(CaptureFrameHeader, outputMode) == 8);
static_assert(offsetof(CaptureFrameHeader, segmentStart) == 9);
static_assert(offsetof(CaptureFrameHeader, hasSettings) == 10);
static_assert(offsetof(CaptureFrameHeader, distanceMode) == 11);
static_assert(offsetof(CaptureFrameHeader, rawPixels) == 12);
static_assert(offsetof(CaptureFrameHeader, maxDistance) == 16);
static_assert(offsetof(CaptureFrameHeader, minDistance) == 20);
static_assert(offsetof(CaptureFrameHeader, ts) == 32);
static_assert(sizeof(TimeStamp) == 16);
static_assert(offsetof(CaptureFrameHeader, cameraMode1) == 48);
static_assert(offsetof(CaptureFrameHeader, width1) == 56);
static_assert(offsetof(CaptureFrameHeader, height1) == 60);
static_assert(offsetof(CaptureFrameHeader, pixel1) == 64);
static_assert(offsetof(CaptureFrameHeader, dataSize1) == 68);
static_assert(offsetof(CaptureFrameHeader, cameraMode2) == 72);
static_assert(offsetof(CaptureFrameHeader, width2) == 80);
static_assert(offsetof(CaptureFrameHeader, height2) == 84);
static_assert(offsetof(CaptureFrameHeader, pixel2) == 88);
static_assert(offsetof(CaptureFrameHeader, dataSize2) == 92);

// A file that can be opened as a camera holds the file header and one record header.
constexpr std::size_t CaptureOpenBytes = sizeof(CaptureFileHeader) + sizeof(CaptureFrameHeader);

// The largest image a record may carry: what a slot image and a replay buffer hold.
constexpr std::int32_t CaptureMaxImageBytes = 614400;
constexpr std::int32_t CaptureMaxWidth = 640;
constexpr std::int32_t CaptureMaxHeight = 480;

// Whether the eight bytes at first are the magic, byte for byte.
bool HasCaptureMagic(const void* first);

// Copies at most size - 1 characters of text (up to its first NUL) into a text field of size
// bytes and zeroes the rest. The text is copied as it stands.
void WriteCaptureText(char* field, std::size_t size, const std::string& text);
// The text of a field: its bytes up to the first NUL or the field's end.
std::string ReadCaptureText(const char* field, std::size_t size);

// Milliseconds of the day of a time stamp; the date is not used.
std::uint32_t TimeStampToMillisecond(TimeStamp ts);
// A time stamp whose 16 bytes are all zero marks a record that the replay skips.
bool TimeStampIsZero(const TimeStamp& ts);

// What a replay does with a record header: publish it, pass over it (a picture without pixels)
// or end.
enum class CaptureRecordCheck { Usable, NoPixels, Unusable };
// Usable: one or two images, each image it holds within 640 x 480 pixels, sizes within
// 0..614,400 bytes, and every image's bytes covering its pixels (two bytes each; one byte each
// in an 8-bit record when eightBitAccepted). NoPixels: the same, except that an image it holds
// has a width or height of 0 and no bytes. A receiver that publishes stored bytes only passes
// eightBitAccepted false.
CaptureRecordCheck CheckCaptureRecord(const CaptureFrameHeader& h, bool eightBitAccepted);
inline bool CaptureRecordUsable(const CaptureFrameHeader& h, bool eightBitAccepted) {
    return CheckCaptureRecord(h, eightBitAccepted) == CaptureRecordCheck::Usable;
}

// Pixels of one image of a checked record: width x height.
std::size_t CaptureImagePixels(std::int32_t width, std::int32_t height);

// Converts pixels 8-bit values of an image of the given kind into big-endian 16-bit words:
// infrared v x 16; every other kind v x 256, with 255 (no data) becoming 65535.
void ConvertCapturePixels(const std::uint8_t* values, std::size_t pixels, std::int8_t cameraMode,
                          std::uint8_t* words);

// Reads up to size bytes of a capture file from a descriptor, stopping early only at the end of
// the file or on an error; the count read.
std::size_t ReadCaptureBytes(int fd, void* data, std::size_t size);

// The end of the last whole record of a capture file of fileSize bytes open at fd. The file
// ends on a whole record when record headers like the first one lie where the first record's
// size puts the last two records. Otherwise the records are followed from the file header on by
// their headers alone, a run of alike records at a time, up to a record header cut short, one
// whose layout a replay cannot use (zero bytes, say), image sizes outside 0..614,400 bytes or
// images that run past the file's end. The file header's size when no record is whole; -1
// when the file cannot be read.
std::int64_t CaptureWholeRecordsEnd(int fd, std::int64_t fileSize);

// The first bytes of a capture file as the library opens it: the file header and the first
// record header.
struct CaptureOpening {
    CaptureFileHeader file;
    CaptureFrameHeader first;
};
enum class CaptureOpenCheck { Usable, TooShort, WrongMagic };
// Reads the opening from the first size bytes of a file (at least CaptureOpenBytes needed).
CaptureOpenCheck ReadCaptureOpening(const std::uint8_t* bytes, std::size_t size,
                                    CaptureOpening* opening);

}  // namespace zorv
