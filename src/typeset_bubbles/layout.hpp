// Vertical Japanese text (縦書き) set into a rectangle of an image: columns run top to bottom and
// follow each other from right to left. The text becomes a row of cells (one character, a
// two-digit number set sideways in one square, or a forced break); the cells are broken into
// columns by the Japanese line-breaking rules (禁則) with commas and stops allowed to hang below
// a full column; the largest size whose columns fit the box is chosen; and every cell is drawn
// in its own square tile, with brackets and bars turned a quarter turn and small kana and
// punctuation moved to where vertical writing puts them.
//
// Used by the title and last cards and by the balloon typesetting tool. No function keeps
// state, so all may run on several threads at once on different canvases.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "raster/text.hpp"

namespace typeset_bubbles {

enum class CellKind {
    character,  // one character in its own square
    tcy,        // exactly two ASCII digits side by side in one square (縦中横)
    br,         // a forced column break; takes no square
};

struct Cell {
    CellKind kind = CellKind::character;
    std::string text;  // UTF-8: the character, the two digits, or "\n"
    bool emph = false;
    bool operator==(const Cell&) const = default;
};

using Column = std::vector<Cell>;

// Character classes of vertical setting, as code points.
// Turned a quarter turn clockwise: prolonged sound mark, waves, brackets, leaders, dashes.
inline constexpr std::u32string_view ROTATE_CHARS =
    U"\u30FC\u301C\uFF5E\uFF08\uFF09\u0028\u0029\u300C\u300D\u300E\u300F\u3010\u3011\u3014"
    U"\u3015\uFF3B\uFF3D\uFF5B\uFF5D\u3008\u3009\u300A\u300B\u2026\u2025\u2015\u2010\u2013"
    U"\u2014\u2212\uFF70\u007E\u003C\u003E";
// Bars, dashes, tildes and leaders: re-centred after turning.
inline constexpr std::u32string_view BAR_CHARS =
    U"\u30FC\u301C\uFF5E\u2015\u2010\u2013\u2014\u2212\uFF70\u007E\u2026\u2025";
// Commas and full stops: moved to the top-right corner of their square.
inline constexpr std::u32string_view TOPRIGHT_CHARS = U"\u3001\u3002\uFF0C\uFF0E";
// Small kana: moved up and to the right.
inline constexpr std::u32string_view SMALL_KANA =
    U"\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E\u3095\u3096\u30A1\u30A3"
    U"\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6";
// May not begin a column (ゕ and ゖ may; the prolonged sound mark may not).
inline constexpr std::u32string_view NO_LINE_START =
    U"\u3001\u3002\uFF0C\uFF0E\u300D\u300F\uFF09\uFF3D\uFF5D\u3009\u300B\u3041\u3043\u3045"
    U"\u3047\u3049\u3063\u3083\u3085\u3087\u308E\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3"
    U"\u30E5\u30E7\u30EE\u30F5\u30F6\u30FC\u3047\uFF01\uFF1F\u0021\u003F\u30FB\u003A\u003B";
// May not end a column: opening brackets.
inline constexpr std::u32string_view NO_LINE_END = U"\u300C\u300E\uFF08\uFF3B\uFF5B\u3008\u300A";
// May hang one cell below a full column.
inline constexpr std::u32string_view HANGING = U"\u3001\u3002\uFF0C\uFF0E";

// The text as cells. CR LF and lone CR count as line breaks. When the text holds an even number
// (two or more) of asterisks, they mark emphasised passages and disappear; otherwise they are
// ordinary characters. A run of exactly two ASCII digits is one `tcy` cell; shorter and longer
// runs are set upright one digit per cell.
std::vector<Cell> build_cells(std::string_view text);

inline const std::string& cell_text(const Cell& cell) {
    return cell.text;
}
inline bool cell_emph(const Cell& cell) {
    return cell.emph;
}

// Breaks the cells into columns of at most `max_rows` cells (one more when a comma or stop
// hangs), dropping the `br` cells; each forced break starts a column, and an empty stretch
// between breaks (or before a leading or after a trailing one) is an empty column. No column
// begins with a mark that may not start one: the characters before it move on with it, and a
// stop followed by such a mark (。」) does not hang but moves on with it; when that would leave
// the column before empty there is nothing (`strict`), or the mark starts the column. A run of
// digits (ASCII or full-width, and the two-digit cells) is never split. Nothing when `max_rows`
// < 1 or a run of digits is longer than a column.
std::optional<std::vector<Column>> wrap_cells(const std::vector<Cell>& cells, int max_rows,
                                              bool strict = true);

// A fitted layout: the size in pixels, the columns (first = rightmost), the font opened at that
// size, the cell height and column width in pixels, and the cells of a full column (a column
// holding one more ends in a hanging mark).
struct Layout {
    int size = 0;
    std::vector<Column> cols;
    std::shared_ptr<const raster::Font> font;
    double cell_h = 0.0;
    double col_w = 0.0;
    int max_rows = 0;
};

// The rows the block is centred on: the longest column without its hanging mark.
int body_rows(const Layout& layout);

// The largest size from `size_max` down to `size_min` whose columns fit a box_w × box_h box;
// a cell is row_pitch·size high and a column col_pitch·size wide. Fitting means that the
// columns fit the width and that the ink of a hanging mark, set below its full column with the
// full columns centred in the height, stays inside the box; neither is checked when
// `allow_overflow`. Sizes whose columns would start on a closing mark come only after all the
// others (see `wrap_cells`). Nothing when no size fits. Throws raster::FontError when the font
// cannot be opened.
std::optional<Layout> fit_layout(const std::vector<Cell>& cells, double box_w, double box_h,
                                 const std::string& font_path, int size_max = 64, int size_min = 9,
                                 double row_pitch = 1.0, double col_pitch = 1.13,
                                 bool allow_overflow = false, int font_index = 0);

// One cell drawn on a transparent square RGBA tile of side size + 2·(whole part of 0.6·size),
// its own size×size square in the middle; `font` is the cell font at `size`. A `stroke` of one
// pixel or more adds an outline of that width in the same colour (a fake bold). Returns the
// tile and the size.
std::pair<cv::Mat, int> render_cell(const Cell& cell, const raster::Font& font, int size,
                                    const cv::Scalar& color = cv::Scalar(20, 20, 20),
                                    double stroke = 0.0);

// A layout placed in a box: the block's left and top edges in canvas pixels (the block is
// centred on its full columns, so a hanging mark sits below it) and the cells of the longest
// column, hanging mark included.
struct TextPlan {
    Layout layout;
    double left = 0.0;
    double top = 0.0;
    int rows = 0;
};

struct TextBoxResult {
    int size = 0;  // font size in pixels
    int cols = 0;  // number of columns, empty ones included
    int rows = 0;  // cells in the longest column
    bool operator==(const TextBoxResult&) const = default;
};

// Sets `text` vertically into `box` (x, y, w, h) of `canvas` (RGB, drawn in place), the block
// of columns centred in the box. With `force_size` (0 counts as none) that exact size is tried
// first, overflow as the caller asks; then sizes from it down to 9, then from 64 down to 9, in
// both cases only where the columns fit. `bold` thickens the strokes; `emph_color` colours the
// passages marked with asterisks. Nothing (and the canvas untouched) when the box is empty, the
// text blank, or no size fits. Throws raster::FontError when the font cannot be opened.
std::optional<TextBoxResult> draw_text_in_box(cv::Mat& canvas, const cv::Rect& box,
                                              std::string_view text, const std::string& font_path,
                                              std::optional<int> force_size = std::nullopt,
                                              bool allow_overflow = false,
                                              const cv::Scalar& color = cv::Scalar(20, 20, 20),
                                              int font_index = 0, bool bold = false,
                                              std::optional<cv::Scalar> emph_color = std::nullopt);

// The two halves of draw_text_in_box: choosing the size and the columns and placing them in the
// box, then drawing them.
std::optional<TextPlan> plan_text_in_box(const cv::Rect& box, std::string_view text,
                                         const std::string& font_path,
                                         std::optional<int> force_size = std::nullopt,
                                         bool allow_overflow = false, int font_index = 0);
TextBoxResult draw_plan(cv::Mat& canvas, const TextPlan& plan,
                        const cv::Scalar& color = cv::Scalar(20, 20, 20), bool bold = false,
                        std::optional<cv::Scalar> emph_color = std::nullopt);

}  // namespace typeset_bubbles
