// One image buffer of the sensor: where a decoded camera picture waits for the receiver's
// main loop. Second generation: 8-bit pictures whose first rows carry a 640-byte camera
// frame header, then one or two images; first generation: 16-bit pictures of one image.
//
// With d the down-scaling divisor, a picture is W = 640 / d wide and an image H = 480 / d
// high; a second-generation picture has d header rows (640 bytes at every divisor), H rows
// of image 1 and, in dual output, H rows of image 2. A buffer's geometry follows the length
// of the pictures stored into it (GetDownScaleMode). Every buffer operation holds the
// process-wide frame buffer lock; misuse throws std::invalid_argument, std::out_of_range or
// std::logic_error with a fixed message.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "camera_types.h"

namespace zorv::receiver {

// Rows x columns of samples, row-major.
template <class T>
struct Array2D {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::vector<T> data;
    std::size_t Count() const { return data.size(); }
};

// What the buffers of both generations share: the image array, the geometry that follows
// the stored pictures' lengths, the thresholds and the colour channels.
template <class Sample>
class ImageBuffer {
  public:
    using DownScaleMode = receiver::DownScaleMode;
    static constexpr std::int32_t WidthMax = 640;
    static constexpr std::int32_t HeightMax = 480;

    const Array2D<Sample>& DataArray() const { return data_; }
    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    DownScaleMode DownScale() const { return downscale_; }
    // Sets the divisor and with it W and H; DownScaleModeUnkown keeps W and H.
    void DownScale(DownScaleMode mode);
    Sample UpperThreshold() const { return upper_; }
    void UpperThreshold(Sample value);  // not below the lower threshold
    Sample LowerThreshold() const { return lower_; }
    void LowerThreshold(Sample value);  // not above the upper threshold
    std::int32_t ColorChannel() const { return colorChannel_; }
    std::uint16_t Data(std::int32_t x, std::int32_t y) const;

  protected:
    ImageBuffer() = default;
    ImageBuffer(Sample upper, std::int32_t colorChannel, std::int32_t rows);
    // The checks and geometry of a store: `length` must lie within the data; a length other
    // than the array's element count takes the divisor `lookup` gives it and a new array of
    // (d header rows +) H rows of W.
    void Fit(std::size_t dataSize, std::int32_t length, DownScaleMode (*lookup)(std::int32_t),
             bool headerRows);

    Array2D<Sample> data_;
    DownScaleMode downscale_ = DownScaleMode1;
    std::int32_t width_ = WidthMax;
    std::int32_t height_ = HeightMax;
    Sample upper_ = 0;
    Sample lower_ = 0;
    std::int32_t colorChannel_ = 3;
};

namespace gen2 {

class DistanceData : public ImageBuffer<std::uint8_t> {
  public:
    struct FRAME_TIMESTAMP {
        std::uint16_t year = 0, month = 0, dayofweek = 0, day = 0;
        std::uint16_t hour = 0, minute = 0, second = 0, msecond = 0;
    };
    struct IMAGE_HEADER {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t pixel = 0;
        DataType dataType = DataTypeUnknown;
        std::int32_t dataSize = 0;
    };
    struct DISTANCE_HEADER {
        OutputMode outputMode = OutputModeUnknown;
        std::int32_t compression = 0;
        std::int32_t distanceMode = 0;
        std::int32_t dataSize = 0;
        FRAME_TIMESTAMP ts;
        IMAGE_HEADER Image1;
        IMAGE_HEADER Image2;
    };

    static constexpr std::size_t HeaderBytes = 640;
    // Range multiplier of the distance conversions, kept current by the sensor.
    static inline std::atomic<std::int32_t> Coef{2};

    DistanceData();  // empty: no arrays
    explicit DistanceData(DataType mode);
    DistanceData(DataType mode, OutputMode output);
    DistanceData(const DistanceData&) = default;
    DistanceData& operator=(const DistanceData&) = default;

    // Stores a picture of `length` bytes from `data` and raises the frame flag.
    void SetDistanceData(std::span<const std::uint8_t> data, std::int32_t length);
    // Image 1 buffers: the 640 header bytes followed by the image; image 2 buffers: the image.
    std::vector<std::uint8_t> GetRawData() const;
    // Parses the camera frame header at the start of `data` (at least 640 bytes).
    void GetDistanceHeader(std::span<const std::uint8_t> data, DISTANCE_HEADER& header) const;

    static DownScaleMode GetDownScaleMode(std::int32_t dataNum);

    const std::vector<std::uint8_t>& HeadArray() const { return head_; }
    DataType Mode() const { return mode_; }
    OutputMode Output() const { return output_; }

  private:
    bool TakesImage1() const { return output_ == OutputModeSingle; }

    std::vector<std::uint8_t> head_;
    DataType mode_ = DataTypeUnknown;
    OutputMode output_ = OutputModeUnknown;
};

}  // namespace gen2

namespace gen1 {

class DistanceData : public ImageBuffer<std::uint16_t> {
  public:
    static inline std::atomic<std::int32_t> Coef{2};

    DistanceData();  // empty: no array
    explicit DistanceData(DataType mode);
    DistanceData(const DistanceData&) = default;
    DistanceData& operator=(const DistanceData&) = default;

    // Stores a picture of `length` values from `data` and raises the frame flag.
    void SetDistanceData(std::span<const std::uint16_t> data, std::int32_t length);
    // W x H values, each high byte first; writes W and H.
    std::vector<std::uint8_t> GetRawData(std::int32_t* rwidth, std::int32_t* rheight) const;

    static DownScaleMode GetDownScaleMode(std::int32_t dataNum);

    DataType Mode() const { return mode_; }

  private:
    DataType mode_ = DataTypeUnknown;
};

}  // namespace gen1
}  // namespace zorv::receiver
