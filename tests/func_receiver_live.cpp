// Live frames end to end: the library starts the real receiver program for the fake camera
// and reads what the program writes from the camera's stream.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/live_camera.h"
#include "fakes/receiver_block.h"
#include "platform/process.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

using test::Eventually;
using test::FakeCamera;
using test::FakePicture;

// The 16-bit value a reader gets for byte v of a type-2 image.
std::uint16_t Depth8(std::uint8_t v) {
    // Byte 255 is the no-data value and becomes 0xFFFF; any other byte moves to the high byte, so
    // 3 gives 0x0300.
    return v == 255 ? 0xFFFF : static_cast<std::uint16_t>(v << 8);
}
// The 0x0FFF mask never cuts an 8-bit value, since 255 << 4 is 0xFF0, so the result is v << 8:
// 0x12 gives 0x1200, and 255 gives 0xFF00, not 0xFFFF as in Depth8.
std::uint16_t Ir8(std::uint8_t v) {
    return static_cast<std::uint16_t>(((v << 4) & 0x0FFF) << 4);
}

// The sent picture whose image k (converted) equals the frame's pixels, or nullptr.
const FakePicture* Source(const std::vector<FakePicture>& sent, const FrameMatrix& frame, int image,
                          bool ir) {
    // Pixel count of the frame; the pictures are tried in order and the first whose converted
    // image matches every pixel is returned.
    const std::size_t n = static_cast<std::size_t>(frame.Width) * frame.Height;
    for (const FakePicture& p : sent) {
        const auto& g = p.geometry;
        // A picture of another size cannot be the source, so its bytes are never indexed.
        if (g.width != frame.Width || g.height != frame.Height) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) {
            std::uint16_t want;
            // Type 1 holds big-endian 16-bit pixels; for IR only the low 12 bits count, moved up
            // by 4, so 0x1ABC gives 0xABC0.
            if (g.type == 1) {
                want = static_cast<std::uint16_t>(p.bytes[2 * i] << 8 | p.bytes[2 * i + 1]);
                if (ir) want = static_cast<std::uint16_t>((want & 0x0FFF) << 4);
            } else {
                // Type 2 holds one byte per pixel after a 640-byte header, image k starting at 640
                // + k * n; at 320 x 240, image 1 starts at byte 77440.
                std::uint8_t v = p.bytes[640 + image * n + i];
                want = ir ? Ir8(v) : Depth8(v);
            }
            // The loop condition ends the comparison at the first differing pixel.
            same = frame.Data[i] == want;
        }
        // The pointer is into sent, so it is only valid while that vector lives.
        if (same) return &p;
    }
    return nullptr;
}

// The camera's time stamp in a type-2 picture's header.
TimeStamp HeaderTime(const FakePicture& p) {
    // Eight big-endian 16-bit fields from byte 32, taken in the order TimeStamp declares them.
    std::uint16_t f[8];
    for (int i = 0; i < 8; ++i)
        f[i] = static_cast<std::uint16_t>(p.bytes[32 + 2 * i] << 8 | p.bytes[33 + 2 * i]);
    return TimeStamp{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

bool SameTime(const TimeStamp& a, const TimeStamp& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class LiveFrames : public testing::Test {
  protected:
    FakeCamera camera;
    Tof tof;

    // The third argument 1 replaces any value already set.
    void SetUp() override { setenv("ZEROZOZAZO", ZORV_PROGRAM_DIR, 1); }
    void TearDown() override {
        // Stop is called only if the test left the library running.
        if (TofInternal::State(tof)->state == TofRunning) tof.Stop();
        unsetenv("ZEROZOZAZO");
        // Passes once ReapPending reports no child process left to collect.
        EXPECT_TRUE(Eventually([] { return platform::ReapPending() == 0; }));
    }

    // Opens the camera of the given type with its stream and configures mode and pixel.
    void Open(int type, CameraMode mode, CameraPixel pixel, int fps = 15) {
        test::OpenLiveCamera(camera, tof, type, mode, pixel, fps);
    }
};

struct LiveCase {
    const char* name;
    int type;
    CameraMode mode;
    CameraPixel pixel;
    int width, height;
};

class LiveModes : public LiveFrames, public testing::WithParamInterface<LiveCase> {};

TEST_P(LiveModes, DeliverTheSceneInNewFramesAndStopCleanly) {
    {
        const LiveCase& c = GetParam();
        Open(c.type, c.mode, c.pixel);
        ASSERT_EQ(tof.Run(), OK);
        // Taken before Stop so that the name can be checked as freed afterwards.
        const std::string name = TofInternal::State(tof)->mapName;
        const bool ir = c.mode == CameraModeIr;
        const bool dual = c.mode == CameraModeDepthIr;
        // Starting below zero lets the first frame pass the greater-than check; the next check
        // still requires 1 or more.
        std::int32_t last = -1;
        for (int i = 0; i < 5; ++i) {
            FrameDepth depth;
            FrameIr irFrame;
            depth.FrameNumber = irFrame.FrameNumber = last;
            Result r = dual ? tof.ReadFrame(&depth, &irFrame)
                       : ir ? tof.ReadFrame(&irFrame)
                            : tof.ReadFrame(&depth);
            ASSERT_EQ(r, OK);
            // IR mode checks the IR frame; depth and dual modes check depth, which is image 0 of a
            // dual picture.
            const FrameMatrix& first = ir ? static_cast<FrameMatrix&>(irFrame) : depth;
            EXPECT_EQ(first.Width, c.width);
            EXPECT_EQ(first.Height, c.height);
            // Consecutive numbering is the program's; a busy reader may skip a frame.
            EXPECT_GT(first.FrameNumber, last);
            last = first.FrameNumber;
            EXPECT_GE(last, 1);
            // Read after the frame arrived, so the picture it came from is in the list.
            const auto sent = camera.SentPictures();
            const FakePicture* src = Source(sent, first, 0, ir);
            ASSERT_NE(src, nullptr) << "frame " << last;
            if (dual) {
                // The IR frame must be image 1 of the very picture that gave the depth frame.
                EXPECT_EQ(Source(sent, irFrame, 1, true), src);
            }
            // Only type 2 pictures carry a header time to compare; type 1 is only checked for a
            // plausible year.
            if (c.type == 2) {
                EXPECT_TRUE(SameTime(first.Time, HeaderTime(*src)));
            } else {
                EXPECT_GE(first.Time.year, 2025);
            }
        }
        // The block pointer and pid are read before Stop, which ends the program whose exit is
        // checked below.
        MapData* map = TofInternal::State(tof)->mapView;
        const int pid = TofInternal::State(tof)->process.pid;
        EXPECT_EQ(map->reconnectCount, 0);
        ASSERT_EQ(tof.Stop(), OK);
        EXPECT_TRUE(test::NameIsFree(name));
        // Each try reaps first, so the ended program does not linger as an uncollected child.
        EXPECT_TRUE(Eventually([&] {
            platform::ReapPending();
            return test::ProcessGone(pid);
        }));
        ASSERT_EQ(tof.Close(), OK);
    }
}

// Each case is named by its name field, giving test names such as
// Receivers/LiveModes/...Type2IrDiv2.
INSTANTIATE_TEST_SUITE_P(
    Receivers, LiveModes,
    testing::Values(LiveCase{"Type2DepthDiv2", 2, CameraModeDepth, CameraPixelDiv2, 320, 240},
                    LiveCase{"Type2IrDiv2", 2, CameraModeIr, CameraPixelDiv2, 320, 240},
                    LiveCase{"Type2DepthIrDiv2", 2, CameraModeDepthIr, CameraPixelDiv2, 320, 240},
                    LiveCase{"Type2DepthDiv1", 2, CameraModeDepth, CameraPixelDiv1, 640, 480},
                    LiveCase{"Type1DepthDiv2", 1, CameraModeDepth, CameraPixelDiv2, 320, 240},
                    LiveCase{"Type1Ir", 1, CameraModeIr, CameraPixelDiv1, 640, 480}),
    [](const testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv
