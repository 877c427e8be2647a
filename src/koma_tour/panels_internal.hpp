// Inside the module and for its tests and benchmarks: the reading-order cuts on their own and the
// detection cache's reset.
#pragma once

#include "koma_tour/panels.hpp"

namespace koma_tour {

// The rectangles in manga reading order: rows top to bottom, columns right to left within a
// row, by recursive cuts; top-then-right order where no clean cut exists.
std::vector<cv::Rect> _read_order(std::vector<cv::Rect> rects);

// The same order with columns read left to right within a row, for left-to-right books.
std::vector<cv::Rect> _read_order_ltr(std::vector<cv::Rect> rects);

// Empties the detection cache (for measurements and tests).
void _clear_detect_cache();

}  // namespace koma_tour
