// Runs the vector paths no wider than a given one, so that each path is measured on a processor
// that has the wider ones too.
#pragma once

#include <benchmark/benchmark.h>

#include "point_lanes.h"

namespace zorv::bench {

class PathLimit {
  public:
    explicit PathLimit(LanePath path) { LimitLanePath(path); }
    ~PathLimit() { LimitLanePath(LanePath::kAvx512); }
    PathLimit(const PathLimit&) = delete;
    PathLimit& operator=(const PathLimit&) = delete;
};

// False, with the benchmark skipped, when the processor lacks the path.
inline bool UsePath(benchmark::State& state, LanePath path) {
    if (LanePathAvailable(path)) return true;
    state.SkipWithError("the processor lacks this path");
    return false;
}

}  // namespace zorv::bench
