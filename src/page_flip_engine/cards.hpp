// Title and last cards: a full-frame page of one plain colour with a short text, horizontal or
// vertical, a short accent bar marking where the text starts, and optionally a QR code of a
// link under the text. A card is an ordinary Page whose body covers the frame, so page-turns
// and transitions treat it like any page.
//
// Also here: the font candidates used wherever no font was chosen (cards, text bands, the
// self-test) and the check that tells the window which characters a font cannot draw.
//
// Thread safety: every function may be called from several threads at once; the glyph map
// cache behind missing_glyphs is guarded.
#pragma once

#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "page_flip_engine/page.hpp"
#include "raster/text.hpp"

namespace page_flip_engine {

struct CardStyle {
    cv::Scalar background;  // RGB
    cv::Scalar text;        // RGB
};

// Card looks by style name; an unknown name draws as "black".
inline const std::map<std::string, CardStyle> CARD_STYLES = {
    {"black", {cv::Scalar(0, 0, 0), cv::Scalar(246, 246, 246)}},
    {"navy", {cv::Scalar(11, 18, 32), cv::Scalar(240, 244, 255)}},
    {"white", {cv::Scalar(248, 246, 240), cv::Scalar(28, 28, 32)}},
};

// The red of the bar that marks the start of a card's text (the window's accent colour).
inline const cv::Scalar CARD_ACCENT(255, 93, 74);

// Font files tried in order when no font was chosen: the program's own font, the heavy
// Japanese system fonts of macOS and Windows, then those a Linux setup installs.
std::vector<std::string> card_font_candidates();

// The first candidate that exists as a file, or "" when none does.
std::string _first_font_path();

// A W×H card: `bg` plain in the style's background, `body` the finished card, `box` the whole
// frame. `font_path` "" means the candidates; `size_pct` is the text size in percent of H (0:
// automatic); `vertical` sets the text in vertical columns when a font is found; a non-blank
// `qr_url` puts its QR code under the text (silently left out when it cannot be encoded).
// `scale` < 1 makes a preview of a card 1/scale times larger: its QR code is the larger card's
// shrunk, whole modules being drawn only at the video's size.
Page make_card_page(const std::string& text, int W, int H, const std::string& style = "black",
                    const std::string& font_path = "", int font_index = 0, double size_pct = 0.0,
                    bool vertical = false, const std::string& qr_url = "", double scale = 1.0);

// The distinct characters of `text` (white space aside) that the font cannot draw, in
// code-point order; "" when all can be drawn or the font cannot be read. `font_path` "" or a
// missing file means the first candidate, face 0. Each font's character map is read once.
std::string missing_glyphs(const std::string& text, const std::string& font_path = "",
                           int font_index = 0);

// Whether vertical cards can be offered.
bool can_vertical();

}  // namespace page_flip_engine
