#include "page_flip_engine/phone.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <thread>
#include <vector>

#include "fixtures/image_compare.hpp"

namespace {

using namespace page_flip_engine;
using cv::Vec3b;

TEST(PhoneFrame, ScreenGeometry) {
    struct Case {
        int W, H, sw, sh, sx, sy;
    };
    const Case cases[] = {
        {1080, 1920, 984, 1702, 48, 116}, {540, 960, 492, 852, 24, 58},
        {1080, 1080, 984, 940, 48, 74},   {1920, 1080, 1750, 908, 85, 90},
        {360, 640, 328, 566, 16, 39},
    };
    for (const auto& c : cases) {
        const auto lay = phone_layout(c.W, c.H);
        EXPECT_EQ(lay->sw, c.sw) << c.W << "x" << c.H;
        EXPECT_EQ(lay->sh, c.sh) << c.W << "x" << c.H;
        EXPECT_EQ(lay->sx, c.sx) << c.W << "x" << c.H;
        EXPECT_EQ(lay->sy, c.sy) << c.W << "x" << c.H;
        EXPECT_EQ(lay->base.size(), cv::Size(c.W, c.H));
        EXPECT_EQ(lay->mask.size(), cv::Size(c.sw, c.sh));
        EXPECT_EQ(cv::countNonZero(lay->mask), c.sw * c.sh);
        // The screen is black and the frame around it is drawn.
        const cv::Mat screen = lay->base(cv::Rect(c.sx, c.sy, c.sw, c.sh));
        EXPECT_EQ(cv::countNonZero(screen.reshape(1)), 0);
    }
    for (int w = 300; w < 340; ++w) {
        const auto lay = phone_layout(w, w * 16 / 9 + 1);
        EXPECT_EQ(lay->sw % 2, 0);
        EXPECT_EQ(lay->sh % 2, 0);
    }
}

TEST(PhoneFrame, DrawsTheHandsetOverTheOutsideColour) {
    const auto white = phone_layout(1080, 1920, "white");
    const auto black = phone_layout(1080, 1920, "black");
    const auto other = phone_layout(1080, 1920, "purple");
    EXPECT_EQ(white->base.at<Vec3b>(0, 0), Vec3b(255, 255, 255));
    EXPECT_EQ(black->base.at<Vec3b>(0, 0), Vec3b(0, 0, 0));
    EXPECT_EQ(other->base.at<Vec3b>(1919, 1079), Vec3b(255, 255, 255));
    // The dark face of the handset between its rim and the screen, the grey rim line around
    // the screen, the black camera in the top bezel and the home button in the bottom one.
    const Vec3b face = white->base.at<Vec3b>(960, 34);
    EXPECT_NEAR(face[0], 18, 3);
    EXPECT_NEAR(face[2], 24, 3);
    EXPECT_GT(white->base.at<Vec3b>(960, 43)[0], 120);  // rim line at 3.5–5 px from the screen
    EXPECT_LT(white->base.at<Vec3b>(68, 540)[0], 80);   // camera (lens blue at its centre)
    EXPECT_GT(white->base.at<Vec3b>(68, 540)[2], 120);
    EXPECT_LT(white->base.at<Vec3b>(1860, 540 + 25)[0], 40);  // home button face
    // Side keys stick out beyond the body's outline on the outside colour.
    EXPECT_LT(white->base.at<Vec3b>(static_cast<int>(1920 * 0.235), 16)[0], 250);
    EXPECT_EQ(white->base.at<Vec3b>(static_cast<int>(1920 * 0.5), 12), Vec3b(255, 255, 255));
}

TEST(PhoneFrame, LayoutsAreCachedPerKey) {
    const auto a = phone_layout(720, 1280, "white");
    EXPECT_EQ(phone_layout(720, 1280, "white"), a);
    EXPECT_NE(phone_layout(720, 1280, "black"), a);
    EXPECT_NE(phone_layout(720, 1282, "white"), a);

    // Threads racing for a new key all receive the one stored record.
    std::vector<std::shared_ptr<const PhoneLayout>> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&got, i] { got[i] = phone_layout(362, 642, "black"); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

TEST(PhoneFrame, WrapSetsTheScreenIntoACopy) {
    const auto lay = phone_layout(360, 640);
    const cv::Mat before = lay->base.clone();
    const cv::Mat screen(lay->sh, lay->sw, CV_8UC3, cv::Scalar(10, 200, 30));
    const cv::Mat out = phone_wrap(screen, *lay);
    EXPECT_EQ(out.size(), cv::Size(360, 640));
    EXPECT_TRUE(fixtures::images_match(out(cv::Rect(lay->sx, lay->sy, lay->sw, lay->sh)), screen));
    cv::Mat expected = before.clone();
    screen.copyTo(expected(cv::Rect(lay->sx, lay->sy, lay->sw, lay->sh)));
    EXPECT_TRUE(fixtures::images_match(out, expected));
    EXPECT_TRUE(fixtures::images_match(lay->base, before));  // the shared base is untouched
    EXPECT_THROW(phone_wrap(cv::Mat(lay->sh, lay->sw + 2, CV_8UC3), *lay), std::invalid_argument);
}

}  // namespace
