#include "koma_engine/bands.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "base/numeric.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "raster/text.hpp"
#include "typeset_bubbles/fonts.hpp"

namespace {

using koma_engine::render_band;
using koma_engine::TextStyle;

// Counts layer pixels that are opaque and of the given colour.
int opaque_of(const cv::Mat& rgba, cv::Scalar rgb) {
    int n = 0;
    for (int r = 0; r < rgba.rows; ++r)
        for (int c = 0; c < rgba.cols; ++c) {
            const auto p = rgba.at<cv::Vec4b>(r, c);
            n += p[3] == 255 && p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
        }
    return n;
}

TEST(Bands, SizesFromThePercentagesOfTheFrame) {
    TextStyle s;
    s.size = 3.2;  // px 61, line height 78, inset 9, outline 5 at H 1920
    s.pos = 3.5;
    const auto header = render_band("タイトル", s, 1080, 1920, true);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->layer.cols, 1080);
    EXPECT_EQ(header->layer.rows, 78 + 2 * 9);
    EXPECT_EQ(header->y, 67 - 9);  // the first line's top 3.5 % (67.2 → 67) below the top edge

    s.pos = 3.0;
    const auto footer =
        render_band("上\n\n下", s, 1080, 1920, false);  // an inner blank line counts
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->layer.rows, 3 * 78 + 2 * 9);
    EXPECT_EQ(footer->y, 1920 - 58 - 3 * 78 - 9);

    s.pos = 0.0;
    EXPECT_EQ(render_band("a", s, 1080, 1920, true)->y, -9);

    // Leading and trailing line breaks go; blank text gives no band.
    EXPECT_EQ(render_band("\n\nタイトル\n", s, 1080, 1920, true)->layer.rows, 96);
    EXPECT_EQ(render_band("\n \u3000\n", s, 1080, 1920, true), nullptr);
    EXPECT_EQ(render_band("", s, 1080, 1920, true), nullptr);
}

TEST(Bands, TheLayerHoldsAllTheInkOfEveryInstalledFace) {
    // Descenders and a closing bracket with their outline, on the last line, in faces whose
    // ascent leaves little room below the baseline (Noto CJK: 1.16 em). Every painted pixel of
    // the text must reach the layer, and the lines must stay where the block puts them.
    const std::string text = "gjpqy\u300d";
    const auto faces = typeset_bubbles::list_japanese_fonts();
    ASSERT_FALSE(faces.empty());
    constexpr int W = 1080, H = 1920;
    auto round = [](double v) { return static_cast<int>(base::round_half_even(v)); };
    for (const auto& face : faces)
        for (double size : {0.2, 1.0, 3.0, 6.5})  // 8 px (the least) to 125 px
            for (bool top : {true, false}) {
                TextStyle s;
                s.font = face.path;
                s.font_index = face.index;
                s.size = size;
                s.pos = 2.0;
                const auto band = render_band(text, s, W, H, top);
                ASSERT_TRUE(band);
                const int px = std::max(8, round(H * size / 100));
                const int stroke = std::max(1, round(0.09 * px));
                const int inset = std::max(2, round(0.15 * px)), lh = round(1.28 * px);
                const auto font = raster::Font::open(face.path, face.index, px);
                const raster::TextMasks m = font->render(text, stroke);
                cv::Mat ink;
                cv::max(m.fill, m.stroke, ink);
                cv::Mat alpha;
                cv::extractChannel(band->layer, alpha, 3);
                const std::string what = face.name + " size " + std::to_string(size);
                EXPECT_EQ(cv::countNonZero(alpha), cv::countNonZero(ink)) << what;
                // The line's top (its anchor) lies pos below the top edge or a line height and
                // the inset above the block's end, pos above the bottom edge.
                const int at = round(H * 0.02);
                const int anchor = top ? at : H - at - lh;
                const cv::Rect box = font->ink_box(text, stroke);
                int first = 0;
                while (first < alpha.rows && cv::countNonZero(alpha.row(first)) == 0) ++first;
                EXPECT_EQ(band->y + first, anchor + box.y) << what;
                EXPECT_LE(band->y, top ? at - inset : H - at - lh - inset) << what;
            }
}

TEST(Bands, OutlineContrastsWithTheTextAndWideTextShrinksOnce) {
    TextStyle s;
    s.color = "yellow";
    const auto yellow = render_band("黄色い文字", s, 540, 960, true);
    EXPECT_GT(opaque_of(yellow->layer, {255, 224, 64}), 0);
    EXPECT_GT(opaque_of(yellow->layer, {0, 0, 0}), 0);  // a black outline
    s.color = "black";
    const auto black = render_band("黒い文字", s, 540, 960, true);
    EXPECT_GT(opaque_of(black->layer, {255, 255, 255}), 0);  // a white outline
    s.outline = false;
    EXPECT_EQ(opaque_of(render_band("黒い文字", s, 540, 960, true)->layer, {255, 255, 255}), 0);

    // Far wider than the frame: shrunk once, proportionally, never below 8 pixels.
    s.outline = true;
    s.size = 5.0;  // px 48 at H 960
    const auto wide = render_band(std::string(60, 'W'), s, 540, 960, true);
    EXPECT_LT(wide->layer.rows, 48 * 1.28 + 2 * 8);
    EXPECT_GE(wide->layer.rows, static_cast<int>(8 * 1.28) + 2 * 2);
}

TEST(Bands, AreCachedAndLaidWithTheirWeight) {
    TextStyle s;
    s.color = "white";
    const auto a = render_band("同じ帯", s, 320, 480, true);
    EXPECT_EQ(a, render_band("同じ帯", s, 320, 480, true));  // the stored layer itself
    EXPECT_NE(a, render_band("同じ帯", s, 320, 480, false));

    const cv::Mat black(480, 320, CV_8UC3, cv::Scalar(0, 0, 0));
    EXPECT_EQ(koma_engine::apply_layers(black, {{a, 0.0}, {nullptr, 1.0}}).data,
              black.data);  // nothing to lay
    const cv::Mat full = koma_engine::apply_layers(black, {{a, 1.0}});
    const cv::Mat half = koma_engine::apply_bands(black, {a}, 0.5);
    EXPECT_EQ(cv::sum(black)[0], 0.0);  // the input is never changed
    const double f = cv::sum(full)[0], h = cv::sum(half)[0];
    EXPECT_GT(f, 0.0);
    EXPECT_NEAR(h / f, 0.5, 0.02);
    // The stored layer is untouched by fading.
    EXPECT_TRUE(fixtures::images_match(koma_engine::apply_layers(black, {{a, 1.0}}), full));
}

}  // namespace
