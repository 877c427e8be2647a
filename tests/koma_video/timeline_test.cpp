#include "koma_video/timeline.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "koma_video/timeline_plans.hpp"

namespace {

using koma_tour::PagePlan;
using koma_video::KomaOptions;
using koma_video::Seg;
using koma_video::timeline;
using page_flip_video::PageList;
using timeline_plans::frames;
using timeline_plans::whole;

// Page 1: three panels (top right, top left, the bottom row), page 2: shown whole.
const PageList PAGES = {{1, std::string("/m/P001.jpg")}, {2, std::string("/m/P002.jpg")}};

PagePlan three_panels(int n = 1) {
    PagePlan p;
    p.n = n;
    p.panels = {{{500, 0, 400, 300}, 0}, {{0, 0, 400, 300}, 0}, {{0, 400, 900, 300}, 0}};
    p.src_size = {900, 700};
    return p;
}

TEST(Timeline, DefaultsTourPanelsAndShowPagesWhole) {
    const std::vector<PagePlan> plans = {three_panels(), whole(2)};
    const auto t = timeline(PAGES, KomaOptions(), &plans);
    ASSERT_EQ(t.segs.size(), 4u);
    EXPECT_EQ(frames(t), (std::vector<int>{30, 30, 30, 60}));
    struct Want {
        const char* label;
        const char* kind;
        int panel, tr;
        const char* action;
        cv::Point dir;
    } want[] = {
        {"P001 コマ1", "panel", 0, 0, "", {0, 1}},
        {"P001 コマ2", "panel", 1, 10, "slide", {-1, 0}},  // the next panel of a row, to the left
        {"P001 コマ3", "panel", 2, 10, "slide", {0, 1}},   // the next row, from below
        {"P002", "page", -1, 10, "dip_black", {-1, 0}}};   // right-to-left pages
    for (std::size_t i = 0; i < 4; ++i) {
        const Seg& s = t.segs[i];
        EXPECT_EQ(s.label, want[i].label);
        EXPECT_EQ(s.kind, want[i].kind);
        EXPECT_EQ(s.panel, want[i].panel);
        EXPECT_EQ(s.tr, want[i].tr) << i;
        EXPECT_EQ(s.action, want[i].action) << i;
        EXPECT_EQ(s.dir, want[i].dir) << i;
        EXPECT_EQ(s.page_idx, i < 3 ? 0 : 1);
        EXPECT_EQ(s.page_no, i < 3 ? 1 : 2);
    }
    EXPECT_EQ(t.total_frames, 150);
    EXPECT_DOUBLE_EQ(t.total_sec, 5.0);
    EXPECT_EQ(t.tour_pages, 1);
    EXPECT_TRUE(t.warnings.empty());
    EXPECT_DOUBLE_EQ(t.scale, 1.0);

    KomaOptions ltr;
    ltr.direction = "ltr";
    EXPECT_EQ(timeline(PAGES, ltr, &plans).segs[3].dir, cv::Point(1, 0));
}

TEST(Timeline, TotalModeScalesEverythingButTheCards) {
    const std::vector<PagePlan> plans = {three_panels(), whole(2)};
    KomaOptions o;
    o.total_mode = true;
    o.total_sec = 10.0;
    o.intro_on = true;
    o.intro_text = "第1話";
    const auto t = timeline(PAGES, o, &plans);
    EXPECT_DOUBLE_EQ(t.scale, 1.6);
    EXPECT_EQ(frames(t), (std::vector<int>{60, 48, 48, 48, 96}));
    EXPECT_EQ(t.total_frames, 300);
    EXPECT_TRUE(t.intro);
    EXPECT_EQ(t.segs[0].label, "タイトル");
    EXPECT_EQ(t.segs[1].action, "dip_black");  // out of the card: a page step
    EXPECT_EQ(t.segs[1].item, 1);

    // Shorter than the cards: a warning, and every page or panel a single frame.
    o.total_sec = 1.0;
    o.outro_on = true;
    o.outro_text = "つづく";
    const auto short_t = timeline(PAGES, o, &plans);
    EXPECT_EQ(short_t.warnings,
              (std::vector<std::string>{"全体の秒数が、カードの秒数より短すぎます"}));
    EXPECT_EQ(frames(short_t),
              (std::vector<int>{60, 1, 1, 1, 1, 71}));  // the last card pays the 4 frames back
    EXPECT_EQ(short_t.total_frames, 135);
}

TEST(Timeline, RefusesAVideoLongerThanADay) {
    // Each stay is allowed, but together they pass a day: refused before any frame count
    // could overflow.
    const std::vector<PagePlan> plans = {three_panels(), whole(2)};
    KomaOptions o;
    o.panel_sec = 40000;
    try {
        timeline(PAGES, o, &plans);
        FAIL();
    } catch (const base::InputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("動画が長すぎます（約", 0), 0u) << e.what();
    }
    o.panel_sec = 17000;  // 5 stays of 17 000 s: 85 000 s
    EXPECT_EQ(timeline(PAGES, o, &plans).total_frames, 85000LL * 30);
}

TEST(Timeline, WarnsWhenAStayIsTooShortToRead) {
    const std::vector<PagePlan> plans = {three_panels(), whole(2)};
    const std::vector<PagePlan> wholes = {whole(1), whole(2)};
    struct Case {
        double panel_sec;
        const std::vector<PagePlan>* plans;
        std::vector<std::string> warnings;
    } cases[] = {{0.2, &plans, {"コマ1つ・1枚 0.20秒は、速すぎて読めません"}},
                 {0.25, &plans, {}},
                 {0.2, &wholes, {}}};  // whole pages stay 0.4 s
    for (const auto& c : cases) {
        KomaOptions o;
        o.panel_sec = c.panel_sec;
        EXPECT_EQ(timeline(PAGES, o, c.plans).warnings, c.warnings) << c.panel_sec;
    }
}

TEST(Timeline, RunningRoundingPaysBackAndHalvesGoToEven) {
    const std::vector<PagePlan> plans = {three_panels()};
    KomaOptions o;
    o.panel_sec = 0.35;  // 10.5 frames a panel: 10.5 → 10, 21 → 21, 31.5 → 32
    o.trans_sec = 0.01;  // below half a frame, still one frame
    const auto t = timeline({PAGES[0]}, o, &plans);
    EXPECT_EQ(frames(t), (std::vector<int>{10, 11, 11}));
    EXPECT_EQ(t.segs[1].tr, 1);

    o.panel_action = "cut";
    EXPECT_EQ(timeline({PAGES[0]}, o, &plans).segs[1].tr, 0);

    // A one-frame segment has no room for a transition.
    o.panel_action = "fade";
    o.panel_sec = 1.0 / 30;
    const auto one = timeline({PAGES[0]}, o, &plans);
    EXPECT_EQ(frames(one), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(one.segs[1].tr, 0);

    // A long transition is capped at half the segment.
    o.panel_sec = 1.0;
    o.trans_sec = 2.0;
    EXPECT_EQ(timeline({PAGES[0]}, o, &plans).segs[2].tr, 15);
}

TEST(Timeline, PagesWithEveryPanelOffDisappear) {
    const PageList pages = {{1, std::string("/m/P001.jpg")},
                            {2, std::string("/m/P002.jpg")},
                            {3, std::string("/m/P003.jpg")}};
    const std::vector<PagePlan> plans = {whole(1), three_panels(2), whole(3)};
    KomaOptions o;
    o.panel_action = "punch";
    koma_video::EffectSpec off;
    off.off = true;
    o.panel_fx["P002"] = {3, {{"0", off}, {"1", off}, {"2", off}}};
    const auto t = timeline(pages, o, &plans);
    ASSERT_EQ(t.segs.size(), 2u);
    EXPECT_EQ(t.segs[1].label, "P003");
    EXPECT_EQ(t.segs[1].action, "dip_black");  // neighbours join by the page transition
    EXPECT_EQ(t.tour_pages, 0);
    EXPECT_EQ(t.items.size(), 3u);  // the page is still an item

    // Switched off for another panel count: ignored.
    o.panel_fx["P002"].n = 4;
    EXPECT_EQ(timeline(pages, o, &plans).segs.size(), 5u);

    // Only one panel off: the others stay, in reading order.
    o.panel_fx["P002"] = {3, {{"1", off}}};
    const auto one_off = timeline(pages, o, &plans);
    ASSERT_EQ(one_off.segs.size(), 4u);
    EXPECT_EQ(one_off.segs[2].label, "P002 コマ3");
    EXPECT_EQ(one_off.segs[2].action, "punch");

    // Nothing left but cards: refused.
    o.panel_fx["P002"] = {3, {{"0", off}, {"1", off}, {"2", off}}};
    o.intro_on = true;
    o.intro_text = "表紙";
    const std::vector<PagePlan> only_p2 = {plans[1]};
    try {
        timeline({pages[1]}, o, &only_p2);
        FAIL();
    } catch (const base::InputError& e) {
        EXPECT_STREQ(e.what(), "使うコマがありません（全部のコマが外れています）");
    }
}

TEST(Timeline, CardsNeedContentAndVideoCardsAreNeverItems) {
    struct Case {
        bool on;
        const char* kind;
        const char* text;
        const char* image;
        const char* item_kind;  // nullptr: no card
    } cases[] = {
        {true, "text", "題", "", "card"},           {true, "text", " \u3000\n", "x.png", nullptr},
        {true, "image", "", "/m/c.png", "cardimg"}, {true, "image", "題", " ", nullptr},
        {true, "video", "題", "/m/c.mp4", nullptr}, {false, "text", "題", "", nullptr}};
    for (const auto& c : cases) {
        KomaOptions o;
        o.outro_on = c.on;
        o.outro_kind = c.kind;
        o.outro_text = c.text;
        o.outro_image = c.image;
        const auto t = timeline({PAGES[1]}, o, nullptr);  // no plans: every page whole
        if (!c.item_kind) {
            EXPECT_EQ(t.items.size(), 1u) << c.kind << c.text;
            EXPECT_FALSE(t.outro);
            continue;
        }
        ASSERT_EQ(t.items.size(), 2u);
        EXPECT_EQ(t.items[1].kind, c.item_kind);
        EXPECT_EQ(t.items[1].label, "ラスト");
        EXPECT_EQ(t.items[1].text, std::string(c.item_kind) == "card" ? c.text : c.image);
        EXPECT_EQ(frames(t), (std::vector<int>{60, 75}));  // 2.5 s last card
    }
}

}  // namespace
