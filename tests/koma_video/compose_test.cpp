#include "koma_video/compose.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "koma_engine/cut.hpp"

namespace {

using koma_video::KomaOptions;
using koma_video::Seg;
using koma_video::seg_state;

constexpr int W = 180, H = 320;

// A white 400×600 page with one tall red panel at (150, 100, 100, 400).
struct RedPanel {
    RedPanel() {
        cv::Mat img(600, 400, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::rectangle(img, cv::Rect(150, 100, 100, 400), cv::Scalar(255, 0, 0), cv::FILLED);
        page = koma_engine::prepare(img, W, H, "black");
        plan.n = 1;
        plan.panels = {{{150, 100, 100, 400}, 0}};
        plan.src_size = {400, 600};
    }
    page_flip_engine::Page page;
    koma_tour::PagePlan plan;
};

// The bounding box of the red area.
cv::Rect red_box(const cv::Mat& img) {
    cv::Mat mask;
    cv::inRange(img, cv::Scalar(200, 0, 0), cv::Scalar(255, 60, 60), mask);
    std::vector<cv::Point> pts;
    cv::findNonZero(mask, pts);
    return cv::boundingRect(pts);
}
int red_width(const cv::Mat& img) {
    return red_box(img).width;
}

Seg panel_seg() {
    Seg s;
    s.kind = "panel";
    s.panel = 0;
    s.frames = 30;
    return s;
}

TEST(SegState, PanelsGrowAndZoomEffectsSetTheirOwnGrowth) {
    const RedPanel rp;
    KomaOptions o;
    Seg s = panel_seg();
    const int start = red_width(seg_state(s, rp.page, &rp.plan, o, W, H, 0.0));
    const int end = red_width(seg_state(s, rp.page, &rp.plan, o, W, H, 1.0));
    EXPECT_GT(start, 50);
    EXPECT_NEAR(end, start * 1.15, 2.0);  // panel_zoom 15 %

    koma_video::EffectSpec spec;
    spec.effect = "zoomout";
    spec.strength = 50;
    s.fx = spec;
    // Starts at the start size × 1.5 and ends at the start size.
    EXPECT_NEAR(red_width(seg_state(s, rp.page, &rp.plan, o, W, H, 0.0)), start * 1.5, 2.0);
    EXPECT_NEAR(red_width(seg_state(s, rp.page, &rp.plan, o, W, H, 1.0)), start, 1.0);
}

TEST(SegState, WholePagesZoomSlowlyCardsStayStill) {
    const RedPanel rp;
    KomaOptions o;  // zoom 0.15
    Seg page;
    page.kind = "page";
    page.frames = 60;
    const cv::Mat first = seg_state(page, rp.page, nullptr, o, W, H, 0.0);
    EXPECT_EQ(cv::norm(first, rp.page.canvas(), cv::NORM_INF), 0.0);
    const cv::Mat last = seg_state(page, rp.page, nullptr, o, W, H, 1.0);
    EXPECT_NEAR(red_width(last), red_width(first) * 1.15, 2.0);

    Seg card = page;
    card.kind = "card";
    EXPECT_EQ(
        cv::norm(seg_state(card, rp.page, nullptr, o, W, H, 1.0), rp.page.canvas(), cv::NORM_INF),
        0.0);

    // A move effect slides the card from 10 % of the frame left of its place to 10 % right.
    koma_video::EffectSpec move;
    move.effect = "move";
    card.fx = move;
    const cv::Mat a = seg_state(card, rp.page, nullptr, o, W, H, 0.0);
    const cv::Mat b = seg_state(card, rp.page, nullptr, o, W, H, 1.0);
    EXPECT_NEAR(red_box(b).x - red_box(a).x, W * 0.20, 1.0);
    EXPECT_EQ(red_box(b).y, red_box(a).y);
}

TEST(SegState, ColourEffectsOnlyWhenAsked) {
    const RedPanel rp;
    KomaOptions o;
    Seg s = panel_seg();
    koma_video::EffectSpec mono;
    mono.effect = "mono";
    s.fx = mono;
    const cv::Mat grey = seg_state(s, rp.page, &rp.plan, o, W, H, 0.5);
    std::vector<cv::Mat> ch;
    cv::split(grey, ch);
    EXPECT_EQ(cv::norm(ch[0], ch[1], cv::NORM_INF), 0.0);
    // The incoming picture of a transition is drawn without colour effects.
    const cv::Mat plain = seg_state(s, rp.page, &rp.plan, o, W, H, 0.5, false);
    EXPECT_EQ(red_width(plain), red_width(seg_state(panel_seg(), rp.page, &rp.plan, o, W, H, 0.5)));
}

}  // namespace
