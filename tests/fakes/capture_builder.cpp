// Capture files written byte by byte at their documented offsets.
#include "fakes/capture_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zorv::test {

// Bytes wrap at 256, so the pattern repeats; for example, frame 1, image 1, i = 2 gives 7 + 6 +
// 101 = 114.
std::uint8_t ImageByte(std::int32_t frameNumber, int image, std::size_t i) {
    return static_cast<std::uint8_t>((static_cast<std::size_t>(frameNumber) * 7 + i * 3 +
                                      static_cast<std::size_t>(image) * 101) &
                                     0xFF);
}

// The stamp keeps the default date fields (ts[0..3]) and splits ms into hour, minute, second and
// millisecond: ms = 3725004 gives 13:02:05.004.
CaptureRecordFields OneImageRecord(std::int32_t frameNumber, std::int32_t width,
                                   std::int32_t height, std::uint32_t ms) {
    CaptureRecordFields r;
    r.frameNumber = frameNumber;
    r.width1 = width;
    r.height1 = height;
    r.ts[4] = static_cast<std::uint16_t>(12 + ms / 3600000);
    r.ts[5] = static_cast<std::uint16_t>(ms / 60000 % 60);
    r.ts[6] = static_cast<std::uint16_t>(ms / 1000 % 60);
    r.ts[7] = static_cast<std::uint16_t>(ms % 1000);
    return r;
}

// Output mode 2 adds a second image of 2-byte pixels and the same size after the first, whose
// fields come unchanged from OneImageRecord.
CaptureRecordFields TwoImageRecord(std::int32_t frameNumber, std::int32_t width,
                                   std::int32_t height, std::int8_t kind2, std::uint32_t ms) {
    CaptureRecordFields r = OneImageRecord(frameNumber, width, height, ms);
    r.outputMode = 2;
    r.cameraMode2 = kind2;
    r.width2 = width;
    r.height2 = height;
    r.pixel2 = 2;
    return r;
}

// Offsets are relative to base_, the start of the part being written; the buffer grows zero-filled
// as needed, and earlier bytes may be overwritten.
void CaptureFileBuilder::Put(std::size_t offset, const void* data, std::size_t size) {
    const std::size_t at = base_ + offset;
    if (bytes_.size() < at + size) bytes_.resize(at + size, 0);
    std::memcpy(bytes_.data() + at, data, size);
}

// Little-endian whatever the host's byte order.
void CaptureFileBuilder::Put16(std::size_t offset, std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    Put(offset, b, 2);
}

void CaptureFileBuilder::Put32(std::size_t offset, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 24)};
    Put(offset, b, 4);
}

// The whole field is zeroed first and the text is cut to field - 1 bytes, so at least one NUL
// always ends it.
void CaptureFileBuilder::PutText(std::size_t offset, std::size_t field, const std::string& text) {
    std::vector<std::uint8_t> zeroed(field, 0);
    Put(offset, zeroed.data(), field);
    Put(offset, text.data(), std::min(text.size(), field - 1));
}

// The header is always 256 bytes whatever headerSize says, and the magic is cut to 8 bytes; base_
// ends past it so that records written next start after the header.
CaptureFileBuilder& CaptureFileBuilder::Header(const CaptureHeaderFields& fields) {
    base_ = 0;
    std::vector<std::uint8_t> zero(256, 0);
    Put(0, zero.data(), zero.size());
    Put(0, fields.magic.data(), std::min<std::size_t>(fields.magic.size(), 8));
    Put32(8, fields.headerSize);
    Put32(12, fields.timeLimit);
    PutText(16, 24, fields.id);
    PutText(40, 24, fields.mac);
    PutText(64, 56, fields.ip);
    Put(120, fields.lens.data(), std::min<std::size_t>(fields.lens.size(), 120));
    Put32(240, fields.maxDistance);
    Put32(244, fields.minDistance);
    Put8(255, static_cast<std::uint8_t>(fields.cameraType));
    base_ = bytes_.size();
    return *this;
}

// Each record appends at the current end; its 96-byte fixed part begins with its own length, 96,
// and its two images follow in order.
CaptureFileBuilder& CaptureFileBuilder::Record(const CaptureRecordFields& r) {
    base_ = bytes_.size();
    recordOffsets_.push_back(base_);
    std::vector<std::uint8_t> zero(96, 0);
    Put(0, zero.data(), zero.size());
    Put32(0, 96);
    Put32(4, r.frameNumber);
    Put8(8, static_cast<std::uint8_t>(r.outputMode));
    Put8(9, r.segmentStart);
    Put8(10, r.hasSettings);
    Put8(11, static_cast<std::uint8_t>(r.distanceMode));
    Put8(12, r.rawPixels);
    Put32(16, r.maxDistance);
    Put32(20, r.minDistance);
    for (int i = 0; i < 8; ++i) Put16(32 + 2 * static_cast<std::size_t>(i), r.ts[i]);
    Put8(48, static_cast<std::uint8_t>(r.cameraMode1));
    Put32(56, r.width1);
    Put32(60, r.height1);
    Put8(64, r.pixel1);
    // Data size -1 means pixel bytes x width x height; the defaults give 2 x 4 x 3 = 24.
    const std::int32_t size1 = r.dataSize1 != -1 ? r.dataSize1 : r.pixel1 * r.width1 * r.height1;
    Put32(68, size1);
    Put8(72, static_cast<std::uint8_t>(r.cameraMode2));
    Put32(80, r.width2);
    Put32(84, r.height2);
    Put8(88, r.pixel2);
    const std::int32_t size2 = r.dataSize2 != -1 ? r.dataSize2 : r.pixel2 * r.width2 * r.height2;
    Put32(92, size2);
    std::size_t at = 96;
    for (int image : {1, 2}) {
        const std::int32_t size = image == 1 ? size1 : size2;
        const std::vector<std::uint8_t>& given = image == 1 ? r.image1 : r.image2;
        // A negative data size is still written into the fixed part but adds no image bytes; given
        // bytes are used first, then the ImageByte pattern.
        for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(size, 0)); ++i)
            Put8(at++, i < given.size() ? given[i] : ImageByte(r.frameNumber, image, i));
    }
    base_ = bytes_.size();
    return *this;
}

bool CaptureFileBuilder::WriteTo(const std::string& path) const {
    // Closing before the test makes a failed final flush count as failure.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()),
              static_cast<std::streamsize>(bytes_.size()));
    out.close();
    return static_cast<bool>(out);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    // A file that cannot be opened leaves the stream iterator at its end, so the result is empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

}  // namespace zorv::test
