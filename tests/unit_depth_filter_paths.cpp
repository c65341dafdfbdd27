// The depth filters on each vector path, alone and inside a depth read (where they run on bands
// of rows as they are decoded), against a plain rendering of the rules: a copy of the frame is
// read, and a pixel goes when it exceeds any cell of its 3 x 3 block by more than the threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fakes/lane_paths.h"
#include "fakes/test_clock.h"
#include "frame_exchange.h"
#include "map_data.h"
#include "point_lanes.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

constexpr std::uint16_t NoData = 65535;
constexpr int Threshold = 6099;  // distance mode 1

void ReferenceFar(float ratio, int w, int h, std::vector<std::uint16_t>& d) {
    if (!(ratio > 0.0f)) return;
    const float t = 65534.0f * (1.0f - std::min(ratio, 1.0f));
    for (int i = 0; i < w * h; ++i)
        if (d[i] != NoData && static_cast<float>(d[i]) > t) d[i] = NoData;
}

void ReferenceEdge(int w, int h, std::vector<std::uint16_t>& d) {
    const std::vector<std::uint16_t> copy = d;
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const int c = copy[y * w + x];
            if (c == NoData) continue;
            for (int cell = 0; cell < 9; ++cell) {
                const int n = copy[(y - 1 + cell / 3) * w + (x - 1 + cell % 3)];
                if (c - n > Threshold) {
                    d[y * w + x] = NoData;
                    break;
                }
            }
        }
    }
}

// Depth steps of every size around the threshold, far and near patches and no-data pixels, so
// that most blocks decide close to the threshold.
std::vector<std::uint16_t> Scene(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint16_t> d(static_cast<std::size_t>(w) * h);
    const int steps[] = {0,     1,    Threshold - 1, Threshold, Threshold + 1, Threshold + 2,
                         30000, 65534};
    for (std::size_t i = 0; i < d.size(); ++i) {
        const int base = 1000 + static_cast<int>(random() % 200);
        const int step = steps[random() % std::size(steps)];
        const unsigned pick = random() % 16;
        d[i] = pick == 0 ? NoData : static_cast<std::uint16_t>(std::min(base + step, 65534));
    }
    return d;
}

void SetRange(FrameDepth* f) {
    f->MinDistance = 500.0f;
    f->MaxDistance = static_cast<float>(500.0 + 218273714.2519749 / 65534);
}

std::string Shape(int w, int h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

using FilterPaths = test::LanePathTest;

// Widths around each vector's size (16 and 32 pixels, plus the two edge columns never changed),
// so that every path meets rows of one vector, of whole vectors and of a vector overlapping the
// one before, and rows that start at every alignment.
const int Widths[] = {3, 4, 17, 18, 19, 33, 34, 35, 47, 66, 67, 100, 131, 640};

TEST_P(FilterPaths, EdgeFilterMatchesTheRuleAtEveryWidth) {
    for (int w : Widths) {
        for (int h : {3, 4, 7}) {
            FrameDepth f;
            SetRange(&f);
            f.Width = w;
            f.Height = h;
            f.Length = w * h;
            std::vector<std::uint16_t> expected = Scene(w, h, static_cast<unsigned>(w * 31 + h));
            std::copy(expected.begin(), expected.end(), f.Data.begin());
            f.Data[w * h] = 4321;  // beyond the frame: never touched
            ReferenceEdge(w, h, expected);
            EdgeSignalCutoffFilter(&f);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), f.Data.begin()))
                << Shape(w, h);
            EXPECT_EQ(f.Data[w * h], 4321) << Shape(w, h);
        }
    }
}

TEST_P(FilterPaths, EdgeFilterOnAFrameWithoutSlackBehindItsData) {
    // The data vector ends with the frame: the vector paths must not read or write past it.
    for (int w : {34, 66, 640}) {
        FrameDepth f;
        SetRange(&f);
        f.Width = w;
        f.Height = 5;
        f.Length = w * 5;
        std::vector<std::uint16_t> expected = Scene(w, 5, 7);
        f.Data = expected;
        ReferenceEdge(w, 5, expected);
        EdgeSignalCutoffFilter(&f);
        EXPECT_EQ(f.Data, expected) << w;
    }
}

// A depth read decodes and filters band by band; its result is that of the whole-frame filters.
class ReadFilterPaths : public FilterPaths {
  protected:
    void SetUp() override {
        FilterPaths::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        map = std::make_unique<MapData>();
        map->largeLayout = 1;
        st = TofInternal::State(tof);
        st->state = TofRunning;
        st->mapView = map.get();
        tof.verbose = false;
        SetRange(&range);
        tof.info.MinDistance = range.MinDistance;
        tof.info.MaxDistance = range.MaxDistance;
    }
    void TearDown() override {
        if (st != nullptr) {
            st->mapView = nullptr;
            st->state = TofClosed;
        }
        FilterPaths::TearDown();
    }

    void Publish(std::uint8_t* image, const std::vector<std::uint16_t>& values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            image[2 * i] = static_cast<std::uint8_t>(values[i] >> 8);
            image[2 * i + 1] = static_cast<std::uint8_t>(values[i] & 0xFF);
        }
    }
    static void SetHeader(MapSlot& slot, int w, int h, std::int32_t number, int count) {
        RawHeader head{};
        head.width1 = head.width2 = w;
        head.height1 = head.height2 = h;
        head.pixel1 = head.pixel2 = 2;
        head.frameNumber = number;
        head.outputMode = static_cast<std::uint8_t>(count);
        std::memcpy(&slot.header, &head, sizeof head);
    }

    test::TestClock clock;
    Tof tof;
    TofState* st = nullptr;
    std::unique_ptr<MapData> map;
    FrameDepth range;
};

TEST_P(ReadFilterPaths, DepthReadGivesTheWholeFrameFilters) {
    struct Case {
        int w, h;
        float far;
        int edge;
    };
    // Heights that end on a band and inside one; the far filter before the edge filter.
    const Case cases[] = {{640, 480, 0.2f, 1}, {640, 24, 0.0f, 1}, {640, 24, 0.2f, 0},
                          {35, 17, 0.0f, 1},   {35, 17, 0.5f, 1},  {19, 8, 0.5f, 1},
                          {66, 9, 0.0f, 1},    {3, 3, 0.5f, 1},    {7, 2, 0.5f, 1}};
    std::int32_t number = 0;
    for (const Case& c : cases) {
        st->farSignalCutoff = c.far;
        st->edgeSignalCutoff = c.edge;
        const std::vector<std::uint16_t> scene = Scene(c.w, c.h, static_cast<unsigned>(c.h));
        std::vector<std::uint16_t> expected = scene;
        ReferenceFar(c.far, c.w, c.h, expected);
        if (c.edge == EdgeSignalCutoffOn) ReferenceEdge(c.w, c.h, expected);
        const std::string what = Shape(c.w, c.h) + " far " + std::to_string(c.far);

        MapSlot& slot = map->slots[number % 4];
        SetHeader(slot, c.w, c.h, ++number, 1);
        Publish(slot.image1, scene);
        map->latest = (number - 1) % 4;
        FrameDepth f;
        ASSERT_EQ(tof.ReadFrame(&f), OK) << what;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.Data.begin())) << what;

        // Both frames of a two-image read, image 2 mirrored so that it differs from image 1.
        std::vector<std::uint16_t> second(scene.rbegin(), scene.rend());
        std::vector<std::uint16_t> expected2 = second;
        ReferenceFar(c.far, c.w, c.h, expected2);
        if (c.edge == EdgeSignalCutoffOn) ReferenceEdge(c.w, c.h, expected2);
        MapSlot& pair = map->slots[number % 4];
        SetHeader(pair, c.w, c.h, ++number, 2);
        Publish(pair.image1, scene);
        Publish(pair.image2, second);
        map->latest = (number - 1) % 4;
        FrameDepth f1, f2;
        ASSERT_EQ(tof.ReadFrame(&f1, &f2), OK) << what;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f1.Data.begin())) << what;
        EXPECT_TRUE(std::equal(expected2.begin(), expected2.end(), f2.Data.begin())) << what;

        // One frame given as both: it ends with image 2 after each filter ran on it twice.
        if (c.edge == EdgeSignalCutoffOn) ReferenceEdge(c.w, c.h, expected2);
        FrameDepth same;
        const int last = (number - 1) % 4;
        map->slots[last].header.frameNumber = ++number;
        ASSERT_EQ(tof.ReadFrame(&same, &same), OK) << what;
        EXPECT_TRUE(std::equal(expected2.begin(), expected2.end(), same.Data.begin())) << what;
    }
}

const auto kPaths = test::LanePaths();
using test::LaneName;
INSTANTIATE_TEST_SUITE_P(Lanes, FilterPaths, kPaths, LaneName);
INSTANTIATE_TEST_SUITE_P(Lanes, ReadFilterPaths, kPaths, LaneName);

}  // namespace
}  // namespace zorv
