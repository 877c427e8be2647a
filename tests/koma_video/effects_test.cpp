#include "koma_video/effects.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"

namespace {

using koma_tour::PagePlan;
using koma_video::EffectSpec;
using koma_video::Item;
using koma_video::KomaOptions;
using koma_video::Seg;

PagePlan with_panels(int n, int count) {
    PagePlan p;
    p.n = n;
    for (int k = 0; k < count; ++k) p.panels.push_back({{100 * k, 0, 90, 90}, 0});
    p.src_size = {1000, 1000};
    return p;
}

Seg seg(int item, const std::string& kind, int panel, const std::string& label, int frames, int tr,
        const std::string& action) {
    Seg s;
    s.item = item;
    s.kind = kind;
    s.panel = panel;
    s.label = label;
    s.frames = frames;
    s.tr = tr;
    s.action = action;
    return s;
}

EffectSpec spec(std::optional<std::string> action, std::optional<std::string> effect = {},
                const std::string& sfx = "") {
    EffectSpec s;
    s.action = std::move(action);
    s.effect = std::move(effect);
    s.sfx = sfx;
    return s;
}

// A title card, then page P001 with three panels, then page P002 shown whole.
struct Video {
    std::vector<Item> items = {{"card", "タイトル", "題", {}},
                               {"page", "P001", "", std::string("/m/P001.jpg")},
                               {"page", "P002", "", std::string("/m/P002.jpg")}};
    std::vector<PagePlan> plans = {with_panels(1, 3), PagePlan{2, {}, "x", {}}};
    std::vector<Seg> segs = {seg(0, "card", -1, "タイトル", 60, 0, ""),
                             seg(1, "panel", 0, "P001 コマ1", 30, 10, "dip_black"),
                             seg(1, "panel", 1, "P001 コマ2", 30, 0, "cut"),
                             seg(1, "panel", 2, "P001 コマ3", 30, 7, "punch"),
                             seg(2, "page", -1, "P002", 60, 10, "dip_black")};

    std::vector<std::string> apply(const KomaOptions& o) {
        return koma_video::apply_fx(segs, items, o, &plans, 1);
    }
};

TEST(PanelEffects, ActionsLandOnTheNextSegment) {
    Video v;
    KomaOptions o;
    o.panel_fx["P001"] = {3,
                          {{"0", spec("fade")},                // over a cut: the standard 10 frames
                           {"1", spec("cut")},                 // the next enters at once
                           {"2", spec("wipe", "glow")}}};      // not kinds: ignored
    o.panel_fx["P002"] = {0, {{"0", spec("fade", "shake")}}};  // the last segment has no next
    o.panel_fx["タイトル"] = {1, {{"0", spec("slide", "flash")}}};
    const auto before = v.segs;
    EXPECT_TRUE(v.apply(o).empty());

    EXPECT_EQ(v.segs[1].action, "slide");  // from the card's spec; its 10 frames stay
    EXPECT_EQ(v.segs[1].tr, 10);
    EXPECT_EQ(v.segs[2].action, "fade");
    EXPECT_EQ(v.segs[2].tr, 10);
    EXPECT_EQ(v.segs[3].action, "cut");
    EXPECT_EQ(v.segs[3].tr, 0);
    EXPECT_EQ(v.segs[4].action, "dip_black");
    EXPECT_EQ(v.segs[4].tr, 10);
    ASSERT_TRUE(v.segs[4].fx);
    EXPECT_EQ(v.segs[4].fx->effect, "shake");
    ASSERT_TRUE(v.segs[0].fx);  // a card's spec applies too
    EXPECT_EQ(v.segs[0].fx->effect, "flash");
    EXPECT_FALSE(v.segs[3].fx);  // "glow" is no effect kind
    for (std::size_t i = 0; i < v.segs.size(); ++i) EXPECT_EQ(v.segs[i].frames, before[i].frames);

    // A kept transition keeps its length; a short segment caps the standard one.
    Video w;
    w.segs[4].tr = 4;
    w.segs[3].frames = 5;
    w.segs[3].tr = 0;
    KomaOptions p;
    p.panel_fx["P001"] = {3, {{"1", spec("open")}, {"2", spec("flip")}}};
    w.apply(p);
    EXPECT_EQ(w.segs[3].tr, 2);
    EXPECT_EQ(w.segs[4].tr, 4);
    EXPECT_EQ(w.segs[4].action, "flip");
}

TEST(PanelEffects, StaleEntriesAreIgnoredAndNamedInLabelOrder) {
    Video v;
    // Items in the order P010, P002: the warnings come sorted all the same.
    v.items = {{"card", "タイトル", "題", {}},
               {"page", "P010", "", std::string("/m/P010.jpg")},
               {"page", "P002", "", std::string("/m/P002.jpg")}};
    for (auto& s : v.segs) {
        if (s.item == 1) s.label = "P010 コマ" + std::to_string(s.panel + 1);
        if (s.item == 2) s.label = "P002";
    }
    v.plans[0] = with_panels(10, 6);
    KomaOptions o;
    EffectSpec off = spec("cut", "shake");
    off.off = true;
    o.panel_fx["P010"] = {5, {{"0", off}}};                         // written for 5 panels, now 6
    o.panel_fx["P002"] = {1, {{"0", spec(std::nullopt, "mono")}}};  // now shown whole: 0
    o.panel_fx["タイトル"] = {7, {{"0", spec(std::nullopt, "nega")}}};  // a card is never stale
    EXPECT_EQ(koma_video::stale_fx_pages(o, v.items, &v.plans, 1),
              (std::vector<std::string>{"P010", "P002"}));
    const auto before = v.segs;
    EXPECT_EQ(v.apply(o),
              (std::vector<std::string>{
                  "P002 は、コマ数が変わったので個別効果を使いません（リセットされます）",
                  "P010 は、コマ数が変わったので個別効果を使いません（リセットされます）"}));
    for (std::size_t i = 1; i < v.segs.size(); ++i) EXPECT_EQ(v.segs[i], before[i]) << i;
    ASSERT_TRUE(v.segs[0].fx);

    // Without plans nothing can be stale.
    EXPECT_TRUE(koma_video::stale_fx_pages(o, v.items, nullptr, 1).empty());
}

class FullPlay : public ::testing::Test {
protected:
    void SetUp() override {
        // Half a second of silence, then two seconds of sound: audible for 2.0 s.
        fixtures::write_wav(sound, fixtures::tone(0.5, 2.0, 0, 16000));
    }
    // One 1-second panel at 30 fps entered with 10 transition frames, playing `s` in full.
    int frames_with(EffectSpec s, KomaOptions o, std::vector<std::string>* warnings = nullptr) {
        Video v;
        s.sfx_full = true;
        o.panel_fx["P001"] = {3, {{"1", s}}};
        v.segs[2].tr = 10;
        const auto w = v.apply(o);
        if (warnings) *warnings = w;
        EXPECT_TRUE(v.segs[2].sfx);
        return v.segs[2].frames;
    }
    base::TempDir dir;
    std::filesystem::path sound = dir.path() / "long.wav";
};

TEST_F(FullPlay, LengthensThePanelUntilTheSoundEnds) {
    EffectSpec s = spec(std::nullopt, std::nullopt, sound.string());
    // (10 / 30 + 2 + 0.25) × 30 = 77.5 → 78 frames.
    EXPECT_EQ(frames_with(s, KomaOptions()), 78);
    // Started with the transition: (2 + 0.25) × 30 = 67.5 → 68.
    s.sfx_at = "trans";
    EXPECT_EQ(frames_with(s, KomaOptions()), 68);
    // A sound that cannot be read never lengthens.
    s.sfx = (dir.path() / "missing.wav").string();
    EXPECT_EQ(frames_with(s, KomaOptions()), 30);
}

TEST_F(FullPlay, NeverWhileANarrationKeepsTime) {
    KomaOptions o;
    o.voice_json = "/m/story_panel_timeline.json";
    std::vector<std::string> warnings;
    EXPECT_EQ(frames_with(spec(std::nullopt, std::nullopt, sound.string()), o, &warnings), 30);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"P001 コマ2: 声に合わせているときは、効果音の全再生は使いま"
                                        "せん（声のタイミングがずれるため）"}));
}

TEST_F(FullPlay, TimelineLengthensAfterFittingAndPutsItsWarningsFirst) {
    const page_flip_video::PageList pages = {{1, std::string("/m/P001.jpg")},
                                             {2, std::string("/m/P002.jpg")}};
    const std::vector<PagePlan> plans = {with_panels(1, 3), PagePlan{2, {}, "x", {}}};
    KomaOptions o;
    o.panel_sec = 0.2;  // 6 frames a panel, 12 for the whole page
    EffectSpec s = spec(std::nullopt, std::nullopt, sound.string());
    s.sfx_full = true;
    o.panel_fx["P001"] = {3, {{"0", s}}};
    o.panel_fx["P002"] = {2, {{"0", spec("cut")}}};  // stale: the page is shown whole
    const auto t = koma_video::timeline(pages, o, &plans);
    std::vector<int> frames;
    for (const Seg& x : t.segs) frames.push_back(x.frames);
    EXPECT_EQ(frames, (std::vector<int>{68, 6, 6, 12}));  // (0 + 2 + 0.25) × 30 = 67.5 → 68
    EXPECT_EQ(t.total_frames, 92);
    EXPECT_EQ(t.warnings,
              (std::vector<std::string>{
                  "P002 は、コマ数が変わったので個別効果を使いません（リセットされます）",
                  "コマ1つ・1枚 0.20秒は、速すぎて読めません"}));
}

}  // namespace
