#include "page_flip_engine/page.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "raster/image.hpp"

namespace {

using namespace page_flip_engine;
using cv::Vec3b;

bool all_equal(const cv::Mat& img, cv::Scalar v) {
    cv::Mat diff;
    cv::absdiff(img, v, diff);
    return cv::countNonZero(diff.reshape(1)) == 0;
}

TEST(PageModel, BodyIsFittedAndCentred) {
    struct Case {
        int iw, ih, W, H;
        cv::Rect box;
    };
    const Case cases[] = {
        {1000, 1400, 1080, 1920, {0, 204, 1080, 1512}},  // portrait page fills the width
        {2000, 1400, 1080, 1920, {0, 582, 1080, 756}},   // landscape spread
        {540, 960, 1080, 1920, {0, 0, 1080, 1920}},      // the frame's own proportions
        {700, 1000, 1080, 1080, {162, 0, 756, 1080}},    // fitted by height
    };
    for (const auto& c : cases) {
        const cv::Mat pic = fixtures::solid_page(c.iw, c.ih, cv::Scalar(30, 60, 90));
        const Page p = prepare_page(pic, c.W, c.H, BG_BLACK);
        EXPECT_EQ(p.box, c.box) << c.iw << "x" << c.ih;
        EXPECT_EQ(p.body.size(), c.box.size());
        EXPECT_EQ(p.bg.size(), cv::Size(c.W, c.H));
        EXPECT_TRUE(p.src.empty());
        EXPECT_TRUE(all_equal(p.body, cv::Scalar(30, 60, 90)));
    }
}

TEST(PageModel, PreparesFromFilesAndReportsUnreadableOnes) {
    base::TempDir dir;
    const std::string path = (dir.path() / "P001.png").string();
    cv::Mat pic = fixtures::draw_page(fixtures::manga_layout(1000, 1400, 0), 1);
    fixtures::write_image(path, pic);
    const Page from_file = prepare_page(path, 540, 960);
    const Page from_memory = prepare_page(pic, 540, 960);
    EXPECT_EQ(from_file.box, cv::Rect(0, 102, 540, 756));
    EXPECT_TRUE(fixtures::images_match(from_file.body, from_memory.body));
    EXPECT_TRUE(fixtures::images_match(from_file.bg, from_memory.bg));

    // A grey picture in memory is taken as RGB.
    cv::Mat grey(1400, 1000, CV_8UC1, cv::Scalar(77));
    EXPECT_TRUE(all_equal(prepare_page(grey, 540, 960).body, cv::Scalar(77, 77, 77)));

    EXPECT_THROW(prepare_page((dir.path() / "P404.png").string(), 540, 960), raster::ImageError);
    fixtures::write_bytes(dir.path() / "P002.jpg", "broken");
    EXPECT_THROW(prepare_page((dir.path() / "P002.jpg").string(), 540, 960), raster::ImageError);
}

TEST(PageModel, BackgroundModes) {
    const cv::Mat white = fixtures::solid_page(1000, 1400, cv::Scalar(255, 255, 255));
    EXPECT_TRUE(all_equal(make_background(white, 1080, 1920, BG_BLACK), cv::Scalar(0, 0, 0)));
    EXPECT_TRUE(all_equal(make_background(white, 1080, 1920, BG_WHITE), cv::Scalar(255, 255, 255)));
    // Blurred and shown at 55 %: 255 × 0.55 = 140.25, truncated.
    const cv::Mat blur = make_background(white, 1080, 1920, BG_BLUR);
    EXPECT_EQ(blur.size(), cv::Size(1080, 1920));
    EXPECT_TRUE(all_equal(blur, cv::Scalar(140, 140, 140)));
    // An unknown mode is the blur.
    const cv::Mat page = fixtures::draw_page(fixtures::manga_layout(1000, 1400, 1), 2);
    EXPECT_TRUE(fixtures::images_match(make_background(page, 360, 640, "sparkle"),
                                       make_background(page, 360, 640, BG_BLUR)));
}

TEST(PageModel, BlurBackgroundShowsTheCentreOfTheCoveringPicture) {
    // A spread with red and blue outer quarters around grey: covering a tall frame shows only
    // the middle, so the background is the grey at 55 %, the outer colours cut away.
    cv::Mat spread(1000, 2000, CV_8UC3, cv::Scalar(128, 128, 128));
    spread(cv::Rect(0, 0, 500, 1000)).setTo(cv::Scalar(255, 0, 0));
    spread(cv::Rect(1500, 0, 500, 1000)).setTo(cv::Scalar(0, 0, 255));
    const cv::Mat bg = make_background(spread, 1080, 1920, BG_BLUR);
    EXPECT_TRUE(all_equal(bg, cv::Scalar(70, 70, 70)));

    // In a wide frame the colours stay, softened: no hard edge survives the blur.
    const cv::Mat wide = make_background(spread, 1920, 1080, BG_BLUR);
    EXPECT_GT(wide.at<Vec3b>(540, 10)[0], 120);  // red side, dimmed to 55 %
    EXPECT_GT(wide.at<Vec3b>(540, 1910)[2], 120);
    cv::Mat dx;
    cv::Mat row = wide.row(540).reshape(1, 1920);
    cv::absdiff(row.rowRange(1, 1920), row.rowRange(0, 1919), dx);
    double biggest;
    cv::minMaxLoc(dx, nullptr, &biggest);
    EXPECT_LE(biggest, 4);
}

TEST(PageModel, CanvasClipsAShiftedBodyAndLeavesTheBackground) {
    Page p;
    p.bg = cv::Mat(20, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    p.body = cv::Mat(10, 10, CV_8UC3, cv::Scalar(200, 100, 0));
    p.box = cv::Rect(-4, 15, 10, 10);
    const cv::Mat c = p.canvas();
    EXPECT_EQ(c.at<Vec3b>(19, 5), Vec3b(200, 100, 0));
    EXPECT_EQ(c.at<Vec3b>(19, 6), Vec3b(1, 2, 3));
    EXPECT_EQ(c.at<Vec3b>(14, 0), Vec3b(1, 2, 3));
    cv::Mat hit;
    cv::inRange(c, cv::Scalar(200, 100, 0), cv::Scalar(200, 100, 0), hit);
    EXPECT_EQ(cv::countNonZero(hit), 6 * 5);
    EXPECT_TRUE(all_equal(p.bg, cv::Scalar(1, 2, 3)));
}

TEST(PageModel, ZoomEnlargesAboutTheCentreAndCutsToTheFrame) {
    const cv::Mat pic = fixtures::draw_page(fixtures::manga_layout(1000, 1400, 2), 3);
    const Page p = prepare_page(pic, 1080, 1920);

    for (double z : {1.0001, 1.0, 0.5}) {
        const Page same = zoom_page(p, z);
        EXPECT_EQ(same.body.data, p.body.data);
        EXPECT_EQ(same.bg.data, p.bg.data);
        EXPECT_EQ(same.box, p.box);
    }

    const Page z = zoom_page(p, 1.04);  // 1123×1572, 21 pixels trimmed on the left
    EXPECT_EQ(z.box, cv::Rect(0, 174, 1080, 1572));
    EXPECT_EQ(z.body.size(), cv::Size(1080, 1572));
    EXPECT_EQ(z.bg.data, p.bg.data);
    EXPECT_TRUE(z.src.empty());
    // The body's centre stays put: the middle of the zoomed body shows the middle of the page.
    const cv::Rect mid(520, 766, 40, 40);
    EXPECT_LT(
        cv::norm(z.body(mid + cv::Point(0, 0)), p.body(cv::Rect(520, 736, 40, 40)), cv::NORM_L1) /
            (40 * 40 * 3),
        12.0);

    // A strong zoom of a spread is cut to the whole frame, centred whatever the old box.
    const Page spread =
        prepare_page(fixtures::solid_page(2000, 1400, cv::Scalar(9, 9, 9)), 1080, 1920);
    Page moved = spread;
    moved.box.x += 100;
    const Page big = zoom_page(moved, 3.0);
    EXPECT_EQ(big.box, cv::Rect(0, 0, 1080, 1920));
    EXPECT_TRUE(all_equal(big.body, cv::Scalar(9, 9, 9)));
}

// The zoomed frame made straight into the background equals the zoomed page's canvas, for no
// zoom, a slight one, one larger than the frame, each moved or not.
TEST(PageModel, ZoomCanvasEqualsTheZoomedPagesCanvas) {
    const Page p =
        prepare_page(fixtures::draw_page(fixtures::manga_layout(1000, 1400, 2), 3), 1080, 1920);
    for (const double z : {1.0, 1.04, 1.5, 3.0})
        for (const cv::Point shift : {cv::Point(0, 0), cv::Point(60, -25), cv::Point(-2000, 0)}) {
            Page zoomed = zoom_page(p, z);
            zoomed.box += shift;
            EXPECT_TRUE(fixtures::images_match(zoom_canvas(p, z, shift), zoomed.canvas()))
                << "zoom " << z << " moved by " << shift;
        }
}

}  // namespace
