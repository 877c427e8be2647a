// Picture effects of a panel, a page or a card: a shake, a flash, four colour gradings, a
// negative and speed lines, plus the offset of the "move" effect (the zooms and the placement
// of a moved picture belong to the frame composition).
//
// Every function is pure: the same arguments give the same picture, so the preview and the
// encoded video agree frame for frame. Safe to call from several threads at once: the only
// shared state is a small guarded cache of speed-line masks, whose values never change.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>

#include "koma_engine/kinds.hpp"

namespace koma_engine {

// Every effect kind, in the order offered.
inline constexpr auto EFFECT_KINDS = values_of(EFFECTS);
// The kinds that change the picture itself, drawn by apply_effect (the zooms and "move" place
// the picture instead).
inline constexpr std::array<const char*, 8> PICTURE_EFFECTS = {"shake",  "flash", "mono", "sepia",
                                                               "sunset", "night", "nega", "shuchu"};

// The "move" directions: start → end offsets in multiples of the amount.
inline constexpr auto MOVE_DIRECTIONS = values_of(MOVE_DIRECTION_CHOICES);

// The offset in whole pixels of a moved picture at progress u: it travels from the direction's
// start to its end, `amount_pct` percent (clamped to 0…200) of the frame per unit. An unknown
// direction counts as "lr".
cv::Point move_offset(const std::string& direction, double amount_pct, double u, int W, int H);

// A new picture of `img`'s size with the effect `kind` drawn at `strength` percent (clamped to
// 0…200), progress `u` through the hold and time `t` in seconds (which drives the shake and the
// speed-line pattern); `color` names the flash or speed-line colour ("white", "red", "yellow",
// "black"). `img` is never changed. A kind that is not a picture effect returns `img` itself.
cv::Mat apply_effect(const cv::Mat& img, const std::string& kind, double strength = 100.0,
                     double u = 0.0, double t = 0.0, const std::string& color = "white");

}  // namespace koma_engine
