// The resampler against OpenCV's resize on the reductions the pipeline makes: a scanned page to
// the body of a 1080×1920 frame, and a frame to the one-eighth size the background is blurred
// at. Prints the median time of each and the ratio to INTER_AREA, all measured in one run; then
// the background's blur and eightfold enlargement, worked in whole numbers, against OpenCV's
// own (the same bytes).
//
//   build/bench/bench_raster [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench_util.hpp"
#include "raster/blur.hpp"
#include "raster/resample.hpp"

namespace {

// A picture with detail at every scale, so no path is favoured by flat input.
cv::Mat test_picture(cv::Size size) {
    cv::Mat img(size, CV_8UC3);
    cv::randu(img, 0, 256);
    cv::GaussianBlur(img, img, cv::Size(0, 0), 1.5);
    for (int y = 0; y < size.height; y += 97)
        cv::line(img, {0, y}, {size.width, y + size.width / 3}, cv::Scalar(0, 0, 0), 5);
    return img;
}

void run_case(const char* name, cv::Size from, cv::Size to, int rounds) {
    const cv::Mat src = test_picture(from);
    cv::Mat out;
    const std::pair<const char*, raster::Filter> filters[] = {
        {"bilinear", raster::Filter::bilinear},
        {"bicubic", raster::Filter::bicubic},
        {"lanczos3", raster::Filter::lanczos3},
    };
    std::vector<std::function<void()>> fs = {
        [&] { cv::resize(src, out, to, 0, 0, cv::INTER_AREA); },
        [&] { cv::resize(src, out, to, 0, 0, cv::INTER_LINEAR); },
    };
    for (const auto& f : filters) fs.push_back([&] { out = raster::resize(src, to, f.second); });
    const std::vector<double> ms = bench::interleaved_medians(rounds, fs);
    std::printf("%s: %dx%d -> %dx%d (median of %d, %d threads)\n", name, from.width, from.height,
                to.width, to.height, rounds, cv::getNumThreads());
    std::printf("  OpenCV INTER_AREA    %8.3f ms\n", ms[0]);
    std::printf("  OpenCV INTER_LINEAR  %8.3f ms\n", ms[1]);
    for (std::size_t i = 0; i < std::size(filters); ++i)
        std::printf("  raster %-12s  %8.3f ms   ratio to INTER_AREA %.2f\n", filters[i].first,
                    ms[2 + i], ms[2 + i] / ms[0]);
}

void run_background(int rounds) {
    const cv::Mat small = test_picture({135, 240});
    cv::Mat out;
    const std::vector<std::function<void()>> fs = {
        [&] { cv::GaussianBlur(small, out, cv::Size(0, 0), 6.0, 6.0, cv::BORDER_REPLICATE); },
        [&] { out = raster::gaussian_blur(small, 6.0); },
        [&] {
            cv::resize(small, out, {1080, 1920}, 0, 0, cv::INTER_LINEAR_EXACT);
        },
        [&] { out = raster::enlarge8(small); },
    };
    const std::vector<double> ms = bench::interleaved_medians(rounds, fs);
    std::printf("background at 135x240 (median of %d, OpenCV with %d threads)\n", rounds,
                cv::getNumThreads());
    std::printf("  blur, sigma 6   OpenCV %8.3f ms   raster %8.3f ms   ratio %.2f\n", ms[0], ms[1],
                ms[1] / ms[0]);
    std::printf("  enlarge x8      OpenCV %8.3f ms   raster %8.3f ms   ratio %.2f\n", ms[2], ms[3],
                ms[3] / ms[2]);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    run_case("page to body", {2480, 3508}, {1080, 1528}, repeats);
    run_case("page to body", {3000, 4243}, {1080, 1527}, repeats);
    run_case("frame to blur size", {1080, 1920}, {135, 240}, repeats);
    run_background(repeats * 4);
    return 0;
}
