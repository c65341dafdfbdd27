/*
 * Writes a depth or IR frame to a file, either as raw bytes or as a PNG or JPG picture. Each Save
 * takes the extension from the output type and builds the path from the name, or from a prefix and
 * the frame's time stamp. It then hands the frame to SaveRaw, or builds an OpenCV picture and
 * passes it to WritePicture. Failures come back as Result codes, never as exceptions.
 */
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "camera_command.h"
#include "platform/replace_file.h"
#include "zorv/frames.h"

namespace zorv {

namespace {

// Entries in one plane of the depth ColorTable; a 16-bit value indexes the three planes at offsets
// 0, kPlaneSize and 2 × kPlaneSize.
constexpr std::size_t kPlaneSize = 65536;

// The frame's time stamp as text: year, month, day, hour, minute, second, millisecond.
std::string TimeText(const TimeStamp& t) {
    return std::to_string(t.year) + PadNumber2(t.month) + PadNumber2(t.day) + PadNumber2(t.hour) +
           PadNumber2(t.minute) + PadNumber2(t.second) + PadNumber3(t.msecond);
}

std::string FilePath(const char* name, const char* prefix, const FrameData& frame,
                     const char* extension) {
    // A null or empty name gives prefix, time text and extension, such as depth_, then the time,
    // then .png; a given name becomes the path stem with no prefix.
    if (name == nullptr || name[0] == '\0') return prefix + TimeText(frame.Time) + extension;
    return std::string(name) + extension;
}

const char* Extension(OutputDataType type) {
    switch (type) {
        case OutputDataTypeRaw:
            return ".bin";
        case OutputDataTypePng:
            return ".png";
        case OutputDataTypeJpg:
            return ".jpg";
    }
    // Any other type yields null, which each Save turns into ArgumentError.
    return nullptr;
}

// Number of pixels of a Width x Height picture that the frame's data can supply; 0 when it cannot.
std::size_t PicturePixels(const FrameMatrix& frame) {
    if (frame.Width <= 0 || frame.Height <= 0) return 0;
    const std::size_t n = static_cast<std::size_t>(frame.Width) * frame.Height;
    // Example: 640 × 480 needs at least 307200 values in Data, else 0 and Save refuses the
    // picture.
    return n <= frame.Data.size() ? n : 0;
}

// First Length pixels, high byte first, Length x BytesPerPixel bytes of them.
Result SaveRaw(const FrameMatrix& frame, const std::string& path) {
    if (frame.Length < 0 || static_cast<std::size_t>(frame.Length) > frame.Data.size() ||
        frame.BytesPerPixel < 1 || frame.BytesPerPixel > 2) {
        return ArgumentError;
    }
    const std::size_t n = static_cast<std::size_t>(frame.Length);
    // Every pixel is split high byte first into two bytes, so 0x1234 becomes 0x12 0x34, whatever
    // BytesPerPixel is.
    std::vector<unsigned char> buffer(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        buffer[2 * i] = static_cast<unsigned char>(frame.Data[i] >> 8);
        buffer[2 * i + 1] = static_cast<unsigned char>(frame.Data[i] & 0xFF);
    }
    // Only the first Length × BytesPerPixel bytes of the buffer reach the file, so Length 3 at 2
    // bytes per pixel writes 6.
    const std::size_t bytes = n * static_cast<std::size_t>(frame.BytesPerPixel);
    return platform::ReplaceFile(path, buffer.data(), bytes) == 0 ? OK : SystemError;
}

// Encodes the picture in the format of the extension and replaces the file with it whole.
Result WritePicture(const std::string& path, const char* extension, const cv::Mat& picture) {
    try {
        std::vector<unsigned char> encoded;
        // The extension selects the encoder; a failed encode and a thrown OpenCV error both give
        // SystemError.
        if (!cv::imencode(extension, picture, encoded)) return SystemError;
        return platform::ReplaceFile(path, encoded.data(), encoded.size()) == 0 ? OK : SystemError;
    } catch (...) {
        return SystemError;
    }
}

}  // namespace

Result FrameDepth::Save(const char* name, OutputDataType type) {
    try {
        const char* extension = Extension(type);
        if (extension == nullptr) return ArgumentError;
        const std::string path = FilePath(name, "depth_", *this, extension);
        if (type == OutputDataTypeRaw) return SaveRaw(*this, path);

        const std::size_t n = PicturePixels(*this);
        // A frame with no usable size or a table shorter than ColorTableSize is refused before any
        // lookup.
        if (n == 0 || ColorTable.size() < ColorTableSize) return ArgumentError;
        cv::Mat picture(Height, Width, CV_8UC3);
        unsigned char* out = picture.ptr<unsigned char>();
        const unsigned char* table = ColorTable.data();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t v = Data[i];
            // Planes 0, 1 and 2 fill channels 0, 1 and 2 of each pixel, which OpenCV encodes as
            // blue, green and red.
            out[3 * i] = table[v];
            out[3 * i + 1] = table[kPlaneSize + v];
            out[3 * i + 2] = table[2 * kPlaneSize + v];
        }
        return WritePicture(path, extension, picture);
    } catch (...) {
        // Allocation errors from the path, picture or buffers end here as SystemError.
        return SystemError;
    }
}

Result FrameIr::Save(const char* name, OutputDataType type) {
    try {
        const char* extension = Extension(type);
        if (extension == nullptr) return ArgumentError;
        const std::string path = FilePath(name, "ir_", *this, extension);
        if (type == OutputDataTypeRaw) return SaveRaw(*this, path);

        const std::size_t n = PicturePixels(*this);
        if (n == 0) return ArgumentError;
        cv::Mat picture(Height, Width, CV_8UC1);
        unsigned char* out = picture.ptr<unsigned char>();
        // Only the high byte of each value is kept, so 0xABCD becomes 0xAB.
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(Data[i] >> 8);
        return WritePicture(path, extension, picture);
    } catch (...) {
        return SystemError;
    }
}

}  // namespace zorv
