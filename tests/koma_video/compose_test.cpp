/*
 * Checks the frame composer of the panel video. seg_state draws one segment at a point u, from 0
 * to 1, through its hold, and seg_is_still says when that drawing never changes. band_map and
 * transition_pairs choose the header and footer layers and their opacity. Each test builds a small
 * prepared page with a known red panel, measures the red area in the drawn frames, and compares
 * sizes, positions or whole images with what the options ask for. No state is shared between
 * tests; each makes its own page and options.
 */
#include "koma_video/compose.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "fixtures/image_compare.hpp"
#include "koma_engine/cut.hpp"

namespace {

using koma_video::KomaOptions;
using koma_video::Seg;
using koma_video::seg_state;

// This is the output frame size. prepare, seg_state and the band calls all use it, so widths
// measured in different frames compare within one geometry.
constexpr int W = 180, H = 320;

// A white 400×600 page with one tall red panel at (150, 100, 100, 400).
struct RedPanel {
    // The image is prepared for the W×H frame, and the plan names the same rectangle as its one
    // panel, so a panel segment with index 0 frames exactly the red area.
    RedPanel() {
        cv::Mat img(600, 400, CV_8UC3, cv::Scalar(255, 255, 255));
        // Channel 0 is at 255 and the other two at 0, which is the channel order that red_box
        // matches.
        cv::rectangle(img, cv::Rect(150, 100, 100, 400), cv::Scalar(255, 0, 0), cv::FILLED);
        page = koma_engine::prepare(img, W, H, "black");
        plan.n = 1;
        // The rectangle is in source pixels, and src_size gives the composer the scale of those
        // coordinates.
        plan.panels = {{{150, 100, 100, 400}, 0}};
        plan.src_size = {400, 600};
    }
    page_flip_engine::Page page;
    koma_tour::PagePlan plan;
};

// The bounding box of the red area.
cv::Rect red_box(const cv::Mat& img) {
    cv::Mat mask;
    // Keeps pixels whose channel 0 is at least 200 and whose other two channels are at most 60, so
    // the white paper and blended edge pixels drop out of the box.
    cv::inRange(img, cv::Scalar(200, 0, 0), cv::Scalar(255, 60, 60), mask);
    std::vector<cv::Point> pts;
    cv::findNonZero(mask, pts);
    return cv::boundingRect(pts);
}
// Width alone is enough for the zoom checks: a zoom by a factor f makes the red width about f
// times larger, for example 1.15 for the default panel_zoom.
int red_width(const cv::Mat& img) {
    return red_box(img).width;
}

// A 30-frame segment that tours panel 0 with no effect; tests change its kind or fx on their own
// copies.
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
    // The start must be a real panel wider than 50 px, so that the ±2 px tolerances below are
    // small against the sizes compared.
    EXPECT_GT(start, 50);
    EXPECT_NEAR(end, start * 1.15, 2.0);  // panel_zoom 15 %

    // An effect replaces the panel's own growth. With zoomout at strength 50, a start width of 60
    // px gives 90 px at u = 0 and back to 60 px at u = 1.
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
    // Page and card segments pass no plan, so they draw the whole prepared canvas; at u = 0 a page
    // matches that canvas exactly.
    const cv::Mat first = seg_state(page, rp.page, nullptr, o, W, H, 0.0);
    EXPECT_TRUE(fixtures::images_match(first, rp.page.canvas()));
    const cv::Mat last = seg_state(page, rp.page, nullptr, o, W, H, 1.0);
    EXPECT_NEAR(red_width(last), red_width(first) * 1.15, 2.0);

    Seg card = page;
    card.kind = "card";
    EXPECT_TRUE(
        fixtures::images_match(seg_state(card, rp.page, nullptr, o, W, H, 1.0), rp.page.canvas()));

    // A move effect slides the card from 10 % of the frame left of its place to 10 % right.
    koma_video::EffectSpec move;
    move.effect = "move";
    card.fx = move;
    const cv::Mat a = seg_state(card, rp.page, nullptr, o, W, H, 0.0);
    const cv::Mat b = seg_state(card, rp.page, nullptr, o, W, H, 1.0);
    // The card goes from −10 % to +10 % of W, so the box moves 0.20 × 180 = 36 px while y stays
    // the same.
    EXPECT_NEAR(red_box(b).x - red_box(a).x, W * 0.20, 1.0);
    EXPECT_EQ(red_box(b).y, red_box(a).y);
}

// A segment called still must give one picture all through its hold, and one that moves must
// not be called still: the build composes a still segment once.
TEST(SegState, StillSegmentsAreExactlyThoseThatNeverChange) {
    const RedPanel rp;
    struct Case {
        const char* kind;
        double zoom, panel_zoom;
        const char* effect;  // "" for none
        bool still;
    };
    // In these rows a card is still unless an effect is set, a page only when zoom is 0, and a
    // panel only when panel_zoom is 0; every effect listed makes the segment move.
    const Case cases[] = {
        {"card", 0.04, 0.15, "", true},        {"card", 0.04, 0.15, "move", false},
        {"card", 0.04, 0.15, "zoomin", false}, {"page", 0.04, 0.15, "", false},
        {"page", 0.0, 0.15, "", true},         {"page", 0.0, 0.15, "zoomout", false},
        {"panel", 0.0, 0.15, "", false},       {"panel", 0.04, 0.0, "", true},
        {"panel", 0.04, 0.0, "zoomin", false}, {"panel", 0.04, 0.0, "flash", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " zoom " + std::to_string(c.zoom) + " panel zoom " +
                     std::to_string(c.panel_zoom) + " effect " + c.effect);
        KomaOptions o;
        o.zoom = c.zoom;
        o.panel_zoom = c.panel_zoom;
        Seg s = panel_seg();
        s.kind = c.kind;
        // An empty effect string leaves fx unset, so the segment keeps its plain behaviour.
        if (*c.effect) {
            koma_video::EffectSpec spec;
            spec.effect = c.effect;
            s.fx = spec;
        }
        // Only panel segments get the plan; pages and cards draw the whole page.
        const koma_tour::PagePlan* plan = s.kind == "panel" ? &rp.plan : nullptr;
        EXPECT_EQ(koma_video::seg_is_still(s, o), c.still);
        const cv::Mat a = seg_state(s, rp.page, plan, o, W, H, 0.0);
        // NORM_INF takes the largest difference of any single pixel from the u = 0 frame, so one
        // changed pixel at u = 0.3, 0.7 or 1.0 counts as change, and still must mean identical
        // pictures.
        double change = 0;
        for (double u : {0.3, 0.7, 1.0})
            change = std::max(change,
                              cv::norm(a, seg_state(s, rp.page, plan, o, W, H, u), cv::NORM_INF));
        if (c.still)
            EXPECT_EQ(change, 0.0);
        else
            EXPECT_GT(change, 0.0);
    }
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
    // Equal first and second channels show the frame was turned grey; a red panel left in colour
    // would differ between them.
    EXPECT_TRUE(fixtures::images_match(ch[0], ch[1]));
    // The incoming picture of a transition is drawn without colour effects.
    const cv::Mat plain = seg_state(s, rp.page, &rp.plan, o, W, H, 0.5, false);
    // The extra false argument drops the colour effect only: the red width then matches a plain
    // panel segment at the same u.
    EXPECT_EQ(red_width(plain), red_width(seg_state(panel_seg(), rp.page, &rp.plan, o, W, H, 0.5)));
}

}  // namespace

namespace {

using koma_engine::render_band;
using koma_video::band_map;
using koma_video::transition_pairs;

// page_idx and page_no are set separately; the footer cases print page_no.
Seg page_seg(int idx, int no) {
    Seg s;
    s.kind = "page";
    s.page_idx = idx;
    s.page_no = no;
    return s;
}

TEST(Bands, FooterTextFromChaptersAndPageNumbers) {
    KomaOptions o;
    o.footer_on = true;
    o.footer_page = true;
    const auto style = koma_video::footer_style(o);
    struct Case {
        const char* chapters;
        int total, page;
        const char* text;
    } cases[] = {{"", 128, 12, "12 / 128"},
                 {"1 第1章", 128, 12, "第1章\u300012 / 128"},
                 {"1 第1章", 0, 12, "第1章\u300012"},
                 {"", 0, 12, "12"}};
    for (const auto& c : cases) {
        o.footer_chapters = c.chapters;
        // A total of 0 leaves out the " / total" part, as the third and fourth rows show.
        const auto bands = band_map(page_seg(0, c.page), o, W, H, nullptr, c.total);
        ASSERT_EQ(bands.count("f"), 1u) << c.text;
        // The band cache hands out the stored layer, so equal text means the same pointer.
        EXPECT_EQ(bands.at("f"), render_band(c.text, style, W, H, false)) << c.text;
    }
    // With the page number off and the only chapter starting at page 5, page 4 has no footer text
    // and so gets no band at all.
    o.footer_page = false;
    o.footer_chapters = "5 第2章";
    EXPECT_TRUE(band_map(page_seg(0, 4), o, W, H, nullptr, 0).empty());  // before the first chapter
}

TEST(Bands, HeaderSkipCardsAndFadesThroughTransitions) {
    KomaOptions o;
    o.header_on = true;
    o.header_text = "題名";
    o.header_skip = 1;
    o.footer_on = true;
    o.footer_chapters = "第1話";
    // Here header_skip 1 keeps the header off only the segment with index 0 and number 1.
    EXPECT_EQ(band_map(page_seg(0, 1), o, W, H, nullptr, 0).count("h"), 0u);
    EXPECT_EQ(band_map(page_seg(1, 2), o, W, H, nullptr, 0).count("h"), 1u);
    Seg card;
    card.kind = "card";
    EXPECT_TRUE(band_map(card, o, W, H, nullptr, 0).empty());

    const Seg p1 = page_seg(1, 2), p2 = page_seg(2, 3);
    const auto h = render_band("題名", koma_video::header_style(o), W, H, true);
    const auto f = render_band("第1話", koma_video::footer_style(o), W, H, false);
    using Pairs = std::vector<std::pair<koma_engine::BandPtr, double>>;
    // Coming from nothing, the bands are at full opacity. Coming from a card, they fade in with
    // the progress 0.3. Going into a card, they fade out as 1 − 0.3 = 0.7. Between two pages with
    // the same bands they stay at 1.0.
    EXPECT_EQ(transition_pairs(nullptr, p1, 0.3, o, W, H, nullptr, 0), (Pairs{{h, 1.0}, {f, 1.0}}));
    EXPECT_EQ(transition_pairs(&card, p1, 0.3, o, W, H, nullptr, 0), (Pairs{{h, 0.3}, {f, 0.3}}));
    EXPECT_EQ(transition_pairs(&p2, card, 0.3, o, W, H, nullptr, 0), (Pairs{{h, 0.7}, {f, 0.7}}));
    EXPECT_EQ(transition_pairs(&p1, p2, 0.3, o, W, H, nullptr, 0), (Pairs{{h, 1.0}, {f, 1.0}}));
    // Into the first page, whose header is skipped: only the footer stays.
    EXPECT_EQ(transition_pairs(&p1, page_seg(0, 1), 0.3, o, W, H, nullptr, 0),
              (Pairs{{h, 0.7}, {f, 1.0}}));
}

}  // namespace
