#include "distance_data.h"

#include <algorithm>
#include <stdexcept>

#include "frame_flag.h"

namespace zorv::receiver {
namespace {

const char* const MsgBadLength = "距離データ数は1以上かつdata長以下を指定して下さい";
const char* const MsgUnknownSize = "入力データサイズが既定ではありません";
const char* const MsgUnknownType = "DataTypeがUnknown時以外は未考慮";
const char* const MsgConstructor = "コンストラクタの引数として指定しないでください";
const char* const MsgUpper = "UpperThresholdはLowerThreshold以上の値を指定して下さい";
const char* const MsgLower = "LowerThresholdはUpperThreshold以下の値を指定して下さい";
const char* const MsgShortHeader = "距離データは1以上を指定して下さい";

// Picture lengths of each divisor: second generation single and dual output (bytes), first
// generation (values).
struct SizeRow {
    DownScaleMode mode;
    std::int32_t single2;
    std::int32_t dual2;  // 0: not in the table
    std::int32_t values1;
};
constexpr SizeRow SizeTable[] = {
    {DownScaleMode1, 307840, 0, 307200},   {DownScaleMode2, 77440, 154240, 76800},
    {DownScaleMode4, 19840, 39040, 19200}, {DownScaleMode8, 5440, 10240, 4800},
    {DownScaleMode10, 3712, 6784, 3072},   {DownScaleMode16, 1840, 3040, 1200},
    {DownScaleMode20, 1408, 2176, 768},
};

std::int32_t BigEndian(std::span<const std::uint8_t> d, std::size_t at, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | d[at + i];
    return static_cast<std::int32_t>(v);
}

// Sets the divisor and with it W and H; an unknown divisor keeps W and H.
void ApplyDivisor(DownScaleMode mode, DownScaleMode* downscale, std::int32_t* width,
                  std::int32_t* height) {
    *downscale = mode;
    if (mode == DownScaleModeUnkown) return;
    *width = 640 / mode;
    *height = 480 / mode;
}

template <class T>
std::uint16_t ValueAt(const Array2D<T>& a, std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= a.cols || y >= a.rows) throw std::out_of_range("Data(x, y)");
    return a.data[static_cast<std::size_t>(y) * a.cols + x];
}

template <class T>
void NewArray(Array2D<T>* a, std::int32_t rows, std::int32_t cols) {
    a->rows = rows;
    a->cols = cols;
    a->data.assign(static_cast<std::size_t>(rows) * cols, T{0});
}

}  // namespace

// ---- second generation ----------------------------------------------------------------

namespace gen2 {

DistanceData::DistanceData() = default;

DistanceData::DistanceData(DataType mode) : mode_(mode) {
    if (mode == DataTypeUnknown) throw std::out_of_range(MsgConstructor);
    colorChannel_ = mode == DataTypeIr ? 1 : 3;
    NewArray(&data_, 1 + HeightMax, WidthMax);
}

DistanceData::DistanceData(DataType mode, OutputMode output) : DistanceData(mode) {
    output_ = output;
    head_.assign(HeaderBytes, 0);
}

DistanceData::DownScaleMode DistanceData::GetDownScaleMode(std::int32_t dataNum) {
    for (const SizeRow& row : SizeTable)
        if (dataNum == row.single2 || (row.dual2 != 0 && dataNum == row.dual2)) return row.mode;
    return DownScaleModeUnkown;
}

void DistanceData::DownScale(DownScaleMode mode) {
    ApplyDivisor(mode, &downscale_, &width_, &height_);
}

void DistanceData::UpperThreshold(std::uint8_t value) {
    if (value < lower_) throw std::out_of_range(MsgUpper);
    upper_ = value;
}

void DistanceData::LowerThreshold(std::uint8_t value) {
    if (value > upper_) throw std::out_of_range(MsgLower);
    lower_ = value;
}

std::uint16_t DistanceData::Data(std::int32_t x, std::int32_t y) const {
    return ValueAt(data_, x, y);
}

void DistanceData::SetDistanceData(std::span<const std::uint8_t> data, std::int32_t length) {
    FrameBufferLock lock;
    if (length <= 0 || data.size() < static_cast<std::size_t>(length))
        throw std::invalid_argument(MsgBadLength);
    auto len = static_cast<std::size_t>(length);
    if (len != data_.Count()) {
        DownScaleMode mode = GetDownScaleMode(length);
        if (mode == DownScaleModeUnkown) throw std::invalid_argument(MsgUnknownSize);
        DownScale(mode);
        NewArray(&data_, mode + height_, width_);
    }
    if (TakesImage1() && !head_.empty())
        std::copy_n(data.begin(), std::min(HeaderBytes, len), head_.begin());

    // Image rows start after the d header rows; image 2 after image 1 as well.
    auto w = static_cast<std::size_t>(width_);
    auto h = static_cast<std::size_t>(height_);
    std::size_t first = static_cast<std::size_t>(downscale_);
    if (len > 4 && data[4] == 2 && output_ == OutputModeDual) first += h;
    if (len >= (first + h) * w && h <= static_cast<std::size_t>(data_.rows)) {
        if (mode_ != DataTypeDepth && mode_ != DataTypeMotion && mode_ != DataTypeBackground &&
            mode_ != DataTypeIr)
            throw std::logic_error(MsgUnknownType);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(first * w), h * w,
                    data_.data.begin());
    }
    SetFrameFlag(1);
}

std::vector<std::uint8_t> DistanceData::GetRawData() const {
    FrameBufferLock lock;
    std::size_t image = static_cast<std::size_t>(height_) * width_;
    image = std::min(image, data_.Count());
    std::vector<std::uint8_t> out;
    out.reserve((TakesImage1() ? head_.size() : 0) + image);
    if (TakesImage1()) out.insert(out.end(), head_.begin(), head_.end());
    out.insert(out.end(), data_.data.begin(),
               data_.data.begin() + static_cast<std::ptrdiff_t>(image));
    return out;
}

void DistanceData::GetDistanceHeader(std::span<const std::uint8_t> d,
                                     DISTANCE_HEADER& header) const {
    FrameBufferLock lock;
    if (d.size() < HeaderBytes) throw std::invalid_argument(MsgShortHeader);
    DISTANCE_HEADER h;
    h.outputMode = static_cast<OutputMode>(d[4]);
    h.compression = d[5];
    h.distanceMode = d[6];
    h.dataSize = BigEndian(d, 12, 4);
    std::uint16_t* ts[] = {&h.ts.year, &h.ts.month,  &h.ts.dayofweek, &h.ts.day,
                           &h.ts.hour, &h.ts.minute, &h.ts.second,    &h.ts.msecond};
    for (std::size_t i = 0; i < 8; ++i)
        *ts[i] = static_cast<std::uint16_t>(BigEndian(d, 32 + 2 * i, 2));
    for (auto [image, at] : {std::pair{&h.Image1, 128}, std::pair{&h.Image2, 192}}) {
        image->width = BigEndian(d, at, 4);
        image->height = BigEndian(d, at + 4, 4);
        image->pixel = d[at + 8];
        image->dataType = static_cast<DataType>(d[at + 9]);
        image->dataSize = BigEndian(d, at + 12, 4);
    }
    header = h;
}

}  // namespace gen2

// ---- first generation -----------------------------------------------------------------

namespace gen1 {

DistanceData::DistanceData() = default;

DistanceData::DistanceData(DataType mode) : mode_(mode) {
    if (mode == DataTypeUnknown) throw std::out_of_range(MsgConstructor);
    if (mode == DataTypeIr) {
        upper_ = 4094;
        colorChannel_ = 1;
    }
    NewArray(&data_, HeightMax, WidthMax);
}

DistanceData::DownScaleMode DistanceData::GetDownScaleMode(std::int32_t dataNum) {
    for (const SizeRow& row : SizeTable)
        if (dataNum == row.values1) return row.mode;
    return DownScaleModeUnkown;
}

void DistanceData::DownScale(DownScaleMode mode) {
    ApplyDivisor(mode, &downscale_, &width_, &height_);
}

void DistanceData::UpperThreshold(std::uint16_t value) {
    if (value < lower_) throw std::out_of_range(MsgUpper);
    upper_ = value;
}

void DistanceData::LowerThreshold(std::uint16_t value) {
    if (value > upper_) throw std::out_of_range(MsgLower);
    lower_ = value;
}

std::uint16_t DistanceData::Data(std::int32_t x, std::int32_t y) const {
    return ValueAt(data_, x, y);
}

void DistanceData::SetDistanceData(std::span<const std::uint16_t> data, std::int32_t length) {
    FrameBufferLock lock;
    if (length <= 0 || data.size() < static_cast<std::size_t>(length))
        throw std::invalid_argument(MsgBadLength);
    auto len = static_cast<std::size_t>(length);
    if (len != data_.Count()) {
        DownScaleMode mode = GetDownScaleMode(length);
        if (mode == DownScaleModeUnkown) throw std::invalid_argument(MsgUnknownSize);
        DownScale(mode);
        NewArray(&data_, height_, width_);
    }
    if (mode_ == DataTypeDepth) {
        for (std::size_t i = 0; i < len; ++i)
            data_.data[i] = data[i] > upper_ ? std::uint16_t{65535} : data[i];
    } else if (mode_ == DataTypeIr) {
        for (std::size_t i = 0; i < len; ++i)
            data_.data[i] = static_cast<std::uint16_t>(data[i] & 0x0FFF);
    } else {
        throw std::logic_error(MsgUnknownType);
    }
    SetFrameFlag(1);
}

std::vector<std::uint8_t> DistanceData::GetRawData(std::int32_t* rwidth,
                                                   std::int32_t* rheight) const {
    *rwidth = width_;
    *rheight = height_;
    FrameBufferLock lock;
    std::size_t n = std::min(static_cast<std::size_t>(width_) * height_, data_.Count());
    std::vector<std::uint8_t> out(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(data_.data[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(data_.data[i] & 0xFF);
    }
    return out;
}

}  // namespace gen1
}  // namespace zorv::receiver
