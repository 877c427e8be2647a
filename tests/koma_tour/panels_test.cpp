#include "koma_tour/panels.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <opencv2/imgproc.hpp>
#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_tour/panels_internal.hpp"

namespace {

namespace fs = std::filesystem;
using koma_tour::detect_panels;
using Rects = std::vector<cv::Rect>;

const cv::Scalar WHITE(255, 255, 255), BLACK(0, 0, 0);

// Draws each box as a solid black frame `frame` pixels wide lying inside the box, so the
// blob a detector should find is exactly the box. Odd boxes are filled grey inside, even ones
// stay white inside (white enclosed by ink is panel area too).
cv::Mat boxes_page(int w, int h, const Rects& boxes, int frame = 6, cv::Scalar paper = WHITE) {
    cv::Mat img(h, w, CV_8UC3, paper);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const cv::Rect& b = boxes[i];
        cv::rectangle(img, b, BLACK, cv::FILLED);
        cv::rectangle(img,
                      cv::Rect(b.x + frame, b.y + frame, b.width - 2 * frame, b.height - 2 * frame),
                      i % 2 ? cv::Scalar(200, 200, 200) : WHITE, cv::FILLED);
    }
    return img;
}

// The three stacked panels of a 600 × 840 page: (30, 30)–(570, 260) and so on.
const Rects STACKED = {{30, 30, 540, 230}, {30, 290, 540, 230}, {30, 550, 540, 260}};

TEST(PanelDetection, ThreeStackedPanelsReadTopToBottom) {
    EXPECT_EQ(detect_panels(boxes_page(600, 840, {STACKED[2], STACKED[0], STACKED[1]})), STACKED);
}

TEST(PanelDetection, SideBySidePanelsReadRightFirst) {
    const cv::Rect left(30, 30, 260, 400), right(310, 30, 260, 400), below(30, 460, 540, 350);
    EXPECT_EQ(detect_panels(boxes_page(600, 840, {left, below, right})),
              (Rects{right, left, below}));
}

TEST(PanelDetection, WorksOnGreyAndRgbaAlike) {
    const cv::Mat rgb = boxes_page(600, 840, STACKED);
    cv::Mat grey, rgba;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    EXPECT_EQ(detect_panels(grey), STACKED);
    EXPECT_EQ(detect_panels(rgba), STACKED);
    EXPECT_TRUE(detect_panels(cv::Mat()).empty());
}

TEST(PanelDetection, WidePageIsScaledBackToItsOwnPixels) {
    // 1800 wide works at half size; the boxes come back doubled.
    Rects big;
    for (const cv::Rect& r : STACKED) big.emplace_back(r.x * 2, r.y * 2, r.width * 2, r.height * 2);
    EXPECT_EQ(detect_panels(boxes_page(1800, 2520, big, 12)), big);
}

TEST(PanelDetection, PageDarkToItsCornersIsOneBlob) {
    const cv::Mat page = boxes_page(600, 840, STACKED, 6, cv::Scalar(40, 40, 40));
    EXPECT_EQ(detect_panels(page), (Rects{{0, 0, 600, 840}}));
}

TEST(PanelDetection, ThinLineAcrossGutterDoesNotJoinPanels) {
    cv::Mat page = boxes_page(600, 840, STACKED);
    // A 3-pixel line from the first panel through both gutters into the third.
    cv::rectangle(page, cv::Rect(300, 200, 3, 400), BLACK, cv::FILLED);
    // A speech-balloon tail poking out of a panel into the margin.
    cv::rectangle(page, cv::Rect(565, 100, 30, 4), BLACK, cv::FILLED);
    EXPECT_EQ(detect_panels(page), STACKED);
}

TEST(PanelDetection, BlobsOfTwoPercentOrLessAreNotPanels) {
    // 2 % of 600 × 840 is 10080 pixels: 120 × 84 is exactly that, 120 × 85 just more.
    const cv::Rect panel(30, 30, 540, 500);
    for (const auto& [h, kept] : {std::pair{84, false}, std::pair{85, true}}) {
        cv::Mat page = boxes_page(600, 840, {panel});
        const cv::Rect blob(240, 600, 120, h);
        cv::rectangle(page, blob, BLACK, cv::FILLED);
        EXPECT_EQ(detect_panels(page), (kept ? Rects{panel, blob} : Rects{panel}))
            << "height " << h;
    }
}

TEST(PanelDetection, FindsTheFixturePanelsInMangaOrder) {
    for (int variant = 0; variant < 3; ++variant) {
        const fixtures::PageLayout l = fixtures::manga_layout(1000, 1400, variant);
        // Expected: tiers top to bottom, the right panel of a tier first.
        Rects want;
        for (std::size_t i = 0; i < l.panels.size(); ++i) {
            const bool pair = i + 1 < l.panels.size() && l.panels[i + 1].y == l.panels[i].y;
            if (pair) want.push_back(l.panels[i + 1]);
            want.push_back(l.panels[i]);
            if (pair) ++i;
        }
        const Rects got = detect_panels(fixtures::draw_page(l, variant, "テスト"));
        ASSERT_EQ(got.size(), want.size()) << "variant " << variant;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The fixture's frame line straddles the box edge; work at 0.9 scale adds a pixel.
            EXPECT_NEAR(got[i].x, want[i].x, 5) << variant << ":" << i;
            EXPECT_NEAR(got[i].y, want[i].y, 5) << variant << ":" << i;
            EXPECT_NEAR(got[i].br().x, want[i].br().x, 5) << variant << ":" << i;
            EXPECT_NEAR(got[i].br().y, want[i].br().y, 5) << variant << ":" << i;
        }
    }
}

// The detection steps written plainly with OpenCV's own labelling and statistics.
Rects reference_detect(const cv::Mat& rgb) {
    cv::Mat grey, small, mask, area, labels, stats, centroids;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    const double s = std::min(1.0, 900.0 / grey.cols);
    cv::resize(grey, small, cv::Size(), s, s, cv::INTER_LINEAR);
    mask = small >= 235;
    const int w = mask.cols, h = mask.rows;
    for (cv::Point c :
         {cv::Point(0, 0), cv::Point(w - 1, 0), cv::Point(0, h - 1), cv::Point(w - 1, h - 1)})
        if (mask.at<uchar>(c) == 255) cv::floodFill(mask, c, 128, nullptr, 0, 0, 4);
    area = mask != 128;
    const int k = std::max(3, static_cast<int>(std::lround(w * 0.012)) | 1);
    cv::morphologyEx(area, area, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {k, k}));
    const int n = cv::connectedComponentsWithStats(area, labels, stats, centroids, 8, CV_32S);
    Rects out;
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) <= 0.02 * w * h) continue;
        auto v = [&](int stat) { return static_cast<int>(stats.at<int>(i, stat) / s); };
        out.emplace_back(v(cv::CC_STAT_LEFT), v(cv::CC_STAT_TOP), v(cv::CC_STAT_WIDTH),
                         v(cv::CC_STAT_HEIGHT));
    }
    // Same set, same reading order; the order of equal boxes does not matter here.
    return koma_tour::_read_order(out);
}

TEST(PanelDetection, AgreesWithPlainOpenCvLabelling) {
    // Two 75-pixel squares meeting only at a corner: each alone is under the 2 % floor, so
    // a box appears only when 8-connectivity joins them.
    cv::Mat corner(840, 600, CV_8UC3, WHITE);
    cv::rectangle(corner, cv::Rect(100, 100, 75, 75), BLACK, cv::FILLED);
    cv::rectangle(corner, cv::Rect(175, 175, 75, 75), BLACK, cv::FILLED);
    EXPECT_EQ(detect_panels(corner), (Rects{{100, 100, 150, 150}}));

    cv::RNG rng(7);
    std::size_t found = 0;
    for (int round = 0; round < 12; ++round) {
        const int w = round % 2 ? 1200 : 600, h = w * 7 / 5;
        cv::Mat page(h, w, CV_8UC3, WHITE);
        for (int i = 0; i < 14; ++i) {
            const cv::Point c(rng.uniform(0, w), rng.uniform(0, h));
            const int r = rng.uniform(w / 40, w / 6);
            const cv::Scalar ink = cv::Scalar::all(rng.uniform(0, 230));
            if (i % 3)
                cv::rectangle(page, cv::Rect(c.x - r, c.y - r / 2, r * 2, r), ink, cv::FILLED);
            else
                cv::circle(page, c, r, ink, cv::FILLED);
            cv::line(page, c, {rng.uniform(0, w), rng.uniform(0, h)}, BLACK, rng.uniform(1, 4));
        }
        // Two squares meeting only at a corner are one blob for 8-connectivity.
        cv::rectangle(page, cv::Rect(w / 10, h / 10, w / 8, w / 8), BLACK, cv::FILLED);
        cv::rectangle(page, cv::Rect(w / 10 + w / 8, h / 10 + w / 8, w / 8, w / 8), BLACK,
                      cv::FILLED);
        const Rects got = detect_panels(page);
        EXPECT_EQ(got, reference_detect(page)) << "round " << round;
        found += got.size();
    }
    EXPECT_GT(found, 24u);  // the pages do hold blobs to compare
}

TEST(ReadOrder, CutsRowsThenColumnsAndFallsBack) {
    struct Case {
        const char* name;
        Rects in;
        std::vector<int> order;  // indices into `in`
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"one", {{5, 5, 10, 10}}, {0}},
        {"columns right to left",
         {{0, 0, 40, 100}, {100, 0, 40, 100}, {50, 0, 40, 100}},
         {1, 2, 0}},
        {"two rows, each right to left",
         {{0, 60, 40, 40}, {0, 0, 40, 50}, {50, 0, 40, 50}, {50, 60, 40, 40}},
         {2, 1, 3, 0}},
        {"tall right column, stacked left column",
         {{0, 0, 40, 45}, {0, 55, 40, 45}, {50, 0, 40, 100}},
         {2, 0, 1}},
        // Rows may overlap by the tolerance: B's top at A's bottom − 2 still starts a row...
        {"row tolerance met", {{0, 0, 100, 50}, {110, 48, 100, 50}}, {0, 1}},
        // ...one pixel more overlap and the pair is read as columns, right first.
        {"row tolerance exceeded", {{0, 0, 100, 50}, {110, 47, 100, 50}}, {1, 0}},
        {"column tolerance met", {{0, 0, 100, 100}, {98, 10, 100, 100}}, {1, 0}},
        {"column tolerance exceeded: top first", {{0, 0, 100, 100}, {97, 10, 100, 100}}, {0, 1}},
        // An L-shaped panel's box holds its neighbour: no cut, top then right.
        {"L-shaped", {{0, 40, 60, 60}, {0, 0, 100, 100}}, {1, 0}},
        // Four panels turning round the centre: no cut; equal tops read right first.
        {"pinwheel",
         {{0, 0, 60, 30}, {70, 0, 30, 60}, {40, 70, 60, 30}, {0, 40, 30, 60}},
         {1, 0, 3, 2}},
    };
    for (const Case& c : cases) {
        Rects want;
        for (int i : c.order) want.push_back(c.in[i]);
        EXPECT_EQ(koma_tour::_read_order(c.in), want) << c.name;
    }
}

class DetectCache : public ::testing::Test {
protected:
    void SetUp() override { koma_tour::_clear_detect_cache(); }
    base::TempDir dir;
};

TEST_F(DetectCache, LargeJpegIsDecodedReducedAndScaledBack) {
    const fixtures::PageLayout l = fixtures::manga_layout(2480, 3508, 1);
    const fs::path p = dir.path() / "P001.jpg";
    // Short balloon text: the fixture's long lines run out of their balloons across gutters.
    fixtures::write_image(p, fixtures::draw_page(l, 1, "あ"));
    EXPECT_FALSE(koma_tour::is_cached(p));
    const koma_tour::Detection d = koma_tour::_detect_cached(p);
    EXPECT_TRUE(koma_tour::is_cached(p));
    EXPECT_EQ(d.size, cv::Size(2480, 3508));
    ASSERT_EQ(d.rects.size(), l.panels.size());
    // Every fixture panel is found, within the few pixels one working pixel stands for.
    for (const cv::Rect& want : l.panels) {
        bool found = false;
        for (const cv::Rect& r : d.rects)
            found |= std::abs(r.x - want.x) <= 10 && std::abs(r.y - want.y) <= 10 &&
                     std::abs(r.br().x - want.br().x) <= 10 &&
                     std::abs(r.br().y - want.br().y) <= 10;
        EXPECT_TRUE(found) << want;
    }
    EXPECT_EQ(koma_tour::_detect_cached(p), d);
}

TEST_F(DetectCache, ChangedModificationTimeDetectsAgain) {
    const fs::path p = dir.path() / "P001.png";
    fixtures::write_image(p, boxes_page(600, 840, STACKED));
    ASSERT_EQ(koma_tour::_detect_cached(p).rects, STACKED);
    const auto t = fs::last_write_time(p);

    // New contents under the old time: the cached result stands.
    const Rects two = {STACKED[0], STACKED[1]};
    fixtures::write_image(p, boxes_page(600, 840, two));
    fs::last_write_time(p, t);
    EXPECT_TRUE(koma_tour::is_cached(p));
    EXPECT_EQ(koma_tour::_detect_cached(p).rects, STACKED);

    fs::last_write_time(p, t + std::chrono::seconds(5));
    EXPECT_FALSE(koma_tour::is_cached(p));
    const koma_tour::Detection d = koma_tour::_detect_cached(p);
    EXPECT_EQ(d.rects, two);
    EXPECT_EQ(d.size, cv::Size(600, 840));
}

TEST_F(DetectCache, UndecodableFileFailsEveryTimeButCountsAsExamined) {
    const fs::path p = dir.path() / "P002.jpg";
    fixtures::write_bytes(p, "this is not a picture");
    std::string first;
    try {
        koma_tour::_detect_cached(p);
        FAIL() << "no error";
    } catch (const base::InputError& e) {
        first = e.what();
    }
    EXPECT_NE(first.find("P002.jpg"), std::string::npos) << first;
    EXPECT_TRUE(koma_tour::is_cached(p));
    try {
        koma_tour::_detect_cached(p);
        FAIL() << "no error the second time";
    } catch (const base::InputError& e) {
        EXPECT_EQ(e.what(), first);
    }
}

TEST_F(DetectCache, MissingFileGivesNothingAndNeverWaits) {
    const fs::path p = dir.path() / "P404.jpg";
    EXPECT_EQ(koma_tour::_detect_cached(p), koma_tour::Detection{});
    EXPECT_TRUE(koma_tour::is_cached(p));
}

TEST_F(DetectCache, EmptiedOnlyWhenHoldingMoreThanTheLimit) {
    const cv::Mat tiny(4, 4, CV_8UC3, WHITE);
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < koma_tour::DETECT_CACHE_LIMIT + 2; ++i) {
        files.push_back(dir.path() / ("t" + std::to_string(i) + ".png"));
        fixtures::write_image(files.back(), tiny);
    }
    for (std::size_t i = 0; i <= koma_tour::DETECT_CACHE_LIMIT; ++i)
        koma_tour::_detect_cached(files[i]);
    EXPECT_TRUE(koma_tour::is_cached(files[0]));  // 601 entries: more than 600 may sit there
    koma_tour::_detect_cached(files.back());      // the next insertion empties it first
    EXPECT_FALSE(koma_tour::is_cached(files[0]));
    EXPECT_TRUE(koma_tour::is_cached(files.back()));
}

}  // namespace
