// A straightforward depth-to-points conversion for checking the library's table-driven one:
// it undistorts every pixel of every frame and follows the conversion arithmetic step by step.
#pragma once

#include <cmath>
#include <cstdint>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "default_lens.h"
#include "zorv/frames.h"

namespace zorv::test {

// Writes depth.Width x depth.Height points into out (which must hold that many).
inline void DirectConvert(const FrameDepth& depth, TofPoint* out) {
    const int w = depth.Width;
    const int h = depth.Height;
    const LensParameters& lens = depth.Lens;

    const float f = lens.FocalLength * (static_cast<float>(w) / 640.0f);
    const float cx = static_cast<float>(w - 1) / 2.0f;
    const float cy = static_cast<float>(h - 1) / 2.0f;
    cv::Mat camera = (cv::Mat_<double>(3, 3) << f, 0, cx, 0, f, cy, 0, 0, 1);
    cv::Mat coefficients(1, 8, CV_64F);
    for (int i = 0; i < 8; ++i) coefficients.at<double>(0, i) = lens.DistCoeff[i];

    cv::Mat grid(h * w, 1, CV_32FC2);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) grid.at<cv::Vec2f>(r * w + c) = cv::Vec2f(c, r);
    }
    cv::Mat ideal;
    cv::undistortPoints(grid, ideal, camera, coefficients);
    auto at = [&](int r, int c) { return ideal.at<cv::Vec2f>(r * w + c); };
    const cv::Vec2f left = at(h / 2, 0), right = at(h / 2, w - 1);
    const cv::Vec2f top = at(0, w / 2), bottom = at(h - 1, w / 2);

    const float range = (depth.MaxDistance - depth.MinDistance) * 65534.0f;
    const double k = range / 218273714.2519749;
    const float base = static_cast<float>(static_cast<int>(depth.MinDistance));

    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const cv::Vec2f n = at(r, c);
            TofPoint& p = out[r * w + c];
            const bool valid =
                left[0] <= n[0] && n[0] <= right[0] && top[1] <= n[1] && n[1] <= bottom[1];
            if (!valid) {
                p = TofPoint{0, 0, 0};
                continue;
            }
            const float q = 1.0f / std::sqrt((1.0f + n[0] * n[0]) + n[1] * n[1]);

            const std::uint16_t v = depth.Data[r * w + c];
            float d = v == 65535 ? 0.0f : static_cast<float>(v * 3.33069420838 * k * 1000 / 65534);
            d = d + base;

            const float ax = lens.FovH / 2 * static_cast<float>(c - w / 2) / (w / 2);
            const float ay = lens.FovV / 2 * static_cast<float>(r - h / 2) / (h / 2);
            const float theta =
                std::sqrt(ax * ax + (ay * lens.Ellipticity) * (ay * lens.Ellipticity));
            const double t = theta;
            const double* s = lens.ShadingCoeff;
            const float off = static_cast<float>(s[0] * t * t * t * t + s[1] * t * t * t +
                                                 s[2] * t * t + s[3] * t + s[4]);

            float z = (d - off) * q;
            if (z < 0) z = 0;
            p = TofPoint{z * n[0], z * n[1], z};
        }
    }
}

}  // namespace zorv::test
