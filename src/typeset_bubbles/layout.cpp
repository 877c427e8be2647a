#include "typeset_bubbles/layout.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "raster/compose.hpp"

namespace typeset_bubbles {

namespace {

bool in_class(std::u32string_view cls, char32_t c) {
    return cls.find(c) != std::u32string_view::npos;
}

// The cell's character when it is a single-character cell; a tcy (two digits) and a break never
// take part in a class.
std::optional<char32_t> single_char(const Cell& cell) {
    if (cell.kind != CellKind::character) return std::nullopt;
    const std::u32string u = base::utf8_decode(cell.text);
    if (u.size() != 1) return std::nullopt;
    return u[0];
}

bool single_in(const Cell& cell, std::u32string_view cls) {
    const auto c = single_char(cell);
    return c && in_class(cls, *c);
}

bool ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

void cells_of_piece(std::u32string_view piece, bool emph, std::vector<Cell>& out) {
    std::size_t i = 0;
    while (i < piece.size()) {
        const char32_t c = piece[i];
        if (c == U'\n') {
            out.push_back({CellKind::br, "\n", emph});
            ++i;
        } else if (ascii_digit(c)) {
            std::size_t j = i;
            while (j < piece.size() && ascii_digit(piece[j])) ++j;
            if (j - i == 2) {
                out.push_back({CellKind::tcy, base::utf8_encode(piece.substr(i, 2)), emph});
            } else {
                for (std::size_t k = i; k < j; ++k)
                    out.push_back({CellKind::character, base::utf8_encode(piece[k]), emph});
            }
            i = j;
        } else {
            out.push_back({CellKind::character, base::utf8_encode(c), emph});
            ++i;
        }
    }
}

bool digit_cell(const Cell& cell) {
    if (cell.kind == CellKind::tcy) return true;
    const auto c = single_char(cell);
    return c && (ascii_digit(*c) || (*c >= U'\uFF10' && *c <= U'\uFF19'));
}

// Whether a column may end before `run[end]`: the next column must not begin with a mark that
// cannot start one, this one must not end on an opening bracket, and a number stays whole.
bool may_break_before(const std::vector<Cell>& run, std::size_t end) {
    return !single_in(run[end], NO_LINE_START) && !single_in(run[end - 1], NO_LINE_END) &&
           !(digit_cell(run[end - 1]) && digit_cell(run[end]));
}

// One run of cells without breaks, cut into columns; nothing when a number is longer than a
// column, since a letterer never splits one. When `strict`, also nothing when a column can end
// nowhere before a mark that may not start the next (う。」 in columns of two): the text needs
// taller columns, that is a smaller size.
std::optional<std::vector<Column>> wrap_run(const std::vector<Cell>& run, int max_rows,
                                            bool strict) {
    std::vector<Column> cols;
    const std::size_t n = run.size(), rows = static_cast<std::size_t>(max_rows);
    std::size_t i = 0;
    while (i < n) {
        std::size_t end = std::min(i + rows, n);
        if (end < n) {
            // A comma or stop hangs below the full column, unless what follows it could not
            // begin the next column (。」): then the two move on together instead.
            if (single_in(run[end], HANGING) && (end + 1 == n || may_break_before(run, end + 1))) {
                ++end;
            } else {
                // The characters before the mark move on with it.
                while (end - i > 1 && !may_break_before(run, end)) --end;
                if (digit_cell(run[end - 1]) && digit_cell(run[end])) return std::nullopt;
                if (strict && !may_break_before(run, end)) return std::nullopt;
            }
        }
        cols.emplace_back(run.begin() + static_cast<std::ptrdiff_t>(i),
                          run.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    return cols;
}

// Bounding box of the tile's pixels that are not fully transparent; empty without ink.
cv::Rect alpha_ink(const cv::Mat& rgba) {
    cv::Mat alpha;
    cv::extractChannel(rgba, alpha, 3);
    std::vector<cv::Point> pts;
    cv::findNonZero(alpha, pts);
    return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

// Draws `text` on the tile so that its ink box is centred on the tile.
void draw_centred(cv::Mat& tile, const raster::Font& font, const std::string& text,
                  const cv::Scalar& color, int stroke) {
    const cv::Rect box = font.ink_box(text, stroke);
    if (box.empty()) return;
    const double half = tile.cols / 2.0;
    font.draw(tile, {half - (box.x + box.width / 2.0), half - (box.y + box.height / 2.0)}, text,
              color, stroke, color);
}

// How far below the full columns the ink of the hanging marks reaches: the lowest ink of
// every mark set below a full column, measured from that column's bottom. 0 without one.
double hang_depth(const Layout& layout) {
    double depth = 0.0;
    for (const Column& col : layout.cols) {
        if (col.size() <= static_cast<std::size_t>(layout.max_rows)) continue;
        const cv::Mat tile = render_cell(col.back(), *layout.font, layout.size).first;
        const cv::Rect ink = alpha_ink(tile);
        if (ink.empty()) continue;
        // The tile is centred on the cell, which starts at the column's bottom.
        depth = std::max(depth, ink.br().y - tile.rows / 2.0 + layout.cell_h / 2.0);
    }
    return depth;
}

}  // namespace

std::vector<Cell> build_cells(std::string_view text) {
    std::u32string u = base::utf8_decode(text);
    std::u32string norm;
    norm.reserve(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (u[i] == U'\r') {
            norm += U'\n';
            if (i + 1 < u.size() && u[i + 1] == U'\n') ++i;
        } else {
            norm += u[i];
        }
    }
    const auto stars = std::count(norm.begin(), norm.end(), U'*');
    std::vector<Cell> cells;
    if (stars >= 2 && stars % 2 == 0) {
        bool emph = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= norm.size(); ++i) {
            if (i == norm.size() || norm[i] == U'*') {
                cells_of_piece(std::u32string_view(norm).substr(start, i - start), emph, cells);
                emph = !emph;
                start = i + 1;
            }
        }
    } else {
        cells_of_piece(norm, false, cells);
    }
    return cells;
}

std::optional<std::vector<Column>> wrap_cells(const std::vector<Cell>& cells, int max_rows,
                                              bool strict) {
    if (max_rows < 1) return std::nullopt;
    std::vector<std::vector<Cell>> runs(1);
    for (const Cell& c : cells) {
        if (c.kind == CellKind::br)
            runs.emplace_back();
        else
            runs.back().push_back(c);
    }
    if (runs.size() == 1) return wrap_run(runs[0], max_rows, strict);
    std::vector<Column> cols;
    for (const auto& run : runs) {
        if (run.empty()) {
            cols.emplace_back();  // a blank line still takes a column
            continue;
        }
        auto part = wrap_run(run, max_rows, strict);
        if (!part) return std::nullopt;
        for (auto& col : *part) cols.push_back(std::move(col));
    }
    return cols;
}

std::optional<Layout> fit_layout(const std::vector<Cell>& cells, double box_w, double box_h,
                                 const std::string& font_path, int size_max, int size_min,
                                 double row_pitch, double col_pitch, bool allow_overflow,
                                 int font_index) {
    // Every size is first tried with no column starting on a closing mark; only a text no size
    // can set that way (a run of marks longer than any column) lets a column start on one.
    for (const bool strict : {true, false})
        for (int size = size_max; size >= std::max(size_min, 1); --size) {
            const double cell_h = size * row_pitch, col_w = size * col_pitch;
            const double rows = std::floor(box_h / cell_h);
            if (!(rows >= 1)) continue;
            // A box far taller than any text needs no more rows than there are cells.
            const int max_rows = static_cast<int>(std::min<double>(rows, cells.size() + 1.0));
            auto cols = wrap_cells(cells, max_rows, strict);
            if (!cols) continue;
            if (!allow_overflow && static_cast<double>(cols->size()) * col_w > box_w) continue;
            auto font = raster::Font::open(font_path, font_index, size);
            Layout layout{size, std::move(*cols), std::move(font), cell_h, col_w, max_rows};
            // The block is centred on its full columns and a hanging mark sits in the margin below
            // them; when the mark's ink would leave the box, the next size down is tried.
            if (!allow_overflow && hang_depth(layout) > (box_h - body_rows(layout) * cell_h) / 2.0)
                continue;
            return layout;
        }
    return std::nullopt;
}

int body_rows(const Layout& layout) {
    std::size_t rows = 0;
    for (const Column& col : layout.cols)
        rows = std::max(rows, std::min(col.size(), static_cast<std::size_t>(layout.max_rows)));
    return static_cast<int>(rows);
}

std::pair<cv::Mat, int> render_cell(const Cell& cell, const raster::Font& font, int size,
                                    const cv::Scalar& color, double stroke) {
    const int pad = static_cast<int>(0.6 * size);
    const int T = size + 2 * pad;
    const int sw = std::max(0, static_cast<int>(stroke));
    cv::Mat tile(T, T, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    if (cell.kind == CellKind::br) return {tile, size};
    if (cell.kind == CellKind::tcy) {
        const int small = std::max(8, static_cast<int>(0.62 * size));
        const auto digits = font.is_builtin()
                                ? raster::Font::builtin(small)
                                : raster::Font::open(font.path(), font.face_index(), small);
        draw_centred(tile, *digits, cell.text, color, sw);
        return {tile, size};
    }
    draw_centred(tile, font, cell.text, color, sw);
    const auto c = single_char(cell);
    if (!c) return {tile, size};
    if (in_class(ROTATE_CHARS, *c)) cv::rotate(tile, tile, cv::ROTATE_90_CLOCKWISE);

    const bool topright = in_class(TOPRIGHT_CHARS, *c), small = in_class(SMALL_KANA, *c),
               bar = in_class(BAR_CHARS, *c);
    if (!topright && !small && !bar) return {tile, size};
    const cv::Rect ink = alpha_ink(tile);
    if (ink.empty()) return {tile, size};
    const double S = size, iw = ink.width, ih = ink.height, half = T / 2.0;
    double left, top;
    if (topright) {
        left = pad + S - 0.04 * S - iw;
        top = pad + 0.04 * S;
    } else if (small) {
        left = half + 0.07 * S - iw / 2.0;
        top = half - 0.06 * S - ih / 2.0;
    } else {
        left = half - iw / 2.0;
        top = half - ih / 2.0;
    }
    const cv::Point shift(static_cast<int>(base::round_half_even(left - ink.x)),
                          static_cast<int>(base::round_half_even(top - ink.y)));
    if (shift == cv::Point(0, 0)) return {tile, size};
    cv::Mat moved(T, T, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    raster::paste(moved, tile, shift);
    return {moved, size};
}

std::optional<TextPlan> plan_text_in_box(const cv::Rect& box, std::string_view text,
                                         const std::string& font_path,
                                         std::optional<int> force_size, bool allow_overflow,
                                         int font_index) {
    if (box.width <= 0 || box.height <= 0 || base::trim(text).empty()) return std::nullopt;
    const std::vector<Cell> cells = build_cells(text);
    const double bw = box.width, bh = box.height;
    std::optional<Layout> layout;
    if (force_size && *force_size != 0) {
        const int n = *force_size;
        layout = fit_layout(cells, bw, bh, font_path, n, n, 1.0, 1.13, allow_overflow, font_index);
        if (!layout)
            layout = fit_layout(cells, bw, bh, font_path, n, 9, 1.0, 1.13, false, font_index);
    }
    if (!layout) layout = fit_layout(cells, bw, bh, font_path, 64, 9, 1.0, 1.13, false, font_index);
    if (!layout) return std::nullopt;

    std::size_t rows = 0;
    for (const Column& col : layout->cols) rows = std::max(rows, col.size());
    if (rows == 0) return std::nullopt;
    // Centred on the full columns: a hanging mark goes into the margin below them.
    const double block_w = static_cast<double>(layout->cols.size()) * layout->col_w;
    const double block_h = body_rows(*layout) * layout->cell_h;
    TextPlan plan{std::move(*layout), box.x + (bw - block_w) / 2.0, box.y + (bh - block_h) / 2.0,
                  static_cast<int>(rows)};
    return plan;
}

TextBoxResult draw_plan(cv::Mat& canvas, const TextPlan& plan, const cv::Scalar& color, bool bold,
                        std::optional<cv::Scalar> emph_color) {
    const Layout& layout = plan.layout;
    const int size = layout.size;
    const int stroke =
        bold ? std::max(1, static_cast<int>(base::round_half_even(0.045 * size))) : 0;
    const std::size_t n_cols = layout.cols.size();
    for (std::size_t ci = 0; ci < n_cols; ++ci) {
        // The first column is the rightmost.
        const double x =
            plan.left + static_cast<double>(n_cols - ci - 1) * layout.col_w + layout.col_w / 2.0;
        const Column& col = layout.cols[ci];
        for (std::size_t ri = 0; ri < col.size(); ++ri) {
            const double y =
                plan.top + static_cast<double>(ri) * layout.cell_h + layout.cell_h / 2.0;
            const cv::Scalar& ink = emph_color && col[ri].emph ? *emph_color : color;
            const cv::Mat tile = render_cell(col[ri], *layout.font, size, ink, stroke).first;
            const double half = tile.cols / 2.0;
            raster::alpha_composite(canvas, tile,
                                    {static_cast<int>(base::round_half_even(x - half)),
                                     static_cast<int>(base::round_half_even(y - half))});
        }
    }
    return TextBoxResult{size, static_cast<int>(n_cols), plan.rows};
}

std::optional<TextBoxResult> draw_text_in_box(cv::Mat& canvas, const cv::Rect& box,
                                              std::string_view text, const std::string& font_path,
                                              std::optional<int> force_size, bool allow_overflow,
                                              const cv::Scalar& color, int font_index, bool bold,
                                              std::optional<cv::Scalar> emph_color) {
    const auto plan =
        plan_text_in_box(box, text, font_path, force_size, allow_overflow, font_index);
    if (!plan) return std::nullopt;
    return draw_plan(canvas, *plan, color, bold, emph_color);
}

}  // namespace typeset_bubbles
