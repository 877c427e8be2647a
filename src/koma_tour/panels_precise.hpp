// The precise detection mode's own step, used by panels.cpp.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace koma_tour::detail {

// The panels of the scaled 8-bit grey page `small` as boxes in its pixels, in no particular
// order: the standard blobs, with the margin flooded from the whole page edge, each split along
// the straight gutters that cross it.
std::vector<cv::Rect> precise_panels(const cv::Mat& small);

}  // namespace koma_tour::detail
