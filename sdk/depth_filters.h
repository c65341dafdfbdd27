// The far and edge signal cut-off filters of the depth readers, run on a frame as its rows are
// decoded, so that each band of rows is filtered while it is still in the cache.
#pragma once

#include <cstdint>

#include "zorv/frames.h"

namespace zorv {

// Row y of the edge filter. The frame is filtered in place row by row; the filter looks at the
// unfiltered rows y - 1, y and y + 1 through their row minima: entry x (1 .. width - 2) of a row's
// minima is the smallest of its columns x - 1, x and x + 1. Those of rows y - 1 and y were taken
// before the rows changed, and row y + 1 is not yet filtered, so a removed pixel does not remove
// its neighbours.
struct EdgeRow {
    const std::uint16_t* above;  // row minima of row y - 1
    const std::uint16_t* here;   // row minima of row y
    std::uint16_t* below;        // receives the row minima of row y + 1
    const std::uint16_t* next;   // row y + 1 of the frame
    std::uint16_t* out;          // row y of the frame: read, then filtered
    int width;
    std::uint16_t threshold;
};

// Runs the filters on a frame whose rows arrive in order: FarSignalCutoffFilter(farRatio) on
// every row, then (when edge is set) EdgeSignalCutoffFilter, with the same result as the two
// filters run one after the other on the whole frame. The frame's size, data and distance
// range must stay as they are until the last row has arrived. The filters of one thread share
// their scratch rows: one at a time per thread.
class DepthRowFilter {
  public:
    DepthRowFilter(float farRatio, bool edge, FrameDepth* frame);
    // Whether any filter changes the frame at all.
    bool Active() const { return far_ || edge_; }
    // Rows 0 .. rows - 1 hold their decoded values: filters what they complete.
    void RowsReady(int rows);

  private:
    FrameDepth* frame_;
    int height_ = 0;
    bool far_ = false;
    std::uint16_t cut_ = 0;
    bool edge_ = false;
    EdgeRow row_{};
    void (*filterRow_)(const EdgeRow&) = nullptr;
    std::uint16_t* least_ = nullptr;  // the row minima of three rows, used in turn
    int farDone_ = 0;                 // rows far-filtered
    int edgeNext_ = 1;                // the next row to edge-filter
};

}  // namespace zorv
