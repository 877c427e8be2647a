// Inside the module and for its tests and benchmarks: the easing curve and the centred zoom the
// cut-out and the transitions build on.
#pragma once

#include "koma_engine/cut.hpp"

namespace koma_engine {

// Smoothstep of t clamped to [0, 1]: t²·(3 − 2t).
double _ease(double t);

// `img` enlarged by `s` about its centre (bilinear) and cut back to its own size; s ≤ 1 gives a
// copy.
cv::Mat _zoom_center(const cv::Mat& img, double s);

}  // namespace koma_engine
