// Text bands: a header or footer text rendered once into a transparent layer the width of the
// frame, and laid over pictures with an opacity so bands can fade through transitions.
//
// Thread safety: the font and band caches are shared by the window and the build and are
// guarded; a stored band is never changed (fading works on copies).
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

namespace koma_engine {

// The look of one band.
struct TextStyle {
    std::string font;    // font file; empty or missing: the standard font
    int font_index = 0;  // face in a collection
    double size = 3.0;   // text height, percent of the frame height
    double pos = 3.5;    // distance from the top (header) or bottom (footer), percent of the height
    std::string align = "center";  // "left", "center" or "right"
    std::string color = "white";   // "white", "black", "yellow" or "gray"
    bool outline = true;           // a contrasting outline round the letters

    bool operator==(const TextStyle&) const = default;
};

// A rendered band: an RGBA layer as wide as the frame, laid with its top-left at (0, y); y may
// put part of it outside the frame.
struct Band {
    cv::Mat layer;
    int y = 0;
};
using BandPtr = std::shared_ptr<const Band>;

// The RGB value of a text colour name; unknown names are white.
cv::Scalar text_colour(const std::string& name);

// The band of `text` for a W×H frame (`top`: header, else footer), or null when the text is
// blank. Served from the band cache when it was rendered before. Throws raster::FontError when
// neither the style's font nor any standard font opens.
BandPtr render_band(const std::string& text, const TextStyle& style, int W, int H, bool top);

// A new picture with each (band, weight) laid over `img` in order, or `img` itself when no
// pair has a band and a weight above 0.
cv::Mat apply_layers(const cv::Mat& img, const std::vector<std::pair<BandPtr, double>>& pairs);

// Lays the pairs into `img` itself, a picture the caller owns and shares with nobody: the
// build's frames, which are fresh each time, save a whole-frame copy this way.
void lay_layers(cv::Mat& img, const std::vector<std::pair<BandPtr, double>>& pairs);

// Every band at the same weight.
cv::Mat apply_bands(const cv::Mat& img, const std::vector<BandPtr>& bands, double alpha = 1.0);

}  // namespace koma_engine
