#include "page_flip_engine/cards.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "page_flip_engine/cards_internal.hpp"
#include "page_flip_engine/qr.hpp"
#include "raster/image.hpp"
#include "typeset_bubbles/layout.hpp"

namespace {

namespace pfe = page_flip_engine;
using cv::Vec3b;

const std::string NOTO_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
const std::string IPAEX = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
const cv::Scalar BLACK(0, 0, 0), WHITE_TEXT(246, 246, 246);

// URLs whose level-M symbols are 21 and 29 modules wide.
const std::string URL_21 = "https://a.jp/";                        // 13 bytes: version 1
const std::string URL_29 = "https://example.com/manga/chapter-1";  // 35 bytes: version 3

class Cards : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(NOTO_BOLD)) << "the setup installs fonts-noto-cjk";
        ASSERT_EQ(pfe::_first_font_path(), NOTO_BOLD)
            << "no program font ships, so the first Linux font leads";
    }
};

// What zbarimg reads from an image, or "" when it finds no code.
std::string decode(const cv::Mat& rgb) {
    base::TempDir dir;
    const auto file = dir.path() / "code.png";
    raster::write_image(file.string(), rgb);
    const base::RunResult r = base::run_process({"zbarimg", "--raw", "-q", file.string()}, {}, 30);
    if (r.status != 0) return "";
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

cv::Rect box_of(const cv::Mat& img, const cv::Scalar& lo, const cv::Scalar& hi) {
    cv::Mat hit;
    cv::inRange(img, lo, hi, hit);
    std::vector<cv::Point> pts;
    cv::findNonZero(hit, pts);
    return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

cv::Rect accent_box(const cv::Mat& img) {
    return box_of(img, pfe::CARD_ACCENT, pfe::CARD_ACCENT);
}

// Pixels that differ from `bg`, outside the accent colour.
cv::Rect text_box(const cv::Mat& img, const cv::Scalar& bg) {
    cv::Mat same, accent;
    cv::inRange(img, bg, bg, same);
    cv::inRange(img, pfe::CARD_ACCENT, pfe::CARD_ACCENT, accent);
    std::vector<cv::Point> pts;
    cv::findNonZero(255 - (same | accent), pts);
    return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

TEST(Qr, TilesDecodeAtTheSizesCardsUse) {
    // Card QR sizes: 1080×1920 and its half-size preview, 720×1280, a square 1080 card.
    const std::string texts[] = {URL_21, URL_29, "https://example.com/p?id=12345&lang=ja",
                                 "HTTPS://EXAMPLE.COM/ABC123"};
    for (int size : {518, 259, 345, 291}) {
        for (const std::string& url : texts) {
            const cv::Mat tile = pfe::make_qr_tile(url, size);
            ASSERT_EQ(tile.type(), CV_8UC3);
            ASSERT_EQ(tile.rows, tile.cols);
            EXPECT_LE(tile.cols, size);
            EXPECT_EQ(decode(tile), url) << size;
        }
    }
}

TEST(Qr, ModulesAreSharpSquaresInsideAQuietZone) {
    const cv::Mat tile = pfe::make_qr_tile(URL_21, 518);  // 21 + 8 = 29 modules of 17 px
    ASSERT_EQ(tile.cols, 29 * 17);
    // Only pure black and pure white.
    EXPECT_EQ(box_of(tile, cv::Scalar(1, 1, 1), cv::Scalar(254, 254, 254)), cv::Rect());
    // The quiet zone is white; the finder pattern's corner module starts right after it.
    const int k = 17, q = 4 * k;
    EXPECT_EQ(box_of(tile, BLACK, BLACK), cv::Rect(q, q, 21 * k, 21 * k));
    EXPECT_EQ(tile.at<Vec3b>(q, q), Vec3b(0, 0, 0));
    EXPECT_EQ(tile.at<Vec3b>(q - 1, q - 1), Vec3b(255, 255, 255));
    // Every module is one colour throughout.
    for (int y = 0; y < tile.rows; y += k)
        for (int x = 0; x < tile.cols; x += k) {
            double lo, hi;
            cv::minMaxLoc(tile(cv::Rect(x, y, k, k)).reshape(1), &lo, &hi);
            ASSERT_EQ(lo, hi) << x << "," << y;
        }
    // A size below the symbol gives one pixel per module; a 29-module symbol gives 37 modules.
    EXPECT_EQ(pfe::make_qr_tile(URL_21, 10).cols, 29);
    EXPECT_EQ(pfe::make_qr_tile(URL_29, 518).cols, 37 * 14);
}

TEST(Qr, TextsNoSymbolHolds) {
    EXPECT_THROW(pfe::make_qr_tile("", 300), base::InputError);
    EXPECT_THROW(pfe::make_qr_tile(std::string(3000, 'x'), 300), base::InputError);
}

TEST_F(Cards, AutomaticHorizontalCardAsWorkedOut) {
    // 1080×1920, one short line: size 134, pitch 207, block top 856.5, bar 108×9 at y 756,
    // ascender line at 893.
    const std::string text = "タイトル";
    const pfe::Page page = pfe::make_card_page(text, 1080, 1920);
    EXPECT_EQ(page.box, cv::Rect(0, 0, 1080, 1920));
    ASSERT_EQ(page.bg.size(), cv::Size(1080, 1920));
    EXPECT_EQ(cv::countNonZero(page.bg.reshape(1)), 0);
    EXPECT_TRUE(page.src.empty());

    cv::Mat expected(1920, 1080, CV_8UC3, BLACK);
    expected(cv::Rect(486, 756, 108, 9)).setTo(pfe::CARD_ACCENT);
    const auto font = raster::Font::open(NOTO_BOLD, 0, 134);
    font->draw(expected, {(1080 - font->advance(text)) / 2.0, 893}, text, WHITE_TEXT);
    EXPECT_TRUE(fixtures::images_match(page.body, expected));
}

TEST_F(Cards, StylesAndEmptyText) {
    struct Case {
        const char* style;
        cv::Scalar bg, fg;
    };
    const Case cases[] = {{"black", {0, 0, 0}, {246, 246, 246}},
                          {"navy", {11, 18, 32}, {240, 244, 255}},
                          {"white", {248, 246, 240}, {28, 28, 32}},
                          {"purple", {0, 0, 0}, {246, 246, 246}}};
    for (const auto& c : cases) {
        const pfe::Page page = pfe::make_card_page("■", 360, 640, c.style);
        EXPECT_EQ(page.body.at<Vec3b>(2, 2), Vec3b(c.bg[0], c.bg[1], c.bg[2])) << c.style;
        EXPECT_EQ(page.bg.at<Vec3b>(600, 300), Vec3b(c.bg[0], c.bg[1], c.bg[2])) << c.style;
        // The middle of the solid square takes the text colour.
        const cv::Rect ink = text_box(page.body, c.bg);
        ASSERT_FALSE(ink.empty()) << c.style;
        EXPECT_EQ(page.body.at<Vec3b>((ink.tl() + ink.br()) / 2), Vec3b(c.fg[0], c.fg[1], c.fg[2]))
            << c.style;
    }
    // An empty text shows only the bar; asked for vertically it is a blank card.
    const pfe::Page empty = pfe::make_card_page("", 1080, 1920);
    EXPECT_EQ(accent_box(empty.body), cv::Rect(486, 756, 108, 9));
    EXPECT_EQ(text_box(empty.body, BLACK), cv::Rect());
    const pfe::Page blank = pfe::make_card_page("\n\n", 1080, 1920, "white", "", 0, 0.0, true);
    EXPECT_TRUE(fixtures::images_match(blank.body, blank.bg));
}

TEST_F(Cards, QrCardsPlaceTextAreaAndTile) {
    struct Case {
        std::string url;
        cv::Rect tile;
    };
    const Case cases[] = {{URL_29, {281, 1334, 518, 518}},
                          {URL_21, {293, 1347, 493, 493}},
                          {"  " + URL_21 + "\n", {293, 1347, 493, 493}}};  // encoded trimmed
    for (const auto& c : cases) {
        const pfe::Page page =
            pfe::make_card_page("タイトル", 1080, 1920, "navy", "", 0, 0.0, false, c.url);
        EXPECT_EQ(box_of(page.body, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255)), c.tile);
        EXPECT_EQ(decode(page.body(c.tile)), base::trim(c.url));
        // Text area 1080×1267, automatic size 88 (7 % of it): pitch 136, block top 565.5, bar
        // top 499.5 (drawn from row 500), ascender line 589.5.
        cv::Mat expected(1267, 1080, CV_8UC3, cv::Scalar(11, 18, 32));
        expected(cv::Rect(540 - 54, 500, 108, 6)).setTo(pfe::CARD_ACCENT);
        const auto font = raster::Font::open(NOTO_BOLD, 0, 88);
        font->draw(expected, {(1080 - font->advance("タイトル")) / 2.0, 589.5}, "タイトル",
                   cv::Scalar(240, 244, 255));
        EXPECT_TRUE(fixtures::images_match(page.body(cv::Rect(0, 0, 1080, 1267)), expected));
    }
    // A blank link, or one no symbol holds, adds no code and leaves the layout alone.
    const pfe::Page plain = pfe::make_card_page("タイトル", 1080, 1920, "navy");
    for (const std::string& url : {std::string(" \t"), std::string(5000, 'x')}) {
        const pfe::Page page =
            pfe::make_card_page("タイトル", 1080, 1920, "navy", "", 0, 0.0, false, url);
        EXPECT_TRUE(fixtures::images_match(page.body, plain.body));
    }
}

TEST_F(Cards, ChosenSizeIsAShareOfTheWholeCard) {
    // 5 % of 1920 is 96 with or without the code: on the 1267-pixel text area it is 7.577 %.
    const std::string text = "あいう";
    const pfe::Page with_qr =
        pfe::make_card_page(text, 1080, 1920, "black", "", 0, 5.0, false, URL_21);
    const pfe::Page without = pfe::make_card_page(text, 1080, 1920, "black", "", 0, 5.0);
    const auto font = raster::Font::open(NOTO_BOLD, 0, 96);
    const cv::Rect ink = font->ink_box(text);
    const cv::Rect a = text_box(with_qr.body(cv::Rect(0, 0, 1080, 1267)), BLACK);
    const cv::Rect b = text_box(without.body, BLACK);
    EXPECT_EQ(a.size(), ink.size());
    EXPECT_EQ(b.size(), ink.size());
    // A size chosen below 12 px is raised to 12.
    const pfe::Page tiny = pfe::make_card_page(text, 1080, 1920, "black", "", 0, 0.1);
    EXPECT_EQ(text_box(tiny.body, BLACK).size(),
              raster::Font::open(NOTO_BOLD, 0, 12)->ink_box(text).size());
}

TEST_F(Cards, VerticalAutomaticCard) {
    // Box (86, 192, 907, 1536), forced size 134: eleven cells a column, so thirteen characters
    // take two columns 302.84 wide.
    const std::string text = "縦書きのタイトルカードです";  // 13 characters
    const pfe::Page page = pfe::make_card_page(text, 1080, 1920, "white", "", 0, 0.0, true);
    cv::Mat expected(1920, 1080, CV_8UC3, cv::Scalar(248, 246, 240));
    const auto r = typeset_bubbles::draw_text_in_box(expected, {86, 192, 907, 1536}, text,
                                                     NOTO_BOLD, 134, false, cv::Scalar(28, 28, 32));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (typeset_bubbles::TextBoxResult{134, 2, 11}));
    // Bar: 9 wide centred on the block's right edge + 100.5 = 791.42, from the block top 223
    // down 8 % of the height (153.6).
    expected(cv::Rect(787, 223, 9, 154)).setTo(pfe::CARD_ACCENT);
    EXPECT_TRUE(fixtures::images_match(page.body, expected));
    // A chosen size may overflow the box sides instead of shrinking.
    const pfe::Page big = pfe::make_card_page(text, 1080, 1920, "white", "", 0, 30.0, true);
    const cv::Rect ink = text_box(big.body, cv::Scalar(248, 246, 240));
    EXPECT_LT(ink.x, 86);
    EXPECT_GT(ink.br().x, 86 + 907);
}

TEST_F(Cards, VerticalBarStartsWithTheTextWhenAMarkHangs) {
    // Eleven cells fill a column at this size, so the comma hangs below the first column. The
    // block is centred on its full rows, and the bar must start where the first character does,
    // not half a cell above it.
    const pfe::Page page =
        pfe::make_card_page("縦書きのタイトルカード、です", 1080, 1920, "white", "", 0, 0.0, true);
    const cv::Rect bar = accent_box(page.body);
    const cv::Rect ink = text_box(page.body, cv::Scalar(248, 246, 240));
    ASSERT_FALSE(bar.empty());
    ASSERT_FALSE(ink.empty());
    EXPECT_LT(std::abs(bar.y - ink.y), 134 / 4) << bar << " " << ink;
}

TEST_F(Cards, BalancedWrap) {
    const auto font = raster::Font::open(NOTO_BOLD, 0, 40);
    const std::string ten = "あいうえおかきくけこ";
    // Greedy at 9.5 characters gives 9 + 1; the balanced wrap keeps two lines of 5.
    EXPECT_EQ(pfe::_wrap(ten, *font, 9.5 * 40),
              (std::vector<std::string>{"あいうえお", "かきくけこ"}));
    EXPECT_EQ(pfe::_wrap(ten, *font, 400), (std::vector<std::string>{ten}));
    EXPECT_EQ(pfe::_wrap("", *font, 100), (std::vector<std::string>{""}));
    // A character wider than the limit still gets a line of its own.
    EXPECT_EQ(pfe::_wrap("あい", *font, 10), (std::vector<std::string>{"あ", "い"}));
    // Automatic mode past the floor: twenty kana at 66 px (floor of 1920) wrap 10 + 10.
    const std::string twenty = ten + ten;
    const pfe::Page page = pfe::make_card_page(twenty, 1080, 1920);
    const auto f66 = raster::Font::open(NOTO_BOLD, 0, 66);
    const cv::Rect ink = text_box(page.body, BLACK);
    EXPECT_NEAR(ink.width, 10 * 66, 66);
    EXPECT_GT(ink.height, 102);  // two lines at a pitch of 102
    EXPECT_LT(ink.height, 2 * 102);
}

TEST_F(Cards, FontLoadingFallsBack) {
    EXPECT_EQ(pfe::_load_font(30)->path(), NOTO_BOLD);
    EXPECT_EQ(pfe::_load_font(30, "/nonexistent.ttf", 2)->path(), NOTO_BOLD);
    const auto ipa = pfe::_load_font(30, IPAEX);
    EXPECT_EQ(ipa->path(), IPAEX);
    EXPECT_EQ(ipa->size(), 30);
    // A face the file does not hold falls back to the candidates.
    EXPECT_EQ(pfe::_load_font(30, IPAEX, 5)->path(), NOTO_BOLD);
    const auto regular = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    EXPECT_EQ(pfe::_load_font(30, regular, 3)->face_index(), 3);
    EXPECT_TRUE(pfe::can_vertical());
}

TEST_F(Cards, MissingGlyphs) {
    base::TempDir dir;
    const auto bad = dir.path() / "broken.ttf";
    fixtures::write_bytes(bad, "not a font");
    const std::string pua1 = base::utf8_encode(U'\U000F0001'),
                      pua2 = base::utf8_encode(U'\U000F0000');
    struct Case {
        std::string text, path;
        int index;
        std::string missing;
    };
    const Case cases[] = {
        {"あ漢字カード", "", 0, ""},
        // Sorted by code point, each once; spaces, tabs, newlines and U+3000 ignored.
        {"あ" + pua1 + " \t\n　" + pua2 + pua1, "", 0, pua2 + pua1},
        {"あ" + pua1, IPAEX, 0, pua1},
        {"あ" + pua1, IPAEX, 3, pua1},  // a single font is read as face 0 whatever the index
        {"あ" + pua1, "/nonexistent.ttf", 0, pua1},  // falls back to the first candidate
        {"あ" + pua1, bad.string(), 0, ""},          // unreadable: nothing reported
    };
    for (const auto& c : cases)
        EXPECT_EQ(pfe::missing_glyphs(c.text, c.path, c.index), c.missing) << c.text << c.path;
    // IPAex maps no emoji.
    EXPECT_EQ(pfe::missing_glyphs("😀", IPAEX), "😀");
}

}  // namespace
