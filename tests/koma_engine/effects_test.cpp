#include "koma_engine/effects.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "raster/resample.hpp"

namespace {

using namespace koma_engine;
using cv::Vec3b;

cv::Mat drawn(int W, int H) {
    return fixtures::draw_page(fixtures::manga_layout(W, H, 2), 5);
}

// A picture whose every pixel differs from its neighbours in a known way.
cv::Mat gradient(int W, int H) {
    cv::Mat img(H, W, CV_8UC3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) img.at<Vec3b>(y, x) = Vec3b(x * 2, y, (x * 3 + y * 5) % 256);
    return img;
}

TEST(MoveOffset, TravelsFromStartToEnd) {
    for (const char* dir : MOVE_DIRECTIONS)
        EXPECT_EQ(move_offset(dir, 10, 0.5, 1080, 1920), cv::Point(0, 0)) << dir;
    struct Case {
        std::string dir;
        double amount, u;
        int W;
        cv::Point expected;
    };
    const Case cases[] = {
        {"lr", 10, 0.0, 1080, {-108, 0}},
        {"lr", 10, 1.0, 1080, {108, 0}},
        {"rl", 10, 0.0, 1080, {108, 0}},
        {"ud", 10, 0.0, 1080, {0, -192}},
        {"du", 10, 1.0, 1080, {0, -192}},
        {"ru_ld", 10, 0.0, 1080, {108, -192}},
        {"lu_rd", 10, 1.0, 1080, {108, 192}},
        {"lu_rd", 10, 0.25, 1080, {-54, -96}},
        {"sideways", 10, 0.0, 1080, {-108, 0}},  // unknown: "lr"
        {"lr", 300, 0.0, 1080, {-2160, 0}},      // amount clamped to 200 %
        {"lr", -5, 0.0, 1080, {0, 0}},
        {"lr", 10, 0.0, 5, {0, 0}},    // −0.5 rounds to the even 0
        {"lr", 10, 0.0, 15, {-2, 0}},  // −1.5 to −2
    };
    for (const auto& c : cases)
        EXPECT_EQ(move_offset(c.dir, c.amount, c.u, c.W, 1920), c.expected)
            << c.dir << " " << c.amount << " " << c.u;
}

TEST(Effects, EveryKindKeepsTheSizeAndLeavesTheInputAlone) {
    const cv::Mat img = drawn(180, 320);
    const cv::Mat before = img.clone();
    for (const char* kind : EFFECT_KINDS) {
        const cv::Mat out = apply_effect(img, kind, 100, 0.2, 0.3, "red");
        EXPECT_EQ(out.size(), img.size()) << kind;
        EXPECT_EQ(out.type(), CV_8UC3) << kind;
    }
    EXPECT_TRUE(fixtures::images_match(img, before));
    // The zooms, the move and unknown kinds are not drawn here: the input comes back as is.
    for (const char* kind : {"zoomin", "zoomout", "move", "sparkle"})
        EXPECT_EQ(apply_effect(img, kind).data, img.data) << kind;
}

TEST(Effects, ColourGradingsDropFractions) {
    struct Case {
        const char* kind;
        double strength;
        Vec3b in, out;
    };
    const Case cases[] = {
        {"mono", 100, {100, 150, 200}, {140, 140, 140}},    // 140.75
        {"mono", 100, {100, 100, 100}, {100, 100, 100}},    // a grey stays itself
        {"mono", 50, {100, 150, 200}, {120, 145, 170}},     // half-way to 140.75
        {"mono", 200, {100, 150, 200}, {140, 140, 140}},    // no stronger than 100
        {"sepia", 100, {100, 150, 200}, {192, 171, 133}},   // 192.45, 171.4, 133.5
        {"sepia", 100, {250, 250, 250}, {255, 255, 234}},   // clamped
        {"sepia", 50, {250, 250, 250}, {252, 252, 242}},    // clamped before the mix
        {"sunset", 100, {100, 150, 200}, {120, 120, 120}},  //
        {"sunset", 100, {250, 250, 250}, {255, 200, 150}},  //
        {"night", 100, {100, 150, 200}, {60, 120, 240}},    //
        {"night", 100, {250, 250, 250}, {150, 200, 255}},   //
        {"nega", 100, {100, 150, 200}, {155, 105, 55}},     //
        {"nega", 50, {100, 150, 201}, {127, 127, 127}},     // 127.5 and 127 truncated
    };
    for (const auto& c : cases) {
        const cv::Mat img(2, 3, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2]));
        const cv::Mat out = apply_effect(img, c.kind, c.strength);
        EXPECT_EQ(out.at<Vec3b>(1, 2), c.out) << c.kind << " " << c.strength << " " << c.in;
    }
    // Strength 0 leaves every colour effect and the flash without effect.
    const cv::Mat img = drawn(180, 320);
    for (const char* kind : {"mono", "sepia", "sunset", "night", "nega", "flash", "shake"})
        EXPECT_TRUE(fixtures::images_match(apply_effect(img, kind, 0), img)) << kind;
    // Monochrome gives equal red and green everywhere.
    std::vector<cv::Mat> ch;
    cv::split(apply_effect(img, "mono"), ch);
    EXPECT_TRUE(fixtures::images_match(ch[0], ch[1]));
    EXPECT_TRUE(fixtures::images_match(ch[1], ch[2]));
}

TEST(Effects, FlashFadesOutByTwoThirds) {
    const cv::Mat img = drawn(180, 320);
    struct Case {
        const char* color;
        cv::Scalar rgb;
    };
    const Case colours[] = {{"white", {255, 255, 255}},
                            {"red", {255, 0, 0}},
                            {"yellow", {255, 255, 0}},
                            {"black", {0, 0, 0}},
                            {"purple", {255, 255, 255}}};  // unknown: white
    for (const auto& c : colours) {
        EXPECT_TRUE(
            fixtures::images_match(apply_effect(img, "flash", 100, 0.0, 0.0, c.color), c.rgb))
            << c.color;
        for (double u : {2.0 / 3.0, 0.8, 1.0})
            EXPECT_TRUE(
                fixtures::images_match(apply_effect(img, "flash", 100, u, 0.0, c.color), img))
                << c.color << " " << u;
    }
    // u = 0.2: 70 % of the colour; 100 × 0.3 + 255 × 0.7 = 208.5. Strength 50 halves it.
    const cv::Mat grey(1, 1, CV_8UC3, cv::Scalar(100, 100, 100));
    EXPECT_EQ(apply_effect(grey, "flash", 100, 0.2).at<Vec3b>(0, 0), Vec3b(208, 208, 208));
    EXPECT_EQ(apply_effect(grey, "flash", 50, 0.0, 0, "red").at<Vec3b>(0, 0), Vec3b(177, 50, 50));
}

TEST(Effects, ShakeMovesAnEnlargedPicture) {
    // 100 × 200 at strength 200: amplitude 2.4 pixels, enlarged by 1.048 to 105 × 210.
    const cv::Mat img = gradient(100, 200);
    const cv::Mat enlarged = raster::resize(img, {105, 210}, raster::Filter::bilinear);
    struct Case {
        double t;
        cv::Point window;
    };
    const Case cases[] = {
        // t = 0: dx = 0, dy = 0.8 × 2.4 × cos 45° ≈ 1.358 (0.566 of the amplitude):
        // left 2.5 rounds to the even 2, top 5 + 1.358 to 6.
        {0.0, {2, 6}},
        // A quarter of a wobble later: dx = 2.4 (7.4 kept within the 5 spare columns),
        // dy ≈ −1.358.
        {0.05, {5, 4}},
    };
    for (const auto& c : cases) {
        const cv::Mat out = apply_effect(img, "shake", 200, 0.0, c.t);
        EXPECT_TRUE(
            fixtures::images_match(out, enlarged(cv::Rect(c.window, cv::Size(100, 200))), 1.0))
            << c.t;
    }
    // An amplitude under half a pixel leaves the picture as it is: 0.012 × 100 × 0.4 = 0.48.
    EXPECT_TRUE(fixtures::images_match(apply_effect(img, "shake", 40, 0.0, 0.0), img));
    EXPECT_GT(cv::norm(apply_effect(img, "shake", 50, 0.0, 0.0), img, cv::NORM_INF), 0.0);
}

// How many pixels of a black picture the speed lines colour.
int lined(const cv::Mat& out) {
    cv::Mat grey;
    cv::extractChannel(out, grey, 0);
    return cv::countNonZero(grey);
}

TEST(Effects, SpeedLinesChangeTwelveTimesASecond) {
    const cv::Mat black(320, 180, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat a = apply_effect(black, "shuchu", 100, 0.0, 0.05, "red");
    EXPECT_TRUE(fixtures::images_match(a, apply_effect(black, "shuchu", 100, 0.0, 0.05, "red")));
    EXPECT_TRUE(fixtures::images_match(a, apply_effect(black, "shuchu", 100, 0.7, 0.08, "red")));
    EXPECT_GT(cv::norm(a, apply_effect(black, "shuchu", 100, 0.0, 0.09, "red"), cv::NORM_INF), 0);

    // Red lines only, and the clear centre (at least 0.9 × 0.26 × 180 ≈ 42 pixels) untouched.
    std::vector<cv::Mat> ch;
    cv::split(a, ch);
    EXPECT_EQ(cv::countNonZero(ch[1]) + cv::countNonZero(ch[2]), 0);
    cv::Mat centre(a.size(), CV_8UC1, cv::Scalar(0));
    cv::circle(centre, {90, 160}, 40, cv::Scalar(255), cv::FILLED);
    EXPECT_EQ(cv::countNonZero(ch[0] & centre), 0);
    EXPECT_GT(lined(a), 0);

    // Strength 0 still draws its eight lines, far fewer than the eighty of strength 100.
    const int none = lined(apply_effect(black, "shuchu", 0, 0.0, 0.05, "red"));
    EXPECT_GT(none, 0);
    EXPECT_LT(none * 4, lined(a));

    // An unknown colour draws black lines.
    const cv::Mat white(320, 180, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat dark = apply_effect(white, "shuchu", 100, 0.0, 0.05, "purple");
    EXPECT_EQ(cv::countNonZero(255 - dark.reshape(1)), lined(a) * 3);
}

}  // namespace
