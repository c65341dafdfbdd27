// Capture file helpers shared by the library and the receivers.
#include "capture_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorv {

bool HasCaptureMagic(const void* first) {
    return std::memcmp(first, CaptureMagic, sizeof CaptureMagic) == 0;
}

void WriteCaptureText(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    if (size == 0) return;
    const std::size_t n = strnlen(text.c_str(), size - 1);
    std::memcpy(field, text.data(), n);
}

std::string ReadCaptureText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::uint32_t TimeStampToMillisecond(TimeStamp ts) {
    return ((static_cast<std::uint32_t>(ts.hour) * 60 + ts.minute) * 60 + ts.second) * 1000 +
           ts.msecond;
}

bool TimeStampIsZero(const TimeStamp& ts) {
    static const unsigned char zero[sizeof(TimeStamp)] = {};
    return std::memcmp(&ts, zero, sizeof zero) == 0;
}

namespace {

CaptureRecordCheck CheckImage(std::int32_t width, std::int32_t height, std::int32_t dataSize,
                              std::int64_t bytesPerPixel) {
    if (width < 0 || width > CaptureMaxWidth || height < 0 || height > CaptureMaxHeight)
        return CaptureRecordCheck::Unusable;
    if (width == 0 || height == 0)
        return dataSize == 0 ? CaptureRecordCheck::NoPixels : CaptureRecordCheck::Unusable;
    return dataSize >= std::int64_t{width} * height * bytesPerPixel ? CaptureRecordCheck::Usable
                                                                    : CaptureRecordCheck::Unusable;
}

}  // namespace

CaptureRecordCheck CheckCaptureRecord(const CaptureFrameHeader& h, bool eightBitAccepted) {
    if (h.outputMode != 1 && h.outputMode != 2) return CaptureRecordCheck::Unusable;
    for (std::int32_t size : {h.dataSize1, h.dataSize2})
        if (size < 0 || size > CaptureMaxImageBytes) return CaptureRecordCheck::Unusable;
    const std::int64_t bytesPerPixel = eightBitAccepted && h.rawPixels != 0 ? 1 : 2;
    const CaptureRecordCheck image1 = CheckImage(h.width1, h.height1, h.dataSize1, bytesPerPixel);
    const CaptureRecordCheck image2 =
        h.outputMode == 2 ? CheckImage(h.width2, h.height2, h.dataSize2, bytesPerPixel)
                          : CaptureRecordCheck::Usable;
    if (image1 == CaptureRecordCheck::Unusable || image2 == CaptureRecordCheck::Unusable)
        return CaptureRecordCheck::Unusable;
    if (image1 == CaptureRecordCheck::NoPixels || image2 == CaptureRecordCheck::NoPixels)
        return CaptureRecordCheck::NoPixels;
    return CaptureRecordCheck::Usable;
}

std::size_t CaptureImagePixels(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

void ConvertCapturePixels(const std::uint8_t* values, std::size_t pixels, std::int8_t cameraMode,
                          std::uint8_t* words) {
    if (cameraMode == 1) {
        for (std::size_t j = 0; j < pixels; ++j) {
            const std::uint8_t v = values[j];
            words[2 * j] = static_cast<std::uint8_t>(v >> 4);
            words[2 * j + 1] = static_cast<std::uint8_t>((v << 4) & 0xF0);
        }
        return;
    }
    for (std::size_t j = 0; j < pixels; ++j) {
        const std::uint8_t v = values[j];
        words[2 * j] = v;
        words[2 * j + 1] = v == 255 ? 0xFF : 0x00;
    }
}

std::size_t ReadCaptureBytes(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

namespace {

// Reads the record header at offset at of a file of fileSize bytes: 1 when it is all there,
// 0 when the file ends inside it, -1 on a read error.
int ReadRecordHeaderAt(int fd, std::int64_t at, std::int64_t fileSize, CaptureFrameHeader& h) {
    if (at > fileSize - std::int64_t{sizeof h}) return 0;
    ssize_t got;
    do {
        got = pread(fd, &h, sizeof h, at);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    return got == static_cast<ssize_t>(sizeof h) ? 1 : 0;
}

// Bytes of a record with its images; 0 when an image size is outside 0..614,400.
std::int64_t RecordBytes(const CaptureFrameHeader& h) {
    if (h.dataSize1 < 0 || h.dataSize1 > CaptureMaxImageBytes || h.dataSize2 < 0 ||
        h.dataSize2 > CaptureMaxImageBytes)
        return 0;
    return std::int64_t{sizeof h} + h.dataSize1 + h.dataSize2;
}

// Whether a replay reads on past this record header: one whose images it can use, or a picture
// without pixels that it passes over. The header size field is not read by any reader.
bool RecordReadable(const CaptureFrameHeader& h) {
    return CheckCaptureRecord(h, true) != CaptureRecordCheck::Unusable;
}

// Whether last is a record header of the same layout and size as first, as one recording
// writes them. Every field the replay's check reads is compared, so last is readable when first
// is.
bool SameRecordShape(const CaptureFrameHeader& first, const CaptureFrameHeader& last) {
    return last.headerSize == std::int32_t{sizeof last} && last.outputMode == first.outputMode &&
           last.rawPixels == first.rawPixels && last.width1 == first.width1 &&
           last.height1 == first.height1 && last.pixel1 == first.pixel1 &&
           last.dataSize1 == first.dataSize1 && last.width2 == first.width2 &&
           last.height2 == first.height2 && last.pixel2 == first.pixel2 &&
           last.dataSize2 == first.dataSize2;
}

}  // namespace

std::int64_t CaptureWholeRecordsEnd(int fd, std::int64_t fileSize) {
    std::int64_t end = sizeof(CaptureFileHeader);
    CaptureFrameHeader run;
    int got = ReadRecordHeaderAt(fd, end, fileSize, run);
    if (got <= 0) return got < 0 ? -1 : end;
    // The records are followed a run of alike records at a time (a recording writes records of
    // one size): the furthest record found alike ends a run, and the record after it starts the
    // next. The last record the file can hold at the run's size is looked at first, with the one
    // before it, so a file that ends on a whole record of its first record's kind costs three
    // header reads; otherwise doubling, then halving distances cost about 2 log2(n) reads for a
    // run of n records. A record header that the walk reads and that a replay stops at (zero
    // bytes that a power cut left behind, say) ends the part of the file that plays, however
    // whole the bytes after it look.
    for (;;) {
        const std::int64_t bytes = RecordBytes(run);
        if (!RecordReadable(run) || bytes == 0 || bytes > fileSize - end) return end;
        int error = 0;
        auto alikeAt = [&](std::int64_t k) {
            CaptureFrameHeader h;
            const int r = ReadRecordHeaderAt(fd, end + k * bytes, fileSize, h);
            if (r < 0) error = 1;
            return r > 0 && SameRecordShape(run, h);
        };
        std::int64_t alike = 0, unlike = 1;  // records end + k x bytes found alike and not
        // The last record the file can hold at this size; every distance looked at stays within
        // it, so end + k x bytes never passes the file's size.
        const std::int64_t last = (fileSize - end) / bytes - 1;
        if ((fileSize - end) % bytes == 0 && last >= 1 && alikeAt(last) && alikeAt(last - 1)) {
            alike = last;
            unlike = last + 1;
        } else {
            while (unlike <= last && alikeAt(unlike)) {
                alike = unlike;
                unlike = unlike <= last / 2 ? unlike * 2 : last + 1;
            }
        }
        while (unlike - alike > 1) {
            const std::int64_t k = alike + (unlike - alike) / 2;
            (alikeAt(k) ? alike : unlike) = k;
        }
        if (error != 0) return -1;
        end += alike * bytes;  // the run's last record, whole up to its header
        if (bytes > fileSize - end) return end;
        end += bytes;
        got = ReadRecordHeaderAt(fd, end, fileSize, run);
        if (got <= 0) return got < 0 ? -1 : end;
    }
}

CaptureOpenCheck ReadCaptureOpening(const std::uint8_t* bytes, std::size_t size,
                                    CaptureOpening* opening) {
    if (size < CaptureOpenBytes) return CaptureOpenCheck::TooShort;
    if (!HasCaptureMagic(bytes)) return CaptureOpenCheck::WrongMagic;
    std::memcpy(&opening->file, bytes, sizeof(CaptureFileHeader));
    std::memcpy(&opening->first, bytes + sizeof(CaptureFileHeader), sizeof(CaptureFrameHeader));
    return CaptureOpenCheck::Usable;
}

}  // namespace zorv
