// Depth-to-points conversion and point rotation of Frame3d.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "fakes/direct_convert.h"
#include "fakes/lane_paths.h"
#include "point_lanes.h"
#include "zorv/frames.h"

namespace zorv {
namespace {

// MakeDepth sets MaxDistance to MinDistance plus this range. The ray test scales raw values by
// kMaxRange / 65534.
constexpr float kMaxRange = 3330.69420838f * 2;  // two range units, the 2T distance mode

// A depth frame of the given size with a smooth slope of values and a few no-measurement pixels.
FrameDepth MakeDepth(int w, int h, const LensParameters& lens, float minDistance = 0.0f) {
    FrameDepth d;
    d.Width = w;
    d.Height = h;
    // Length is set to w * h while Data keeps its default size. Writing through operator[] needs w
    // * h within Data's default 307200 entries; 960x320 reaches exactly that.
    d.Length = w * h;
    d.MinDistance = minDistance;
    d.MaxDistance = minDistance + kMaxRange;
    d.Lens = lens;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Values run from 1000 to 60999 and never reach 65535. For example, (x, y) = (2, 1)
            // gives 1000 + 127 = 1127.
            d.Data[y * w + x] = static_cast<std::uint16_t>(1000 + (37 * x + 53 * y) % 60000);
        }
    }
    // Pixel 0 and the centre pixel hold 65535, the no-measurement value. For a 1x1 image both
    // writes hit index 0.
    d.Data[0] = 65535;
    d.Data[(h / 2) * w + w / 2] = 65535;
    return d;
}

LensParameters PlainLens() {
    // Zeroing the distortion and shading coefficients leaves only the pinhole ray that
    // DistortionFreeLensPutsEveryPointOnItsRay recomputes.
    LensParameters lens = test::DefaultLens();
    for (double& c : lens.DistCoeff) c = 0;
    for (double& c : lens.ShadingCoeff) c = 0;
    return lens;
}

// Every point of the first w x h equals the direct per-frame conversion, bit for bit.
void ExpectDirectResult(const Frame3d& f, const FrameDepth& depth) {
    // Only the first Width * Height points are compared. Points beyond that, which Convert leaves
    // alone, are not checked here.
    std::vector<TofPoint> expected(static_cast<std::size_t>(depth.Width) * depth.Height);
    test::DirectConvert(depth, expected.data());
    int mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TofPoint& a = f.Points[i];
        const TofPoint& e = expected[i];
        if (a.X != e.X || a.Y != e.Y || a.Z != e.Z) {
            // Only the first five mismatches are reported, so a wholly wrong frame does not flood
            // the log; the rest are still counted.
            if (++mismatches <= 5) {
                ADD_FAILURE() << "point " << i << ": (" << a.X << ", " << a.Y << ", " << a.Z
                              << ") expected (" << e.X << ", " << e.Y << ", " << e.Z << ")";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

bool IsOrigin(const TofPoint& p) {
    // The comparison is with ==, so a negative zero also counts as the origin.
    return p.X == 0 && p.Y == 0 && p.Z == 0;
}

// Conversion and rotation have an AVX-512 and an AVX2 path (where the processor has them) and a
// portable one; every case runs on each, which must give the same results.
using Frame3dConvert = test::LanePathTest;
using Frame3dCopy = Frame3dConvert;
using Frame3dRotate = Frame3dConvert;

// Each case checks the ideal pinhole model on a sample of pixels: every 7th row and every 5th
// column, at three image sizes.
TEST_P(Frame3dConvert, DistortionFreeLensPutsEveryPointOnItsRay) {
    for (auto [w, h] : {std::pair{640, 480}, std::pair{320, 240}, std::pair{80, 60}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const FrameDepth depth = MakeDepth(w, h, PlainLens());
        Frame3d f;
        ASSERT_EQ(f.Convert(&depth), OK);
        const double fx = 463.44f * (w / 640.0);
        // The principal point is the exact image centre, for example (319.5, 239.5) at 640x480, so
        // even-sized images have no pixel lying straight ahead.
        const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
        for (int y = 0; y < h; y += 7) {
            for (int x = 0; x < w; x += 5) {
                const double xn = (x - cx) / fx, yn = (y - cy) / fx;
                const std::uint16_t v = depth.Data[y * w + x];
                // A raw value v maps linearly onto kMaxRange / 65534 per step, with MinDistance 0.
                // The no-measurement value 65535 stands for distance 0 here.
                const double d = v == 65535 ? 0.0 : v * (double)kMaxRange / 65534;
                // d is the distance along the pixel's ray. Z is d divided by the ray's length in
                // normalized coordinates, so at xn = yn = 0, Z equals d.
                const double z = d / std::sqrt(1 + xn * xn + yn * yn);
                const TofPoint& p = f.Points[y * w + x];
                ASSERT_NEAR(p.Z, z, 1e-3) << x << "," << y;
                // X and Y must be exactly Z times the normalized coordinate, rounded to float, not
                // merely close to it.
                ASSERT_FLOAT_EQ(p.X, p.Z * static_cast<float>(xn)) << x << "," << y;
                ASSERT_FLOAT_EQ(p.Y, p.Z * static_cast<float>(yn)) << x << "," << y;
            }
        }
    }
}

TEST_P(Frame3dConvert, DefaultLensMatchesDirectConversionAndCutsTheCorners) {
    for (float minDistance : {0.0f, 300.0f}) {
        SCOPED_TRACE(minDistance);
        const FrameDepth depth = MakeDepth(640, 480, test::DefaultLens(), minDistance);
        Frame3d f;
        ASSERT_EQ(f.Convert(&depth), OK);
        ExpectDirectResult(f, depth);

        // Index 1 is used rather than 0, because MakeDepth marks pixel 0 as no-measurement. These
        // four corner pixels hold measurements, yet with the default lens they come out at the
        // origin.
        for (int i : {1, 639, 479 * 640, 479 * 640 + 639}) EXPECT_TRUE(IsOrigin(f.Points[i])) << i;
        // Every other pixel of the middle row must lie ahead of the camera. Pixel 320 is skipped
        // because it is the no-measurement centre.
        for (int x = 0; x < 640; ++x) {
            if (x != 320) {
                EXPECT_GT(f.Points[240 * 640 + x].Z, 0) << "middle row " << x;
            }
        }
        for (int y = 0; y < 480; ++y) {
            if (y != 240) {
                EXPECT_GT(f.Points[y * 640 + 320].Z, 0) << "middle column " << y;
            }
        }
        // The centre pixel holds no measurement: the origin at MinDistance 0, 300 mm ahead else.
        EXPECT_NEAR(f.Points[240 * 640 + 320].Z, minDistance, 1e-3);
    }
}

TEST_P(Frame3dConvert, EveryImageSizeMatchesDirectConversion) {
    // The sizes include odd, very tall and very wide images. One Frame3d is reused across all of
    // them, so each size change must rebuild whatever depends on the size.
    const std::pair<int, int> sizes[] = {{160, 120}, {80, 60},  {64, 48},   {40, 30},   {32, 24},
                                         {33, 17},   {21, 480}, {960, 320}, {1000, 100}};
    Frame3d f;
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const FrameDepth depth = MakeDepth(w, h, test::DefaultLens(), 120.0f);
        ASSERT_EQ(f.Convert(&depth), OK);
        ExpectDirectResult(f, depth);
    }
}

TEST_P(Frame3dConvert, SingleRowOrColumnNeverGivesNan) {
    // With width or height 1, cx or cy is 0. In the 1x1 case the only pixel is also the
    // no-measurement one.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 480}, std::pair{640, 1}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const FrameDepth depth = MakeDepth(w, h, test::DefaultLens(), 300.0f);
        Frame3d f;
        ASSERT_EQ(f.Convert(&depth), OK);
        for (int i = 0; i < w * h; ++i) {
            const TofPoint& p = f.Points[i];
            ASSERT_FALSE(std::isnan(p.X) || std::isnan(p.Y) || std::isnan(p.Z)) << i;
        }
    }
}

TEST_P(Frame3dConvert, NoMeasurementEverywhereGivesTheOrigin) {
    FrameDepth depth = MakeDepth(640, 480, test::DefaultLens());
    // Every pixel is set to 65535, with MinDistance 0, so each point must come out at the origin.
    std::fill(depth.Data.begin(), depth.Data.end(), 65535);
    Frame3d f;
    // Pre-filling with (1, 2, 3) shows that Convert writes every point rather than skipping
    // no-measurement pixels.
    f.Points.assign(f.Points.size(), TofPoint{1, 2, 3});
    ASSERT_EQ(f.Convert(&depth), OK);
    for (const TofPoint& p : f.Points) ASSERT_TRUE(IsOrigin(p));
}

TEST_P(Frame3dConvert, TwoLensBlocksAlternatedEachGiveTheirOwnResult) {
    // The second lens differs in focal length, the first distortion coefficient and the fourth
    // shading coefficient, so a table left over from the other lens would show.
    LensParameters other = test::DefaultLens();
    other.FocalLength = 520.0f;
    other.DistCoeff[0] = -0.2;
    other.ShadingCoeff[3] = 0.3;
    const FrameDepth a = MakeDepth(320, 240, test::DefaultLens());
    const FrameDepth b = MakeDepth(320, 240, other);

    Frame3d f;
    // Two rounds switch from a to b and back, so each lens is met again after the other has been
    // used.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(f.Convert(&a), OK);
        ExpectDirectResult(f, a);
        // Convert copies the depth frame's lens block into f.Lens, and the copy is compared byte
        // by byte.
        EXPECT_EQ(std::memcmp(&f.Lens, &a.Lens, sizeof(LensParameters)), 0);
        const TofPoint fromA = f.Points[100 * 320 + 30];
        ASSERT_EQ(f.Convert(&b), OK);
        ExpectDirectResult(f, b);
        EXPECT_EQ(std::memcmp(&f.Lens, &b.Lens, sizeof(LensParameters)), 0);
        // The pixel at (30, 100) must move when the lens changes, which shows the second
        // conversion did not keep the first lens's result.
        EXPECT_NE(f.Points[100 * 320 + 30].X, fromA.X);
    }
    // Same lens again: the table is reused and the result stays identical.
    ASSERT_EQ(f.Convert(&b), OK);
    ExpectDirectResult(f, b);
}

TEST_P(Frame3dConvert, SmallerImageFillsOnlyItsPointsAndKeepsFrameFields) {
    Frame3d f;
    f.FrameNumber = 77;
    f.Text = "mine";
    f.MinDistance = 1.5f;
    f.Points.assign(f.Points.size(), TofPoint{9, 9, 9});
    FrameDepth depth = MakeDepth(320, 240, test::DefaultLens());
    depth.FrameNumber = 5;
    depth.Length = 5000;  // the depth frame's own count, taken over as it is
    ASSERT_EQ(f.Convert(&depth), OK);
    EXPECT_EQ(f.Width, 320);
    EXPECT_EQ(f.Height, 240);
    EXPECT_EQ(f.Length, 5000);
    // The point vector keeps its full 307200 entries. Only the first 76800 are written for a
    // 320x240 image.
    EXPECT_EQ(f.Points.size(), 307200u);
    ExpectDirectResult(f, depth);
    for (std::size_t i = 76800; i < f.Points.size(); ++i) {
        ASSERT_EQ(f.Points[i].X, 9) << i;
    }
    // FrameNumber, Text and MinDistance belong to the Frame3d and are not taken from the depth
    // frame.
    EXPECT_EQ(f.FrameNumber, 77);
    EXPECT_EQ(f.Text, "mine");
    EXPECT_EQ(f.MinDistance, 1.5f);

    // The same size and lens again: the table is reused and Length kept.
    depth.Length = 6000;
    ASSERT_EQ(f.Convert(&depth), OK);
    EXPECT_EQ(f.Length, 5000);

    // Back to full size: the table follows the size.
    const FrameDepth full = MakeDepth(640, 480, test::DefaultLens());
    ASSERT_EQ(f.Convert(&full), OK);
    // The new size updates Length again, to MakeDepth's 640 * 480.
    EXPECT_EQ(f.Length, 307200);
    ExpectDirectResult(f, full);
}

// A no-measurement pixel lies at the base distance: MinDistance truncated toward zero wherever
// that fits an int32, else 0. The centre pixel of an odd-sized image through a lens without
// distortion or shading looks straight ahead, so its Z is the base itself.
TEST_P(Frame3dConvert, NoMeasurementPixelLiesAtTheTruncatedMinDistance) {
    struct Case {
        float minDistance;
        float z;
    };
    const Case cases[] = {
        {0.0f, 0.0f},
        {0.9f, 0.0f},
        {300.7f, 300.0f},
        {1234567.5f, 1234567.0f},
        {2147483520.0f, 2147483520.0f},  // the largest float below 2^31
        {2147483648.0f, 0.0f},           // 2^31 does not fit
        {1e20f, 0.0f},
        {INFINITY, 0.0f},
        {NAN, 0.0f},
        {-300.7f, 0.0f},  // behind the camera: Z is held at 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minDistance);
        FrameDepth depth = MakeDepth(33, 17, PlainLens(), c.minDistance);
        // This is pixel (16, 8). For 33x17, cx = 16 and cy = 8, so its normalized coordinates are
        // exactly 0 and X and Y must be 0.
        const int centre = 8 * 33 + 16;
        depth.Data[centre] = 65535;
        Frame3d f;
        ASSERT_EQ(f.Convert(&depth), OK);
        const TofPoint& p = f.Points[centre];
        // The comparison is exact. For example, 300.7 must give 300, not 300.7.
        EXPECT_EQ(p.Z, c.z);
        EXPECT_EQ(p.X, 0.0f);
        EXPECT_EQ(p.Y, 0.0f);
    }
}

TEST_P(Frame3dConvert, AllZeroLensGivesOriginsNeverNan) {
    // With focal length and every coefficient zero, each point must be exactly the origin,
    // including the no-measurement ones at MinDistance 300. It must never be NaN or infinite.
    LensParameters zero;
    std::memset(&zero, 0, sizeof zero);
    for (auto [w, h] : {std::pair{640, 480}, std::pair{320, 240}}) {
        const FrameDepth depth = MakeDepth(w, h, zero, 300.0f);
        Frame3d f;
        ASSERT_EQ(f.Convert(&depth), OK);
        for (int i = 0; i < w * h; ++i) {
            const TofPoint& p = f.Points[i];
            ASSERT_TRUE(p.X == 0 && p.Y == 0 && p.Z == 0) << i << ": " << p.X << " " << p.Y;
        }
    }
}

TEST_P(Frame3dConvert, BadSizesLeavePointsUntouched) {
    struct Case {
        const char* what;
        int width, height;
        std::size_t data;
    };
    // Each case breaks one rule: a size of zero or less, more than 640 columns or 480 rows, more
    // than 307200 points (961 * 320 = 307520), or Data shorter than Width * Height (76799 against
    // 76800).
    const Case cases[] = {
        {"zero width", 0, 480, 307200},    {"zero height", 640, 0, 307200},
        {"negative", -640, -480, 307200},  {"too wide", 641, 480, 641 * 480},
        {"too high", 640, 481, 640 * 481}, {"too many", 961, 320, 961 * 320},
        {"short data", 320, 240, 76799},   {"empty data", 640, 480, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameDepth depth = MakeDepth(320, 240, test::DefaultLens());
        depth.Width = c.width;
        depth.Height = c.height;
        // resize pads with 1000 when the data grows, so only the count is wrong, never the values.
        depth.Data.resize(c.data, 1000);
        Frame3d f;
        f.Points.assign(f.Points.size(), TofPoint{4, 5, 6});
        EXPECT_EQ(f.Convert(&depth), ArgumentError);
        // A refused call must change neither the frame's fields nor any point. Width keeps its
        // constructed 640.
        EXPECT_EQ(f.Width, 640);
        EXPECT_EQ(f.Points.front().X, 4);
        EXPECT_EQ(f.Points.back().Z, 6);
    }
    Frame3d f;
    EXPECT_EQ(f.Convert(nullptr), ArgumentError);
}

TEST_P(Frame3dConvert, MovedFromDepthFrameIsRefused) {
    FrameDepth depth = MakeDepth(640, 480, test::DefaultLens());
    FrameDepth taken(std::move(depth));
    Frame3d f;
    f.Points[5] = TofPoint{1, 1, 1};
    // The moved-from frame is refused without touching a point, while the frame that took its
    // contents converts normally.
    EXPECT_EQ(f.Convert(&depth), ArgumentError);
    EXPECT_EQ(f.Points[5].X, 1);
    EXPECT_EQ(f.Convert(&taken), OK);
}

TEST_P(Frame3dCopy, CopiesAreIndependentAndOutliveNothing) {
    const FrameDepth big = MakeDepth(640, 480, test::DefaultLens());
    const FrameDepth small = MakeDepth(160, 120, test::DefaultLens());
    Frame3d source;
    ASSERT_EQ(source.Convert(&big), OK);
    // The source is rotated before copying, so the copies carry rotated points, not just converted
    // ones.
    ASSERT_EQ(source.RotateZYX(10, 20, 30), OK);
    {
        Frame3d copy(source);
        EXPECT_EQ(copy.Width, 640);
        EXPECT_EQ(copy.Points[1000].X, source.Points[1000].X);
        ASSERT_EQ(copy.Convert(&small), OK);  // the copy's own table now has another size
        ExpectDirectResult(copy, small);
        Frame3d assigned;
        assigned = source;
        assigned = assigned;
        EXPECT_EQ(assigned.Points[2000].Y, source.Points[2000].Y);
        Frame3d moved(std::move(assigned));  // a move copies
        // The moved-from frame still holds all 307200 points.
        EXPECT_EQ(assigned.Points.size(), 307200u);
        EXPECT_EQ(moved.Points[2000].Y, source.Points[2000].Y);
    }
    // The source converts and rotates after its copies are gone.
    ASSERT_EQ(source.Convert(&big), OK);
    ExpectDirectResult(source, big);
    // A rotation by zero angles must leave the converted points bit for bit as they were.
    EXPECT_EQ(source.Rotate(0, 0, 0), OK);
    ExpectDirectResult(source, big);
}

TEST(Frame3dNew, StartsAtFullSizeWithPointsAtTheOrigin) {
    Frame3d f;
    EXPECT_EQ(f.Width, 640);
    EXPECT_EQ(f.Height, 480);
    EXPECT_EQ(f.Length, 307200);
    ASSERT_EQ(f.Points.size(), 307200u);
    for (const TofPoint& p : f.Points) ASSERT_TRUE(IsOrigin(p));
    // A new frame already holds a Cache, before any conversion.
    EXPECT_NE(f.Cache, nullptr);
}

// ---- Rotation ----

struct Vec {
    double x, y, z;
};

// Rotations are right-handed about each axis, with a in radians. For example, RotX turns (1, 2, 3)
// by pi/2 into (1, -3, 2).
Vec RotX(Vec p, double a) {
    return {p.x, p.y * std::cos(a) - p.z * std::sin(a), p.y * std::sin(a) + p.z * std::cos(a)};
}
Vec RotY(Vec p, double a) {
    return {p.x * std::cos(a) + p.z * std::sin(a), p.y, -p.x * std::sin(a) + p.z * std::cos(a)};
}
Vec RotZ(Vec p, double a) {
    return {p.x * std::cos(a) - p.y * std::sin(a), p.x * std::sin(a) + p.y * std::cos(a), p.z};
}

// The rotation in single precision, one rounded product and sum at a time, with the cosines and
// sines of the angles taken in double precision and rounded to float.
TofPoint RotateSingle(TofPoint p, const float (&angles)[3], bool zyx) {
    if (p.X == 0 && p.Y == 0 && p.Z == 0) return p;
    float c[3], s[3];
    for (int i = 0; i < 3; ++i) {
        // Degrees are turned into radians in double precision, then the cosine and sine are
        // rounded to float once per angle.
        const double radians = static_cast<double>(angles[i]) / 180.0 * 3.14159265358979;
        c[i] = static_cast<float>(std::cos(radians));
        s[i] = static_cast<float>(std::sin(radians));
    }
    auto about = [&](int axis) {
        // The coordinates are copied first because p is overwritten within the step.
        const float x = p.X, y = p.Y, z = p.Z;
        if (axis == 0) {
            const float a = y * c[0], b = z * s[0], d = y * s[0], e = z * c[0];
            p = {x, a - b, d + e};
        } else if (axis == 1) {
            const float a = x * c[1], b = z * s[1], d = -x * s[1], e = z * c[1];
            p = {a + b, y, d + e};
        } else {
            const float a = x * c[2], b = y * s[2], d = x * s[2], e = y * c[2];
            p = {a - b, d + e, z};
        }
    };
    // Angle i always belongs to axis i. Only the order changes: XYZ turns about X, then Y, then Z,
    // while ZYX turns about Z first.
    for (int i = 0; i < 3; ++i) about(zyx ? 2 - i : i);
    return p;
}

// Points up to about 3.3 m; single-precision rounding alone reaches 1e-3 mm beyond about 4 m.
Frame3d ConvertedFrame() {
    FrameDepth depth = MakeDepth(640, 480, test::DefaultLens(), 0.0f);
    // This halves MakeDepth's MaxDistance so that every point lies within about 3.3 m.
    depth.MaxDistance = 3330.69420838f;
    Frame3d f;
    EXPECT_EQ(f.Convert(&depth), OK);
    return f;
}

TEST_P(Frame3dRotate, AgreesWithDoublePrecisionRotation) {
    const Frame3d converted = ConvertedFrame();
    // The reference rotation uses M_PI and double precision throughout, unlike RotateSingle.
    const double deg = M_PI / 180;
    const float angles[][3] = {
        {0, 0, 0}, {90, 0, 0}, {30, 45, 60}, {359.5f, 181, 0.25f}, {-20, 270, 135}};
    for (bool zyx : {false, true}) {
        for (const auto& a : angles) {
            SCOPED_TRACE(testing::Message()
                         << (zyx ? "ZYX " : "XYZ ") << a[0] << " " << a[1] << " " << a[2]);
            Frame3d f = converted;
            ASSERT_EQ(zyx ? f.RotateZYX(a[0], a[1], a[2]) : f.Rotate(a[0], a[1], a[2]), OK);
            double worst = 0;
            int inexact = 0;
            // Every third point is sampled to keep the test fast while still covering every row.
            for (std::size_t i = 0; i < f.Points.size(); i += 3) {
                const TofPoint& s = converted.Points[i];
                const TofPoint single = RotateSingle(s, a, zyx);
                if (single.X != f.Points[i].X || single.Y != f.Points[i].Y ||
                    single.Z != f.Points[i].Z) {
                    ++inexact;
                }
                Vec e{s.X, s.Y, s.Z};
                if (zyx) {
                    // ZYX applies Z first and X last, matching the order in RotateSingle.
                    e = RotX(RotY(RotZ(e, a[2] * deg), a[1] * deg), a[0] * deg);
                } else {
                    e = RotZ(RotY(RotX(e, a[0] * deg), a[1] * deg), a[2] * deg);
                }
                const TofPoint& p = f.Points[i];
                worst = std::max(
                    {worst, std::fabs(p.X - e.x), std::fabs(p.Y - e.y), std::fabs(p.Z - e.z)});
            }
            // The worst absolute error, in the frame's distance units, must stay below 1e-3.
            EXPECT_LT(worst, 1e-3);
            EXPECT_EQ(inexact, 0) << "points that differ from the single-precision steps";
        }
    }
}

// Images whose point count is no multiple of the lane width end in single points.
TEST_P(Frame3dRotate, ImagesWithPartialLanesRotateEveryPoint) {
    const float angles[3] = {30, -45, 200};
    // 15 and 561 points are both odd, so the last point can never fill a whole even lane.
    for (auto [w, h] : {std::pair{5, 3}, std::pair{33, 17}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const FrameDepth depth = MakeDepth(w, h, test::DefaultLens(), 150.0f);
        for (bool zyx : {false, true}) {
            Frame3d f;
            ASSERT_EQ(f.Convert(&depth), OK);
            // This copy, taken before the rotation, supplies the input for the expected result.
            const Frame3d converted = f;
            ASSERT_EQ(zyx ? f.RotateZYX(angles[0], angles[1], angles[2])
                          : f.Rotate(angles[0], angles[1], angles[2]),
                      OK);
            for (int i = 0; i < w * h; ++i) {
                const TofPoint e = RotateSingle(converted.Points[i], angles, zyx);
                const TofPoint& p = f.Points[i];
                ASSERT_TRUE(p.X == e.X && p.Y == e.Y && p.Z == e.Z) << (zyx ? "ZYX " : "XYZ ") << i;
            }
            // The first point past the image still holds the origin the frame was constructed
            // with.
            EXPECT_TRUE(IsOrigin(f.Points[w * h]));
        }
    }
}

TEST_P(Frame3dRotate, OrderAndFixedPoints) {
    Frame3d f;
    f.Points[0] = TofPoint{1, 2, 3};
    // Point 1 is (0, -0, 0). Point 2 is left at its constructed origin.
    f.Points[1] = TofPoint{0, -0.0f, 0};
    Frame3d g = f;

    // A quarter turn about X takes (1, 2, 3) to (1, -3, 2).
    ASSERT_EQ(f.Rotate(90, 0, 0), OK);
    EXPECT_NEAR(f.Points[0].X, 1, 1e-6);
    EXPECT_NEAR(f.Points[0].Y, -3, 1e-6);
    EXPECT_NEAR(f.Points[0].Z, 2, 1e-6);

    Frame3d xyz = g, zyx = g;
    ASSERT_EQ(xyz.Rotate(90, 0, 90), OK);
    ASSERT_EQ(zyx.RotateZYX(90, 0, 90), OK);
    // X then Z: (1, 2, 3) -> (1, -3, 2) -> (3, 1, 2); Z then X: -> (-2, 1, 3) -> (-2, -3, 1).
    EXPECT_NEAR(xyz.Points[0].X, 3, 1e-6);
    EXPECT_NEAR(xyz.Points[0].Y, 1, 1e-6);
    EXPECT_NEAR(zyx.Points[0].X, -2, 1e-6);
    EXPECT_NEAR(zyx.Points[0].Y, -3, 1e-6);

    for (Frame3d* r : {&f, &xyz, &zyx}) {
        EXPECT_TRUE(std::signbit(r->Points[1].Y));  // (0, -0, 0) is left exactly as it was
        EXPECT_FALSE(std::signbit(r->Points[1].X));
        EXPECT_TRUE(IsOrigin(r->Points[2]));
    }

    // A second call rotates the rotated points again; (0, 0, 0) on a new frame changes nothing.
    ASSERT_EQ(f.Rotate(-90, 0, 0), OK);
    EXPECT_NEAR(f.Points[0].Y, 2, 1e-6);
    // Zero angles must give exactly the same values, not just nearly the same.
    ASSERT_EQ(g.Rotate(0, 0, 0), OK);
    EXPECT_EQ(g.Points[0].X, 1);
    EXPECT_EQ(g.Points[0].Y, 2);
    EXPECT_EQ(g.Points[0].Z, 3);
}

TEST_P(Frame3dRotate, TouchesOnlyTheConvertedImage) {
    Frame3d f;
    // Every point holds (1, 2, 3) before a 320x240 conversion overwrites the first 76800.
    f.Points.assign(f.Points.size(), TofPoint{1, 2, 3});
    const FrameDepth depth = MakeDepth(320, 240, test::DefaultLens());
    ASSERT_EQ(f.Convert(&depth), OK);
    // A half turn about Z must not reach points 76800 onward, which still hold (1, 2, 3).
    ASSERT_EQ(f.RotateZYX(0, 0, 180), OK);
    EXPECT_EQ(f.Points[76800].X, 1);
    EXPECT_EQ(f.Points.back().Y, 2);

    // 641 * 480 = 307680 points exceeds the 307200 the vector holds. The call must be refused
    // before any point turns.
    f.Width = 641;  // more points than the frame holds
    f.Height = 480;
    f.Points[10] = TofPoint{5, 5, 5};
    EXPECT_EQ(f.Rotate(90, 0, 0), ArgumentError);
    EXPECT_EQ(f.Points[10].Y, 5);
}

// An application may empty or shorten the public point vector: the rotations then touch no
// point (and none outside the vector), whatever size the frame claims.
TEST_P(Frame3dRotate, EmptiedOrShortPointVectors) {
    struct Case {
        const char* name;
        int width, height;
        std::size_t points;
        bool release;  // the vector gives its storage back (no data at all)
        Result result;
    };
    // A rotation succeeds only when the vector holds at least Width * Height points. An empty
    // vector is fine for an empty image, and 4x2 needs 8 points.
    const Case cases[] = {
        {"released, empty image", 0, 0, 0, true, OK},
        {"cleared, empty image", 0, 0, 0, false, OK},
        {"released, no width", 0, 480, 0, true, OK},
        {"released, no height", 640, 0, 0, true, OK},
        {"released, full image", 640, 480, 0, true, ArgumentError},
        {"small image, one short", 4, 2, 7, false, ArgumentError},
        {"small image, exact", 4, 2, 8, false, OK},
    };
    Frame3d f;
    for (const Case& c : cases) {
        for (bool zyx : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (zyx ? ", ZYX" : ", XYZ"));
            f.Width = c.width;
            f.Height = c.height;
            // One extra point is added and then removed, so the capacity exceeds the size. A
            // rotation that read past size() would change that hidden point.
            f.Points.assign(c.points + 1, TofPoint{1, 2, 3});
            f.Points.pop_back();  // the storage stays, as after clear() or a shrinking resize
            // Swapping with a fresh vector leaves f.Points without storage at all.
            if (c.release) std::vector<TofPoint>().swap(f.Points);
            EXPECT_EQ(zyx ? f.RotateZYX(0, 0, 180) : f.Rotate(0, 0, 180), c.result);
            ASSERT_EQ(f.Points.size(), c.points);
            // A half turn about Z takes (1, 2, 3) to (-1, -2, 3), so X tells a rotated point from
            // an untouched one, while Z is 3 either way.
            const float x = c.result == OK ? -1 : 1;  // turned half round about Z, or untouched
            EXPECT_TRUE(std::all_of(f.Points.begin(), f.Points.end(), [x](const TofPoint& p) {
                return std::fabs(p.X - x) < 1e-6f && p.Z == 3;
            }));
        }
    }
}

// Each of the three fixtures runs once for every entry of test::LanePaths(), named by LaneName.
const auto kPaths = test::LanePaths();
using test::LaneName;
INSTANTIATE_TEST_SUITE_P(Lanes, Frame3dConvert, kPaths, LaneName);
INSTANTIATE_TEST_SUITE_P(Lanes, Frame3dCopy, kPaths, LaneName);
INSTANTIATE_TEST_SUITE_P(Lanes, Frame3dRotate, kPaths, LaneName);

}  // namespace
}  // namespace zorv
