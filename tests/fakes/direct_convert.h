// A straightforward depth-to-points conversion for checking the library's table-driven one:
// it undistorts every pixel of every frame and follows the conversion arithmetic step by step.
#pragma once

#include <cstdint>
#include <vector>

#include "default_lens.h"
#include "lens_rays.h"
#include "zorv/frames.h"

namespace zorv::test {

// Writes depth.Width x depth.Height points into out (which must hold that many).
inline void DirectConvert(const FrameDepth& depth, TofPoint* out) {
    const int w = depth.Width;
    const int h = depth.Height;
    const std::vector<PixelRay> rays = LensRays(w, h, depth.Lens);

    const float range = (depth.MaxDistance - depth.MinDistance) * 65534.0f;
    const double k = range / 218273714.2519749;
    const float base = static_cast<float>(static_cast<int>(depth.MinDistance));

    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const PixelRay& ray = rays[r * w + c];
            TofPoint& p = out[r * w + c];
            if (!ray.valid) {
                p = TofPoint{0, 0, 0};
                continue;
            }
            const std::uint16_t v = depth.Data[r * w + c];
            float d = v == 65535 ? 0.0f : static_cast<float>(v * 3.33069420838 * k * 1000 / 65534);
            d = d + base;

            float z = (d - ray.offset) * ray.q;
            if (z < 0) z = 0;
            p = TofPoint{z * ray.xn, z * ray.yn, z};
        }
    }
}

}  // namespace zorv::test
