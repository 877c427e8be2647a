// The phone frame: a stylised handset (bezel, side keys, camera, speaker slot, home button)
// drawn once per frame size and outside colour, into which finished screen pictures are set.
// While the frame is on, everything is rendered at the screen size and wrapped at the end.
//
// Thread safety: phone_layout may be called from several threads at once (the preview and
// the build); layouts are shared read-only and phone_wrap never writes into them.
#pragma once

#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace page_flip_engine {

// The frame's colour outside the handset, by name.
inline const std::map<std::string, cv::Scalar> PHONE_OUTSIDE = {
    {"white", cv::Scalar(255, 255, 255)},
    {"black", cv::Scalar(0, 0, 0)},
};

// The outside colour for a name; a name not in PHONE_OUTSIDE means white.
cv::Scalar phone_outside_colour(const std::string& name);

struct PhoneLayout {
    int sw = 0;    // screen width, even
    int sh = 0;    // screen height, even
    int sx = 0;    // screen's left edge in the frame (centred horizontally)
    int sy = 0;    // screen's top edge (the top bezel is deeper than the bottom one)
    cv::Mat base;  // RGB, W×H: the handset over the outside colour, the screen black
    cv::Mat mask;  // grey, sw×sh, 255 everywhere: the screen is a plain rectangle
};

// The layout for a W×H frame, drawn on first request and kept for the life of the process:
// the same key always returns the same record. `scale` < 1 draws the handset for a preview of
// a video 1/scale times larger: its fixed-width lines and rims are drawn that much thinner.
std::shared_ptr<const PhoneLayout> phone_layout(int W, int H, const std::string& outside = "white",
                                                double scale = 1.0);

// A new W×H RGB frame: the layout's base with `img` set into the screen. `img` must be
// exactly sw×sh RGB (std::invalid_argument otherwise).
cv::Mat phone_wrap(const cv::Mat& img, const PhoneLayout& lay);

}  // namespace page_flip_engine
