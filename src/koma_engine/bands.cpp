#include "koma_engine/bands.hpp"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "base/cache.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "page_flip_engine/cards.hpp"
#include "raster/compose.hpp"
#include "raster/text.hpp"

namespace koma_engine {

namespace {

using base::round_half_even;

// Fonts by (path, face, pixel size); emptied when it holds more than 80 and a new one comes.
using FontKey = std::tuple<std::string, int, int>;
base::GuardedCache<FontKey, std::shared_ptr<const raster::Font>>& font_cache() {
    static base::GuardedCache<FontKey, std::shared_ptr<const raster::Font>> cache(81);
    return cache;
}

// Bands by everything that decides their pixels; emptied when it holds more than 200.
using BandKey = std::tuple<std::string, std::string, int, double, double, std::string, std::string,
                           bool, int, int, bool>;
base::GuardedCache<BandKey, Band>& band_cache() {
    static base::GuardedCache<BandKey, Band> cache(201);
    return cache;
}

std::shared_ptr<const raster::Font> open_font(const std::string& path, int index, int px) {
    const FontKey key{path, index, px};
    if (auto hit = font_cache().get(key)) return *hit;
    std::shared_ptr<const raster::Font> font;
    try {
        font = raster::Font::open(path, index, px);
    } catch (const raster::FontError&) {
        if (index == 0) throw;
        font = raster::Font::open(path, 0, px);  // a face the file does not hold: its first face
    }
    font_cache().put(key, font);
    return font;
}

// The style's font when its file exists, else the first standard font that exists.
std::shared_ptr<const raster::Font> band_font(const TextStyle& style, int px) {
    if (!style.font.empty() && std::filesystem::is_regular_file(style.font))
        return open_font(style.font, style.font_index, px);
    const std::string standard = page_flip_engine::_first_font_path();
    if (standard.empty()) throw raster::FontError("文字のフォントが見つかりません");
    return open_font(standard, standard == style.font ? style.font_index : 0, px);
}

std::string strip_line_breaks(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == '\n' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == '\n' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

}  // namespace

cv::Scalar text_colour(const std::string& name) {
    if (name == "black") return {0, 0, 0};
    if (name == "yellow") return {255, 224, 64};
    if (name == "gray") return {210, 210, 210};
    return {255, 255, 255};
}

BandPtr render_band(const std::string& text_in, const TextStyle& style, int W, int H, bool top) {
    const std::string text = strip_line_breaks(text_in);
    if (base::trim(text).empty()) return nullptr;
    const BandKey key{text,        style.font,  style.font_index, style.size, style.pos,
                      style.align, style.color, style.outline,    W,          H,
                      top};
    if (auto hit = band_cache().get(key)) return hit;

    std::vector<std::string> lines;
    for (std::string line : base::split(text, "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    int px = static_cast<int>(std::max<long long>(8, round_half_even(H * style.size / 100.0)));
    auto font = band_font(style, px);
    auto widest = [&] {
        double mw = lines.empty() ? 1.0 : 0.0;
        for (const auto& l : lines) mw = std::max(mw, font->advance(l));
        return mw;
    };
    double mw = widest();
    if (mw > 0.92 * W) {
        // One proportional shrink; a text that is still wide afterwards is cut at the edges.
        px = std::max(8, static_cast<int>(px * 0.92 * W / mw));
        font = band_font(style, px);
        mw = widest();
    }
    const int lh = static_cast<int>(round_half_even(1.28 * px));
    const int inset = static_cast<int>(std::max<long long>(2, round_half_even(0.15 * px)));
    const int stroke =
        style.outline ? static_cast<int>(std::max<long long>(1, round_half_even(0.09 * px))) : 0;
    const int block = lh * static_cast<int>(lines.size());

    // The layer is the block of lines with the inset above and below, grown where the ink of
    // what is drawn reaches further: a face with a tall ascent leaves little room under the
    // last line for descenders, closing brackets and their outline. The lines stay where the
    // block puts them on the frame; only the layer's edges move.
    std::vector<raster::TextMasks> drawn;
    int ink_top = 0, ink_bottom = block + 2 * inset;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        drawn.push_back(font->render(lines[i], stroke));
        const cv::Rect ink = raster::ink_box(drawn.back());
        if (ink.empty()) continue;
        const int y = inset + static_cast<int>(i) * lh;
        ink_top = std::min(ink_top, y + ink.y);
        ink_bottom = std::max(ink_bottom, y + ink.y + ink.height);
    }

    Band band;
    band.layer = cv::Mat(ink_bottom - ink_top, W, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    const cv::Scalar colour = text_colour(style.color);
    const bool light = colour[0] + colour[1] + colour[2] > 380;
    const cv::Scalar outline_colour = light ? cv::Scalar(0, 0, 0) : cv::Scalar(255, 255, 255);
    const int mx = static_cast<int>(round_half_even(0.04 * W));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double w = font->advance(lines[i]);
        double x = (W - w) / 2;
        if (style.align == "left") x = mx;
        if (style.align == "right") x = W - mx - w;
        const double y = inset + static_cast<double>(i) * lh - ink_top;
        raster::draw_masks(band.layer, {x, y}, drawn[i], colour, outline_colour);
    }
    const int at = static_cast<int>(round_half_even(H * style.pos / 100.0));
    band.y = (top ? at - inset : H - at - block - inset) + ink_top;
    return band_cache().put(key, std::move(band));
}

void lay_layers(cv::Mat& img, const std::vector<std::pair<BandPtr, double>>& pairs) {
    for (const auto& [band, weight] : pairs) {
        if (!band || weight <= 0) continue;
        if (weight < 0.999) {
            // The stored layer stays as it is: fade a copy of it.
            cv::Mat faded = band->layer.clone();
            for (int r = 0; r < faded.rows; ++r) {
                auto* p = faded.ptr<cv::Vec4b>(r);
                for (int c = 0; c < faded.cols; ++c) p[c][3] = static_cast<uchar>(p[c][3] * weight);
            }
            raster::alpha_composite(img, faded, {0, band->y});
        } else {
            raster::alpha_composite(img, band->layer, {0, band->y});
        }
    }
}

cv::Mat apply_layers(const cv::Mat& img, const std::vector<std::pair<BandPtr, double>>& pairs) {
    bool any = false;
    for (const auto& [band, weight] : pairs) any |= band && weight > 0;
    if (!any) return img;
    cv::Mat out = img.clone();
    lay_layers(out, pairs);
    return out;
}

cv::Mat apply_bands(const cv::Mat& img, const std::vector<BandPtr>& bands, double alpha) {
    std::vector<std::pair<BandPtr, double>> pairs;
    for (const auto& b : bands) pairs.emplace_back(b, alpha);
    return apply_layers(img, pairs);
}

}  // namespace koma_engine
