#include "koma_engine/cut.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "koma_engine/cut_internal.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"

namespace {

using namespace koma_engine;
using cv::Vec3b;

const cv::Scalar RED(255, 0, 0), GREEN(0, 255, 0), WHITE(255, 255, 255);

// A 1080×1920 page in a frame of its own proportions (box (0, 0, 1080, 1920)) whose source is
// twice as large: white with a red block at source pixels [400, 800) × [600, 1000), which is
// (200, 300, 200, 200) in body coordinates. Its body is plain green, so a cut that shows red
// came from the source and one that shows green from the body.
Page two_resolution_page() {
    Page p;
    p.bg = cv::Mat(1920, 1080, CV_8UC3, cv::Scalar(9, 9, 9));
    p.body = cv::Mat(1920, 1080, CV_8UC3, GREEN);
    p.box = cv::Rect(0, 0, 1080, 1920);
    p.src = cv::Mat(3840, 2160, CV_8UC3, WHITE);
    p.src(cv::Rect(400, 600, 400, 400)).setTo(RED);
    return p;
}

TEST(PanelCut, PrepareKeepsTheFullResolutionPicture) {
    base::TempDir dir;
    const std::string path = (dir.path() / "P001.png").string();
    cv::Mat pic = fixtures::draw_page(fixtures::manga_layout(1000, 1400, 0), 1);
    fixtures::write_image(path, pic);
    const cv::Mat pic_on_disk = pic.clone();

    const Page from_file = prepare(path, 540, 960);
    const Page plain = page_flip_engine::prepare_page(path, 540, 960);
    EXPECT_EQ(from_file.box, plain.box);
    EXPECT_TRUE(fixtures::images_match(from_file.body, plain.body));
    EXPECT_TRUE(fixtures::images_match(from_file.bg, plain.bg));
    EXPECT_TRUE(fixtures::images_match(from_file.src, pic));

    // A picture in memory is kept as it was when the page was made.
    const Page from_memory = prepare(pic, 540, 960, page_flip_engine::BG_BLACK);
    const cv::Mat drawn = pic.clone();
    pic.setTo(cv::Scalar(1, 2, 3));
    EXPECT_TRUE(fixtures::images_match(from_memory.src, drawn));
    EXPECT_TRUE(fixtures::images_match(from_memory.bg, cv::Scalar(0, 0, 0)));

    // Grey pictures become RGB sources.
    const Page grey = prepare(cv::Mat(1400, 1000, CV_8UC1, cv::Scalar(77)), 540, 960);
    EXPECT_EQ(grey.src.type(), CV_8UC3);
    EXPECT_TRUE(fixtures::images_match(grey.src, cv::Scalar(77, 77, 77)));

    EXPECT_THROW(prepare((dir.path() / "P404.png").string(), 540, 960), raster::ImageError);

    // Without the body's pixels the page keeps everything a panel is cut from, and its panels
    // are the same pictures to the last pixel.
    const Page placed = prepare(path, 540, 960, page_flip_engine::BG_BLUR, Body::place_only);
    EXPECT_TRUE(placed.body.empty());
    EXPECT_EQ(placed.box, plain.box);
    EXPECT_TRUE(fixtures::images_match(placed.bg, plain.bg));
    EXPECT_TRUE(fixtures::images_match(placed.src, pic_on_disk));
    for (const cv::Rect2d rect : {cv::Rect2d(20, 30, 200, 150), cv::Rect2d(300.5, 400, 180, 300)})
        EXPECT_TRUE(fixtures::images_match(cut_frame(placed, rect, 540, 960, 0.4, 0.6, 0.8),
                                           cut_frame(from_file, rect, 540, 960, 0.4, 0.6, 0.8)))
            << rect;
}

TEST(PanelCut, StartAndEndSizesAndBoxes) {
    struct Case {
        const char* what;
        cv::Rect2d rect;
        double u, push, max_h;
        cv::Rect box;
    };
    // Frame 1080×1920. Start zoom = min(1036.8 / w, 1920·max_h / h, 3).
    const Case cases[] = {
        // z0 = 1.0368: 1036.8 × 311.04 → 1037 × 311.
        {"wide, start", {0, 0, 1000, 300}, 0.0, 0.15, 0.8, {21, 804, 1037, 311}},
        // z1 = 1.19232: 1192.32 × 357.696 → 1192 × 358, wider than the frame, still centred.
        {"wide, end", {0, 0, 1000, 300}, 1.0, 0.15, 0.8, {-56, 781, 1192, 358}},
        // Odd excess −113: the box starts at −57, the odd pixel to the right.
        {"wide, end, push 0.151", {0, 0, 1000, 300}, 1.0, 0.151, 0.8, {-57, 781, 1193, 358}},
        // z0 = 1.536 by height: 614.4 × 1536 → 614 × 1536; the end is 1.7664 → 707 × 1766.
        {"tall, start", {100, 50, 400, 1000}, 0.0, 0.15, 0.8, {233, 192, 614, 1536}},
        {"tall, half", {100, 50, 400, 1000}, 0.5, 0.15, 0.8, {210, 134, 660, 1651}},
        {"tall, end", {100, 50, 400, 1000}, 1.0, 0.15, 0.8, {186, 77, 707, 1766}},
        // A tiny panel is enlarged three times and no more, however far push would take it.
        {"tiny, start", {10, 10, 20, 10}, 0.0, 0.15, 0.8, {510, 945, 60, 30}},
        {"tiny, end", {10, 10, 20, 10}, 1.0, 2.0, 0.8, {510, 945, 60, 30}},
        // z0 = 2.7 would grow to 3.105 and stops at 3: 1152 × 300 at the end.
        {"capped end", {0, 0, 384, 100}, 1.0, 0.15, 0.8, {-36, 810, 1152, 300}},
        {"capped, half", {0, 0, 384, 100}, 0.5, 0.15, 0.8, {-7, 817, 1094, 285}},
        // A zero-wide rectangle counts as one pixel wide: 3 × 150.
        {"zero width", {10, 10, 0, 50}, 0.0, 0.15, 0.8, {538, 885, 3, 150}},
        // Never smaller than 2 × 2 pixels.
        {"minimum", {5, 5, 0, 0}, 0.0, 0.0, 0.0005, {539, 959, 2, 2}},
    };
    Page page;
    page.bg = cv::Mat(1920, 1080, CV_8UC3, cv::Scalar(9, 9, 9));
    page.body = fixtures::draw_page(fixtures::manga_layout(1080, 1512, 1), 3);
    page.box = cv::Rect(0, 204, 1080, 1512);
    for (const auto& c : cases) {
        const Page cut = cut_page(page, c.rect, 1080, 1920, c.u, c.push, c.max_h);
        EXPECT_EQ(cut.box, c.box) << c.what;
        EXPECT_EQ(cut.body.size(), c.box.size()) << c.what;
        EXPECT_EQ(cut.bg.data, page.bg.data) << c.what;  // the background is shared
        EXPECT_TRUE(cut.src.empty()) << c.what;
    }
}

TEST(PanelCut, CutsFromTheSourceWhenThereIsOneElseFromTheBody) {
    Page page = two_resolution_page();
    // The block exactly: three times its body size, 600 × 600, red but for the outermost
    // pixels where the bicubic filter reaches the white around it.
    const Page block = cut_page(page, {200, 300, 200, 200}, 1080, 1920);
    ASSERT_EQ(block.box, cv::Rect(240, 660, 600, 600));
    EXPECT_TRUE(fixtures::images_match(block.body(cv::Rect(4, 4, 592, 592)), RED));
    EXPECT_NE(block.body.at<Vec3b>(0, 300), Vec3b(255, 0, 0));

    // Shifted half a block to the left: the left half is white, the right half red.
    const Page half = cut_page(page, {100, 300, 200, 200}, 1080, 1920);
    EXPECT_TRUE(fixtures::images_match(half.body(cv::Rect(4, 4, 292, 592)), WHITE));
    EXPECT_TRUE(fixtures::images_match(half.body(cv::Rect(304, 4, 292, 592)), RED));

    // Fractional rectangles map through the same scale: the block's right edge at body
    // x = 400 lands at 3 × (400 − 250.5) = 448.5 on the cut.
    const Page frac = cut_page(page, {250.5, 350, 200, 100}, 1080, 1920);
    EXPECT_EQ(frac.body.at<Vec3b>(150, 445), Vec3b(255, 0, 0));
    EXPECT_EQ(frac.body.at<Vec3b>(150, 452), Vec3b(255, 255, 255));

    page.src.release();
    EXPECT_TRUE(
        fixtures::images_match(cut_page(page, {200, 300, 200, 200}, 1080, 1920).body, GREEN));
}

TEST(PanelCut, RectanglesReachingOffThePageStillGiveAPicture) {
    const Page page = two_resolution_page();
    // Partly off the page: only the part on it is resampled.
    const Page edge = cut_page(page, {-100, 300, 200, 200}, 1080, 1920);
    EXPECT_EQ(edge.box.size(), cv::Size(600, 600));
    // Wholly off the page: the nearest source pixels, at the size the rectangle asks for.
    const Page off = cut_page(page, {5000, 5000, 100, 50}, 1080, 1920);
    EXPECT_EQ(off.box, cv::Rect(390, 885, 300, 150));
    EXPECT_TRUE(fixtures::images_match(off.body, WHITE));
}

// The frame made straight from the source equals the cut page's canvas, moved or not, also
// when the panel is larger than the frame or moved partly off it.
TEST(PanelCut, FrameEqualsTheCutPagesCanvas) {
    Page page = two_resolution_page();
    page.bg = cv::Mat(1920, 1080, CV_8UC3);
    cv::randu(page.bg, 0, 256);
    for (const cv::Rect2d rect : {cv::Rect2d(200, 300, 200, 200), cv::Rect2d(250.5, 350, 200, 100),
                                  cv::Rect2d(-100, 300, 200, 200), cv::Rect2d(0, 0, 1080, 1920)})
        for (const cv::Point shift : {cv::Point(0, 0), cv::Point(-300, 40), cv::Point(500, -900)})
            for (const double u : {0.0, 1.0}) {
                Page cut = cut_page(page, rect, 1080, 1920, u, 0.6, 0.8);
                cut.box += shift;
                EXPECT_TRUE(fixtures::images_match(
                    cut_frame(page, rect, 1080, 1920, u, 0.6, 0.8, shift), cut.canvas()))
                    << rect << " moved by " << shift << " at " << u;
            }
}

TEST(PanelCut, EaseAndCentredZoom) {
    EXPECT_DOUBLE_EQ(_ease(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(_ease(0.25), 0.15625);
    EXPECT_DOUBLE_EQ(_ease(0.5), 0.5);
    EXPECT_DOUBLE_EQ(_ease(3.0), 1.0);

    cv::Mat img(60, 100, CV_8UC3);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) img.at<Vec3b>(y, x) = Vec3b(x * 2, y * 4, (x * y) % 251);
    // 1.1: enlarged to 110 × 66 and cut at (5, 3).
    const cv::Mat enlarged = raster::resize(img, {110, 66}, raster::Filter::bilinear);
    EXPECT_TRUE(
        fixtures::images_match(_zoom_center(img, 1.1), enlarged(cv::Rect(5, 3, 100, 60)), 1.0));
    // 1.05: 105 × 63, the odd excess rounded down to (2, 1).
    const cv::Mat odd = raster::resize(img, {105, 63}, raster::Filter::bilinear);
    EXPECT_TRUE(fixtures::images_match(_zoom_center(img, 1.05), odd(cv::Rect(2, 1, 100, 60)), 1.0));
    // Not enlarged: a copy of the same pixels.
    const cv::Mat same = _zoom_center(img, 0.8);
    EXPECT_NE(same.data, img.data);
    EXPECT_TRUE(fixtures::images_match(same, img));
}

}  // namespace

namespace {

// Whether any pixel of `frame` in column `x` is pure red.
bool red_in_column(const cv::Mat& frame, int x) {
    for (int y = 0; y < frame.rows; ++y)
        if (frame.at<cv::Vec3b>(y, x) == cv::Vec3b(255, 0, 0)) return true;
    return false;
}

int red_pixels(const cv::Mat& frame) {
    cv::Mat mask;
    cv::inRange(frame, cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), mask);
    return cv::countNonZero(mask);
}

TEST(PanelCut, AWidePanelsGrowthKeepsItsEdgeWordsInEveryFrame) {
    // A 360 × 640 page (its own frame), source three times as large, with a wide panel across
    // it, (0, 100, 360, 90) in body coordinates, and red words near its left and right edges.
    Page p;
    p.bg = cv::Mat(640, 360, CV_8UC3, cv::Scalar(9, 9, 9));
    p.box = cv::Rect(0, 0, 360, 640);
    p.src = cv::Mat(1920, 1080, CV_8UC3, WHITE);
    const cv::Rect2d panel(0, 100, 360, 90);
    const std::vector<cv::Rect2d> words = {{4, 110, 16, 60}, {340, 120, 16, 50}};
    for (const cv::Rect2d& w : words)
        p.src(cv::Rect(static_cast<int>(w.x * 3), static_cast<int>(w.y * 3),
                       static_cast<int>(w.width * 3), static_cast<int>(w.height * 3)))
            .setTo(RED);
    const int W = 360, H = 640;
    // Without the words the growth pushes them off both sides by the end of the stay.
    const cv::Mat blind = cut_frame(p, panel, W, H, 1.0, 0.15, 0.8);
    EXPECT_TRUE(red_in_column(blind, 0));
    EXPECT_TRUE(red_in_column(blind, W - 1));
    const int start = red_pixels(cut_frame(p, panel, W, H, 0.0, 0.15, 0.8, {}, words));
    for (const double u : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const cv::Mat f = cut_frame(p, panel, W, H, u, 0.15, 0.8, {}, words);
        EXPECT_FALSE(red_in_column(f, 0)) << u;
        EXPECT_FALSE(red_in_column(f, W - 1)) << u;
        // Both words whole: no fewer red pixels than at the start, where they are inside.
        EXPECT_GE(red_pixels(f), start * 0.98) << u;
    }
    // Words well inside a panel leave its growth as it was.
    const std::vector<cv::Rect2d> middle = {{150, 110, 40, 60}};
    EXPECT_TRUE(
        fixtures::images_match(cut_frame(p, panel, W, H, 1.0, 0.15, 0.8, {}, middle), blind));
}

}  // namespace
