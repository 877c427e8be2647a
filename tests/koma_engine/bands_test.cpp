#include "koma_engine/bands.hpp"

#include <gtest/gtest.h>

#include "fixtures/fixtures.hpp"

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
    EXPECT_EQ(cv::norm(koma_engine::apply_layers(black, {{a, 1.0}}), full, cv::NORM_INF), 0.0);
}

}  // namespace
