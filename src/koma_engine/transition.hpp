// Transitions: the picture between the last picture of one segment (A) and the first of the
// next (B) at progress p, for the eight kinds the video offers.
//
// Pure functions of their arguments, safe to call from several threads at once.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>

#include "koma_engine/kinds.hpp"

namespace koma_engine {

// The transition kinds, in the order they are offered everywhere.
inline constexpr auto TRANSITION_KINDS = values_of(TRANSITIONS);

// The side the incoming picture arrives from: (0, 1) below, (0, −1) above, (1, 0) right,
// (−1, 0) left.
using Direction = cv::Point;

// A new picture of A's size blending the outgoing A into the incoming B at progress p (0 to 1).
// A and B are RGB pictures of the same size (std::invalid_argument otherwise). For "cut" and
// any unknown kind the result is B itself, sharing its pixels.
cv::Mat transition(const cv::Mat& A, const cv::Mat& B, double p, const std::string& kind,
                   Direction direction = {0, 1});

}  // namespace koma_engine
