// Three cameras streaming at once from one process on a loaded machine, each on its own fake
// camera and each read by a thread of its own: every frame holds its own camera's picture.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/live_camera.h"
#include "fakes/short_pause_clock.h"
#include "fakes/stress_fixture.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

using Clock = std::chrono::steady_clock;

class CamerasAtOnce : public test::StressTest {};

TEST_F(CamerasAtOnce, EachReaderGetsItsOwnCamerasPictures) {
    constexpr int Rounds = 4;
    constexpr int FramesPerRound = 30;
    constexpr int Width = 320, Height = 240;
    // Each camera streams one flat picture of its own depth value: a frame of another camera's
    // block, or one mixing two blocks, does not pass for it.
    struct Case {
        int type;
        std::uint16_t depth;
    };
    const std::array<Case, 3> cases = {{{2, 40 << 8}, {1, 3001}, {2, 90 << 8}}};
    std::array<test::FakeCamera, 3> cameras;
    std::array<Tof, 3> tofs;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        test::OpenLiveCamera(cameras[k], tofs[k], cases[k].type, CameraModeDepth, CameraPixelDiv2,
                             30);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::uint8_t> image;
        if (cases[k].type == 2) {
            image.assign(static_cast<std::size_t>(Width) * Height,
                         static_cast<std::uint8_t>(cases[k].depth >> 8));
        } else {
            for (int i = 0; i < Width * Height; ++i) {
                image.push_back(static_cast<std::uint8_t>(cases[k].depth >> 8));
                image.push_back(static_cast<std::uint8_t>(cases[k].depth & 0xFF));
            }
        }
        cameras[k].SetStreamImages(image);
    }
    test::ShortPauseClock clock;

    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (Tof& tof : tofs) ASSERT_EQ(tof.Run(), OK);
        std::array<std::atomic<int>, 3> good{}, bad{};
        {
            std::vector<std::unique_ptr<test::BackgroundThread>> readers;
            for (std::size_t k = 0; k < tofs.size(); ++k) {
                readers.push_back(
                    std::make_unique<test::BackgroundThread>([&, k](std::atomic<bool>& stop) {
                        const auto limit = Clock::now() + std::chrono::seconds(30);
                        FrameDepth frame;
                        while (!stop && good[k] < FramesPerRound && Clock::now() < limit) {
                            if (tofs[k].ReadFrame(&frame) != OK) continue;
                            bool same = frame.Width == Width && frame.Height == Height;
                            for (int i = 0; same && i < Width * Height; ++i)
                                same = frame.Data[i] == cases[k].depth;
                            ++(same ? good[k] : bad[k]);
                        }
                    }));
            }
            for (auto& reader : readers) reader->Wait();
        }
        for (std::size_t k = 0; k < tofs.size(); ++k) {
            EXPECT_EQ(good[k], FramesPerRound) << "camera " << k;
            EXPECT_EQ(bad[k], 0) << "camera " << k;
        }
        // Stopped in a different order every round.
        for (std::size_t i = 0; i < tofs.size(); ++i) {
            const std::size_t k = (i + static_cast<std::size_t>(round)) % tofs.size();
            const std::string name = TofInternal::State(tofs[k])->mapName;
            EXPECT_EQ(tofs[k].Stop(), OK) << "camera " << k;
            EXPECT_TRUE(test::NameIsFree(name)) << "camera " << k;
        }
    }
    for (Tof& tof : tofs) EXPECT_EQ(tof.Close(), OK);
    ExpectNothingLeft();
}

}  // namespace
}  // namespace zorv
