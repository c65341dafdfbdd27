// A camera that stops sending while a receiver program runs on a test's block: the steps
// shared by the recovery tests in sped-up and in real time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/receiver_block.h"

namespace zorv::test {

// What the library side saw of the published frames.
struct PublishedFrame {
    std::int32_t latest;
    std::int32_t frame;  // frame number of the slot `latest` names (or slot 0 for -1)
};

// Follows `latest` until `count` more changes were seen or limitMs passed.
inline std::vector<PublishedFrame> FollowLatest(const LibrarySide& lib, std::size_t count,
                                                int limitMs) {
    std::vector<PublishedFrame> seen;
    std::int32_t previous = MapLoad(lib.Map()->latest);
    Eventually(
        [&] {
            const std::int32_t k = MapLoad(lib.Map()->latest);
            if (k == previous) return false;
            previous = k;
            seen.push_back({k, k >= 0 ? lib.Map()->slots[k].header.frameNumber : -1});
            return seen.size() >= count;
        },
        limitMs);
    return seen;
}

// Runs a receiver on `lib` until frames flow, stops the camera's pictures, waits for the
// receiver's reboot request (and until the camera has been silent for silenceMs), lets the
// camera send again and checks that frames resume with numbers that go on: one unpublished
// frame, then the next numbers.
inline void ExpectRecovery(FakeCamera& camera, LibrarySide& lib, int bootMs, int rebootMs,
                           int resumeMs, int silenceMs = 0) {
    ASSERT_TRUE(lib.WaitBoot(bootMs));
    ASSERT_TRUE(Eventually([&] { return MapLoad(lib.Map()->latest) >= 1; }, 60000));
    camera.StopSending();
    const auto silent = std::chrono::steady_clock::now();
    camera.ClearRequests();
    ASSERT_TRUE(Eventually([&] { return camera.RebootCount() >= 1; }, rebootMs));
    // The reboot request comes after the last picture was taken, however late it arrived.
    const std::int32_t k = MapLoad(lib.Map()->latest);
    const std::int32_t last = lib.Map()->slots[k].header.frameNumber;
    std::this_thread::sleep_until(silent + std::chrono::milliseconds(silenceMs));
    camera.ResumeSending();
    const std::vector<PublishedFrame> after = FollowLatest(lib, 3, resumeMs);
    ASSERT_EQ(after.size(), 3u);
    // The first frame goes into slot k + 1 and is published as -1 for one frame's time. On a
    // loaded machine the next frame can follow before the test looks again: then the first
    // index seen is the next frame's, and slot k + 1 is never seen named.
    const std::size_t next = after[0].latest == LatestUnpublished ? 1 : 0;
    EXPECT_EQ(after[next].latest, (k + 2) % 4);
    EXPECT_EQ(after[next].frame, last + 2);
    EXPECT_EQ(after[next + 1].frame, last + 3);
    EXPECT_EQ(MapLoad(lib.Map()->timeoutCount), 0);
    // The camera was rebooted, waited for, taken out of standby and restored, in that order.
    const std::vector<std::string> log = camera.Commands();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "reboot");
    EXPECT_EQ(log[1], "Get Status");
    EXPECT_EQ(log[2], "Set StandbyMode=0");
    EXPECT_EQ(log[3].rfind("Set Date=", 0), 0u);
}

}  // namespace zorv::test
