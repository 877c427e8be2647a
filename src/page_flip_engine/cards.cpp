#include "page_flip_engine/cards.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <set>
#include <utility>

#include "base/cache.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "page_flip_engine/cards_internal.hpp"
#include "page_flip_engine/qr.hpp"
#include "raster/compose.hpp"
#include "raster/draw.hpp"
#include "typeset_bubbles/fonts.hpp"
#include "typeset_bubbles/layout.hpp"

namespace page_flip_engine {

namespace fs = std::filesystem;

namespace {

int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

const CardStyle& style_of(const std::string& name) {
    const auto it = CARD_STYLES.find(name);
    return it != CARD_STYLES.end() ? it->second : CARD_STYLES.at("black");
}

// Fills the rectangle whose top-left corner is (x, y) (rounded) and whose size is w × h
// (rounded), clipped to the image.
void fill_box(cv::Mat& img, double x, double y, double w, double h, const cv::Scalar& colour) {
    const int x0 = static_cast<int>(base::round_half_even(x));
    const int y0 = static_cast<int>(base::round_half_even(y));
    const int x1 = static_cast<int>(base::round_half_even(x + w));
    const int y1 = static_cast<int>(base::round_half_even(y + h));
    const cv::Rect r = raster::clip_rect(cv::Rect(x0, y0, x1 - x0, y1 - y0), img.size());
    if (!r.empty()) img(r).setTo(colour);
}

std::vector<std::string> greedy_lines(const std::u32string& line, const raster::Font& font,
                                      double limit) {
    std::vector<std::string> lines;
    std::u32string cur;
    for (char32_t c : line) {
        if (!cur.empty() && font.advance(base::utf8_encode(cur + c)) > limit) {
            lines.push_back(base::utf8_encode(cur));
            cur.assign(1, c);
        } else {
            cur += c;
        }
    }
    lines.push_back(base::utf8_encode(cur));
    return lines;
}

void draw_horizontal(cv::Mat& area, const std::string& text, const CardStyle& style,
                     const std::string& font_path, int font_index, double pct) {
    const int W = area.cols, H = area.rows;
    // Lines: outer line breaks dropped, inner ones (blank lines too) kept.
    std::string t = base::replace_all(base::replace_all(text, "\r\n", "\n"), "\r", "\n");
    const auto first = t.find_first_not_of('\n');
    t = first == std::string::npos ? "" : t.substr(first, t.find_last_not_of('\n') - first + 1);
    std::vector<std::string> lines = base::split(t, "\n");
    const double maxw = 0.84 * W;

    int size;
    std::shared_ptr<const raster::Font> font;
    bool wrap_all = true;
    if (pct > 0) {
        size = std::max(12, static_cast<int>(H * pct / 100.0));
        font = _load_font(size, font_path, font_index);
    } else {
        // Largest even step from 7 % of the height down to 3.5 % at which every line fits as
        // it is; past the floor the lines are wrapped instead.
        size = static_cast<int>(0.07 * H);
        const int floor_size = static_cast<int>(0.035 * H);
        while (size > floor_size) {
            font = _load_font(size, font_path, font_index);
            const bool fits = std::all_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return font->advance(l) <= maxw;
            });
            if (fits) {
                wrap_all = false;
                break;
            }
            size -= 2;
        }
        if (wrap_all) font = _load_font(size, font_path, font_index);
    }
    if (wrap_all) {
        std::vector<std::string> wrapped;
        for (const std::string& l : lines)
            for (std::string& w : _wrap(l, *font, maxw)) wrapped.push_back(std::move(w));
        lines = std::move(wrapped);
    }

    const int lh = static_cast<int>(1.55 * size);
    const double y = (H - static_cast<double>(lh) * static_cast<double>(lines.size())) / 2.0;
    const int bar_w = static_cast<int>(0.1 * W), bar_t = std::max(3, size / 14);
    const double bar_top = y - 0.75 * size;
    if (bar_top >= 16) fill_box(area, (W - bar_w) / 2.0, bar_top, bar_w, bar_t, CARD_ACCENT);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double x = (W - font->advance(lines[i])) / 2.0;
        font->draw(area, {x, y + static_cast<double>(i) * lh + (lh - size) / 2.0}, lines[i],
                   style.text);
    }
}

// Sets the text in vertical columns; false when it cannot (no font), so the caller sets it
// horizontally instead.
bool draw_vertical(cv::Mat& area, const std::string& text, const CardStyle& style,
                   const std::string& font_path, int font_index, double pct) {
    if (!can_vertical()) return false;
    std::string path = font_path;
    int index = font_index;
    if (!base::is_file(path)) {
        path = _first_font_path();
        index = 0;
    }
    if (path.empty()) return false;
    const int W = area.cols, H = area.rows;
    const cv::Rect box(static_cast<int>(0.08 * W), static_cast<int>(0.1 * H),
                       static_cast<int>(0.84 * W), static_cast<int>(0.8 * H));
    const bool chosen = pct > 0;
    const int force =
        chosen ? std::max(12, static_cast<int>(H * pct / 100.0)) : static_cast<int>(0.07 * H);
    std::optional<typeset_bubbles::TextPlan> plan;
    typeset_bubbles::TextBoxResult r;
    try {
        plan = typeset_bubbles::plan_text_in_box(box, text, path, force, chosen, index);
        if (!plan) return true;  // nothing to draw: a blank card
        r = typeset_bubbles::draw_plan(area, *plan, style.text);
    } catch (const raster::FontError&) {
        return false;  // a file that is no font: the horizontal layout falls back further
    }
    // The bar starts where the columns start: a hanging mark below the longest column does
    // not move the block, so the block's height is its full rows.
    const double s = r.size;
    const double block_w = r.cols * s * 1.13;
    const double block_h = typeset_bubbles::body_rows(plan->layout) * s;
    const double left = plan->left;
    const double top = plan->top;
    const int t = std::max(3, r.size / 14);
    const double cx = std::min(W - 8.0, left + block_w + 0.75 * s);
    fill_box(area, cx - t / 2.0, top, t, std::min(block_h, 0.08 * H), CARD_ACCENT);
    return true;
}

// Code points a face maps, or nothing when the font could not be read. Keyed by (path, face).
using GlyphMap = std::optional<std::vector<char32_t>>;
base::GuardedCache<std::pair<std::string, int>, GlyphMap>& glyph_maps() {
    static base::GuardedCache<std::pair<std::string, int>, GlyphMap> cache;  // never evicted
    return cache;
}

GlyphMap read_glyph_map(const std::string& path, int index) {
    // Only a collection has faces to choose from; a single font is always face 0.
    const std::string lower = base::ascii_lower(path);
    const bool collection = lower.ends_with(".ttc") || lower.ends_with(".otc");
    try {
        return raster::unicode_charmap(path, collection ? index : 0);
    } catch (const raster::FontError&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<std::string> card_font_candidates() {
    return {
        (base::resource_dir() / "fonts" / "GenEiAntiqueNv6-M.ttf").string(),
        "/System/Library/Fonts/ヒラギノ角ゴシック W7.ttc",
        "/System/Library/Fonts/ヒラギノ角ゴシック W6.ttc",
        "C:/Windows/Fonts/YuGothB.ttc",
        "C:/Windows/Fonts/meiryob.ttc",
        "C:/Windows/Fonts/msgothic.ttc",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf",
    };
}

std::string _first_font_path() {
    for (const std::string& p : card_font_candidates())
        if (base::is_file(p)) return p;
    return "";
}

std::shared_ptr<const raster::Font> _load_font(int size, const std::string& path, int index) {
    const int px = std::max(1, size);
    std::vector<std::pair<std::string, int>> tries;
    if (!path.empty()) tries.emplace_back(path, index);
    for (const std::string& p : card_font_candidates()) tries.emplace_back(p, 0);
    for (const auto& [p, i] : tries) {
        if (!base::is_file(p)) continue;
        try {
            return raster::Font::open(p, i, px);
        } catch (const raster::FontError&) {
            // not a font, or no such face: try the next one
        }
    }
    return raster::Font::builtin(px);
}

std::vector<std::string> _wrap(const std::string& line, const raster::Font& font, double maxw) {
    const std::u32string u = base::utf8_decode(line);
    std::vector<std::string> lines = greedy_lines(u, font, maxw);
    if (lines.size() <= 1) return lines;
    // The narrowest limit that still gives as few lines evens them out, so that no last line
    // is left holding a single character.
    const std::size_t n = lines.size();
    double lo = maxw / static_cast<double>(n), hi = maxw;
    for (int round = 0; round < 14; ++round) {
        const double mid = (lo + hi) / 2.0;
        if (greedy_lines(u, font, mid).size() <= n)
            hi = mid;
        else
            lo = mid;
    }
    return greedy_lines(u, font, hi);
}

Page make_card_page(const std::string& text, int W, int H, const std::string& style_name,
                    const std::string& font_path, int font_index, double size_pct, bool vertical,
                    const std::string& qr_url, double scale) {
    const CardStyle& style = style_of(style_name);
    cv::Mat card(H, W, CV_8UC3, style.background);

    cv::Mat tile;
    const std::string url = base::trim(qr_url);
    if (!url.empty()) {
        try {
            const double side = std::min(0.5 * W, 0.27 * H);
            if (scale < 1.0) {
                const cv::Mat full = make_qr_tile(url, static_cast<int>(side / scale));
                const int n = std::max(1, static_cast<int>(std::lround(full.cols * scale)));
                cv::resize(full, tile, {n, n}, 0, 0, cv::INTER_AREA);
            } else {
                tile = make_qr_tile(url, static_cast<int>(side));
            }
        } catch (const std::exception&) {
            tile.release();  // no code: the card is laid out as if no link had been given
        }
    }
    const int th = tile.empty() ? H : static_cast<int>(0.66 * H);
    cv::Mat area = tile.empty() ? card : cv::Mat(th, W, CV_8UC3, style.background);
    // A chosen size stays the same fraction of the whole card on the shorter text area.
    const double sp = size_pct > 0 ? size_pct * H / th : 0.0;
    if (!(vertical && draw_vertical(area, text, style, font_path, font_index, sp)))
        draw_horizontal(area, text, style, font_path, font_index, sp);
    if (!tile.empty()) {
        raster::paste(card, area, {0, 0});
        raster::paste(card, tile,
                      {floor_div(W - tile.cols, 2), th + floor_div(H - th - tile.rows, 2)});
    }
    return Page{cv::Mat(H, W, CV_8UC3, style.background), card, cv::Rect(0, 0, W, H), cv::Mat()};
}

std::string missing_glyphs(const std::string& text, const std::string& font_path, int font_index) {
    std::string path = font_path;
    int index = font_index;
    if (!base::is_file(path)) {
        path = _first_font_path();
        index = 0;
    }
    if (path.empty()) return "";
    const auto map =
        glyph_maps().get_or_compute({path, index}, [&] { return read_glyph_map(path, index); });
    if (!*map) return "";
    const std::vector<char32_t>& codes = **map;
    std::set<char32_t> missing;
    for (char32_t c : base::utf8_decode(text))
        if (!base::is_space(c) && !std::binary_search(codes.begin(), codes.end(), c))
            missing.insert(c);
    return base::utf8_encode(std::u32string(missing.begin(), missing.end()));
}

bool can_vertical() {
    return true;
}

}  // namespace page_flip_engine
