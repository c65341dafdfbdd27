// Tests that run on each vector path of the library (AVX-512, AVX2 where the processor has them,
// and the portable one): every path must give the same results.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "point_lanes.h"

namespace zorv::test {

// Limits the library to the test's path for the test's duration; skips a path the processor
// lacks.
class LanePathTest : public testing::TestWithParam<LanePath> {
  protected:
    void SetUp() override {
        if (!LanePathAvailable(GetParam())) GTEST_SKIP() << "the processor lacks this path";
        LimitLanePath(GetParam());
        ASSERT_EQ(ActiveLanePath(), GetParam());
    }
    void TearDown() override { LimitLanePath(LanePath::kAvx512); }
};

inline std::string LaneName(const testing::TestParamInfo<LanePath>& info) {
    switch (info.param) {
        case LanePath::kAvx512:
            return "Avx512";
        case LanePath::kAvx2:
            return "Avx2";
        case LanePath::kPortable:
            break;
    }
    return "Portable";
}

inline auto LanePaths() {
    return testing::Values(LanePath::kPortable, LanePath::kAvx2, LanePath::kAvx512);
}

}  // namespace zorv::test
