// Fuzz target: a whole capture file through the library's opening read (file header and first
// record header) and through the record walk of a replay, with its check, its reads into fixed
// buffers and its 8-bit conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture_file.h"
#include "fuzz/capture_walk.h"

namespace zorv::test {
namespace {

// Separate allocations of exactly the largest image, so that any access beyond one is caught.
struct Buffers {
    std::unique_ptr<std::uint8_t[]> record1{new std::uint8_t[CaptureMaxImageBytes]};
    std::unique_ptr<std::uint8_t[]> record2{new std::uint8_t[CaptureMaxImageBytes]};
    std::unique_ptr<std::uint8_t[]> slot1{new std::uint8_t[CaptureMaxImageBytes]};
    std::unique_ptr<std::uint8_t[]> slot2{new std::uint8_t[CaptureMaxImageBytes]};
};

Buffers& TheBuffers() {
    static Buffers buffers;
    return buffers;
}

}  // namespace

std::size_t WalkCaptureRecords(const std::uint8_t* data, std::size_t size, bool eightBitAccepted) {
    if (size < sizeof(CaptureFileHeader) || !HasCaptureMagic(data)) return 0;
    Buffers& b = TheBuffers();
    std::size_t offset = sizeof(CaptureFileHeader);
    std::size_t published = 0;
    while (size - offset >= sizeof(CaptureFrameHeader)) {
        CaptureFrameHeader h;
        std::memcpy(&h, data + offset, sizeof h);
        offset += sizeof h;
        if (!CaptureRecordUsable(h, eightBitAccepted)) break;
        const auto size1 = static_cast<std::size_t>(h.dataSize1);
        const auto size2 = static_cast<std::size_t>(h.dataSize2);
        if (size - offset < size1 + size2) break;  // cut inside its images: two frames mixed
        std::memcpy(b.record1.get(), data + offset, size1);
        std::memcpy(b.record2.get(), data + offset + size1, size2);
        offset += size1 + size2;
        if (TimeStampIsZero(h.ts)) continue;
        if (eightBitAccepted && h.rawPixels != 0) {
            ConvertCapturePixels(b.record1.get(), CaptureImagePixels(h.width1, h.height1),
                                 h.cameraMode1, b.slot1.get());
            if (h.outputMode == 2)
                ConvertCapturePixels(b.record2.get(), CaptureImagePixels(h.width2, h.height2),
                                     h.cameraMode2, b.slot2.get());
        } else {
            std::memcpy(b.slot1.get(), b.record1.get(), size1);
            std::memcpy(b.slot2.get(), b.record2.get(), size2);
        }
        ++published;
    }
    return published;
}

}  // namespace zorv::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    CaptureOpening opening;
    if (ReadCaptureOpening(data, size, &opening) == CaptureOpenCheck::Usable) {
        // The identity texts never run past their fields.
        const CaptureFileHeader& f = opening.file;
        if (ReadCaptureText(f.id, sizeof f.id).size() > sizeof f.id ||
            ReadCaptureText(f.mac, sizeof f.mac).size() > sizeof f.mac ||
            ReadCaptureText(f.ip, sizeof f.ip).size() > sizeof f.ip)
            std::abort();
    }
    test::WalkCaptureRecords(data, size, true);
    test::WalkCaptureRecords(data, size, false);
    return 0;
}
