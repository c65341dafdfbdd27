// Seed tables: camera replies in the forms the fake camera and the tests use, settings files,
// second-generation pictures of the two smallest sizes and slot headers.
#include "fuzz/fuzz_seeds.h"

#include <cstring>

#include "fuzz/reply_feed.h"
#include "map_data.h"

namespace zorv::test {
namespace {

// Copies the characters as bytes, with no terminating zero.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A reply seed: the selector byte of the target's operation and the bodies of its requests.
struct ReplyRow {
    const char* name;
    std::uint8_t selector;
    // One body per request, in the order the operation makes them. FeedInput joins them with '|',
    // so a body holding '|' would come back as two.
    std::vector<std::string> bodies;
};

// Each seed is the selector byte followed by the joined bodies, with the row's name kept as the
// seed's file name.
std::vector<FuzzSeed> ReplySeeds(const std::vector<ReplyRow>& rows) {
    std::vector<FuzzSeed> seeds;
    for (const ReplyRow& r : rows) seeds.push_back({r.name, FeedInput(r.selector, r.bodies)});
    return seeds;
}

// Each row's bodies answer its requests in turn, one body a request. The last rows carry a body
// starting with NG and one of 203 characters.
std::vector<FuzzSeed> CameraReplySeeds() {
    return ReplySeeds({
        {"status", 0, {"OK:0"}},
        {"version", 1, {"OK:0x0501,0x0203,0x0067"}},
        {"version-short", 1, {"OK:0x04"}},
        {"configuration", 2, {"OK:0x02"}},
        {"picbyte", 3, {"OK:2"}},
        {"mac", 4, {"OK:0011223344AA"}},
        {"mac-from-registers",
         4,
         {"OK:0011", "OK:0x00", "OK:0x11", "OK:0x22", "OK:0x33", "OK:0x44", "OK:0xAA"}},
        {"lens",
         5,
         {"OK:9000,7000", "OK:500000", "OK:-300000,100000,1000,2000,0,0,0,0",
          "OK:20,400,45800,149500,0", "OK:101"}},
        {"lens-bad-coefficient", 5, {"OK:9000,7000", "OK:500000", "OK:1,2,3,x,5,6,7,8"}},
        {"date", 6, {"OK:2025,01,01,00,00,00"}},
        {"numbers", 7, {"OK:500", "OK:1", "OK:1"}},
        {"camera-mode-1", 0x80 | 8, {"OK:0"}},
        {"camera-mode-2-dual", 8, {"OK:2", "OK:1", "OK:4"}},
        {"pixel-rate-gain", 9, {"OK:1", "OK:3", "OK:8"}},
        {"distance-mode", 10, {"OK:0", "OK:500"}},
        {"background", 11, {"OK:100", "OK:4", "OK:5"}},
        {"ng", 0, {"NG:1 but OK"}},
        {"long-reply", 1, {"OK:" + std::string(200, '7')}},
    });
}

// In the receiver_reply target the low seven bits pick the row of its operation table and a set
// high bit picks the first generation. So 0x80 | 3 runs row 3 on the Type1 command, 13 (one past
// the last row) runs the second generation's settings snapshot, and 0x80 | 13 runs the first
// generation's.
std::vector<FuzzSeed> ReceiverReplySeeds() {
    return ReplySeeds({
        {"downscale", 0, {"OK:2"}},
        {"distance-mode", 1, {"OK:3"}},
        {"output-and-types", 2, {"OK:2", "OK:1", "OK:4"}},
        {"type1-data-type", 0x80 | 3, {"OK:0"}},
        {"exposure-nr-median", 4, {"OK:1", "OK:2", "OK:0"}},
        {"numbers-blanks", 5, {"OK: +12 ", "OK:500", "OK:4000", "OK:-1", "OK:99999999999"}},
        {"delay-gain-rate-status", 6, {"OK:37", "OK:8", "OK:3", "OK:255"}},
        {"levels", 7, {"OK:1", "OK:4", "OK:5", "OK:1", "OK:0"}},
        {"texts", 8, {"OK:1,2", "OK:192,168,0,9", "OK:10,20"}},
        {"sensor-lists", 9, {"OK:1,2,3", "OK:1,2,3", "OK:1,2,3", "OK:1,2", "OK:1"}},
        {"version", 10, {"OK:0x0501, 0x0203 ,0x0067"}},
        {"registers", 11, {"OK:0x1FF", "OK:0x12", "OK:1FF"}},
        {"restarting-set", 12, {"NG:-8"}},
        {"snapshot-2", 13, {"OK:1", "OK:1", "OK:4", "OK:2", "OK:0", "OK:500", "OK:0", "OK:3"}},
        {"snapshot-1", 0x80 | 13, {"OK:0", "OK:2", "OK:0", "OK:500"}},
        {"ng-codes", 0, {"NG: -8 "}},
        {"format-error", 0, {"OK:a:b"}},
    });
}

// Writes the low bytes bytes of v, most significant first: v = 0x01020304 with bytes = 2 stores
// 0x03 at at and 0x04 at at + 1. The caller keeps at + bytes within p.
void PutBig(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// A second-generation picture: d header rows of W bytes (the 640-byte camera frame header),
// then one or two images of W x H.
std::vector<std::uint8_t> Picture(int divisor, int images, std::uint8_t options) {
    // For divisor 20, w = 32 and h = 24; for 16, w = 40 and h = 30.
    const int w = 640 / divisor, h = 480 / divisor;
    // One options byte, divisor rows of w bytes, then h rows per image. For divisor 20 and one
    // image that is 1 + 32 * (20 + 24) = 1409 bytes; for divisor 16 and two images, 1 + 40 * (16 +
    // 60) = 3041. With these divisors w * divisor is exactly 640, so the header copied below fills
    // the header rows.
    std::vector<std::uint8_t> p(1 + static_cast<std::size_t>(w) * (divisor + h * images), 0);
    // The picture_header target reads this byte as its options: bit 1 dual output, bit 2 IR for
    // the first image, bit 4 IR for the second.
    p[0] = options;
    std::uint8_t* head = p.data() + 1;
    // Built apart, with big-endian fields through PutBig, then copied in whole.
    std::vector<std::uint8_t> header(640);
    auto put = [&](std::size_t at, std::uint32_t v, int bytes) { PutBig(header, at, v, bytes); };
    header[4] = static_cast<std::uint8_t>(images);
    header[6] = 1;
    // Offset 12 holds the total image bytes, w * h * images.
    put(12, static_cast<std::uint32_t>(w * h * images), 4);
    const std::uint16_t ts[8] = {2026, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i) put(32 + 2 * i, ts[i], 2);
    for (int i = 0; i < images; ++i) {
        // One field block per image, the first at 128 and the second at 192. Each holds the width,
        // the height at +4, two bytes at +8 and +9 (1, then 1 for the first image or 4 for the
        // second) and the image size at +12.
        const std::size_t at = i == 0 ? 128 : 192;
        put(at, static_cast<std::uint32_t>(w), 4);
        put(at + 4, static_cast<std::uint32_t>(h), 4);
        header[at + 8] = 1;
        header[at + 9] = static_cast<std::uint8_t>(i == 0 ? 1 : 4);
        put(at + 12, static_cast<std::uint32_t>(w * h), 4);
    }
    std::memcpy(head, header.data(), header.size());
    // Fills every byte after the header with i * 7 truncated to a byte. The bound i + 1 < p.size()
    // stops at head's last byte, since head is one shorter than p.
    for (std::size_t i = 640; i + 1 < p.size(); ++i) head[i] = static_cast<std::uint8_t>(i * 7);
    return p;
}

// Both image counts at both divisors, with option bytes that make the first image IR (2) or the
// second IR (1 | 4).
std::vector<FuzzSeed> PictureSeeds() {
    return {{"single-div20", Picture(20, 1, 0)},
            {"single-div16-ir", Picture(16, 1, 2)},
            {"dual-div20", Picture(20, 2, 1 | 4)},
            {"dual-div16", Picture(16, 2, 1)}};
}

// Wraps records in the fixed XML prolog, root element and FileId and IniVersion fields that the
// seeds share; empty records give a file with no camera.
std::string IniFile(const std::string& records) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zorv>\n<FileId>VizIriIniFile</FileId>\n"
           "<IniVersion>1.0.0</IniVersion>\n" +
           records + "</Zorv>\n";
}

// Covers a valid record; an empty Id with a self-closed Mac and port 0; a port one above 65535; a
// port with a letter; an address with trailing characters; and a document with another FileId and
// none of the wrapper. The tof_ini target accepts records only with ports in 0..65535 and valid
// addresses.
std::vector<FuzzSeed> TofIniSeeds() {
    const std::string one =
        "<Tof><Id>cam-a</Id><Mac>00:11:22:33:44:55</Mac><Ip>127.0.0.9</Ip><Rtp>50002</Rtp></Tof>\n";
    return {{"empty-list", Bytes(IniFile(""))},
            {"one-camera", Bytes(IniFile(one))},
            {"two-cameras",
             Bytes(IniFile(one + "<Tof><Id></Id><Mac/><Ip>127.0.0.10</Ip><Rtp>0</Rtp></Tof>\n"))},
            {"bad-port", Bytes(IniFile("<Tof><Ip>127.0.0.9</Ip><Rtp>65536</Rtp></Tof>\n"))},
            {"port-not-a-number", Bytes(IniFile("<Tof><Ip>127.0.0.9</Ip><Rtp>5x</Rtp></Tof>\n"))},
            {"bad-address", Bytes(IniFile("<Tof><Ip>127.0.0.9/x?</Ip></Tof>\n"))},
            {"wrong-file-id", Bytes("<Zorv><FileId>Other</FileId></Zorv>")}};
}

// Options, newest-slot index, then the slot's header (and nothing of its images).
std::vector<std::uint8_t> Slot(std::uint8_t options, std::int8_t latest, int w, int h, int images,
                               std::uint8_t kind1, std::uint8_t kind2, std::int32_t frameNumber) {
    // Zero-initialised, so padding and every field not set below are zero in the copied bytes;
    // with one image the second image's fields stay zero.
    RawHeader r{};
    r.width1 = w;
    r.height1 = h;
    r.pixel1 = 2;
    r.cameraMode1 = kind1;
    r.frameNumber = frameNumber;
    r.outputMode = static_cast<std::uint8_t>(images);
    r.ts = TimeStamp{2026, 2, 3, 4, 5, 6, 7, 8};
    r.maxDistance = 3830;
    r.minDistance = 500;
    if (images == 2) {
        r.width2 = w;
        r.height2 = h;
        r.pixel2 = 2;
        r.cameraMode2 = kind2;
    }
    // Two leading bytes, then the header's raw bytes in host layout, so the seed follows
    // RawHeader's size and byte order.
    std::vector<std::uint8_t> s(2 + sizeof r);
    s[0] = options;
    // A negative index is stored as its two's-complement byte: -1 becomes 0xFF.
    s[1] = static_cast<std::uint8_t>(latest);
    std::memcpy(s.data() + 2, &r, sizeof r);
    return s;
}

// Each row pairs an options byte and newest-slot index with a header. end-marker has zero size and
// the end-of-replay frame number; unpublished has a newest-slot index of -1.
std::vector<FuzzSeed> FrameSlotSeeds() {
    return {{"depth", Slot(0, 2, 4, 2, 1, ImageKindDepth, 0, 41)},
            {"depth-filters", Slot(0x30, 1, 8, 6, 1, ImageKindDepth, 0, 7)},
            {"ir", Slot(1, 0, 4, 3, 1, ImageKindIr, 0, 5)},
            {"two-depth", Slot(2, 3, 4, 2, 2, ImageKindDepth, ImageKindMotion, 9)},
            {"depth-and-ir", Slot(3, 0, 4, 2, 2, ImageKindDepth, ImageKindIr, 10)},
            {"points", Slot(4, 1, 16, 12, 1, ImageKindDepth, 0, 11)},
            {"per-frame-settings", Slot(0x08, 2, 4, 2, 1, ImageKindDepth, 0, 12)},
            {"end-marker", Slot(0, 0, 0, 0, 1, ImageKindDepth, 0, EndOfReplayFrameNumber)},
            {"unpublished", Slot(0, -1, 4, 2, 1, ImageKindDepth, 0, 1)}};
}

}  // namespace

// Matched by exact name; any other name gives no seeds, which write_fuzz_seeds reports as an
// error.
std::vector<FuzzSeed> FuzzSeeds(const std::string& target) {
    if (target == "camera_reply") return CameraReplySeeds();
    if (target == "receiver_reply") return ReceiverReplySeeds();
    if (target == "picture_header") return PictureSeeds();
    if (target == "tof_ini") return TofIniSeeds();
    if (target == "frame_slot") return FrameSlotSeeds();
    return {};
}

}  // namespace zorv::test
