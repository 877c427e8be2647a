#include "raster/blur.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace {

cv::Mat opencv_blur(const cv::Mat& img, double sigma) {
    cv::Mat out;
    cv::GaussianBlur(img, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

// The whole-number blur gives OpenCV's bytes: noise and smooth pictures, a page background's
// size, pictures narrower and shorter than the kernel (edges repeated many times over), every
// channel count, and sigmas whose kernels run from a few taps to dozens.
TEST(GaussianBlur, GivesOpenCVsBytes) {
    cv::RNG rng(21);
    for (const double sigma : {6.0, 0.8, 2.5, 11.0})
        for (int cn = 1; cn <= 4; ++cn)
            for (const cv::Size size :
                 {cv::Size(135, 240), cv::Size(1, 1), cv::Size(3, 50), cv::Size(70, 2)}) {
                cv::Mat img(size, CV_8UC(cn));
                rng.fill(img, cv::RNG::UNIFORM, 0, 256);
                for (const bool smooth : {false, true}) {
                    if (smooth) img = opencv_blur(img, 1.5);
                    EXPECT_EQ(cv::norm(raster::gaussian_blur(img, sigma), opencv_blur(img, sigma),
                                       cv::NORM_INF),
                              0.0)
                        << "sigma " << sigma << ", " << cn << " channels, " << size.width << "x"
                        << size.height << (smooth ? ", smooth" : ", noise");
                }
            }
}

TEST(GaussianBlur, OtherPicturesTakeOpenCVsBlurAndBadArgumentsThrow) {
    // Float pictures and tiny sigmas (a kernel of one tap holds 256, beyond reading back) are
    // OpenCV's own blur.
    cv::Mat floats(20, 30, CV_32FC3);
    cv::randu(floats, -5.0, 300.0);
    EXPECT_EQ(cv::norm(raster::gaussian_blur(floats, 3.0), opencv_blur(floats, 3.0), cv::NORM_INF),
              0.0);
    cv::Mat bytes(20, 30, CV_8UC3);
    cv::randu(bytes, 0, 256);
    EXPECT_EQ(cv::norm(raster::gaussian_blur(bytes, 0.1), opencv_blur(bytes, 0.1), cv::NORM_INF),
              0.0);
    EXPECT_THROW(raster::gaussian_blur(cv::Mat(), 6.0), std::invalid_argument);
    EXPECT_THROW(raster::gaussian_blur(bytes, 0.0), std::invalid_argument);
    EXPECT_THROW(raster::gaussian_blur(bytes, -1.0), std::invalid_argument);
}

}  // namespace
