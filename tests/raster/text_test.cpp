/*
 * Tests for the raster text module: opening font faces by file and face index, measuring advances
 * and ink boxes, and drawing glyphs with an optional outline into 3- and 4-channel images. The
 * tests check that ink_box matches, pixel for pixel, what draw paints, and that the draw anchor
 * sits on the ascender line, with the baseline ascent() below it. They also check that a 4-channel
 * layer receives straight alpha equal to render's fill coverage, and that one Font drawn from
 * several threads gives the same image as drawn alone. Every test first passes through the
 * fixture's check that both system fonts exist.
 */
#include "raster/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"

namespace {

using cv::Vec3b;
using cv::Vec4b;

// A font collection holding several faces, chosen by index in the tests; IPAEX below holds exactly
// one.
const std::string NOTO = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::string IPAEX = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";

class Text : public ::testing::Test {
protected:
    // ASSERT in SetUp ends the test before its body, so a missing font shows as a setup failure
    // instead of as wrong metrics or a FontError.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(NOTO)) << "the setup installs fonts-noto-cjk";
        ASSERT_TRUE(std::filesystem::exists(IPAEX)) << "the setup installs fonts-ipaexfont-gothic";
    }
};

// Bounding box of the pixels that differ from `blank`.
cv::Rect changed_box(const cv::Mat& img, const cv::Scalar& blank) {
    cv::Mat same;
    // With the same lower and upper bound, inRange marks 255 only where every channel equals
    // blank; 255 - same flips that, so findNonZero lists every changed pixel, and an untouched
    // image yields an empty Rect.
    cv::inRange(img, blank, blank, same);
    std::vector<cv::Point> pts;
    cv::findNonZero(255 - same, pts);
    return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

TEST_F(Text, OpeningFailsWithTheFileNamed) {
    try {
        raster::Font::open("/nonexistent/font.ttf", 0, 20);
        FAIL() << "a missing file opened";
    } catch (const raster::FontError& e) {
        // The FontError message must name the path that failed to open.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/font.ttf"), std::string::npos);
    }
    // IPAex is a single face: face 1 does not exist; a collection has several.
    EXPECT_EQ(raster::face_count(IPAEX), 1);
    EXPECT_THROW(raster::Font::open(IPAEX, 1, 20), raster::FontError);
    const int faces = raster::face_count(NOTO);
    EXPECT_GT(faces, 1);
    // Face indices run from 0 to faces - 1: the last one opens and reports its index, while faces
    // itself throws.
    const auto last = raster::Font::open(NOTO, faces - 1, 20);
    EXPECT_EQ(last->face_index(), faces - 1);
    EXPECT_THROW(raster::Font::open(NOTO, faces, 20), raster::FontError);
}

TEST_F(Text, AdvancesAreFullWidthForKanaAndAddUp) {
    // Kana and kanji are one em wide in both fonts, so the advance is the pixel size per
    // character whatever the face.
    for (const std::string& path : {NOTO, IPAEX}) {
        for (int px : {17, 40, 134}) {
            const auto font = raster::Font::open(path, 0, px);
            // For example at 40 px, "あ" advances 40 and "あい漢字" advances 160.
            EXPECT_DOUBLE_EQ(font->advance("あ"), px) << path << " " << px;
            EXPECT_DOUBLE_EQ(font->advance("あい漢字"), 4.0 * px) << path << " " << px;
        }
    }
    const auto font = raster::Font::open(NOTO, 0, 40);
    EXPECT_DOUBLE_EQ(font->advance(""), 0.0);
    // Advances add up over a string: "ab" measures exactly "a" plus "b".
    EXPECT_DOUBLE_EQ(font->advance("ab"), font->advance("a") + font->advance("b"));
    // A narrow Latin letter advances less than a kana, a space advances without ink.
    EXPECT_LT(font->advance("i"), font->advance("あ"));
    EXPECT_GT(font->advance(" "), 0.0);
    EXPECT_TRUE(font->ink_box(" ").empty());
}

TEST_F(Text, InkBoxIsWhatDrawIsPainting) {
    const auto font = raster::Font::open(NOTO, 0, 48);
    for (const char* s : {"あ", "、", "ー", "Hg", "漢字かな"}) {
        for (int stroke : {0, 3}) {
            cv::Mat img(200, 400, CV_8UC3, cv::Scalar(0, 0, 0));
            // White text with a red outline (BGR) on black at anchor (50, 60); the changed pixels
            // must fill exactly the ink box shifted by that anchor, with and without a stroke.
            font->draw(img, {50, 60}, s, cv::Scalar(255, 255, 255), stroke, cv::Scalar(0, 0, 255));
            const cv::Rect box = font->ink_box(s, stroke);
            ASSERT_FALSE(box.empty()) << s;
            EXPECT_EQ(changed_box(img, cv::Scalar(0, 0, 0)), box + cv::Point(50, 60))
                << s << " stroke " << stroke;
        }
    }
    // The outline reaches its width round the glyph on every side (antialiasing may add one).
    const cv::Rect plain = font->ink_box("あ"), outlined = font->ink_box("あ", 3);
    // A stroke of 3 pushes each edge of the box out by 3, give or take one pixel.
    EXPECT_NEAR(plain.x - outlined.x, 3, 1);
    EXPECT_NEAR(plain.y - outlined.y, 3, 1);
    EXPECT_NEAR(outlined.br().x - plain.br().x, 3, 1);
    EXPECT_NEAR(outlined.br().y - plain.br().y, 3, 1);
}

TEST_F(Text, AnchorIsTheAscenderLine) {
    const auto font = raster::Font::open(IPAEX, 0, 60);
    // At 60 px the ascent exceeds 40 and ascent plus descent stays within 90.
    EXPECT_GT(font->ascent(), 40);
    EXPECT_LE(font->ascent() + font->descent(), 90);
    // "H" stands on the baseline, ascent() below the anchor.
    EXPECT_NEAR(font->ink_box("H").br().y, font->ascent(), 1);
    // A half-pixel anchor rounds half to even: 10.5 → 10, 11.5 → 12.
    cv::Mat a(100, 100, CV_8UC3, cv::Scalar(0, 0, 0)), b = a.clone();
    // Drawing at (10.5, 11.5) must give the same pixels as drawing at (10, 12).
    font->draw(a, {10.5, 11.5}, "H", cv::Scalar(255, 255, 255));
    font->draw(b, {10, 12}, "H", cv::Scalar(255, 255, 255));
    EXPECT_TRUE(fixtures::images_match(a, b));
}

TEST_F(Text, ColoursOfGlyphAndOutline) {
    // ■ is a solid square: its middle takes the text colour, the ring just outside its ink takes
    // the outline colour.
    const auto font = raster::Font::open(NOTO, 0, 60);
    const cv::Rect ink = font->ink_box("■");
    cv::Mat img(120, 120, CV_8UC3, cv::Scalar(10, 10, 10));
    font->draw(img, {20, 20}, "■", cv::Scalar(250, 200, 0), 4, cv::Scalar(0, 0, 255));
    // The ink centre shifted by the draw anchor (20, 20); two pixels left of or above the ink lie
    // inside the 4-pixel outline ring, while (2, 2) lies beyond it and keeps the background.
    const cv::Point mid = (ink.tl() + ink.br()) / 2 + cv::Point(20, 20);
    EXPECT_EQ(img.at<Vec3b>(mid), Vec3b(250, 200, 0));
    EXPECT_EQ(img.at<Vec3b>(mid.y, ink.x + 20 - 2), Vec3b(0, 0, 255));
    EXPECT_EQ(img.at<Vec3b>(ink.y + 20 - 2, mid.x), Vec3b(0, 0, 255));
    EXPECT_EQ(img.at<Vec3b>(2, 2), Vec3b(10, 10, 10));
}

TEST_F(Text, TransparentLayerTakesTheTextColourAndCoverage) {
    const auto font = raster::Font::open(NOTO, 0, 40);
    cv::Mat layer(80, 200, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    font->draw(layer, {5, 10}, "あ字", cv::Scalar(255, 224, 64));
    const raster::TextMasks m = font->render("あ字");
    int partial = 0, full = 0;
    for (int y = 0; y < layer.rows; ++y)
        for (int x = 0; x < layer.cols; ++x) {
            const Vec4b p = layer.at<Vec4b>(y, x);
            // Maps a layer pixel into the fill mask by taking off the draw anchor (5, 10) and the
            // mask's origin; a pixel outside the mask must have zero alpha.
            const cv::Point mp = cv::Point(x, y) - cv::Point(5, 10) - m.origin;
            const int cover = cv::Rect(0, 0, m.fill.cols, m.fill.rows).contains(mp)
                                  ? m.fill.at<unsigned char>(mp)
                                  : 0;
            ASSERT_EQ(p[3], cover) << x << "," << y;
            if (cover == 0) continue;
            // Straight alpha: edge pixels keep the full colour instead of fading to black.
            ASSERT_EQ(Vec3b(p[0], p[1], p[2]), Vec3b(255, 224, 64)) << x << "," << y;
            (cover == 255 ? full : partial)++;
        }
    // At least 50 pixels of each kind, so both glyph interiors and antialiased edges were checked.
    EXPECT_GT(full, 50);
    EXPECT_GT(partial, 50);
}

TEST_F(Text, CharmapsAndGlyphPresence) {
    const std::vector<char32_t> noto = raster::unicode_charmap(NOTO, 0);
    // Sorted order is what lets the binary_search calls below find code points.
    EXPECT_TRUE(std::is_sorted(noto.begin(), noto.end()));
    for (char32_t c : {U'あ', U'漢', U'ー', U'A'})
        EXPECT_TRUE(std::binary_search(noto.begin(), noto.end(), c)) << static_cast<int>(c);
    // Private-use code points are mapped by neither font.
    EXPECT_FALSE(std::binary_search(noto.begin(), noto.end(), U'\U000F0000'));
    const auto ipa = raster::Font::open(IPAEX, 0, 20);
    EXPECT_TRUE(ipa->has_char(U'漢'));
    EXPECT_FALSE(ipa->has_char(U'\U000F0000'));
    // A missing file makes unicode_charmap throw, just as opening it does.
    EXPECT_THROW(raster::unicode_charmap("/nonexistent.ttc", 0), raster::FontError);
}

TEST_F(Text, BuiltinFontDrawsAsciiAndQuestionMarks) {
    const auto font = raster::Font::builtin(30);
    EXPECT_TRUE(font->is_builtin());
    // The built-in font has no file behind it, so its path is empty.
    EXPECT_TRUE(font->path().empty());
    EXPECT_GT(font->advance("Hello"), font->advance("Hi"));
    // A character it cannot draw is drawn as "?".
    EXPECT_EQ(font->ink_box("あ"), font->ink_box("?"));
    cv::Mat img(60, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    // With a stroke of 2, the changed pixels must again equal the ink box shifted by the anchor
    // (10, 10).
    font->draw(img, {10, 10}, "Sorvane", cv::Scalar(255, 255, 255), 2, cv::Scalar(255, 0, 0));
    EXPECT_EQ(changed_box(img, cv::Scalar(0, 0, 0)),
              font->ink_box("Sorvane", 2) + cv::Point(10, 10));
}

TEST_F(Text, OneFontSharedByThreadsDrawsAsAlone) {
    const auto font = raster::Font::open(NOTO, 0, 36);
    const std::string text = "縦書きの文字、テスト。";
    // The reference image is drawn on the main thread before any worker starts.
    cv::Mat expected(60, 420, CV_8UC3, cv::Scalar(0, 0, 0));
    font->draw(expected, {4, 8}, text, cv::Scalar(255, 255, 255), 2, cv::Scalar(255, 0, 0));
    std::vector<cv::Mat> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&font, &text, &r] {
            for (int i = 0; i < 20; ++i) {
                r = cv::Mat(60, 420, CV_8UC3, cv::Scalar(0, 0, 0));
                font->draw(r, {4, 8}, text, cv::Scalar(255, 255, 255), 2, cv::Scalar(255, 0, 0));
            }
        });
    for (auto& t : threads) t.join();
    // Each thread's final image must match the one drawn alone.
    for (const auto& r : results) EXPECT_TRUE(fixtures::images_match(r, expected));
}

}  // namespace
