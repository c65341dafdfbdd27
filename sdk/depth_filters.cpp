// The depth filters of the readers: the far and the edge signal cut-off. They run on every depth
// frame a reader fills, so the edge filter, the costlier one, has vector paths (AVX2 and
// AVX-512) beside the portable one; every path gives the same pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "depth_filters.h"
#include "frame_exchange.h"
#include "point_lanes.h"

namespace zorv {

namespace {

constexpr std::uint16_t NoData = 65535;

// Whether the frame's pixels fit its data: a guard for filters called on any frame.
bool FrameSizeUsable(const FrameMatrix* frame) {
    return frame->Width > 0 && frame->Height > 0 &&
           static_cast<std::size_t>(frame->Width) * static_cast<std::size_t>(frame->Height) <=
               frame->Data.size();
}

// A pixel c goes when c - n > t for some cell n of its 3 x 3 block, exactly when it holds for the
// smallest cell, the smallest of the three rows' minima of three neighbouring columns. A no-data
// pixel stays no data either way.
// RowLeastFrom takes the row minima of a row, columns x to end - 1.
inline void RowLeastFrom(const std::uint16_t* row, std::uint16_t* least, int x, int end) {
    for (; x < end; ++x) least[x] = std::min(std::min(row[x - 1], row[x]), row[x + 1]);
}

// One pass along the row, which the compiler vectorises for any target. The block holds c itself,
// so n <= c and c - n fits the 16-bit lanes: the test needs no wider ones.
void EdgeRowPortable(const EdgeRow& r) {
    const std::uint16_t* __restrict next = r.next;
    const std::uint16_t* __restrict above = r.above;
    const std::uint16_t* __restrict here = r.here;
    std::uint16_t* __restrict least = r.below;
    std::uint16_t* __restrict out = r.out;
    const std::uint16_t t = r.threshold;
    const int end = r.width - 1;
    for (int x = 1; x < end; ++x) {
        const std::uint16_t below = std::min(std::min(next[x - 1], next[x]), next[x + 1]);
        least[x] = below;
        const std::uint16_t n = std::min(std::min(above[x], here[x]), below);
        const std::uint16_t c = out[x];
        out[x] = static_cast<std::uint16_t>(c - n) > t ? NoData : c;
    }
}

// The vector paths test c > n + t with the sum saturating at 65535: no value exceeds a saturated
// sum, so they never mark a no-data pixel. They go along the row in whole vectors; a row that is
// not a whole number of them ends with one vector that overlaps the one before. A pixel done twice
// keeps its value the second time (it is either unchanged or no data), so the overlap is harmless.
// Rows narrower than a vector plus the two edge columns take the narrower path.
#if defined(__x86_64__)
// The step after the first vector at column 1: on to the first column whose pixel starts a
// vector-aligned address, so that the frame's row is then read and written in whole aligned
// vectors (a vector that crosses a cache line costs twice).
inline int AlignedStep(const std::uint16_t* row, int bytes) {
    const auto address = reinterpret_cast<std::uintptr_t>(row + 1);
    const int step = static_cast<int>((bytes - address % bytes) % bytes) / 2;
    return step == 0 ? bytes / 2 : step;
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load16(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) void EdgeRowAvx2(const EdgeRow& r) {
    constexpr int kLanes = 16;
    const int last = r.width - 1 - kLanes;
    if (last < 1) return EdgeRowPortable(r);
    const std::uint16_t* __restrict next = r.next;
    const std::uint16_t* __restrict above = r.above;
    const std::uint16_t* __restrict here = r.here;
    std::uint16_t* __restrict least = r.below;
    std::uint16_t* __restrict out = r.out;
    const __m256i t = _mm256_set1_epi16(static_cast<short>(r.threshold));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(-1);
    for (int x = 1, step = AlignedStep(out, 32);; x += step, step = kLanes) {
        if (x > last) x = last;
        const __m256i below = _mm256_min_epu16(
            _mm256_min_epu16(Load16(next + x - 1), Load16(next + x)), Load16(next + x + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(least + x), below);
        const __m256i n =
            _mm256_min_epu16(_mm256_min_epu16(Load16(above + x), Load16(here + x)), below);
        const __m256i c = Load16(out + x);
        const __m256i keep =
            _mm256_cmpeq_epi16(_mm256_subs_epu16(c, _mm256_adds_epu16(n, t)), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_blendv_epi8(ones, c, keep));
        if (x == last) break;
    }
}

// The same thirty-two pixels at a time with AVX-512 (with its byte and word instructions).
__attribute__((target("avx512f,avx512bw"))) void EdgeRowWide(const EdgeRow& r) {
    constexpr int kLanes = 32;
    const int last = r.width - 1 - kLanes;
    if (last < 1) return EdgeRowAvx2(r);
    const std::uint16_t* __restrict next = r.next;
    const std::uint16_t* __restrict above = r.above;
    const std::uint16_t* __restrict here = r.here;
    std::uint16_t* __restrict least = r.below;
    std::uint16_t* __restrict out = r.out;
    const __m512i t = _mm512_set1_epi16(static_cast<short>(r.threshold));
    const __m512i ones = _mm512_set1_epi16(-1);
    for (int x = 1, step = AlignedStep(out, 64);; x += step, step = kLanes) {
        if (x > last) x = last;
        const __m512i below = _mm512_min_epu16(
            _mm512_min_epu16(_mm512_loadu_si512(next + x - 1), _mm512_loadu_si512(next + x)),
            _mm512_loadu_si512(next + x + 1));
        _mm512_storeu_si512(least + x, below);
        const __m512i n = _mm512_min_epu16(
            _mm512_min_epu16(_mm512_loadu_si512(above + x), _mm512_loadu_si512(here + x)), below);
        const __m512i c = _mm512_loadu_si512(out + x);
        const __mmask32 far = _mm512_cmpgt_epu16_mask(c, _mm512_adds_epu16(n, t));
        _mm512_storeu_si512(out + x, _mm512_mask_mov_epi16(c, far, ones));
        if (x == last) break;
    }
}
#endif

using EdgeRowFunction = void (*)(const EdgeRow&);

EdgeRowFunction EdgeRowPath() {
#if defined(__x86_64__)
    static const bool wordsWide = __builtin_cpu_supports("avx512bw");
    switch (ActiveLanePath()) {
        case LanePath::kAvx512:
            return wordsWide ? EdgeRowWide : EdgeRowAvx2;
        case LanePath::kAvx2:
            return EdgeRowAvx2;
        default:
            break;
    }
#endif
    return EdgeRowPortable;
}

// The far filter is a single compare per pixel, which the compiler vectorises on its own.
#if defined(__SANITIZE_THREAD__)
// Not under ThreadSanitizer: the clones' resolvers run at load time, before it is set up.
#define ZORV_FAR_CLONES
#else
#define ZORV_FAR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
ZORV_FAR_CLONES void FarCut(std::uint16_t cut, std::uint16_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint16_t v = data[i];
        data[i] = v > cut ? NoData : v;
    }
}

// The edge threshold: 310 mm in raw steps of the frame's range; false when the range is empty,
// reversed or so small that no depth difference exceeds the threshold.
bool EdgeThreshold(const FrameDepth* frame, std::uint16_t* threshold) {
    const float range = frame->MaxDistance - frame->MinDistance;
    if (!(range > 0.0f)) return false;
    const float step = range / 65534.0f;
    const double t = static_cast<double>(310.0f / step) + 0.5;
    // A depth difference is at most 65534: a larger threshold removes nothing.
    if (!(t < 65535.0)) return false;
    *threshold = static_cast<std::uint16_t>(static_cast<int>(t));
    return true;
}

}  // namespace

DepthRowFilter::DepthRowFilter(float farRatio, bool edge, FrameDepth* frame) : frame_(frame) {
    if (!FrameSizeUsable(frame)) return;
    height_ = frame->Height;
    if (farRatio > 0.0f) {  // not for a ratio that is not a number
        if (farRatio > 1.0f) farRatio = 1.0f;
        const float threshold = 65534.0f * (1.0f - farRatio);
        // For whole numbers v > threshold exactly when v > floor(threshold); 65535 stays 65535.
        cut_ = static_cast<std::uint16_t>(std::floor(threshold));
        far_ = true;
    }
    if (edge && frame->Width >= 3 && frame->Height >= 3 && EdgeThreshold(frame, &row_.threshold)) {
        const std::size_t w = static_cast<std::size_t>(frame->Width);
        // The row minima of three rows (see EdgeRow), used in turn.
        thread_local std::vector<std::uint16_t> scratch;
        if (scratch.size() < 3 * w) scratch.resize(3 * w);
        least_ = scratch.data();
        row_.width = frame->Width;
        filterRow_ = EdgeRowPath();
        edge_ = true;
    }
}

void DepthRowFilter::RowsReady(int rows) {
    rows = std::min(rows, height_);
    const std::size_t w = static_cast<std::size_t>(frame_->Width);
    std::uint16_t* data = frame_->Data.data();
    if (far_ && rows > farDone_) {
        FarCut(cut_, data + farDone_ * w, (rows - farDone_) * w);
        farDone_ = rows;
    }
    if (!edge_) return;
    // Row y needs row y + 1; the last row is never changed.
    for (; edgeNext_ + 1 < rows && edgeNext_ < height_ - 1; ++edgeNext_) {
        const int y = edgeNext_;
        auto least = [&](int row) { return least_ + static_cast<std::size_t>(row % 3) * w; };
        auto line = [&](int row) { return data + static_cast<std::size_t>(row) * w; };
        if (y == 1) {
            RowLeastFrom(line(0), least(0), 1, row_.width - 1);
            RowLeastFrom(line(1), least(1), 1, row_.width - 1);
        }
        row_.above = least(y - 1);
        row_.here = least(y);
        row_.below = least(y + 1);
        row_.next = line(y + 1);
        row_.out = line(y);
        filterRow_(row_);
    }
}

void FarSignalCutoffFilter(float ratio, FrameDepth* frame) {
    DepthRowFilter(ratio, false, frame).RowsReady(frame->Height);
}

void EdgeSignalCutoffFilter(FrameDepth* frame) {
    DepthRowFilter(0.0f, true, frame).RowsReady(frame->Height);
}

}  // namespace zorv
