#include "koma_engine/transition.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fixtures/image_compare.hpp"
#include "koma_engine/cut.hpp"
#include "koma_engine/cut_internal.hpp"

namespace {

using namespace koma_engine;
using cv::Vec3b;

const cv::Scalar RED(255, 0, 0), BLUE(0, 0, 255);

cv::Mat solid(int W, int H, cv::Scalar c) {
    return cv::Mat(H, W, CV_8UC3, c);
}

TEST(Transition, EveryKindGivesAFramePicture) {
    const cv::Mat A = solid(90, 160, RED), B = solid(90, 160, BLUE);
    for (const char* kind : TRANSITION_KINDS) {
        const cv::Mat out = transition(A, B, 0.5, kind);
        EXPECT_EQ(out.size(), cv::Size(90, 160)) << kind;
        EXPECT_EQ(out.type(), CV_8UC3) << kind;
        EXPECT_NE(out.data, A.data) << kind;
    }
    // "cut" and kinds we do not know show B itself.
    EXPECT_EQ(transition(A, B, 0.5, "cut").data, B.data);
    EXPECT_EQ(transition(A, B, 0.1, "wipe").data, B.data);
    EXPECT_THROW(transition(A, solid(90, 150, BLUE), 0.5, "fade"), std::invalid_argument);
}

TEST(Transition, FadesAndDips) {
    struct Case {
        const char* kind;
        double p;
        cv::Scalar expected;
    };
    // A = (200, 100, 0), B = (0, 50, 250).
    const Case cases[] = {
        {"fade", 0.5, {100, 75, 125}},
        {"fade", 0.25, {169, 92, 39}},  // eased: 0.15625 of B
        {"dip_black", 0.25, {100, 50, 0}},
        {"dip_black", 0.5, {0, 0, 0}},
        {"dip_black", 0.75, {0, 25, 125}},
        {"dip_white", 0.125, {209, 124, 40}},  // 0.15625 of white over A
        {"dip_white", 0.5, {255, 255, 255}},
        {"dip_white", 1.0, {0, 50, 250}},
    };
    const cv::Mat A = solid(8, 6, {200, 100, 0}), B = solid(8, 6, {0, 50, 250});
    for (const auto& c : cases) {
        const cv::Mat out = transition(A, B, c.p, c.kind);
        EXPECT_TRUE(fixtures::images_match(out, c.expected))
            << c.kind << " at " << c.p << ": " << out.at<Vec3b>(0, 0);
    }
}

TEST(Transition, SlideMovesBothPicturesOverBlack) {
    struct Case {
        Direction dir;
        double p;
        cv::Rect a, b;  // where A and B show on the 100 × 60 frame; the rest is black
    };
    const Case cases[] = {
        // Eased 0.00725: shifted by one pixel, B's first column shows on the right.
        {{1, 0}, 0.05, {0, 0, 99, 60}, {99, 0, 1, 60}},
        {{1, 0}, 0.95, {0, 0, 1, 60}, {1, 0, 99, 60}},
        {{-1, 0}, 0.05, {1, 0, 99, 60}, {0, 0, 1, 60}},
        {{0, 1}, 0.5, {0, 0, 100, 30}, {0, 30, 100, 30}},
        {{0, -1}, 0.25, {0, 9, 100, 51}, {0, 0, 100, 9}},
        // Diagonally the pictures leave black quarters between them.
        {{1, 1}, 0.5, {0, 0, 50, 30}, {50, 30, 50, 30}},
    };
    const cv::Mat A = solid(100, 60, RED), B = solid(100, 60, BLUE);
    for (const auto& c : cases) {
        cv::Mat expected = solid(100, 60, cv::Scalar::all(0));
        expected(c.a).setTo(RED);
        expected(c.b).setTo(BLUE);
        EXPECT_TRUE(fixtures::images_match(transition(A, B, c.p, "slide", c.dir), expected))
            << c.dir << " at " << c.p;
    }
}

TEST(Transition, PunchLandsAfterEighteenPercent) {
    // B: a white 20 × 20 square in the middle of black.
    const cv::Mat A = solid(100, 100, RED);
    cv::Mat B = solid(100, 100, cv::Scalar::all(0));
    B(cv::Rect(40, 40, 20, 20)).setTo(cv::Scalar::all(255));

    // Half-way through the linear fade: half of A's red in the black part.
    const Vec3b mid = transition(A, B, 0.09, "punch").at<Vec3b>(5, 5);
    EXPECT_NEAR(mid[0], 127.5, 0.6);
    EXPECT_EQ(mid[1], 0);

    // From 0.18 on only B shows, still enlarged: 108.4 % at 0.18, 104.2 % at 0.4.
    for (double p : {0.18, 0.4}) {
        std::vector<cv::Mat> ch;
        cv::split(transition(A, B, p, "punch"), ch);
        EXPECT_TRUE(fixtures::images_match(ch[0], ch[1])) << p;  // no red left
    }
    const cv::Mat landed = transition(A, B, 0.18, "punch");
    const int lit = cv::countNonZero(landed.row(50).reshape(1, 100).col(0) > 127);
    EXPECT_GE(lit, 21);
    EXPECT_LE(lit, 23);
    EXPECT_TRUE(fixtures::images_match(transition(A, B, 1.0, "punch"), B));
}

TEST(Transition, OpenShowsBThroughARoundedWindow) {
    const cv::Mat A = solid(200, 100, RED), B = solid(200, 100, BLUE);
    // Eased 0.5: a 122 × 61 window at (39, 19.5).
    const cv::Mat half = transition(A, B, 0.5, "open");
    cv::Mat blue_row = half.row(50).reshape(1, 200).col(2) == 255;
    EXPECT_EQ(cv::countNonZero(blue_row), 122);
    EXPECT_EQ(half.at<Vec3b>(50, 38), Vec3b(255, 0, 0));
    EXPECT_EQ(half.at<Vec3b>(50, 39), Vec3b(0, 0, 255));
    EXPECT_EQ(half.at<Vec3b>(50, 160), Vec3b(0, 0, 255));
    EXPECT_EQ(half.at<Vec3b>(50, 161), Vec3b(255, 0, 0));
    const int tall = cv::countNonZero(half.col(100).reshape(1, 100).col(2) == 255);
    EXPECT_GE(tall, 60);
    EXPECT_LE(tall, 62);

    // Fully open on 1000 × 500 the corners are rounded with radius 20 (4 % of 500).
    const cv::Mat full = transition(solid(1000, 500, RED), solid(1000, 500, BLUE), 1.0, "open");
    EXPECT_EQ(full.at<Vec3b>(2, 2), Vec3b(255, 0, 0));
    EXPECT_EQ(full.at<Vec3b>(497, 997), Vec3b(255, 0, 0));
    EXPECT_EQ(full.at<Vec3b>(10, 10), Vec3b(0, 0, 255));
    EXPECT_EQ(full.at<Vec3b>(0, 500), Vec3b(0, 0, 255));
    EXPECT_EQ(full.at<Vec3b>(250, 0), Vec3b(0, 0, 255));
}

TEST(Transition, OpenWindowOutlineIsAntialiased) {
    // Each pixel on the window's outline shows as much of B as the window covers of it,
    // measured here by 16 × 16 samples a pixel: the rounded corners and the sides that fall
    // between pixels are smooth, not stair-stepped.
    constexpr int W = 300, H = 200;
    const cv::Mat A = solid(W, H, RED), B = solid(W, H, BLUE);
    for (double p : {0.3, 0.5, 1.0}) {
        const cv::Mat f = transition(A, B, p, "open");
        const double s = 0.22 + 0.78 * _ease(p), ww = W * s, wh = H * s;
        const double r = std::max(2, static_cast<int>(0.04 * std::min(ww, wh)));
        const double x0 = (W - ww) / 2, y0 = (H - wh) / 2;
        auto inside = [&](double x, double y) {
            const double dx = std::max({x0 + r - x, x - (x0 + ww - r), 0.0});
            const double dy = std::max({y0 + r - y, y - (y0 + wh - r), 0.0});
            return x >= x0 && x < x0 + ww && y >= y0 && y < y0 + wh && dx * dx + dy * dy <= r * r;
        };
        int mixed = 0;
        double worst = 0;
        // The top-left corner and a stretch of the sides next to it.
        for (int y = 0; y < static_cast<int>(y0 + 2 * r); ++y)
            for (int x = 0; x < static_cast<int>(x0 + 2 * r); ++x) {
                int n = 0;
                for (int i = 0; i < 16; ++i)
                    for (int j = 0; j < 16; ++j)
                        n += inside(x + (j + 0.5) / 16, y + (i + 0.5) / 16);
                const Vec3b v = f.at<Vec3b>(y, x);
                EXPECT_NEAR(v[0] + v[2], 255, 1) << x << "," << y;  // red and blue mixed
                worst = std::max(worst, std::abs(v[2] / 255.0 - n / 256.0));
                mixed += v[2] > 0 && v[2] < 255;
            }
        EXPECT_LT(worst, 0.06) << p;
        EXPECT_GE(mixed, r) << p;  // at least the corner's arc
    }
}

TEST(Transition, FlipTurnsTheWholeFrameLikeAPage) {
    const cv::Mat A = solid(240, 400, RED), B = solid(240, 400, BLUE);
    EXPECT_TRUE(fixtures::images_match(transition(A, B, 0.0, "flip", {1, 0}), A));
    EXPECT_TRUE(fixtures::images_match(transition(A, B, 1.0, "flip", {1, 0}), B));
    // From the right (a left-opening book) the right edge lifts first, so B shows on the right
    // while A still lies flat at the left; from the left it is the other way round.
    auto reddish = [](Vec3b v) { return v[0] > v[2]; };
    const cv::Mat ltr = transition(A, B, 0.5, "flip", {1, 0});
    EXPECT_TRUE(reddish(ltr.at<Vec3b>(200, 3)));
    EXPECT_FALSE(reddish(ltr.at<Vec3b>(200, 236)));
    const cv::Mat rtl = transition(A, B, 0.5, "flip", {-1, 0});
    EXPECT_FALSE(reddish(rtl.at<Vec3b>(200, 3)));
    EXPECT_TRUE(reddish(rtl.at<Vec3b>(200, 236)));
    // Vertical directions turn like a right-opening book.
    EXPECT_TRUE(fixtures::images_match(transition(A, B, 0.5, "flip", {0, 1}), rtl));
}

}  // namespace
