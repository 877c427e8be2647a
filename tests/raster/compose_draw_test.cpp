#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "raster/compose.hpp"
#include "raster/draw.hpp"
#include "raster/image.hpp"

namespace {

using cv::Vec3b;

TEST(Compose, PasteClipsAtEveryEdge) {
    const cv::Mat src(4, 5, CV_8UC3, cv::Scalar(10, 20, 30));
    struct Case {
        cv::Point at;
        int painted;  // pixels of src that land inside the 8×6 destination
    };
    const Case cases[] = {{{0, 0}, 20}, {{-2, -1}, 9}, {{6, 4}, 4}, {{-5, 0}, 0}, {{8, 6}, 0}};
    for (const auto& c : cases) {
        cv::Mat dst(6, 8, CV_8UC3, cv::Scalar(0, 0, 0));
        raster::paste(dst, src, c.at);
        cv::Mat hit;
        cv::inRange(dst, cv::Scalar(10, 20, 30), cv::Scalar(10, 20, 30), hit);
        EXPECT_EQ(cv::countNonZero(hit), c.painted) << c.at;
    }
    cv::Mat dst(6, 8, CV_8UC3, cv::Scalar(0, 0, 0));
    raster::paste(dst, src, {-2, -1});
    EXPECT_EQ(dst.at<Vec3b>(2, 2), Vec3b(10, 20, 30));
    EXPECT_EQ(dst.at<Vec3b>(3, 2), Vec3b(0, 0, 0));
    EXPECT_EQ(dst.at<Vec3b>(2, 3), Vec3b(0, 0, 0));
}

// Everything outside the hole is the background's; a hole off the image copies it whole.
TEST(Compose, CopyAroundCopiesAllButTheHole) {
    cv::Mat bg(30, 40, CV_8UC3);
    cv::randu(bg, 0, 256);
    for (const cv::Rect hole :
         {cv::Rect(5, 6, 10, 12), cv::Rect(-5, -5, 12, 50), cv::Rect(30, 20, 30, 30),
          cv::Rect(0, 0, 40, 30), cv::Rect(50, 50, 5, 5)}) {
        cv::Mat out = raster::copy_around(bg, hole);
        const cv::Rect inside = hole & cv::Rect(0, 0, 40, 30);
        if (!inside.empty()) bg(inside).copyTo(out(inside));
        EXPECT_TRUE(fixtures::images_match(out, bg)) << hole;
    }
}

TEST(Compose, AlphaCompositeAndMasksWeighByOpacity) {
    cv::Mat dst(1, 3, CV_8UC3, cv::Scalar(100, 0, 200));
    cv::Mat rgba(1, 3, CV_8UC4);
    rgba.at<cv::Vec4b>(0, 0) = {0, 255, 0, 0};
    rgba.at<cv::Vec4b>(0, 1) = {0, 255, 0, 255};
    rgba.at<cv::Vec4b>(0, 2) = {0, 255, 0, 128};
    raster::alpha_composite(dst, rgba, {0, 0});
    EXPECT_EQ(dst.at<Vec3b>(0, 0), Vec3b(100, 0, 200));
    EXPECT_EQ(dst.at<Vec3b>(0, 1), Vec3b(0, 255, 0));
    EXPECT_EQ(dst.at<Vec3b>(0, 2), Vec3b(50, 128, 100));

    cv::Mat img(1, 2, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat mask = (cv::Mat_<unsigned char>(1, 2) << 255, 64);
    raster::overlay_colour(img, cv::Scalar(255, 255, 255), mask);
    EXPECT_EQ(img.at<Vec3b>(0, 0), Vec3b(255, 255, 255));
    EXPECT_EQ(img.at<Vec3b>(0, 1), Vec3b(64, 64, 64));
}

TEST(Compose, BlendAndTruncatingScale) {
    const cv::Mat a(2, 2, CV_8UC3, cv::Scalar(0, 100, 255));
    const cv::Mat b(2, 2, CV_8UC3, cv::Scalar(255, 100, 255));
    EXPECT_EQ(raster::blend(a, b, 0.25).at<Vec3b>(1, 1), Vec3b(64, 100, 255));
    // Whole part of v × 0.55: 255 → 140 (140.25), 100 → 55 exactly, 1 → 0.
    const cv::Mat v = (cv::Mat_<unsigned char>(1, 3) << 255, 100, 1);
    const cv::Mat d = raster::scale_truncate(v, 0.55);
    EXPECT_EQ(d.at<unsigned char>(0, 0), 140);
    EXPECT_EQ(d.at<unsigned char>(0, 1), 55);
    EXPECT_EQ(d.at<unsigned char>(0, 2), 0);
}

TEST(Draw, ShapesCoverTheirPixels) {
    cv::Mat img(40, 40, CV_8UC1, cv::Scalar(0));
    raster::fill_rect(img, {2, 3}, {11, 12}, cv::Scalar(255));  // both corners inclusive
    EXPECT_EQ(cv::countNonZero(img), 100);
    EXPECT_EQ(img.at<unsigned char>(3, 2), 255);
    EXPECT_EQ(img.at<unsigned char>(12, 11), 255);

    img.setTo(0);
    raster::fill_disc(img, {20, 20}, 10, cv::Scalar(255));
    // Pixels whose centres lie within about half a pixel of the circle count as covered.
    EXPECT_GE(cv::countNonZero(img), std::numbers::pi * 9.5 * 9.5);
    EXPECT_LE(cv::countNonZero(img), std::numbers::pi * 10.6 * 10.6);

    img.setTo(0);
    raster::fill_rounded_rect(img, {5, 5}, {34, 34}, 8, cv::Scalar(255));
    EXPECT_EQ(img.at<unsigned char>(5, 20), 255);   // straight edge
    EXPECT_EQ(img.at<unsigned char>(20, 20), 255);  // inside
    EXPECT_EQ(img.at<unsigned char>(5, 5), 0);      // the corner is cut away
    EXPECT_EQ(img.at<unsigned char>(34, 34), 0);

    img.setTo(0);
    raster::outline_rounded_rect(img, {5, 5}, {34, 34}, 8, 3, cv::Scalar(255));
    EXPECT_EQ(img.at<unsigned char>(6, 20), 255);  // in the ring
    EXPECT_EQ(img.at<unsigned char>(20, 20), 0);   // inside left alone
    EXPECT_EQ(img.at<unsigned char>(9, 20), 0);

    img.setTo(0);
    raster::fill_polygon(img, {{0, 0}, {39, 0}, {0, 39}}, cv::Scalar(255));
    EXPECT_EQ(img.at<unsigned char>(5, 5), 255);
    EXPECT_EQ(img.at<unsigned char>(35, 35), 0);
}

TEST(ImageFiles, RoundTripKeepsRedFirstAndNormalisesChannels) {
    base::TempDir dir;
    const std::string png = (dir.path() / "red.png").string();
    cv::Mat red(6, 4, CV_8UC3, cv::Scalar(255, 0, 0));
    raster::write_image(png, red);
    // The file holds red, as any other program sees it (OpenCV reads BGR).
    EXPECT_EQ(cv::imread(png).at<Vec3b>(0, 0), Vec3b(0, 0, 255));
    EXPECT_EQ(raster::read_rgb(png).at<Vec3b>(5, 3), Vec3b(255, 0, 0));

    // Grey and RGBA files come back as RGB.
    const std::string grey = (dir.path() / "grey.png").string();
    cv::imwrite(grey, cv::Mat(3, 3, CV_8UC1, cv::Scalar(77)));
    const cv::Mat g = raster::read_rgb(grey);
    ASSERT_EQ(g.type(), CV_8UC3);
    EXPECT_EQ(g.at<Vec3b>(1, 1), Vec3b(77, 77, 77));
    const std::string rgba = (dir.path() / "rgba.png").string();
    cv::imwrite(rgba, cv::Mat(3, 3, CV_8UC4, cv::Scalar(10, 20, 30, 0)));
    const cv::Mat c = raster::read_rgb(rgba);
    ASSERT_EQ(c.type(), CV_8UC3);
    EXPECT_EQ(c.at<Vec3b>(0, 0), Vec3b(30, 20, 10));
}

TEST(ImageFiles, ReducedJpegDecodeAndErrors) {
    base::TempDir dir;
    const std::string jpg = (dir.path() / "P001.jpg").string();
    fixtures::write_image(jpg, fixtures::solid_page(800, 1200, cv::Scalar(200, 200, 200)));
    EXPECT_EQ(raster::read_rgb(jpg, 4).size(), cv::Size(200, 300));
    EXPECT_THROW(raster::read_rgb((dir.path() / "none.jpg").string()), raster::ImageError);
    const std::string bad = (dir.path() / "bad.jpg").string();
    fixtures::write_bytes(bad, "not an image");
    EXPECT_THROW(raster::read_rgb(bad), raster::ImageError);
    // A JPEG marker with nothing decodable behind it fails as plainly.
    fixtures::write_bytes(bad, std::string("\xFF\xD8\xFF\xE0", 4) + "broken");
    EXPECT_THROW(raster::read_rgb(bad), raster::ImageError);
}

// JPEGs are decoded straight to RGB: the very pixels OpenCV's BGR decode gives once turned
// round, for colour, grey and progressive files, whole and reduced, and for a cut-off file.
TEST(ImageFiles, JpegDecodesToTheSamePixelsAsOpenCV) {
    base::TempDir dir;
    cv::Mat colour(301, 203, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::GaussianBlur(colour, colour, cv::Size(5, 5), 0);  // something worth compressing
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    struct Case {
        const char* name;
        cv::Mat picture;
        std::vector<int> params;
    } cases[] = {
        {"colour.jpg", colour, {}},
        {"grey.jpg", grey, {}},
        {"progressive.jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
    };
    const std::pair<int, int> reductions[] = {
        {1, cv::IMREAD_COLOR}, {2, cv::IMREAD_REDUCED_COLOR_2}, {4, cv::IMREAD_REDUCED_COLOR_4}};
    for (const auto& c : cases) {
        const std::string path = (dir.path() / c.name).string();
        ASSERT_TRUE(cv::imwrite(path, c.picture, c.params));
        const std::string bytes = base::read_file(path);
        const std::string cut = (dir.path() / (std::string("cut_") + c.name)).string();
        fixtures::write_bytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
        for (const std::string& file : {path, cut})
            for (const auto& [reduce, flags] : reductions) {
                cv::Mat expected;
                cv::cvtColor(cv::imread(file, flags | cv::IMREAD_IGNORE_ORIENTATION), expected,
                             cv::COLOR_BGR2RGB);
                EXPECT_TRUE(fixtures::images_match(raster::read_rgb(file, reduce), expected, 0.0))
                    << file << " at 1/" << reduce;
            }
    }
}

// The message of read_rgb's ImageError, or "" when it read the file.
std::string read_error(const std::string& path) {
    try {
        raster::read_rgb(path);
    } catch (const raster::ImageError& e) {
        return e.what();
    }
    return "";
}

TEST(ImageFiles, WhatCannotOrMustNotBeReadIsSaidPlainly) {
    base::TempDir dir;
    const std::string fifo = (dir.path() / "P001.jpg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Only the header of a PNG claiming 20000 × 20000 pixels: refused before any decoding.
    std::string huge = "\x89PNG\r\n\x1a\n";
    huge += std::string("\0\0\0\x0dIHDR", 8) + std::string("\0\0\x4e\x20\0\0\x4e\x20", 8);
    huge += std::string("\x08\x02\0\0\0", 5);
    const std::string big = (dir.path() / "big.png").string();
    fixtures::write_bytes(big, huge);
    struct Case {
        std::string path, message;
    } cases[] = {
        {(dir.path() / "none.jpg").string(), "画像ファイルが見つかりません: "},
        {fifo, "画像ファイルを読めません: " + fifo + "（ふつうのファイルではありません）"},
        {dir.path().string(), "画像ファイルを読めません: "},
        {big, "画像が大きすぎます（20000×20000。1億画素までです）: " + big},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_error(c.path).rfind(c.message, 0), 0u) << read_error(c.path);
}

TEST(ImageFiles, TruncatedFilesAreRecognised) {
    base::TempDir dir;
    const cv::Mat page = fixtures::solid_page(400, 600, cv::Scalar(90, 160, 220));
    for (const char* ext : {".jpg", ".png"}) {
        const std::string whole = (dir.path() / (std::string("whole") + ext)).string();
        fixtures::write_image(whole, page);
        const std::string bytes = base::read_file(whole);
        const std::string cut = (dir.path() / (std::string("cut") + ext)).string();
        fixtures::write_bytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
        EXPECT_FALSE(raster::looks_truncated(whole)) << ext;
        EXPECT_TRUE(raster::looks_truncated(cut)) << ext;
    }
    EXPECT_FALSE(raster::looks_truncated((dir.path() / "none.jpg").string()));
}

}  // namespace
