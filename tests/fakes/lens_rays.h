// The viewing ray of every pixel as the 3-D conversion defines it, computed directly with OpenCV
// (no tables shared with the library): the undistorted normalised ray, its cosine to the optical
// axis, the valid area and the distance offset.
#pragma once

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "zorv/types.h"

namespace zorv::test {

struct PixelRay {
    float xn = 0.0f;  // the ray is (xn, yn, 1) in camera coordinates
    float yn = 0.0f;
    float q = 0.0f;       // 1 / |(xn, yn, 1)|: the ray's cosine to the optical axis
    float offset = 0.0f;  // distance offset (mm) subtracted from the measured distance
    bool valid = false;   // inside the box spanned by the ends of the middle row and column
};

// The rays of a w x h image, row by row (pixel (c, r) at r x w + c).
inline std::vector<PixelRay> LensRays(int w, int h, const LensParameters& lens) {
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

    std::vector<PixelRay> rays(static_cast<std::size_t>(w) * h);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const cv::Vec2f n = at(r, c);
            PixelRay& ray = rays[static_cast<std::size_t>(r) * w + c];
            ray.xn = n[0];
            ray.yn = n[1];
            ray.valid = left[0] <= n[0] && n[0] <= right[0] && top[1] <= n[1] && n[1] <= bottom[1];
            ray.q = 1.0f / std::sqrt((1.0f + n[0] * n[0]) + n[1] * n[1]);

            const float ax = lens.FovH / 2 * static_cast<float>(c - w / 2) / (w / 2);
            const float ay = lens.FovV / 2 * static_cast<float>(r - h / 2) / (h / 2);
            const float theta =
                std::sqrt(ax * ax + (ay * lens.Ellipticity) * (ay * lens.Ellipticity));
            const double t = theta;
            const double* s = lens.ShadingCoeff;
            ray.offset = static_cast<float>(s[0] * t * t * t * t + s[1] * t * t * t + s[2] * t * t +
                                            s[3] * t + s[4]);
        }
    }
    return rays;
}

}  // namespace zorv::test
