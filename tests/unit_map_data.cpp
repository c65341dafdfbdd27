// The frame exchange block seen as raw bytes: what one process writes through the structures
// lands at the fixed offsets the other process reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "map_data.h"

namespace zorv {
namespace {

// Reads four bytes as a little-endian int32, whatever the host byte order. The top byte is widened
// to uint32 before the shift by 24, so 0xFF does not shift into the sign of an int. For example,
// FE FF FF FF gives -2.
std::int32_t I32At(const std::uint8_t* base, std::size_t offset) {
    return static_cast<std::int32_t>(base[offset] | (base[offset + 1] << 8) |
                                     (base[offset + 2] << 16) |
                                     (static_cast<std::uint32_t>(base[offset + 3]) << 24));
}

// Inverse of I32At: stores v as four little-endian bytes, lowest byte first.
void PutI32(std::uint8_t* base, std::size_t offset, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) base[offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

TEST(MapData, FieldsWrittenThroughTheStructuresLandAtTheirOffsets) {
    // The block is 4917280 bytes, so it is allocated on the heap rather than on the stack.
    auto map = std::make_unique<MapData>();
    map->latest = -2;
    map->stopFlag = 1;
    map->reconnectCount = 7;
    map->captureFlag = 4;
    map->bootFlag = 1;
    map->timeoutCount = 0x2A;  // a small count leaves bytes 9..11 zero
    map->pauseFlag = 1;
    map->largeLayout = 1;
    RawHeader& h = map->slots[2].header;
    h.width1 = 320;
    h.height1 = 240;
    h.pixel1 = 2;
    h.cameraMode1 = 1;
    h.frameNumber = 123456;
    h.outputMode = 2;
    h.ts = TimeStamp{2026, 3, 1, 15, 9, 8, 7, 654};
    h.distanceMode = 3;
    h.width2 = 160;
    h.height2 = 120;
    h.pixel2 = 2;
    h.cameraMode2 = 3;
    h.dataSize1 = 153600;
    h.dataSize2 = 38400;
    h.maxDistance = 13822;
    h.minDistance = 500;
    map->slots[2].image1[0] = 0xAB;
    // image2 starts 614656 bytes into the slot, after image1's 614400 bytes at offset 256. Index
    // 614399 is therefore the last byte of the 1229056-byte slot.
    map->slots[2].image2[614399] = 0xCD;
    std::strcpy(map->capturePath, "/tmp/x.bin");

    const auto* b = reinterpret_cast<const std::uint8_t*>(map.get());
    EXPECT_EQ(I32At(b, 0), -2);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[5], 7);
    EXPECT_EQ(b[6], 4);
    EXPECT_EQ(b[7], 1);
    EXPECT_EQ(I32At(b, 8), 0x2A);
    EXPECT_EQ(b[12], 1);
    EXPECT_EQ(b[15], 1);
    // The bytes between the flags must stay zero, and so must bytes 16..31 before the first slot.
    for (std::size_t off : {9u, 10u, 11u, 13u, 14u}) EXPECT_EQ(b[off], 0) << off;
    for (std::size_t off = 16; off < 32; ++off) EXPECT_EQ(b[off], 0) << off;

    // Slots start at byte 32 and each takes 1229056 bytes, so slot 2 begins at 32 + 2 * 1229056 =
    // 2458144.
    const std::uint8_t* s = b + 32 + 2 * 1229056;
    EXPECT_EQ(I32At(s, 0), 320);
    EXPECT_EQ(I32At(s, 4), 240);
    EXPECT_EQ(s[8], 2);
    EXPECT_EQ(s[12], 1);
    EXPECT_EQ(I32At(s, 16), 123456);
    EXPECT_EQ(s[20], 2);
    // The time stamp is eight 16-bit little-endian fields at slot offsets 24..39. The year 2026 =
    // 0x07EA is stored as EA 07, and 654 = 0x028E as 8E 02.
    const std::uint8_t ts[16] = {0xEA, 0x07, 3, 0, 1, 0, 15, 0, 9, 0, 8, 0, 7, 0, 0x8E, 0x02};
    EXPECT_EQ(std::memcmp(s + 24, ts, 16), 0);
    EXPECT_EQ(I32At(s, 84), 3);
    EXPECT_EQ(I32At(s, 88), 160);
    EXPECT_EQ(I32At(s, 92), 120);
    EXPECT_EQ(s[96], 2);
    EXPECT_EQ(s[100], 3);
    EXPECT_EQ(I32At(s, 104), 153600);
    EXPECT_EQ(I32At(s, 108), 38400);
    EXPECT_EQ(I32At(s, 112), 13822);
    EXPECT_EQ(I32At(s, 116), 500);
    EXPECT_EQ(s[256], 0xAB);
    EXPECT_EQ(s[614656 + 614399], 0xCD);
    // capturePath follows the four slots: 32 + 4 * 1229056 = 4916256. The block ends 1024 bytes
    // later.
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 4916256), "/tmp/x.bin");
    EXPECT_EQ(sizeof(MapData), 4917280u);
}

TEST(MapData, BytesWrittenAtOffsetsReadBackThroughTheStructures) {
    // Starts from all-zero bytes, so any field not set here must read back as 0.
    std::vector<std::uint8_t> raw(sizeof(MapData), 0);
    std::uint8_t* b = raw.data();
    PutI32(b, 0, 3);
    b[4] = 2;
    b[6] = 5;
    b[7] = 1;
    b[12] = 1;
    b[15] = 1;
    // Slot 3 begins at 32 + 3 * 1229056 = 3687200.
    std::uint8_t* s = b + 32 + 3 * 1229056;
    PutI32(s, 0, 64);
    PutI32(s, 4, 48);
    s[8] = 2;
    // 255 must read back as ImageKindUnknown and frame number -2 as EndOfReplayFrameNumber.
    // Likewise stop byte 2 must read as StopDone and capture byte 5 as CaptureReplaying.
    s[12] = 255;
    PutI32(s, 16, -2);
    s[20] = 1;
    s[24] = 0xE9;  // year 2025
    s[25] = 0x07;
    PutI32(s, 84, 1);
    PutI32(s, 112, 7161);
    PutI32(s, 116, 500);
    b[4916256] = 'p';

    auto block = std::make_unique<MapData>();
    std::memcpy(static_cast<void*>(block.get()), b, sizeof(MapData));
    const MapData& map = *block;
    EXPECT_EQ(map.latest, 3);
    EXPECT_EQ(map.stopFlag, StopDone);
    EXPECT_EQ(map.captureFlag, CaptureReplaying);
    EXPECT_EQ(map.bootFlag, 1);
    EXPECT_EQ(map.pauseFlag, 1);
    EXPECT_EQ(map.largeLayout, 1);
    const RawHeader& h = map.slots[3].header;
    EXPECT_EQ(h.width1, 64);
    EXPECT_EQ(h.height1, 48);
    EXPECT_EQ(h.pixel1, 2);
    EXPECT_EQ(h.cameraMode1, ImageKindUnknown);
    EXPECT_EQ(h.frameNumber, EndOfReplayFrameNumber);
    EXPECT_EQ(h.outputMode, 1);
    EXPECT_EQ(h.ts.year, 2025);
    EXPECT_EQ(h.distanceMode, 1);
    EXPECT_EQ(h.maxDistance, 7161);
    EXPECT_EQ(h.minDistance, 500);
    EXPECT_EQ(map.capturePath[0], 'p');
}

}  // namespace
}  // namespace zorv
