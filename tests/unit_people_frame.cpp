// The people frame the detection thread publishes for one detected frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "detect/human_detect_internal.h"
#include "detect/human_thread.h"
#include "fakes/default_lens.h"
#include "fakes/test_clock.h"
#include "zorv/frames.h"

namespace zorv {
namespace {

std::vector<int> Ids(const FrameHumans& frame) {
    std::vector<int> ids;
    for (const Human& h : frame.Humans) ids.push_back(h.Id);
    return ids;
}

// The depth frame's data, the height band's limits and the detected people in list order;
// nothing of what the slot held before is left.
TEST(PeopleFrame, TakesTheDepthFrameTheBandAndTheDetectedPeople) {
    test::TestClock clock;
    std::unique_ptr<HumanDetect> detector = HumanDetect::Create(clock);
    ASSERT_NE(detector, nullptr);
    detector->SetCameraHeight(3000.0f);
    HumanDetect::Human walker{};
    walker.detected = 1;
    walker.id = 4;
    walker.x = 100.0f;
    walker.y = -2000.0f;
    walker.direction = 270.0f;
    walker.aveHeight = 1700.0f;
    HumanDetect::Human unconfirmed = walker;
    unconfirmed.detected = 0;
    unconfirmed.id = 5;
    HumanDetect::Human stander = walker;
    stander.id = 2;
    stander.stationary = 1;
    stander.handFound = 1;
    stander.handHeight = 1300.0f;
    HumanDetectInternal::Humans(*detector) = {walker, unconfirmed, stander};

    FrameDepth depth;
    depth.Info = TofInfo{"cam", "00:11:22:33:44:55", "127.0.0.9", 50000, 0.0f, 7000.0f, 1};
    depth.Time = TimeStamp{2026, 1, 5, 12, 10, 2, 3, 4};
    depth.FrameNumber = 77;
    depth.Text = "text";
    depth.MinDistance = 500.0f;
    depth.MaxDistance = 7161.0f;
    depth.Lens = test::DefaultLens();

    FrameHumans frame;
    frame.Humans.resize(5);
    frame.Count = 5;
    FillPeopleFrame(*detector, depth, &frame);
    EXPECT_EQ(frame.Info.Id, "cam");
    EXPECT_EQ(frame.Info.Mac, "00:11:22:33:44:55");
    EXPECT_EQ(frame.Info.Ip, "127.0.0.9");
    EXPECT_EQ(frame.Info.Rtp, 50000);
    EXPECT_EQ(std::memcmp(&frame.Time, &depth.Time, sizeof depth.Time), 0);
    EXPECT_EQ(frame.FrameNumber, 77);
    EXPECT_EQ(frame.Text, "text");
    EXPECT_EQ(frame.MinDistance, 500.0f);
    EXPECT_EQ(frame.MaxDistance, 7161.0f);
    EXPECT_EQ(std::memcmp(&frame.Lens, &depth.Lens, sizeof depth.Lens), 0);
    EXPECT_EQ(frame.MaxZ, 2800.0f);
    EXPECT_EQ(frame.MinZ, 1000.0f);
    EXPECT_EQ(frame.Count, 2);
    EXPECT_EQ(Ids(frame), (std::vector<int>{4, 2}));
    EXPECT_EQ(frame.Humans[1].State, 3);
    EXPECT_EQ(frame.Humans[1].HandHeight, 1300.0f);

    // Nobody: count 0, an empty list, the band of the height set for this frame.
    HumanDetectInternal::Humans(*detector).clear();
    detector->SetCameraHeight(2600.0f);
    FillPeopleFrame(*detector, depth, &frame);
    EXPECT_EQ(frame.Count, 0);
    EXPECT_TRUE(frame.Humans.empty());
    EXPECT_EQ(frame.MaxZ, 2400.0f);
    EXPECT_EQ(frame.MinZ, 600.0f);
}

}  // namespace
}  // namespace zorv
