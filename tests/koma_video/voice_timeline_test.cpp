#include "koma_video/voice_timeline.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_video/timeline_plans.hpp"

namespace {

using koma_tour::PagePlan;
using koma_video::KomaOptions;
using koma_video::Seg;
using koma_video::Timeline;
using page_flip_video::PageList;
using page_flip_video::VoiceSegment;
using timeline_plans::frames;
using timeline_plans::whole;

// Two panels side by side: the second arrives from the left.
PagePlan two_panels(int n) {
    PagePlan p;
    p.n = n;
    p.panels = {{{500, 0, 400, 300}, 0}, {{0, 0, 400, 300}, 0}};
    p.src_size = {900, 700};
    return p;
}

std::vector<std::string> labels(const Timeline& t) {
    std::vector<std::string> out;
    for (const Seg& s : t.segs) out.push_back(s.label);
    return out;
}

void expect_trim(const Timeline& t, double start, double length) {
    ASSERT_TRUE(t.voice_trim);
    EXPECT_NEAR(t.voice_trim->start, start, 1e-9);
    EXPECT_NEAR(t.voice_trim->length, length, 1e-9);
    EXPECT_FALSE(t.voice_segments);
    EXPECT_NEAR(t.voice_len, length, 1e-9);
}

void expect_pieces(const Timeline& t, const std::vector<VoiceSegment>& want) {
    EXPECT_FALSE(t.voice_trim);
    ASSERT_TRUE(t.voice_segments);
    ASSERT_EQ(t.voice_segments->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR((*t.voice_segments)[i].src_start, want[i].src_start, 1e-9) << i;
        EXPECT_NEAR((*t.voice_segments)[i].length, want[i].length, 1e-9) << i;
        EXPECT_NEAR((*t.voice_segments)[i].out_start, want[i].out_start, 1e-9) << i;
    }
}

// The worked example: page 1 narrated as two panels (voices 0.5–2.0 and 2.3–4.0 s), page 2 as
// one (4.5–6.0 s), in 6.2 s of audio; page 1 shows two panels, page 2 none.
class NarratedTimeline : public ::testing::Test {
protected:
    void SetUp() override {
        nlohmann::json j = {{"duration", 6.2},
                            {"panels",
                             {{{"page", 1}, {"panel", 1}, {"start", 0.5}, {"end", 2.0}},
                              {{"page", 1}, {"panel", 2}, {"start", 2.3}, {"end", 4.0}},
                              {{"page", 2}, {"panel", 1}, {"start", 4.5}, {"end", 6.0}}}}};
        o.voice_json = (dir.path() / "story_panel_timeline.json").string();
        fixtures::write_bytes(o.voice_json, j.dump());
    }
    Timeline run(const PageList& pages, const std::vector<PagePlan>* plans) {
        return koma_video::timeline(pages, o, plans);
    }
    Timeline run() { return run(pages, &plans); }
    void switch_off(int panel) {
        koma_video::EffectSpec off;
        off.off = true;
        o.panel_fx["P001"].n = 2;
        o.panel_fx["P001"].panels[std::to_string(panel)] = off;
    }

    base::TempDir dir;
    KomaOptions o;
    PageList pages = {{1, std::string("/m/P001.jpg")}, {2, std::string("/m/P002.jpg")}};
    std::vector<PagePlan> plans = {two_panels(1), whole(2)};
};

TEST_F(NarratedTimeline, TheWorkedExample) {
    const Timeline t = run();
    EXPECT_EQ(labels(t), (std::vector<std::string>{"P001 コマ1", "P001 コマ2", "P002"}));
    EXPECT_EQ(frames(t), (std::vector<int>{45, 60, 66}));
    EXPECT_EQ(t.total_frames, 171);
    EXPECT_DOUBLE_EQ(t.total_sec, 5.7);
    // The pauses before the voices become the transitions: 0.3 s and 0.5 s.
    EXPECT_EQ(t.segs[1].action, "slide");
    EXPECT_EQ(t.segs[1].tr, 9);
    EXPECT_EQ(t.segs[1].dir, cv::Point(-1, 0));
    EXPECT_EQ(t.segs[2].action, "dip_black");
    EXPECT_EQ(t.segs[2].tr, 15);
    EXPECT_NEAR(t.segs[0].base, 1.5, 1e-9);
    EXPECT_NEAR(t.segs[2].base, 2.2, 1e-9);
    EXPECT_EQ(t.warnings,
              (std::vector<std::string>{
                  "P002: 見つけたコマ 0 と音声のコマ 1 が合わないので、ページ全体で見せます"}));
    EXPECT_EQ(t.tour_pages, 1);
    EXPECT_DOUBLE_EQ(t.scale, 1.0);
    EXPECT_DOUBLE_EQ(t.voice_offset, 0.0);
    // Pieces (0.5, 3.5, 0) and (4.0, 2.2, 3.5) join: one cut skipping the silence before the
    // first voice.
    expect_trim(t, 0.5, 5.7);
}

TEST_F(NarratedTimeline, SwitchedOffPanelsCutTheirVoiceOut) {
    // Without the first panel the second is the first voice: it starts at its voice, 2.3 s.
    switch_off(0);
    const Timeline first_off = run();
    EXPECT_EQ(labels(first_off), (std::vector<std::string>{"P001 コマ2", "P002"}));
    EXPECT_EQ(frames(first_off), (std::vector<int>{51, 66}));
    EXPECT_EQ(first_off.segs[1].tr, 15);
    expect_trim(first_off, 2.3, 3.9);

    // Without the second, the audio jumps from 2.0 to 4.0 s: two pieces to lay out.
    o.panel_fx.clear();
    switch_off(1);
    const Timeline second_off = run();
    EXPECT_EQ(frames(second_off), (std::vector<int>{45, 66}));
    expect_pieces(second_off, {{0.5, 1.5, 0.0}, {4.0, 2.2, 1.5}});
    EXPECT_NEAR(second_off.voice_len, 3.7, 1e-9);

    // Both off: the page gives neither pictures nor voice.
    switch_off(0);
    const Timeline both_off = run();
    EXPECT_EQ(labels(both_off), (std::vector<std::string>{"P002"}));
    EXPECT_EQ(both_off.tour_pages, 0);
    expect_trim(both_off, 4.5, 1.7);
}

TEST_F(NarratedTimeline, ADoorFirstLeadsWithSilence) {
    pages.insert(pages.begin(), {0, std::string("/m/P000a.png")});
    plans.insert(plans.begin(), two_panels(0));  // shown whole all the same
    const Timeline t = run();
    EXPECT_EQ(labels(t), (std::vector<std::string>{"P000a", "P001 コマ1", "P001 コマ2", "P002"}));
    EXPECT_EQ(t.segs[0].kind, "page");
    EXPECT_EQ(frames(t), (std::vector<int>{30, 45, 60, 66}));
    EXPECT_EQ(t.segs[1].tr, 10);  // no pause before the first voice: the standard transition
    expect_pieces(t, {{0.5, 3.5, 1.0}, {4.0, 2.2, 4.5}});
    EXPECT_NEAR(t.voice_len, 6.7, 1e-9);
}

TEST_F(NarratedTimeline, CardsShiftTheNarration) {
    o.intro_on = true;
    o.intro_text = "第1話";
    o.outro_on = true;
    o.outro_text = "つづく";
    const Timeline t = run();
    EXPECT_EQ(labels(t),
              (std::vector<std::string>{"タイトル", "P001 コマ1", "P001 コマ2", "P002", "ラスト"}));
    EXPECT_EQ(frames(t), (std::vector<int>{60, 45, 60, 66, 75}));
    EXPECT_EQ(t.segs[1].tr, 10);
    EXPECT_EQ(t.segs[1].item, 1);
    EXPECT_EQ(t.segs[4].item, 3);
    EXPECT_DOUBLE_EQ(t.voice_offset, 2.0);
    expect_trim(t, 0.5, 5.7);
}

TEST_F(NarratedTimeline, ABoundaryOnAHalfFrameIsSharedByBothNeighbours) {
    // Voices 0.5–1.55 s and 1.8–2.65 s after a 2 s title card: the panels meet at 3.05 s and
    // end at 4.15 s, exactly on half frames at 30 fps. Each boundary must round once, for the
    // segment that ends there and the one that starts there alike.
    nlohmann::json j = {{"duration", 2.65},
                        {"panels",
                         {{{"page", 1}, {"panel", 1}, {"start", 0.5}, {"end", 1.55}},
                          {{"page", 1}, {"panel", 2}, {"start", 1.8}, {"end", 2.65}}}}};
    fixtures::write_bytes(o.voice_json, j.dump());
    o.intro_on = true;
    o.intro_text = "第1話";
    const Timeline t = run({pages[0]}, &plans);
    EXPECT_EQ(frames(t), (std::vector<int>{60, 32, 33}));
    EXPECT_EQ(t.total_frames, base::to_frames(2.0 + 2.15, 30));
}

TEST_F(NarratedTimeline, PagesWithoutPlansAndOverrideWarnings) {
    // No plans: every narrated page whole for its narration, without a warning.
    const Timeline no_plans = run(pages, nullptr);
    EXPECT_EQ(labels(no_plans), (std::vector<std::string>{"P001", "P002"}));
    EXPECT_EQ(frames(no_plans), (std::vector<int>{105, 66}));
    EXPECT_TRUE(no_plans.warnings.empty());
    EXPECT_EQ(no_plans.tour_pages, 0);

    // A full-play sound keeps its narrated length; its warning follows the page warning.
    koma_video::EffectSpec bell;
    bell.sfx = "/m/bell.wav";
    bell.sfx_full = true;
    o.panel_fx["P001"] = {2, {{"1", bell}}};
    const Timeline t = run();
    EXPECT_EQ(frames(t), (std::vector<int>{45, 60, 66}));
    ASSERT_EQ(t.warnings.size(), 2u);
    EXPECT_EQ(t.warnings[1],
              "P001 コマ2: 声に合わせているときは、効果音の全再生は使いません（声のタイミングが"
              "ずれるため）");
}

TEST_F(NarratedTimeline, RefusesPagesTheNarrationDoesNotReach) {
    struct Case {
        PageList pages;
        const char* message;
    } cases[] = {
        {{{1, std::string("/m/P001.jpg")}, {3, std::string("/m/P003.jpg")}},
         "P003 は、コマ用の音声の時間割にありません"},
        {{{1, std::string("/m/P001a.jpg")}},
         "使うページに、コマ用の音声の時間割にあるページがありません"},
    };
    for (const auto& c : cases) {
        try {
            run(c.pages, nullptr);
            FAIL() << c.message;
        } catch (const base::InputError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
