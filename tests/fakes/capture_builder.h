// Builds capture files byte by byte at the documented offsets, independently of the library's
// header structs, so that tests compare the library's files and readers against the format
// itself. Uses the standard library only (the fuzz build links it without the library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorv::test {

struct CaptureHeaderFields {
    std::string magic = std::string("ZORVTOF\0", 8);  // the first eight bytes, as given
    std::int32_t headerSize = 256;
    std::int32_t timeLimit = 600;
    std::string id = "cam";  // texts longer than their field are cut to leave one NUL
    std::string mac = "00:11:22:33:44:55";
    std::string ip = "127.0.0.1";
    std::vector<std::uint8_t> lens = std::vector<std::uint8_t>(120, 0);  // 120 bytes at 120
    std::int32_t maxDistance = 3830;
    std::int32_t minDistance = 500;
    std::int8_t cameraType = 2;
};

struct CaptureRecordFields {
    std::int32_t frameNumber = 0;
    std::int8_t outputMode = 1;
    std::uint8_t segmentStart = 0;
    std::uint8_t hasSettings = 1;
    std::int8_t distanceMode = 0;
    std::uint8_t rawPixels = 0;
    std::int32_t maxDistance = 3830;
    std::int32_t minDistance = 500;
    // year, month, day of week, day, hour, minute, second, millisecond
    std::uint16_t ts[8] = {2026, 1, 1, 2, 12, 0, 0, 0};
    std::int8_t cameraMode1 = 0;
    std::int32_t width1 = 4, height1 = 3;
    std::uint8_t pixel1 = 2;
    std::int32_t dataSize1 = -1;  // -1: pixel1 x width1 x height1
    std::int8_t cameraMode2 = 0;
    std::int32_t width2 = 0, height2 = 0;
    std::uint8_t pixel2 = 0;
    std::int32_t dataSize2 = -1;  // -1: pixel2 x width2 x height2
    // Image bytes; shorter than the data size: the rest is the pattern of ImageByte.
    std::vector<std::uint8_t> image1, image2;
};

// Byte i of image (1 or 2) of a record with the given frame number, when the fields give none.
std::uint8_t ImageByte(std::int32_t frameNumber, int image, std::size_t i);

// A one-image record of width x height 16-bit pixels, stamped ms milliseconds after 12:00.
CaptureRecordFields OneImageRecord(std::int32_t frameNumber, std::int32_t width,
                                   std::int32_t height, std::uint32_t ms = 0);
// A two-image record, image 2 of the given kind and the same size.
CaptureRecordFields TwoImageRecord(std::int32_t frameNumber, std::int32_t width,
                                   std::int32_t height, std::int8_t kind2, std::uint32_t ms = 0);

class CaptureFileBuilder {
  public:
    CaptureFileBuilder& Header(const CaptureHeaderFields& fields = {});
    CaptureFileBuilder& Record(const CaptureRecordFields& fields);
    // Offset at which record n (0-based) starts.
    std::size_t RecordOffset(std::size_t n) const { return recordOffsets_.at(n); }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }
    // Writes the bytes to path (created or truncated); false on failure.
    bool WriteTo(const std::string& path) const;

  private:
    void Put(std::size_t offset, const void* data, std::size_t size);
    void Put8(std::size_t offset, std::uint8_t v) { Put(offset, &v, 1); }
    void Put16(std::size_t offset, std::uint16_t v);
    void Put32(std::size_t offset, std::int32_t v);
    void PutText(std::size_t offset, std::size_t field, const std::string& text);

    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> recordOffsets_;
    std::size_t base_ = 0;
};

// Reads a whole file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

}  // namespace zorv::test
