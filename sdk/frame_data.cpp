/*
 * Builds, copies and moves the frame types, and fills the depth frame's colour table and length
 * conversion. Copies are member-wise defaults. Each move hands over the camera texts, the text
 * field and the pixel or people vector, and clears them in the source so that it is left empty
 * rather than in an unspecified state; the plain numbers and lens parameters are copied and stay
 * in the source. A depth frame converts a 16-bit value to millimetres from its own MinDistance and
 * MaxDistance.
 */
#include <cstring>
#include <utility>

#include "zorv/frames.h"

namespace zorv {

namespace {

// Default image size of a new FrameMatrix; Length and the zero-filled Data are sized from these.
constexpr std::int32_t kDefaultWidth = 640;
constexpr std::int32_t kDefaultHeight = 480;
// One colour table plane: one byte per possible 16-bit value; blue, green and red planes follow
// each other in the table.
constexpr std::size_t kPlaneSize = 65536;

// Hands over the texts of a camera record; the source is left with empty ones.
void MoveInfo(TofInfo& to, TofInfo& from) {
    // A moved-from string is valid but unspecified, so the three clears below make the source's
    // texts surely empty.
    to = std::move(from);
    from.Id.clear();
    from.Mac.clear();
    from.Ip.clear();
}

}  // namespace

// ---- FrameData ----

FrameData::FrameData()
    : Info(), Time(), FrameNumber(0), Text(), MinDistance(0.0f), MaxDistance(0.0f), Lens() {}

FrameData::FrameData(const FrameData& other) = default;

// Info starts empty and is filled by MoveInfo in the body, which also clears the source's texts.
FrameData::FrameData(FrameData&& other) noexcept
    : Info(),
      Time(other.Time),
      FrameNumber(other.FrameNumber),
      Text(std::move(other.Text)),
      MinDistance(other.MinDistance),
      MaxDistance(other.MaxDistance),
      Lens(other.Lens) {
    MoveInfo(Info, other.Info);
    other.Text.clear();
}

FrameData& FrameData::operator=(const FrameData& other) = default;

FrameData& FrameData::operator=(FrameData&& other) noexcept {
    if (this == &other) return *this;
    MoveInfo(Info, other.Info);
    Time = other.Time;
    FrameNumber = other.FrameNumber;
    Text = std::move(other.Text);
    other.Text.clear();
    MinDistance = other.MinDistance;
    MaxDistance = other.MaxDistance;
    // The lens block is copied byte for byte, as Frame3d::Convert also compares it.
    std::memcpy(&Lens, &other.Lens, sizeof(LensParameters));
    return *this;
}

FrameData::~FrameData() = default;

// ---- FrameMatrix ----

FrameMatrix::FrameMatrix()
    : FrameData(),
      Width(kDefaultWidth),
      Height(kDefaultHeight),
      BytesPerPixel(2),
      Length(kDefaultWidth * kDefaultHeight),
      Data(static_cast<std::size_t>(kDefaultWidth) * kDefaultHeight, 0) {}

FrameMatrix::FrameMatrix(const FrameMatrix& other) = default;

FrameMatrix::FrameMatrix(FrameMatrix&& other) noexcept
    : FrameData(std::move(other)),
      Width(other.Width),
      Height(other.Height),
      BytesPerPixel(other.BytesPerPixel),
      Length(other.Length),
      Data(std::move(other.Data)) {
    other.Data.clear();
}

FrameMatrix& FrameMatrix::operator=(const FrameMatrix& other) = default;

FrameMatrix& FrameMatrix::operator=(FrameMatrix&& other) noexcept {
    if (this == &other) return *this;
    FrameData::operator=(std::move(other));
    Width = other.Width;
    Height = other.Height;
    BytesPerPixel = other.BytesPerPixel;
    Length = other.Length;
    Data = std::move(other.Data);
    other.Data.clear();
    return *this;
}

FrameMatrix::~FrameMatrix() = default;

// ---- FrameDepth ----

FrameDepth::FrameDepth() : FrameMatrix(), ColorTable(ColorTableSize, 0) {}

FrameDepth::FrameDepth(const FrameDepth& other) = default;

// The colour table is copied, not handed over: both frames keep a usable table.
FrameDepth::FrameDepth(FrameDepth&& other)
    : FrameMatrix(std::move(other)), ColorTable(other.ColorTable) {}

FrameDepth& FrameDepth::operator=(const FrameDepth& other) = default;

FrameDepth& FrameDepth::operator=(FrameDepth&& other) {
    if (this == &other) return *this;
    FrameMatrix::operator=(std::move(other));
    ColorTable = other.ColorTable;
    return *this;
}

FrameDepth::~FrameDepth() = default;

float FrameDepth::CalculateLength(std::uint16_t value) const {
    // 65535 is no data. Otherwise 0 maps to MinDistance and 65534 to MaxDistance: with 500 and
    // 3500, value 32767 gives 2000 mm.
    if (value == 65535) return -1.0f;
    return (MaxDistance - MinDistance) * static_cast<float>(value) / 65534.0f + MinDistance;
}

void FrameDepth::CreateColorTable(std::uint16_t start, std::uint16_t range) {
    // Restores the full three-plane size if the table was resized elsewhere; the planes are then
    // overwritten entirely.
    if (ColorTable.size() != ColorTableSize) ColorTable.assign(ColorTableSize, 0);
    const std::uint32_t first = start;
    std::uint32_t count = range;
    // Keeps the coloured range below 65535. Example: start 60000, range 10000 gives count 5535 and
    // end 65535, so the no-data value 65535 always falls past the end.
    if (first + count > 65535) count = 65535 - first;
    const std::uint32_t end = first + count;
    // A quarter of the range per colour ramp. With count 0 no value lies between first and end, so
    // q is never divided by.
    const double q = static_cast<double>(count) / 4.0;

    unsigned char* blue = ColorTable.data();
    unsigned char* green = blue + kPlaneSize;
    unsigned char* red = green + kPlaneSize;
    for (std::uint32_t v = 0; v < kPlaneSize; ++v) {
        int b = 0, g = 0, r = 0;
        // Values before the range are white; values at or past its end keep all three planes 0
        // (black).
        if (v < first) {
            b = g = r = 255;
        } else if (v < end) {
            // t runs from 0 to below 1020 across the range. Example: start 1000, range 4000 gives
            // q 1000; value 1500 gives t 127 (red 255, green 127), value 3500 gives t 637 (blue
            // 127, green 255).
            const int t = static_cast<int>(static_cast<double>(v - first) * 255.0 / q);
            if (t < 255) {
                g = t;
                r = 255;
            } else if (t < 510) {
                g = 255;
                r = 510 - t;
            } else if (t < 765) {
                b = t - 510;
                g = 255;
            } else if (t < 1020) {
                b = 255;
                g = 1020 - t;
            }
        }
        blue[v] = static_cast<unsigned char>(b);
        green[v] = static_cast<unsigned char>(g);
        red[v] = static_cast<unsigned char>(r);
    }
}

// ---- FrameIr ----

FrameIr::FrameIr() : FrameMatrix() {}
FrameIr::FrameIr(const FrameIr& other) = default;
FrameIr::FrameIr(FrameIr&& other) noexcept : FrameMatrix(std::move(other)) {}
FrameIr& FrameIr::operator=(const FrameIr& other) = default;
// No self check is needed here: the FrameMatrix move assignment returns early for itself.
FrameIr& FrameIr::operator=(FrameIr&& other) noexcept {
    FrameMatrix::operator=(std::move(other));
    return *this;
}
FrameIr::~FrameIr() = default;

// ---- FrameHumans ----

FrameHumans::FrameHumans() : FrameData(), Humans(), Count(0), MaxZ(0.0f), MinZ(0.0f) {}

FrameHumans::FrameHumans(const FrameHumans& other) = default;

FrameHumans::FrameHumans(FrameHumans&& other) noexcept
    : FrameData(std::move(other)),
      Humans(std::move(other.Humans)),
      Count(other.Count),
      MaxZ(other.MaxZ),
      MinZ(other.MinZ) {
    other.Humans.clear();
}

FrameHumans& FrameHumans::operator=(const FrameHumans& other) = default;

FrameHumans& FrameHumans::operator=(FrameHumans&& other) noexcept {
    if (this == &other) return *this;
    FrameData::operator=(std::move(other));
    Humans = std::move(other.Humans);
    other.Humans.clear();
    Count = other.Count;
    MaxZ = other.MaxZ;
    MinZ = other.MinZ;
    return *this;
}

FrameHumans::~FrameHumans() = default;

}  // namespace zorv
