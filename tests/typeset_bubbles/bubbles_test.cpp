#include "typeset_bubbles/bubbles.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "fixtures/image_compare.hpp"

namespace {

using namespace typeset_bubbles;

const cv::Scalar WHITE(255, 255, 255), BLACK(0, 0, 0), MAGENTA(255, 0, 255);

cv::Mat page(int w, int h, cv::Scalar colour = WHITE) {
    return cv::Mat(h, w, CV_8UC3, colour);
}

bool at(const cv::Mat& mask, int x, int y) {
    return mask.at<uchar>(y, x) != 0;
}

TEST(BubbleDetection, RectangleBalloonGivesItsAreaAndAnInsetTextBox) {
    cv::Mat img = page(400, 300);
    cv::rectangle(img, cv::Rect(97, 97, 206, 106), BLACK, cv::FILLED);
    cv::rectangle(img, cv::Rect(100, 100, 200, 100), MAGENTA, cv::FILLED);
    const Detection d = detect_bubbles(img);
    ASSERT_EQ(d.regions.size(), 1u);
    const Region& r = d.regions[0];
    EXPECT_EQ(r.area, 20000);
    EXPECT_EQ(r.bbox, (std::array<int, 4>{100, 100, 299, 199}));
    // Shorter side 100: closing radius 13 leaves a rectangle alone, the inset radius 6 takes
    // 6 pixels off every side.
    EXPECT_EQ(r.box, cv::Rect(106, 106, 188, 88));
    EXPECT_DOUBLE_EQ(r.cx, 199.5);
    EXPECT_DOUBLE_EQ(r.cy, 149.5);
    EXPECT_EQ(cv::countNonZero(d.erase_mask), 20000);  // stopped by the outline at once
}

TEST(BubbleDetection, SmallestBalloonIs900PixelsAndRegionsComeInRasterOrder) {
    cv::Mat img = page(300, 200, cv::Scalar(90, 90, 90));  // dark all round: no fringe growth
    cv::rectangle(img, cv::Rect(200, 20, 29, 31), MAGENTA, cv::FILLED);   // 899 pixels
    cv::rectangle(img, cv::Rect(150, 100, 30, 30), MAGENTA, cv::FILLED);  // 900
    cv::rectangle(img, cv::Rect(10, 100, 40, 40), MAGENTA, cv::FILLED);   // 1600, same top
    cv::rectangle(img, cv::Rect(250, 150, 2, 2), MAGENTA, cv::FILLED);    // a speck
    const Detection d = detect_bubbles(img);
    ASSERT_EQ(d.regions.size(), 2u);
    EXPECT_EQ(d.regions[0].area, 1600);
    EXPECT_EQ(d.regions[1].area, 900);
    // Every magenta pixel is painted over, the ignored ones too.
    EXPECT_EQ(cv::countNonZero(d.erase_mask), 899 + 900 + 1600 + 4);

    const Detection none = detect_bubbles(page(50, 40));
    EXPECT_TRUE(none.regions.empty());
    EXPECT_EQ(none.erase_mask.size(), cv::Size(50, 40));
    EXPECT_EQ(cv::countNonZero(none.erase_mask), 0);
}

TEST(BubbleDetection, EraseMaskTakesTheFringeButNeverCrossesTheOutline) {
    cv::Mat img = page(200, 200);
    cv::rectangle(img, cv::Rect(20, 20, 160, 160), BLACK, cv::FILLED);  // outline 3 px
    cv::rectangle(img, cv::Rect(23, 23, 154, 154), cv::Scalar(240, 150, 240), cv::FILLED);
    cv::rectangle(img, cv::Rect(60, 60, 80, 80), MAGENTA, cv::FILLED);
    cv::rectangle(img, cv::Rect(95, 95, 4, 4), WHITE, cv::FILLED);                       // a hole
    cv::rectangle(img, cv::Rect(0, 0, 15, 200), cv::Scalar(240, 150, 240), cv::FILLED);  // beyond

    const MagentaMasks m = magenta_masks(img);
    EXPECT_FALSE(at(m.strict, 40, 40));  // the pink fringe is no strict magenta
    EXPECT_TRUE(at(m.strict, 61, 61));
    EXPECT_TRUE(at(m.dark, 21, 100));
    EXPECT_FALSE(at(m.dark, 40, 40));

    const cv::Mat erase = build_erase_mask(m.strict, m.dark);
    EXPECT_TRUE(at(erase, 97, 97));    // hole filled
    EXPECT_TRUE(at(erase, 46, 100));   // 14 pixels out over the fringe
    EXPECT_FALSE(at(erase, 45, 100));  // 15 is beyond the growth
    EXPECT_TRUE(at(erase, 46, 46));    // the square element also grows diagonally
    EXPECT_FALSE(at(erase, 21, 100));  // outline
    EXPECT_FALSE(at(erase, 5, 100));   // pink beyond the outline

    // With room to creep, the growth reaches the outline and stops there.
    cv::Mat near = img.clone();
    cv::rectangle(near, cv::Rect(30, 30, 140, 140), MAGENTA, cv::FILLED);
    const MagentaMasks n = magenta_masks(near);
    const cv::Mat e2 = build_erase_mask(n.strict, n.dark);
    EXPECT_TRUE(at(e2, 23, 100));
    EXPECT_FALSE(at(e2, 22, 100));
    EXPECT_EQ(cv::countNonZero(e2), 154 * 154);
}

TEST(BubbleDetection, LargestInscribedRect) {
    EXPECT_EQ(largest_inscribed_rect(cv::Mat::zeros(5, 7, CV_8UC1)), InnerRect{});

    // Two equal 2×3 blocks: the upper one closes first.
    cv::Mat two = cv::Mat::zeros(10, 10, CV_8UC1);
    two(cv::Rect(6, 1, 3, 2)).setTo(1);
    two(cv::Rect(1, 6, 3, 2)).setTo(1);
    EXPECT_EQ(largest_inscribed_rect(two), (InnerRect{1, 6, 2, 3}));

    // Against a brute-force search on random masks: the same area, and all of it true.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        cv::Mat m(12, 15, CV_8UC1);
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) m.at<uchar>(y, x) = rng() % 5 != 0;
        int best = 0;
        for (int y0 = 0; y0 < m.rows; ++y0)
            for (int x0 = 0; x0 < m.cols; ++x0)
                for (int y1 = y0; y1 < m.rows; ++y1)
                    for (int x1 = x0; x1 < m.cols; ++x1)
                        if (cv::countNonZero(m(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1))) ==
                            (x1 - x0 + 1) * (y1 - y0 + 1))
                            best = std::max(best, (x1 - x0 + 1) * (y1 - y0 + 1));
        const InnerRect r = largest_inscribed_rect(m);
        ASSERT_EQ(r.width * r.height, best) << "trial " << trial;
        EXPECT_EQ(cv::countNonZero(m(cv::Rect(r.left, r.top, r.width, r.height))), best);
    }
}

TEST(BubbleDetection, DiskIsRoundAndAtLeastOne) {
    const cv::Mat d2 = disk(2.7);
    const uchar expected[5][5] = {
        {0, 0, 1, 0, 0}, {0, 1, 1, 1, 0}, {1, 1, 1, 1, 1}, {0, 1, 1, 1, 0}, {0, 0, 1, 0, 0}};
    ASSERT_EQ(d2.size(), cv::Size(5, 5));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(d2.at<uchar>(y, x), expected[y][x]) << x << "," << y;
    EXPECT_EQ(disk(0.2).size(), cv::Size(3, 3));
    EXPECT_EQ(cv::countNonZero(disk(0)), 5);
}

// The text rectangle worked out the plain way: OpenCV morphology with the disc as kernel (and
// the outside counted false), then the inscribed rectangle.
InnerRect plain_text_box(const cv::Mat& sub) {
    const int shorter = std::min(sub.rows, sub.cols);
    const int rc = std::max(2, static_cast<int>(shorter * 0.13));
    const int ri = std::max(2, static_cast<int>(shorter * 0.06));
    const int p = rc + ri + 4;
    cv::Mat filled = sub.clone(), flood;
    cv::copyMakeBorder(sub, flood, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
    cv::floodFill(flood, cv::Point(0, 0), 2, nullptr, 0, 0, 4);
    filled.setTo(1, flood(cv::Rect(1, 1, sub.cols, sub.rows)) == 0);
    cv::Mat m;
    cv::copyMakeBorder(filled, m, p, p, p, p, cv::BORDER_CONSTANT, 0);
    const cv::Scalar outside(0);
    cv::dilate(m, m, disk(rc), {-1, -1}, 1, cv::BORDER_CONSTANT, outside);
    cv::erode(m, m, disk(rc), {-1, -1}, 1, cv::BORDER_CONSTANT, outside);
    cv::Mat e;
    cv::erode(m, e, disk(ri), {-1, -1}, 1, cv::BORDER_CONSTANT, outside);
    InnerRect r = largest_inscribed_rect(cv::countNonZero(e) ? e : m);
    r.top -= p;
    r.left -= p;
    return r;
}

TEST(BubbleDetection, TextBoxAgreesWithPlainMorphologyOnRoundShapes) {
    std::vector<cv::Mat> shapes;
    cv::Mat oval = cv::Mat::zeros(120, 200, CV_8UC1);
    cv::ellipse(oval, {100, 60}, {99, 59}, 0, 0, 360, 1, cv::FILLED);
    shapes.push_back(oval);
    // A cloud: a disc ringed by scallops, with a hole where a thought might be.
    cv::Mat cloud = cv::Mat::zeros(170, 210, CV_8UC1);
    cv::ellipse(cloud, {105, 85}, {80, 60}, 0, 0, 360, 1, cv::FILLED);
    for (int k = 0; k < 12; ++k) {
        const double a = k * CV_PI / 6;
        cv::circle(cloud, {105 + int(80 * std::cos(a)), 85 + int(60 * std::sin(a))}, 22, 1,
                   cv::FILLED);
    }
    cv::circle(cloud, {105, 85}, 6, 0, cv::FILLED);
    shapes.push_back(cloud);
    cv::Mat tilted = cv::Mat::zeros(90, 60, CV_8UC1);
    cv::fillConvexPoly(tilted, std::vector<cv::Point>{{0, 30}, {30, 0}, {59, 60}, {25, 89}}, 1);
    shapes.push_back(tilted);
    shapes.push_back(cv::Mat::ones(4, 6, CV_8UC1));  // erosion leaves nothing: the closed mask

    for (const cv::Mat& s : shapes) {
        const InnerRect got = text_box_from_mask(s * 255);
        EXPECT_EQ(got, plain_text_box(s)) << s.size();
        EXPECT_GT(got.width * got.height, 0);
    }
    // The closing pays off on the cloud: the scallops would otherwise cut into the box.
    const InnerRect c = text_box_from_mask(cloud);
    EXPECT_GE(c.width, 120);
}

TEST(BubbleDetection, ReadingOrderGoesByBandsThenRightToLeft) {
    auto region = [](int x0, int y0, int x1, int y1) {
        Region r;
        r.bbox = {x0, y0, x1, y1};
        r.cx = (x0 + x1) / 2.0;
        r.cy = (y0 + y1) / 2.0;
        return r;
    };
    EXPECT_TRUE(manga_reading_order({}).empty());
    const Region band = region(0, 200, 100, 300);  // band bottom 300
    struct Case {
        int top;
        bool joins;
    };
    for (const Case c : {Case{255, true}, Case{256, false}}) {
        // 100 rows tall: joins when its top is at or above 300 - 45.
        const Region right = region(400, c.top, 500, c.top + 100);
        const auto order = manga_reading_order({band, right});
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0].bbox, (c.joins ? right : band).bbox) << c.top;
    }
    // Side by side at the same height: right first; the lower band after them.
    const Region left = region(0, 0, 100, 100), mid = region(150, 10, 250, 90),
                 right = region(300, 0, 400, 120), low = region(350, 500, 450, 600);
    const auto order = manga_reading_order({low, left, mid, right});
    std::vector<std::array<int, 4>> boxes;
    for (const auto& r : order) boxes.push_back(r.bbox);
    EXPECT_EQ(boxes, (std::vector<std::array<int, 4>>{right.bbox, mid.bbox, left.bbox, low.bbox}));
}

// A white page with a framed panel holding a white oval balloon with black "letters".
cv::Mat balloon_page() {
    cv::Mat img = page(400, 300);
    cv::rectangle(img, cv::Rect(20, 20, 360, 260), BLACK, 3);
    cv::rectangle(img, cv::Rect(40, 40, 100, 60), cv::Scalar(60, 60, 60), cv::FILLED);  // ink
    cv::rectangle(img, cv::Rect(50, 200, 14, 14), BLACK, cv::FILLED);
    cv::rectangle(img, cv::Rect(53, 203, 8, 8), WHITE, cv::FILLED);  // a tiny white window
    cv::ellipse(img, {250, 150}, {80, 50}, 0, 0, 360, BLACK, 2);
    cv::rectangle(img, cv::Rect(245, 120, 4, 60), BLACK, cv::FILLED);  // a stroke of a letter
    return img;
}

TEST(BubblePicking, SnapsFromALetterToItsBalloonAndGivesEachReason) {
    const cv::Mat img = balloon_page();
    const Pick p = bubble_mask_at(img, 246.9, 150.2);  // on the stroke
    ASSERT_FALSE(p.mask.empty()) << p.reason;
    EXPECT_TRUE(at(p.mask, 246, 150));  // the letter is filled in
    EXPECT_TRUE(at(p.mask, 200, 150));
    EXPECT_FALSE(at(p.mask, 250, 98));  // the outline
    EXPECT_FALSE(at(p.mask, 100, 150));
    const Pick same = bubble_mask_at(img, 200, 150);
    EXPECT_EQ(cv::countNonZero(same.mask != p.mask), 0);

    struct Case {
        double x, y;
        const char* reason;
    };
    const Case cases[] = {
        {400, 10, "画像の外です"},
        {-1, 10, "画像の外です"},
        {90, 70, "白い部分をクリックしてください（文字の線の上は拾えません）"},
        {8, 150, "ページ全体を拾いました。もっと内側をクリックするか、⬛ドラッグで囲ってください"},
        {57, 207, "領域が小さすぎます。もう少し広い白い場所をクリックしてください"},
        {100, 150, "拾った領域が大きすぎます。⬛ドラッグで囲ってください"},
    };
    for (const auto& c : cases) {
        const Pick r = bubble_mask_at(img, c.x, c.y);
        EXPECT_TRUE(r.mask.empty()) << c.x << "," << c.y;
        EXPECT_EQ(r.reason, c.reason) << c.x << "," << c.y;
    }
}

TEST(BubblePaint, PaperColourAndErasing) {
    const cv::Vec3b cream(250, 246, 232);
    cv::Mat img = page(120, 80, cv::Scalar(cream[0], cream[1], cream[2]));
    img.at<cv::Vec3b>(5, 5) = cv::Vec3b(251, 247, 239);  // same group, does not move the median
    cv::putText(img, "Hi!", {10, 60}, cv::FONT_HERSHEY_SIMPLEX, 1.5, BLACK, 4);
    EXPECT_EQ(auto_fill_color(img, cv::Mat(), cv::Rect(0, 0, 120, 80)), cream);
    EXPECT_EQ(auto_fill_color(img, cv::Mat(), cv::Rect(-50, -50, 500, 500)), cream);  // clipped
    const cv::Vec3b fallback(1, 2, 3);
    EXPECT_EQ(auto_fill_color(img, cv::Mat(), cv::Rect(200, 0, 10, 10), fallback), fallback);
    EXPECT_EQ(auto_fill_color(img, cv::Mat(), std::nullopt, fallback), fallback);
    EXPECT_EQ(auto_fill_color(img, cv::Mat::zeros(img.size(), CV_8UC1), std::nullopt, fallback),
              fallback);
    // Grey pixels in two groups: even count, the two middle values averaged and cut.
    cv::Mat grey = page(4, 1, cv::Scalar(100, 100, 100));
    grey.at<cv::Vec3b>(0, 1) = cv::Vec3b(101, 101, 101);
    grey.at<cv::Vec3b>(0, 2) = cv::Vec3b(200, 200, 200);
    cv::Mat mask = cv::Mat::ones(1, 4, CV_8UC1);
    mask.at<uchar>(0, 3) = 0;
    EXPECT_EQ(auto_fill_color(grey, mask), cv::Vec3b(100, 100, 100));

    const cv::Mat same = erase_area(img);
    EXPECT_NE(same.data, img.data);
    EXPECT_TRUE(fixtures::images_match(same, img));
    cv::Mat m = cv::Mat::zeros(img.size(), CV_8UC1);
    m.at<uchar>(1, 2) = 255;
    const cv::Mat painted = erase_area(img, m, cv::Rect(110, 70, 50, 50), cv::Vec3b(9, 8, 7));
    EXPECT_EQ(painted.at<cv::Vec3b>(1, 2), cv::Vec3b(9, 8, 7));
    // The box, clipped to the image.
    EXPECT_TRUE(fixtures::images_match(painted(cv::Rect(110, 70, 10, 10)), cv::Scalar(9, 8, 7)));
    EXPECT_EQ(painted.at<cv::Vec3b>(69, 109), img.at<cv::Vec3b>(69, 109));
    EXPECT_EQ(img.at<cv::Vec3b>(1, 2), cream);  // the input is left alone
}

}  // namespace

namespace {

Region region_at(int x0, int y0, int x1, int y1) {
    Region r;
    r.bbox = {x0, y0, x1, y1};
    r.cx = (x0 + x1) / 2.0;
    r.cy = (y0 + y1) / 2.0;
    return r;
}

std::vector<std::array<int, 4>> boxes_of(const std::vector<Region>& regions) {
    std::vector<std::array<int, 4>> out;
    for (const auto& r : regions) out.push_back(r.bbox);
    return out;
}

TEST(BubbleOrder, PanelByPanelThenWithinEachPanel) {
    // A tall right panel beside two stacked left ones, in their reading order.
    const std::vector<cv::Rect> panels = {
        {420, 100, 360, 880}, {20, 100, 380, 420}, {20, 560, 380, 420}};
    const Region right_low = region_at(480, 620, 720, 900),
                 right_high = region_at(600, 150, 760, 300),
                 upper_left = region_at(100, 160, 320, 400),
                 lower_left = region_at(100, 600, 320, 880),
                 caption = region_at(300, 20, 460, 80),  // in the top margin
        gutter = region_at(385, 600, 435, 660),          // between the lower left and the right
        footer = region_at(300, 985, 500, 999);          // below everything
    const std::vector<Region> all = {lower_left, footer,  upper_left, right_low,
                                     gutter,     caption, right_high};
    // Within the right panel the band rule holds; balloons outside any panel keep their page
    // order and come before the first panel that starts below them (the caption before the
    // right panel, the footer after all) or stands to their left in their tier (the gutter
    // balloon before the lower left panel).
    EXPECT_EQ(boxes_of(panel_reading_order(all, panels)),
              boxes_of({caption, right_high, right_low, upper_left, gutter, lower_left, footer}));
    // The page's own order reads the upper left before the right panel's lower balloon.
    EXPECT_EQ(boxes_of(manga_reading_order(all)),
              boxes_of({caption, right_high, upper_left, right_low, gutter, lower_left, footer}));
    // Without panels, or with none holding a balloon, the page order stands.
    EXPECT_EQ(boxes_of(panel_reading_order(all, {})), boxes_of(manga_reading_order(all)));
    EXPECT_EQ(boxes_of(panel_reading_order(all, {{2000, 2000, 10, 10}})),
              boxes_of(manga_reading_order(all)));
    // A centroid inside two overlapping panels goes with the one covering more of the balloon.
    const std::vector<cv::Rect> overlapping = {{0, 0, 300, 300}, {200, 0, 300, 300}};
    const Region mostly_right = region_at(180, 50, 480, 100),
                 left_one = region_at(20, 50, 100, 100);
    EXPECT_EQ(boxes_of(panel_reading_order({left_one, mostly_right}, overlapping)),
              boxes_of({left_one, mostly_right}));
}

// A balloon on a page, drawn at four times the size and reduced as a generator's antialiasing
// leaves it: outline pixels blended with the magenta inside and with the paper outside. A
// purple patch of drawing lies just beyond the outline.
cv::Mat antialiased_balloon(const cv::Scalar& outline) {
    cv::Mat big = page(1200, 800);
    cv::ellipse(big, {600, 400}, {400, 260}, 0, 0, 360, outline, cv::FILLED);
    cv::ellipse(big, {600, 400}, {380, 240}, 0, 0, 360, MAGENTA, cv::FILLED);
    cv::rectangle(big, cv::Rect(100, 360, 96, 80), cv::Scalar(140, 30, 150), cv::FILLED);
    cv::Mat img;
    cv::resize(big, img, {300, 200}, 0, 0, cv::INTER_AREA);
    return img;
}

TEST(BubblePaint, ClearingLeavesNoTintAlongTheOutline) {
    for (const cv::Scalar& outline : {cv::Scalar(0, 0, 0), cv::Scalar(70, 70, 70)}) {
        const cv::Mat img = antialiased_balloon(outline);
        const Detection d = detect_bubbles(img);
        ASSERT_EQ(d.regions.size(), 1u);
        // The blend of magenta and outline is dark enough to wall the erase mask in, so
        // painting the mask alone leaves a purple ring.
        const cv::Mat painted = erase_area(img, d.erase_mask);
        auto tinted_near = [](const cv::Mat& rgb) {
            int n = 0;
            for (int y = 0; y < rgb.rows; ++y)
                for (int x = 50; x < rgb.cols; ++x) {  // right of the purple drawing
                    const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
                    if (std::min(p[0], p[2]) - p[1] > 24) ++n;
                }
            return n;
        };
        EXPECT_GT(tinted_near(painted), 50);
        const cv::Mat cleared = clear_balloons(img, d.erase_mask);
        EXPECT_EQ(tinted_near(cleared), 0);
        // Each blend becomes the same blend of outline and paper: grey, no darker than the
        // outline, and as light as the magenta share it held.
        const double o = outline[0];
        for (int y = 0; y < img.rows; ++y)
            for (int x = 50; x < img.cols; ++x) {
                const cv::Vec3b p = img.at<cv::Vec3b>(y, x), q = cleared.at<cv::Vec3b>(y, x);
                if (p == q) continue;
                EXPECT_EQ(q[0], q[1]);
                EXPECT_EQ(q[1], q[2]);
                EXPECT_GE(q[0], o - 1);
                // A blend of outline and magenta alone: red and blue rise together while green
                // falls from the outline's level.
                const double share = (p[0] - o) / (255 - o);
                if (std::abs(p[0] - p[2]) < 6 && std::abs(p[1] - o * (1 - share)) < 6 &&
                    share > 0.05 && share < 0.95) {
                    EXPECT_NEAR(q[0], o + share * (255 - o), 12) << x << "," << y;
                }
            }
        // The middle is paper; the outline's core and the drawing beyond it are untouched.
        EXPECT_EQ(cleared.at<cv::Vec3b>(100, 150), cv::Vec3b(255, 255, 255));
        EXPECT_EQ(cleared.at<cv::Vec3b>(100, 52), img.at<cv::Vec3b>(100, 52));
        EXPECT_TRUE(fixtures::images_match(cleared(cv::Rect(24, 89, 26, 22)),
                                           img(cv::Rect(24, 89, 26, 22))))
            << "the purple drawing outside the outline";
    }
}

}  // namespace
