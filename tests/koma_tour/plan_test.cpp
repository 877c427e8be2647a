/*
 * Tests how a page becomes a plan: plan_page takes the detected panels and the optional script
 * counts and either keeps the panels in reading order or shows the page whole with a reason.
 * panel_secs and page_secs turn character counts into seconds on screen, rects_in_body scales
 * panel boxes to the shown width, and slide_direction picks the move between two panels. Detection
 * results are cached per file, so each test empties that cache first.
 */
#include "koma_tour/plan.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_internal.hpp"

namespace {

namespace fs = std::filesystem;
using koma_tour::PagePlan;
using koma_tour::PanelInfo;

// A 600 × 840 page with `count` panels in a grid of three columns, as the fixtures draw them.
fixtures::PageLayout grid(int count) {
    // Panel i sits in column i % 3 and row i / 3. Panel 4, for example, is at (216, 230, 166,
    // 180), and ten panels reach a fourth row whose bottom is 810, inside the 840-pixel page.
    fixtures::PageLayout l{600, 840, {}};
    for (int i = 0; i < count; ++i)
        l.panels.emplace_back(30 + (i % 3) * 186, 30 + (i / 3) * 200, 166, 180);
    return l;
}

class PagePlans : public ::testing::Test {
protected:
    void SetUp() override { koma_tour::_clear_detect_cache(); }
    fs::path page(const std::string& name, int count) {
        const fs::path p = dir.path() / name;
        fixtures::write_image(p, fixtures::draw_page(grid(count), count));
        return p;
    }
    base::TempDir dir;
};

TEST_F(PagePlans, PanelCountDecidesBetweenTourAndWholePage) {
    struct Case {
        int count;
        const char* reason;
    };
    // One panel and ten panels each get a reason and an empty panel list. Nine and two panels are
    // toured with an empty reason.
    for (const Case& c : {Case{1, koma_tour::REASON_ONE_PANEL},
                          Case{10, koma_tour::REASON_TOO_MANY}, Case{9, ""}, Case{2, ""}}) {
        const PagePlan plan = koma_tour::plan_page(4, page("P004.png", c.count), nullptr);
        EXPECT_EQ(plan.n, 4);
        EXPECT_EQ(plan.reason, c.reason) << c.count;
        EXPECT_EQ(plan.src_size, cv::Size(600, 840)) << c.count;
        EXPECT_EQ(plan.panels.size(), c.reason[0] ? 0u : static_cast<std::size_t>(c.count))
            << c.count;
        koma_tour::_clear_detect_cache();  // the same name is written again at once
    }
}

TEST_F(PagePlans, ScriptCountsAreCheckedAndCopied) {
    const fs::path p = page("P002.png", 5);
    const koma_tour::ScriptMap mismatch{{2, {1, 2, 3, 4}}};
    // The script gives four counts for page 2 but five panels are found, so the plan keeps no
    // panels and its reason names both numbers.
    const PagePlan bad = koma_tour::plan_page(2, p, &mismatch);
    EXPECT_TRUE(bad.panels.empty());
    EXPECT_EQ(bad.reason, "台本のコマ数（4）と検出（5）が違う");

    // The entry for page 3 must not affect page 2.
    const koma_tour::ScriptMap match{{2, {10, 20, 30, 40, 50}}, {3, {1}}};
    const PagePlan good = koma_tour::plan_page(2, p, &match);
    ASSERT_EQ(good.panels.size(), 5u);
    EXPECT_EQ(good.reason, "");
    // Reading order (right to left in each row) with the script's counts in that order.
    const std::vector<cv::Rect> rects = koma_tour::_detect_cached(p).rects;
    // The script's i-th count goes to the i-th panel in reading order: 10, 20 and so on.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(good.panels[i], (PanelInfo{rects[i], 10 * (i + 1)}));
    EXPECT_GT(rects[0].x, rects[1].x);

    // No entry for the page: toured, nothing to say.
    const PagePlan other = koma_tour::plan_page(7, p, &match);
    ASSERT_EQ(other.panels.size(), 5u);
    for (const PanelInfo& panel : other.panels) EXPECT_EQ(panel.chars, 0);
}

TEST_F(PagePlans, UndecodableFileIsShownWholeWithItsError) {
    const fs::path p = dir.path() / "P003.jpg";
    fixtures::write_bytes(p, std::string("\xFF\xD8\xFF\xE0 truncated", 14));
    std::string error;
    try {
        koma_tour::_detect_cached(p);
    } catch (const std::exception& e) {
        error = e.what();
    }
    ASSERT_FALSE(error.empty());
    // plan_page catches the detection error, puts the prefix before its text and leaves the panels
    // and the size empty.
    const PagePlan plan = koma_tour::plan_page(3, p, nullptr);
    EXPECT_EQ(plan, (PagePlan{3, {}, "読めません: " + error, {}}));
}

TEST(PanelSecs, SpeechLengthensStaysUpToTwoSeconds) {
    // The expected values fit 0.03 s per character on top of the base. 40 characters give 1.5 +
    // 1.2 = 2.7. 67 would give 3.51, held at base + 2 = 3.5. With no characters the base stands
    // alone.
    const PagePlan plan{1, {{{0, 0, 1, 1}, 0}, {{0, 0, 1, 1}, 40}, {{0, 0, 1, 1}, 67}}, "", {}};
    const std::vector<double> on = koma_tour::panel_secs(plan, 1.5, true);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_DOUBLE_EQ(on[0], 1.5);
    EXPECT_DOUBLE_EQ(on[1], 2.7);
    EXPECT_DOUBLE_EQ(on[2], 3.5);
    EXPECT_EQ(koma_tour::panel_secs(plan, 1.5, false), (std::vector<double>{1.5, 1.5, 1.5}));
}

TEST(PanelSecs, ReadingPaceWhereNoScriptGivesTheCounts) {
    // Panels with (script characters, characters found on the page).
    PagePlan plan;
    for (const auto& [script, found] : {std::pair{0, 0}, {10, 8}, {40, 24}, {67, 200}})
        plan.panels.push_back({{0, 0, 1, 1}, script, found});
    // Each expected time is base + min(found ÷ speed, cap). With the pace on, 8 found gives 1 + 1
    // = 2, and 200 found gives 1 + 4 = 5. With the slow pace, 8 found gives 1 + min(2, 1.5) = 2.5.
    const koma_tour::Reading off{}, pace{true, 8.0, 4.0}, slow{true, 4.0, 1.5};
    struct Case {
        const char* what;
        bool use_script, scripted;
        koma_tour::Reading reading;
        std::vector<double> secs;
    } cases[] = {
        {"pace off: the base alone", false, false, off, {1.0, 1.0, 1.0, 1.0}},
        {"found characters ÷ speed, capped", false, false, pace, {1.0, 2.0, 4.0, 5.0}},
        {"another speed and cap", false, false, slow, {1.0, 2.5, 2.5, 2.5}},
        {"the script's counts win", true, true, pace, {1.0, 1.3, 2.2, 3.0}},
        {"a page the script leaves out is read", true, false, pace, {1.0, 2.0, 4.0, 5.0}},
        {"a script without the pace as before", true, false, off, {1.0, 1.3, 2.2, 3.0}},
    };
    for (const Case& c : cases) {
        // With use_script on and the pace on, an unscripted page is timed from the characters
        // found. With the pace off, the script's counts are used.
        plan.scripted = c.scripted;
        const std::vector<double> got = koma_tour::panel_secs(plan, 1.0, c.use_script, c.reading);
        ASSERT_EQ(got.size(), c.secs.size()) << c.what;
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.secs[k], 1e-9) << c.what;
    }
    // A page shown whole stays its own time or its reading time, whichever is longer, uncapped.
    EXPECT_DOUBLE_EQ(koma_tour::page_secs(2.0, 80, off), 2.0);
    // page_secs keeps the larger of the base and characters ÷ speed, with no cap. 8 ÷ 8 = 1 leaves
    // 2.0, and 80 ÷ 8 gives 10.0.
    EXPECT_DOUBLE_EQ(koma_tour::page_secs(2.0, 8, pace), 2.0);
    EXPECT_DOUBLE_EQ(koma_tour::page_secs(2.0, 80, pace), 10.0);
}

TEST(RectsInBody, ScalesToTheBodyWidth) {
    PagePlan plan{1, {{{100, 40, 300, 200}, 0}}, "", {2000, 3000}};
    // The factor is 500 ÷ 2000 = 0.25, so (100, 40, 300, 200) becomes (25, 10, 75, 50).
    EXPECT_EQ(koma_tour::rects_in_body(plan, 500), (std::vector<cv::Rect2d>{{25, 10, 75, 50}}));
    plan.src_size = {};  // unknown size: values as they are
    EXPECT_EQ(koma_tour::rects_in_body(plan, 500), (std::vector<cv::Rect2d>{{100, 40, 300, 200}}));
}

TEST(SlideDirection, FollowsTheLongerMoveBetweenCentres) {
    const cv::Rect prev(0, 0, 100, 100);  // centre (50, 50)
    struct Case {
        cv::Rect next;
        cv::Point dir;
    };
    // The direction is the sign of whichever centre offset is larger. When the two offsets are
    // equal, including both zero, the vertical one wins.
    const Case cases[] = {
        {{-100, 0, 100, 100}, {-1, 0}},  // next panel of a right-to-left row
        {{200, 10, 100, 100}, {1, 0}},
        {{0, 150, 100, 100}, {0, 1}},  // next row
        {{10, -300, 100, 100}, {0, -1}},
        {{-50, 50, 100, 100}, {0, 1}},  // exactly lower left: vertical wins
        {{0, 0, 100, 100}, {0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(koma_tour::slide_direction(prev, c.next), c.dir) << c.next;
}

}  // namespace
