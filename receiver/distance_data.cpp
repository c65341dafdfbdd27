/*
 * Implements the sensor image buffers. ImageBuffer keeps the sample array, divisor, W, H and
 * thresholds, and its Fit reshapes the array when a stored picture's length differs from the
 * element count. Each generation's SetDistanceData calls Fit with its own GetDownScaleMode, copies
 * the samples and raises the frame flag. Second-generation image 1 buffers also keep the 640
 * camera header bytes, which GetDistanceHeader parses. Store, read and parse all hold
 * FrameBufferLock.
 */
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
    // Each length follows from the layout. At d = 2, W = 320 and H = 240, so single output is (2 +
    // 240) x 320 = 77440 bytes and dual is (2 + 480) x 320 = 154240. The first generation's W x H
    // is 76800 values.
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

// Reads `bytes` bytes from `at`, most significant first, so 00 00 01 02 gives 258. A four-byte
// value with the top bit set comes back negative, and the caller keeps at + bytes within d.
std::int32_t BigEndian(std::span<const std::uint8_t> d, std::size_t at, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | d[at + i];
    return static_cast<std::int32_t>(v);
}

}  // namespace

// ---- shared ---------------------------------------------------------------------------

template <class Sample>
ImageBuffer<Sample>::ImageBuffer(Sample upper, std::int32_t colorChannel, std::int32_t rows)
    : upper_(upper), colorChannel_(colorChannel) {
    // Starts at rows x 640 zeroed samples; the first store of a different length reshapes it
    // through Fit.
    data_.rows = rows;
    data_.cols = WidthMax;
    data_.data.assign(static_cast<std::size_t>(rows) * WidthMax, Sample{0});
}

template <class Sample>
void ImageBuffer<Sample>::DownScale(DownScaleMode mode) {
    downscale_ = mode;
    if (mode == DownScaleModeUnkown) return;
    // The mode's numeric value is the divisor, so mode 4 gives 160 x 120.
    width_ = WidthMax / mode;
    height_ = HeightMax / mode;
}

template <class Sample>
void ImageBuffer<Sample>::UpperThreshold(Sample value) {
    // Each setter is checked against the other threshold's current value, so moving both
    // thresholds below the current lower one must set the lower first.
    if (value < lower_) throw std::out_of_range(MsgUpper);
    upper_ = value;
}

template <class Sample>
void ImageBuffer<Sample>::LowerThreshold(Sample value) {
    if (value > upper_) throw std::out_of_range(MsgLower);
    lower_ = value;
}

template <class Sample>
std::uint16_t ImageBuffer<Sample>::Data(std::int32_t x, std::int32_t y) const {
    if (x < 0 || y < 0 || x >= data_.cols || y >= data_.rows) throw std::out_of_range("Data(x, y)");
    return data_.data[static_cast<std::size_t>(y) * data_.cols + x];
}

template <class Sample>
void ImageBuffer<Sample>::Fit(std::size_t dataSize, std::int32_t length,
                              DownScaleMode (*lookup)(std::int32_t), bool headerRows) {
    if (length <= 0 || dataSize < static_cast<std::size_t>(length))
        throw std::invalid_argument(MsgBadLength);
    // A repeat of the current length keeps the array and its contents; nothing is cleared between
    // frames of one size.
    if (static_cast<std::size_t>(length) == data_.Count()) return;
    DownScaleMode mode = lookup(length);
    if (mode == DownScaleModeUnkown) throw std::invalid_argument(MsgUnknownSize);
    DownScale(mode);
    // Example: a second-generation length of 19840 maps to divisor 4, giving 160 columns and 4 +
    // 120 = 124 rows; the first generation adds no header rows.
    data_.rows = (headerRows ? mode : 0) + height_;
    data_.cols = width_;
    data_.data.assign(static_cast<std::size_t>(data_.rows) * data_.cols, Sample{0});
}

// Explicit instantiations, since the member definitions live only in this file.
template class ImageBuffer<std::uint8_t>;
template class ImageBuffer<std::uint16_t>;

// ---- second generation ----------------------------------------------------------------

namespace gen2 {

DistanceData::DistanceData() {
    upper_ = 254;
}

DistanceData::DistanceData(DataType mode)
    : ImageBuffer(254, mode == DataTypeIr ? 1 : 3, 1 + HeightMax), mode_(mode) {
    if (mode == DataTypeUnknown) throw std::out_of_range(MsgConstructor);
}

DistanceData::DistanceData(DataType mode, OutputMode output) : DistanceData(mode) {
    output_ = output;
    // Only this constructor allocates head_, so buffers made with the one-argument constructor
    // never keep the camera header.
    head_.assign(HeaderBytes, 0);
}

DistanceData::DownScaleMode DistanceData::GetDownScaleMode(std::int32_t dataNum) {
    for (const SizeRow& row : SizeTable)
        if (dataNum == row.single2 || (row.dual2 != 0 && dataNum == row.dual2)) return row.mode;
    return DownScaleModeUnkown;
}

void DistanceData::SetDistanceData(std::span<const std::uint8_t> data, std::int32_t length) {
    FrameBufferLock lock;
    Fit(data.size(), length, &GetDownScaleMode, true);
    auto len = static_cast<std::size_t>(length);
    // Single-output buffers with a header array keep the first 640 bytes, or fewer when the
    // picture is shorter.
    if (TakesImage1() && !head_.empty())
        std::copy_n(data.begin(), std::min(HeaderBytes, len), head_.begin());

    // Image rows start after the d header rows; image 2 after image 1 as well.
    auto w = static_cast<std::size_t>(width_);
    auto h = static_cast<std::size_t>(height_);
    std::size_t first = static_cast<std::size_t>(downscale_);
    // Byte 4 is the frame header's output mode. A dual-output buffer given a dual picture starts
    // after image 1: at d = 2, first = 2 + 240 = 242 rows, and the copy needs a length of at least
    // (242 + 240) x 320 = 154240.
    if (len > 4 && data[4] == 2 && output_ == OutputModeDual) first += h;
    // A picture too short for the chosen image leaves the array as it was, yet the frame flag is
    // still raised.
    if (len >= (first + h) * w && h <= static_cast<std::size_t>(data_.rows)) {
        if (mode_ != DataTypeDepth && mode_ != DataTypeMotion && mode_ != DataTypeBackground &&
            mode_ != DataTypeIr)
            throw std::logic_error(MsgUnknownType);
        // The image lands in the array's first H rows; the remaining d rows are not written here.
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(first * w), h * w,
                    data_.data.begin());
    }
    SetFrameFlag(1);
}

std::vector<std::uint8_t> DistanceData::GetRawData() const {
    FrameBufferLock lock;
    std::size_t image = static_cast<std::size_t>(height_) * width_;
    // Clamped to the element count, so an empty array never reads past its end.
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
    // Image 1's header sits at offset 128 and image 2's at 192, each with width, height, pixel
    // byte, data type and size at the same relative offsets.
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

DistanceData::DistanceData() {
    upper_ = 65534;
}

DistanceData::DistanceData(DataType mode)
    : ImageBuffer(mode == DataTypeIr ? 4094 : 65534, mode == DataTypeIr ? 1 : 3, HeightMax),
      mode_(mode) {
    if (mode == DataTypeUnknown) throw std::out_of_range(MsgConstructor);
}

DistanceData::DownScaleMode DistanceData::GetDownScaleMode(std::int32_t dataNum) {
    for (const SizeRow& row : SizeTable)
        if (dataNum == row.values1) return row.mode;
    return DownScaleModeUnkown;
}

void DistanceData::SetDistanceData(std::span<const std::uint16_t> data, std::int32_t length) {
    FrameBufferLock lock;
    Fit(data.size(), length, &GetDownScaleMode, false);
    auto len = static_cast<std::size_t>(length);
    // Depth values above the upper threshold become 65535; infrared keeps only the low 12 bits, so
    // 0xF123 becomes 0x0123.
    if (mode_ == DataTypeDepth) {
        for (std::size_t i = 0; i < len; ++i)
            data_.data[i] = data[i] > upper_ ? std::uint16_t{65535} : data[i];
    } else if (mode_ == DataTypeIr) {
        for (std::size_t i = 0; i < len; ++i)
            data_.data[i] = static_cast<std::uint16_t>(data[i] & 0x0FFF);
    } else {
        // Any other type throws after Fit has already reshaped the array.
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
        // Each value goes out high byte first, so 0x1234 becomes 0x12, 0x34.
        out[2 * i] = static_cast<std::uint8_t>(data_.data[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(data_.data[i] & 0xFF);
    }
    return out;
}

}  // namespace gen1
}  // namespace zorv::receiver
