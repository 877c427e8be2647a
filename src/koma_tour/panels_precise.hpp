// The precise detection mode's own step, used by panels.cpp.
#pragma once

#include <opencv2/core.hpp>
#include <utility>
#include <vector>

namespace koma_tour::detail {

// The panels of the scaled 8-bit grey page `small` as boxes in its pixels, in no particular
// order: the large blobs of the standard mode's opened panel area, given as (box, label) with
// their pixels labelled in `labels` (CV_32S, the page's size, 0 off the panel area), each split
// along the straight gutters and frame lines that cross it. Parts get labels from `next_label`
// on; `labels` is changed.
std::vector<cv::Rect> precise_panels(const cv::Mat& small, cv::Mat& labels,
                                     const std::vector<std::pair<cv::Rect, int>>& blobs,
                                     int next_label);

}  // namespace koma_tour::detail
