// Inside the module: the text finder on a page already reduced to the detection width, and the
// step that lets the precise panel detection take the words into account.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "koma_tour/text_find.hpp"

namespace koma_tour::detail {

// find_text on an 8-bit grey page at most DETECT_WIDTH wide, in its pixels.
std::vector<TextBox> find_text_small(const cv::Mat& small, bool ltr);

// Panels checked against the words on their page (all in one set of coordinates): a box that
// is little more than the words inside it is a balloon, not a panel, and is dropped; two boxes
// that both hold a good part of one block of words were split through it and are joined again.
std::vector<cv::Rect> respect_words(std::vector<cv::Rect> panels,
                                    const std::vector<TextBox>& texts);

}  // namespace koma_tour::detail
