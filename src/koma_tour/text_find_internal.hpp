// Inside the module and for its tests: the step that lets planning check the precise panel
// detection against the words.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "koma_tour/text_find.hpp"

namespace koma_tour::detail {

// Panels checked against the words on their page (all in one set of coordinates): a box that
// is little more than the words inside it is a balloon, not a panel, and is dropped.
std::vector<cv::Rect> respect_words(const std::vector<cv::Rect>& panels,
                                    const std::vector<TextBox>& texts);

}  // namespace koma_tour::detail
