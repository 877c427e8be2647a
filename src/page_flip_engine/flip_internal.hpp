// Inside the module and for its tests: the page turn's geometry.
#pragma once

#include "page_flip_engine/flip.hpp"

namespace page_flip_engine {

// The coefficients a…h of the projective map taking each of the four `dst` points to the
// matching `src` point: X = (a·x + b·y + c)/(g·x + h·y + 1), Y = (d·x + e·y + f)/(…).
// Throws std::invalid_argument when the points are degenerate (three in a line).
std::array<double, 8> _homography(const std::array<cv::Point2d, 4>& dst,
                                  const std::array<cv::Point2d, 4>& src);

CurlGeometry _curl_geometry(int bw, double t, const FlipParams& params);

}  // namespace page_flip_engine
