#include "typeset_bubbles/layout.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "base/text.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"

namespace {

using typeset_bubbles::Cell;
using typeset_bubbles::CellKind;
using typeset_bubbles::Column;
constexpr CellKind CH = CellKind::character, TCY = CellKind::tcy, BR = CellKind::br;

class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        font = fixtures::japanese_font().string();
        ASSERT_FALSE(font.empty()) << "the setup installs a Japanese font";
    }
    std::string font;
};

// The texts of the columns, one string per column, for compact expectations.
std::vector<std::string> texts(const std::vector<Column>& cols) {
    std::vector<std::string> out;
    for (const Column& col : cols) {
        std::string s;
        for (const Cell& c : col) s += c.text;
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> wrap(const std::string& text, int max_rows) {
    const auto cols = typeset_bubbles::wrap_cells(typeset_bubbles::build_cells(text), max_rows);
    EXPECT_TRUE(cols.has_value()) << text;
    return cols ? texts(*cols) : std::vector<std::string>{};
}

// Box of the pixels that differ from `blank`.
cv::Rect ink_of(const cv::Mat& img, const cv::Scalar& blank) {
    cv::Mat same;
    cv::inRange(img, blank, blank, same);
    std::vector<cv::Point> pts;
    cv::findNonZero(255 - same, pts);
    return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

cv::Rect alpha_ink(const cv::Mat& rgba) {
    cv::Mat a;
    cv::extractChannel(rgba, a, 3);
    std::vector<cv::Point> pts;
    cv::findNonZero(a, pts);
    return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

cv::Point2d centre(const cv::Rect& r) {
    return {r.x + r.width / 2.0, r.y + r.height / 2.0};
}

TEST(Cells, DigitsEmphasisAndLineEnds) {
    struct Case {
        const char* text;
        std::vector<Cell> cells;
    };
    const Case cases[] = {
        {"12時", {{TCY, "12"}, {CH, "時"}}},
        {"2025年", {{CH, "2"}, {CH, "0"}, {CH, "2"}, {CH, "5"}, {CH, "年"}}},
        {"1日", {{CH, "1"}, {CH, "日"}}},
        {"１２", {{CH, "１"}, {CH, "２"}}},
        {"a\r\nb\rc\n", {{CH, "a"}, {BR, "\n"}, {CH, "b"}, {BR, "\n"}, {CH, "c"}, {BR, "\n"}}},
        {"*注意*して", {{CH, "注", true}, {CH, "意", true}, {CH, "し"}, {CH, "て"}}},
        // A single or a third asterisk is an ordinary character and emphasises nothing.
        {"注*意", {{CH, "注"}, {CH, "*"}, {CH, "意"}}},
        {"*a*b*", {{CH, "*"}, {CH, "a"}, {CH, "*"}, {CH, "b"}, {CH, "*"}}},
        // Digit runs end at an asterisk: 1**2 is two upright digits, not a pair.
        {"1**2", {{CH, "1"}, {CH, "2"}}},
        {"x*34*", {{CH, "x"}, {TCY, "34", true}}},
        {"**", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(typeset_bubbles::build_cells(c.text), c.cells) << c.text;
}

TEST(Cells, LineBreakingRules) {
    struct Case {
        const char* text;
        int max_rows;
        std::vector<std::string> cols;
    };
    const Case cases[] = {
        {"すごい、", 3, {"すごい、"}},  // the comma hangs below the full column
        {"すごい、ね", 3, {"すごい、", "ね"}},
        {"すご、。", 2, {"す", "ご、。"}},  // 。 cannot start a column: 、 moves on with it
        {"あいう。」え", 3, {"あい", "う。」", "え"}},  // 。」 move on together
        {"すごい、」", 3, {"すご", "い、」"}},
        {"あいう、え", 3, {"あいう、", "え"}},
        {"あい2025", 4, {"あい", "2025"}},          // a number stays whole
        {"あい２０２５", 4, {"あい", "２０２５"}},  // full-width digits too
        {"あいう」え", 3, {"あい", "う」え"}},
        {"あい「うえ", 3, {"あい", "「うえ"}},
        {"あいっ", 2, {"あ", "いっ"}},
        {"あいー", 2, {"あ", "いー"}},
        {"あいゕ", 2, {"あい", "ゕ"}},  // ゕ is small but may begin a column
        {"あ【い", 2, {"あ【", "い"}},  // 【 takes part in no break rule
        {"あい12", 2, {"あい", "12"}},  // a pair is one cell and matches no class
        {"えっ？！」って", 6, {"えっ？！」っ", "て"}},
        {"あ\n\nい", 5, {"あ", "", "い"}},
        {"\nあ", 5, {"", "あ"}},
        {"あ\n", 5, {"あ", ""}},
        {"", 5, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap(c.text, c.max_rows), c.cols) << c.text;
    EXPECT_FALSE(typeset_bubbles::wrap_cells(typeset_bubbles::build_cells("あ"), 0));
    // A closing mark never starts a column, whatever its height: when the characters before it
    // cannot move on with it, the text needs taller columns.
    for (const auto& [text, rows] : {std::pair{"あいう。」え", 2},
                                     {"え？！」って", 2},
                                     {"え？！」って", 4},
                                     {"あ！！！！", 3}})
        EXPECT_FALSE(typeset_bubbles::wrap_cells(typeset_bubbles::build_cells(text), rows))
            << text << " " << rows;
    // Unless no height would do: then a column never gives up its only cell.
    const auto marks =
        typeset_bubbles::wrap_cells(typeset_bubbles::build_cells("」」」」"), 2, false);
    ASSERT_TRUE(marks);
    EXPECT_EQ(texts(*marks), (std::vector<std::string>{"」", "」", "」」"}));
    // A number longer than a column cannot be set at that size.
    EXPECT_FALSE(typeset_bubbles::wrap_cells(typeset_bubbles::build_cells("2025年"), 3));
    EXPECT_FALSE(typeset_bubbles::wrap_cells(typeset_bubbles::build_cells("あ\n12345"), 4));
}

TEST_F(Layout, FitTakesTheLargestSizeWhoseColumnsFit) {
    using typeset_bubbles::build_cells;
    using typeset_bubbles::fit_layout;
    // Five cells in 100×300: at 61 px four rows fit, two columns are 137.9 wide; at 60 all five
    // stand in one column 67.8 wide.
    auto l = fit_layout(build_cells("あいうえお"), 100, 300, font);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->size, 60);
    EXPECT_EQ(texts(l->cols), (std::vector<std::string>{"あいうえお"}));
    EXPECT_DOUBLE_EQ(l->cell_h, 60.0);
    EXPECT_DOUBLE_EQ(l->col_w, 60 * 1.13);
    EXPECT_EQ(l->font->size(), 60);
    // The empty middle column counts: three columns fit 200 px only at 58 (3 × 65.54).
    l = fit_layout(build_cells("あ\n\nい"), 200, 100, font);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->size, 58);
    EXPECT_EQ(l->cols.size(), 3u);
    l = fit_layout(build_cells("あ\nい"), 200, 100, font);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->size, 64);
    // Nothing fits a box lower than the smallest cell, or too narrow without overflow.
    EXPECT_FALSE(fit_layout(build_cells("あ"), 100, 8.9, font));
    EXPECT_FALSE(fit_layout(build_cells("あいうえおかきくけこ"), 10, 20, font));
    l = fit_layout(build_cells("あいうえおかきくけこ"), 10, 20, font, 20, 20, 1.0, 1.13, true);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->cols.size(), 10u);
    EXPECT_THROW(fit_layout(build_cells("あ"), 100, 100, "/nonexistent.ttf"), raster::FontError);

    // Two rows of the largest size would start a column on 。」 or ？: a smaller size with
    // taller columns is taken instead.
    for (const char* text : {"あいう。」え", "え？！」って", "」」」」"}) {
        l = fit_layout(build_cells(text), 400, 130, font);
        ASSERT_TRUE(l) << text;
        for (std::size_t c = 1; c < l->cols.size(); ++c) {
            const std::string first = l->cols[c].front().text;
            EXPECT_EQ(typeset_bubbles::NO_LINE_START.find(base::utf8_decode(first)[0]),
                      std::u32string_view::npos)
                << text << " column " << c << " starts with " << first;
        }
    }
    // Marks that no allowed size can hold in one column are still set.
    l = fit_layout(build_cells("」」」」"), 400, 130, font, 64, 40);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->size, 64);
    l = fit_layout(build_cells("あいう。」え"), 400, 130, font);
    EXPECT_LT(l->size, 64);
    EXPECT_GE(l->max_rows, 3);
}

TEST_F(Layout, CellsAreTurnedAndReanchored) {
    const int S = 100, pad = 60, T = 220;
    const auto f = raster::Font::open(font, 0, S);
    auto tile = [&](const std::string& t, CellKind kind = CH) {
        auto [img, size] = typeset_bubbles::render_cell({kind, t}, *f, S);
        EXPECT_EQ(size, S);
        EXPECT_EQ(img.size(), cv::Size(T, T));
        EXPECT_EQ(img.type(), CV_8UC4);
        return img;
    };
    // An ordinary character is centred on its ink.
    const cv::Point2d a = centre(alpha_ink(tile("あ")));
    EXPECT_NEAR(a.x, T / 2.0, 1.0);
    EXPECT_NEAR(a.y, T / 2.0, 1.0);
    // 。 and 、 sit in the top-right corner of the cell square, 4 % of the size in.
    for (const char* p : {"。", "、"}) {
        const cv::Rect ink = alpha_ink(tile(p));
        EXPECT_NEAR(ink.br().x, pad + S - 0.04 * S, 0.5) << p;
        EXPECT_NEAR(ink.y, pad + 0.04 * S, 0.5) << p;
    }
    // Small kana: 7 % right of and 6 % above the centre; the full-size kana stays centred.
    const cv::Point2d small = centre(alpha_ink(tile("っ")));
    EXPECT_NEAR(small.x, T / 2.0 + 0.07 * S, 0.5);
    EXPECT_NEAR(small.y, T / 2.0 - 0.06 * S, 0.5);
    const cv::Point2d full = centre(alpha_ink(tile("つ")));
    EXPECT_NEAR(full.x, T / 2.0, 1.0);
    EXPECT_NEAR(full.y, T / 2.0, 1.0);
    // ー is turned to run down the column and centred exactly.
    const cv::Rect flat = f->ink_box("ー"), bar = alpha_ink(tile("ー"));
    EXPECT_GT(flat.width, 3 * flat.height);
    EXPECT_EQ(bar.size(), cv::Size(flat.height, flat.width));
    EXPECT_NEAR(centre(bar).x, T / 2.0, 0.5);
    EXPECT_NEAR(centre(bar).y, T / 2.0, 0.5);
    // 「 is turned a quarter turn clockwise: its corner, top-left when upright, ends top-right.
    const cv::Mat bracket = tile("「");
    const cv::Rect upright = f->ink_box("「"), turned = alpha_ink(bracket);
    EXPECT_EQ(turned.size(), cv::Size(upright.height, upright.width));
    const auto alpha_at = [&](int x, int y) { return bracket.at<cv::Vec4b>(y, x)[3]; };
    EXPECT_GT(alpha_at(turned.br().x - 2, turned.y + 1), 128);
    EXPECT_EQ(alpha_at(turned.x + 1, turned.br().y - 2), 0);
    // A pair of digits is set at 62 % of the size, centred.
    const auto digits = raster::Font::open(font, 0, 62);
    const cv::Rect pair = alpha_ink(tile("12", TCY));
    EXPECT_EQ(pair.size(), digits->ink_box("12").size());
    EXPECT_NEAR(centre(pair).x, T / 2.0, 1.0);
    EXPECT_NEAR(centre(pair).y, T / 2.0, 1.0);
    // A stroke widens the ink by its width on each side, in the same colour.
    auto [bold, bs] = typeset_bubbles::render_cell({CH, "あ"}, *f, S, cv::Scalar(200, 10, 10), 3.7);
    const cv::Rect thin = alpha_ink(tile("あ")), thick = alpha_ink(bold);
    EXPECT_NEAR(thick.width - thin.width, 6, 2);
    cv::Mat solid;
    cv::inRange(bold, cv::Scalar(200, 10, 10, 1), cv::Scalar(200, 10, 10, 255), solid);
    cv::Mat any;
    cv::extractChannel(bold, any, 3);
    EXPECT_EQ(cv::countNonZero(solid), cv::countNonZero(any));
}

TEST_F(Layout, BoxPlacementColumnsAndHanging) {
    const cv::Scalar white(255, 255, 255);
    cv::Mat canvas(600, 400, CV_8UC3, white);
    // One character in (100, 50, 200, 400): size 64, centred on (200, 250).
    auto r = typeset_bubbles::draw_text_in_box(canvas, {100, 50, 200, 400}, "あ", font);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (typeset_bubbles::TextBoxResult{64, 1, 1}));
    EXPECT_NEAR(centre(ink_of(canvas, white)).x, 200, 1.0);
    EXPECT_NEAR(centre(ink_of(canvas, white)).y, 250, 1.0);

    // Columns run right to left: あ's column is right of い's.
    canvas.setTo(white);
    r = typeset_bubbles::draw_text_in_box(canvas, {0, 0, 400, 200}, "あ\nい", font, std::nullopt,
                                          false, cv::Scalar(0, 0, 0), 0, false,
                                          cv::Scalar(255, 0, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cols, 2);
    const cv::Rect both = ink_of(canvas, white);
    cv::Mat right(canvas.size(), CV_8UC3, white);
    typeset_bubbles::draw_text_in_box(right, {0, 0, 400, 200}, "あ\n", font);
    EXPECT_GT(centre(ink_of(right, white)).x, centre(both).x);

    // A hanging comma goes into the margin below the full columns, which are centred; where
    // its ink would leave the box the size falls. At 48 px the three full rows fill 144 of the
    // 146 pixels and leave no room for the comma below them.
    for (const cv::Rect box : {cv::Rect(0, 0, 400, 146), cv::Rect(0, 0, 400, 150)}) {
        for (const char* text : {"その頃、東京では――", "すごい、"}) {
            canvas.setTo(white);
            r = typeset_bubbles::draw_text_in_box(canvas, box, text, font, 48);
            ASSERT_TRUE(r);
            EXPECT_LT(r->size, 48) << text;
            const cv::Rect ink = ink_of(canvas, white);
            EXPECT_GE(ink.y, box.y) << text;
            EXPECT_LE(ink.br().y, box.br().y) << text;
        }
    }
    // Where the comma still hangs (one column in a narrow box), the three full rows are
    // centred: the ink of the first cell starts about half the spare height below the box top,
    // not half a cell higher.
    canvas.setTo(white);
    r = typeset_bubbles::draw_text_in_box(canvas, {0, 0, 60, 146}, "すごい、", font);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, 4);
    EXPECT_EQ(r->cols, 1);
    const double spare = (146 - 3.0 * r->size) / 2.0;
    EXPECT_NEAR(ink_of(canvas, white).y, spare, 0.15 * r->size);
}

TEST_F(Layout, ForcedSizesFallBackAndOverflow) {
    const cv::Scalar white(255, 255, 255);
    const std::string text = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ";
    cv::Mat canvas(300, 600, CV_8UC3, white);
    // With overflow allowed the forced size holds and the columns run past both box sides.
    auto r = typeset_bubbles::draw_text_in_box(canvas, {200, 50, 200, 200}, text, font, 50, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (typeset_bubbles::TextBoxResult{50, 8, 4}));
    const cv::Rect ink = ink_of(canvas, white);
    EXPECT_LT(ink.x, 200);
    EXPECT_GT(ink.br().x, 400);
    // Without overflow the size falls to the largest one at or below it whose columns fit.
    struct Case {
        std::optional<int> force;
        int size;
    };
    // 29 to 33 px give six rows and five columns, the largest that fit; a forced size that fits
    // as it is stays.
    const Case cases[] = {{50, 33}, {30, 30}, {std::nullopt, 33}, {0, 33}, {5, 5}, {200, 33}};
    for (const auto& c : cases) {
        cv::Mat scratch(300, 600, CV_8UC3, white);
        r = typeset_bubbles::draw_text_in_box(scratch, {200, 50, 200, 200}, text, font, c.force);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size, c.size) << c.force.value_or(-1);
    }
}

TEST_F(Layout, NoResultLeavesTheCanvasAlone) {
    const cv::Scalar white(255, 255, 255);
    struct Case {
        cv::Rect box;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 200, 8}, "あ"},       // lower than one cell at the smallest size
        {{0, 0, 0, 100}, "あ"},       // no width
        {{0, 0, 200, 200}, ""},       // nothing to set
        {{0, 0, 200, 200}, " \n　"},  // white space only, ideographic space included
        {{0, 0, 200, 200}, "**"},     // emphasis markers around nothing
        {{0, 0, 5, 200}, "あいう"},   // too narrow for a column even at 9 px
    };
    for (const auto& c : cases) {
        cv::Mat canvas(200, 200, CV_8UC3, white);
        EXPECT_FALSE(typeset_bubbles::draw_text_in_box(canvas, c.box, c.text, font)) << c.text;
        EXPECT_TRUE(ink_of(canvas, white).empty()) << c.text;
    }
}

TEST_F(Layout, EmphasisChangesOnlyColoursAndBoldThickens) {
    const cv::Scalar white(255, 255, 255), red(230, 0, 0), ink(20, 20, 20);
    // One column of five 52 px cells exactly fills the box.
    const cv::Rect box(20, 20, 80, 260);
    cv::Mat marked(300, 300, CV_8UC3, white), plain(300, 300, CV_8UC3, white);
    auto rm = typeset_bubbles::draw_text_in_box(marked, box, "*注意*してね", font, std::nullopt,
                                                false, ink, 0, false, red);
    auto rp = typeset_bubbles::draw_text_in_box(plain, box, "注意してね", font);
    ASSERT_TRUE(rm && rp);
    EXPECT_EQ(*rm, *rp);
    // The same pixels are inked; the first two cells in red, the rest in the text colour.
    cv::Mat ink_m, ink_p;
    cv::inRange(marked, white, white, ink_m);
    cv::inRange(plain, white, white, ink_p);
    EXPECT_TRUE(fixtures::images_match(ink_m, ink_p));
    cv::Mat reds;
    cv::inRange(marked, red, red, reds);
    std::vector<cv::Point> red_px;
    cv::findNonZero(reds, red_px);
    ASSERT_FALSE(red_px.empty());
    const cv::Rect red_box = cv::boundingRect(red_px), all = ink_of(marked, white);
    EXPECT_EQ(rm->size, 52);
    EXPECT_LE(red_box.br().y, 20 + 2 * 52);
    EXPECT_GT(all.br().y, 20 + 4 * 52);
    // Without an emphasis colour, marked text is drawn like the plain one.
    cv::Mat uncoloured(300, 300, CV_8UC3, white);
    typeset_bubbles::draw_text_in_box(uncoloured, box, "*注意*してね", font);
    EXPECT_TRUE(fixtures::images_match(uncoloured, plain));
    // One asterisk is a character: three cells and nothing red.
    cv::Mat single(300, 300, CV_8UC3, white);
    auto rs = typeset_bubbles::draw_text_in_box(single, box, "注*意", font, std::nullopt, false,
                                                ink, 0, false, red);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->rows, 3);
    cv::inRange(single, red, red, reds);
    EXPECT_EQ(cv::countNonZero(reds), 0);
    // Bold inks more pixels at the same size.
    cv::Mat bold(300, 300, CV_8UC3, white);
    auto rb = typeset_bubbles::draw_text_in_box(bold, box, "注意してね", font, std::nullopt, false,
                                                ink, 0, true);
    ASSERT_TRUE(rb);
    EXPECT_EQ(rb->size, rp->size);
    cv::Mat ink_b;
    cv::inRange(bold, white, white, ink_b);
    EXPECT_GT(cv::countNonZero(255 - ink_b), cv::countNonZero(255 - ink_p) * 6 / 5);
}

}  // namespace
