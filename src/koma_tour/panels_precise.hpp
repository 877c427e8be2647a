// The precise detection mode's own step, used by panels.cpp.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace koma_tour::detail {

// The panels of the scaled 8-bit grey page `small` as boxes in its pixels, in no particular
// order: the blobs of the standard mode's opened panel area `area` (0/255, the same size), each
// split along the straight gutters and bare frame lines that cross it.
std::vector<cv::Rect> precise_panels(const cv::Mat& small, const cv::Mat& area);

}  // namespace koma_tour::detail
