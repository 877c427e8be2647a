// Reading PNG pages: read_rgb (libdeflate and the unfiltering straight to RGB) against the way
// it read them before, OpenCV's decode and the turn from BGR, on the generated sample pages
// (1240×1754) and on any pictures named: PNG files as they are, others written as PNG by OpenCV
// first (which filters every row with Sub). Prints the median of each, all measured in one run.
// Then the unfiltering alone, for every filter type and pixel width, over a page of random rows.
//
//   build/bench/bench_read_png [repeats] [picture ...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "bench_util.hpp"
#include "fixtures/fixtures.hpp"
#include "raster/image.hpp"
#include "raster/image_internal.hpp"
#include "raster/png_fast_internal.hpp"

namespace fs = std::filesystem;

namespace {

cv::Mat read_with_opencv(const std::string& path) {
    return raster::decode_with_opencv(base::read_file(path),
                                      cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// Every filter type for 1 to 4 bytes a pixel over the rows of a 1240×1754 page.
void time_unfiltering(int repeats) {
    constexpr int WIDTH = 1240, HEIGHT = 1754;
    std::printf("unfilter a %dx%d page, ms (median of %d)\n", WIDTH, HEIGHT, repeats);
    std::printf("  %-14s %8s %8s %8s %8s %8s\n", "bytes a pixel", "None", "Sub", "Up", "Average",
                "Paeth");
    for (int bpp = 1; bpp <= 4; ++bpp) {
        cv::Mat in(HEIGHT, WIDTH * bpp, CV_8UC1), out(HEIGHT, WIDTH * bpp, CV_8UC1);
        cv::randu(in, 0, 256);
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(WIDTH) * bpp, 0);
        std::vector<std::function<void()>> fs;
        for (int filter = 0; filter <= 4; ++filter)
            fs.push_back([&, filter] {
                for (int y = 0; y < HEIGHT; ++y)
                    raster::_unfilter_png_row(filter, bpp, in.ptr(y),
                                             y > 0 ? out.ptr(y - 1) : zeros.data(), out.ptr(y),
                                             zeros.size());
            });
        const std::vector<double> ms = bench::interleaved_medians(repeats, fs);
        std::printf("  %-14d %8.2f %8.2f %8.2f %8.2f %8.2f\n", bpp, ms[0], ms[1], ms[2], ms[3],
                    ms[4]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    base::TempDir dir;
    std::vector<fs::path> pages;
    for (const fs::path& p : fixtures::write_sample_pages(dir.path(), 6, 1240, 1754))
        if (p.extension() == ".png") pages.push_back(p);
    for (int i = 2; i < argc; ++i) {
        if (fs::path(argv[i]).extension() == ".png") {
            pages.push_back(argv[i]);
            continue;
        }
        const fs::path png = dir.path() / (fs::path(argv[i]).stem().string() + ".png");
        if (!cv::imwrite(png.string(), cv::imread(argv[i]))) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        pages.push_back(png);
    }
    std::printf("read one PNG page, ms (median of %d)\n", repeats);
    std::printf("  %-28s %10s %10s %8s\n", "page", "before", "read_rgb", "ratio");
    for (const fs::path& page : pages) {
        const std::string path = page.string();
        const cv::Mat probe = raster::read_rgb(path);
        const std::vector<double> ms = bench::interleaved_medians(
            repeats, {[&] { read_with_opencv(path); }, [&] { raster::read_rgb(path); }});
        std::printf("  %-28s %10.2f %10.2f %8.2f   (%dx%d, %.1f MB file)\n",
                    page.filename().c_str(), ms[0], ms[1], ms[0] / ms[1], probe.cols, probe.rows,
                    static_cast<double>(fs::file_size(page)) / 1e6);
    }
    time_unfiltering(repeats);
}
