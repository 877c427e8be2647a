// Shared inside the module: a window cut out of a picture enlarged with the bilinear filter.
#pragma once

#include <opencv2/core.hpp>

namespace koma_engine {

// `img` enlarged (bilinear) to `enlarged`, which is at least its own size on both axes, and the
// window of `img`'s size at `at` cut out of it, as a new picture. `at` must keep the window
// inside the enlargement.
cv::Mat _enlarged_window(const cv::Mat& img, cv::Size enlarged, cv::Point at);

}  // namespace koma_engine
