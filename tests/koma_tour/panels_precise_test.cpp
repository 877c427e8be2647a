#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/hard_pages.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_internal.hpp"
#include "koma_tour/plan.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::Merge;
using koma_tour::detect_panels;
using koma_tour::DetectMode;
using Rects = std::vector<cv::Rect>;

double iou(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    return inter / (a.area() + b.area() - inter);
}

// True when `got` holds the wanted boxes, each within a few pixels (IoU 0.9), in that order.
::testing::AssertionResult same_panels(const Rects& got, const Rects& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << got.size() << " boxes found for " << want.size() << " panels";
    for (std::size_t i = 0; i < want.size(); ++i)
        if (iou(got[i], want[i]) < 0.9)
            return ::testing::AssertionFailure()
                   << "box " << i << " is " << got[i] << ", the panel " << want[i];
    return ::testing::AssertionSuccess();
}

TEST(PreciseDetection, SplitsWhatTheCornerFloodMerges) {
    for (const auto& [kind, name] :
         {std::pair{Merge::bleed, "bled to the edges"},
          std::pair{Merge::balloon, "balloon across the gutter"},
          std::pair{Merge::slanted, "slanted gutters"},
          std::pair{Merge::bare, "one frame line, no gutter"},
          std::pair{Merge::covered, "balloon over two frames"},
          std::pair{Merge::crossed, "balloon along the gutter"},
          std::pair{Merge::hidden, "balloon over most of the gutter"},
          std::pair{Merge::lettered, "words over a frame under a balloon"},
          std::pair{Merge::touched, "shapes against a frame line"}}) {
        const fixtures::MergedPage page = fixtures::merged_page(kind);
        EXPECT_FALSE(same_panels(detect_panels(page.image), page.panels)) << name;
        EXPECT_TRUE(same_panels(detect_panels(page.image, DetectMode::precise), page.panels))
            << name;
    }
    // Generated hard pages, 900 pixels wide, read right to left: a ground that is not paper, a
    // slanted layout, art over the gutters, a panel laid over another, a line round the scan.
    for (const auto& [kind, seed] :
         {std::pair{fixtures::Hard::dark, 1u}, std::pair{fixtures::Hard::dark, 17u},
          std::pair{fixtures::Hard::grey, 7u}, std::pair{fixtures::Hard::tone, 20u},
          std::pair{fixtures::Hard::slanted, 14u}, std::pair{fixtures::Hard::art, 12u},
          std::pair{fixtures::Hard::inset, 21u}, std::pair{fixtures::Hard::border, 22u}}) {
        const fixtures::HardPage page = fixtures::hard_page(kind, seed, 900);
        ASSERT_FALSE(page.ltr);
        const std::string name =
            std::string(fixtures::hard_name(kind)) + " " + std::to_string(seed);
        EXPECT_FALSE(same_panels(detect_panels(page.image), page.panels)) << name;
        EXPECT_TRUE(same_panels(detect_panels(page.image, DetectMode::precise), page.panels))
            << name;
    }
}

TEST(PreciseDetection, TakesNoBlankBoxOrLoneBalloonForAPanel) {
    // Two framed panels, a framed solid black band, an empty frame, and a balloon standing on
    // its own in the margin: only the two panels are toured.
    cv::Mat page(1270, 900, CV_8UC3, cv::Scalar::all(255));
    const Rects panels = {{470, 40, 390, 500}, {40, 40, 400, 500}};
    for (const cv::Rect& r : panels) {
        cv::circle(page, (r.tl() + r.br()) / 2, 90, cv::Scalar::all(120), cv::FILLED);
        cv::rectangle(page, r, cv::Scalar::all(0), 5);
    }
    cv::rectangle(page, cv::Rect(40, 580, 820, 150), cv::Scalar::all(0), cv::FILLED);
    cv::rectangle(page, cv::Rect(40, 770, 500, 440), cv::Scalar::all(0), 5);
    cv::ellipse(page, {720, 990}, {110, 190}, 0, 0, 360, cv::Scalar::all(0), 4);
    for (int x = 680; x <= 760; x += 40) cv::line(page, {x, 900}, {x, 1080}, cv::Scalar::all(0), 4);
    EXPECT_TRUE(same_panels(detect_panels(page, DetectMode::precise), panels));
}

// True when `got` holds the wanted boxes, each within a few pixels (IoU 0.9), in any order.
::testing::AssertionResult same_panel_set(const Rects& got, const Rects& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << got.size() << " boxes found for " << want.size() << " panels";
    for (const cv::Rect& w : want) {
        bool found = false;
        for (const cv::Rect& g : got) found |= iou(g, w) >= 0.9;
        if (!found) return ::testing::AssertionFailure() << "no box for the panel " << w;
    }
    return ::testing::AssertionSuccess();
}

TEST(PreciseDetection, TakesClosedFramesOutOfWhatSurroundsThem) {
    // A frame around the whole page closes every gutter, and in a pinwheel no gutter runs across
    // it; an inset panel lies inside a bigger one. Only the panels' own frames part them.
    for (const auto& [kind, name] : {std::pair{Merge::framed, "pinwheel in a page frame"},
                                     std::pair{Merge::inset, "inset panel"}}) {
        const fixtures::MergedPage page = fixtures::merged_page(kind);
        EXPECT_FALSE(same_panel_set(detect_panels(page.image), page.panels)) << name;
        EXPECT_TRUE(same_panel_set(detect_panels(page.image, DetectMode::precise), page.panels))
            << name;
    }
    // Read as rows: the top right and left panels, then the bottom right and left ones.
    const fixtures::MergedPage pinwheel = fixtures::merged_page(Merge::framed);
    EXPECT_TRUE(same_panels(detect_panels(pinwheel.image, DetectMode::precise), pinwheel.panels));
}

TEST(PreciseDetection, BledSplashPageStaysOnePanel) {
    // A white sky and speed lines reach the edge; neither may carve the picture up.
    const fixtures::MergedPage page = fixtures::merged_page(Merge::splash);
    for (const DetectMode mode : {DetectMode::standard, DetectMode::precise}) {
        const Rects got = detect_panels(page.image, mode);
        ASSERT_EQ(got.size(), 1u) << static_cast<int>(mode);
        EXPECT_GT(iou(got[0], page.panels[0]), 0.95) << got[0];
    }
}

TEST(PreciseDetection, CleanPagesComeOutAsTheStandardModeFindsThem) {
    // Framed panels with white insides and balloons: nothing to split, nothing to lose.
    for (int variant = 0; variant < 4; ++variant) {
        const cv::Mat page =
            fixtures::draw_page(fixtures::manga_layout(1000, 1400, variant), variant, "テスト");
        const Rects standard = detect_panels(page);
        const Rects precise = detect_panels(page, DetectMode::precise);
        ASSERT_EQ(precise.size(), standard.size()) << "variant " << variant;
        for (std::size_t i = 0; i < standard.size(); ++i)
            EXPECT_GT(iou(precise[i], standard[i]), 0.95) << variant << ":" << i;
    }
}

TEST(PreciseDetection, ReadsRowsLeftToRightForLeftToRightBooks) {
    // Bled page: the top panel, then the middle row, then the bottom panel.
    const fixtures::MergedPage page = fixtures::merged_page(Merge::bleed);
    const Rects& p = page.panels;  // top, middle right, middle left, bottom
    EXPECT_TRUE(same_panels(detect_panels(page.image, DetectMode::precise, true),
                            {p[0], p[2], p[1], p[3]}));
    // The standard mode keeps its right-to-left order whatever the direction.
    const cv::Mat clean = fixtures::draw_page(fixtures::manga_layout(1000, 1400, 1), 1, "あ");
    EXPECT_EQ(detect_panels(clean, DetectMode::standard, true), detect_panels(clean));
}

TEST(ReadOrderLtr, MirrorsTheMangaOrder) {
    struct Case {
        const char* name;
        Rects in;
        std::vector<int> order;  // indices into `in`
    };
    const Case cases[] = {
        {"columns left to right",
         {{0, 0, 40, 100}, {100, 0, 40, 100}, {50, 0, 40, 100}},
         {0, 2, 1}},
        {"two rows, each left to right",
         {{0, 60, 40, 40}, {0, 0, 40, 50}, {50, 0, 40, 50}, {50, 60, 40, 40}},
         {1, 2, 0, 3}},
        {"tall left column, stacked right column",
         {{50, 0, 40, 45}, {50, 55, 40, 45}, {0, 0, 40, 100}},
         {2, 0, 1}},
        {"column tolerance met", {{0, 0, 100, 100}, {98, 10, 100, 100}}, {0, 1}},
        {"pinwheel: top, then left first",
         {{0, 0, 60, 30}, {70, 0, 30, 60}, {40, 70, 60, 30}, {0, 40, 30, 60}},
         {0, 1, 3, 2}},
    };
    for (const Case& c : cases) {
        Rects want;
        for (int i : c.order) want.push_back(c.in[i]);
        EXPECT_EQ(koma_tour::_read_order_ltr(c.in), want) << c.name;
    }
}

TEST(DetectModeNames, ParseAndRejectOthers) {
    EXPECT_EQ(koma_tour::detect_mode("standard"), DetectMode::standard);
    EXPECT_EQ(koma_tour::detect_mode("precise"), DetectMode::precise);
    EXPECT_THROW(koma_tour::detect_mode("Precise"), base::InputError);
}

TEST(PreciseDetectCache, ModesAreCachedApartAndPlansUseTheirMode) {
    koma_tour::_clear_detect_cache();
    base::TempDir dir;
    const fixtures::MergedPage page = fixtures::merged_page(Merge::bleed);
    const fs::path p = dir.path() / "P001.png";
    fixtures::write_image(p, page.image);

    const koma_tour::Detection standard = koma_tour::_detect_cached(p);
    EXPECT_TRUE(koma_tour::is_cached(p));
    EXPECT_FALSE(koma_tour::is_cached(p, DetectMode::precise));
    const koma_tour::Detection precise = koma_tour::_detect_cached(p, DetectMode::precise);
    EXPECT_TRUE(koma_tour::is_cached(p, DetectMode::precise));
    EXPECT_EQ(standard.rects.size(), 1u);
    EXPECT_TRUE(same_panels(precise.rects, page.panels));
    EXPECT_EQ(koma_tour::_detect_cached(p).rects, standard.rects);  // not overwritten

    // A left-to-right reading comes from the same entry, reordered.
    const Rects ltr = koma_tour::_detect_cached(p, DetectMode::precise, true).rects;
    const Rects& want = page.panels;  // top, middle right, middle left, bottom
    EXPECT_TRUE(same_panels(ltr, {want[0], want[2], want[1], want[3]}));

    // The plan tours the page in the precise mode and shows it whole in the standard one.
    EXPECT_EQ(koma_tour::plan_page(1, p, nullptr).reason, koma_tour::REASON_ONE_PANEL);
    const koma_tour::PagePlan plan = koma_tour::plan_page(1, p, nullptr, DetectMode::precise, true);
    ASSERT_EQ(plan.panels.size(), 4u);
    EXPECT_EQ(plan.panels[1].rect, ltr[1]);
}

}  // namespace
