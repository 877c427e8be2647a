// Panel detection of a 2480×3508 JPEG page (A4 at 300 dpi) with the cache emptied before every
// call, against decoding the same file at the reduced size alone, measured in one run.
// Prints both times and the ratio detection / decode; the goals are a ratio of 1.5 or less and
// under 30 ms per page. The precise mode is timed on the same pages against the standard one
// (goal: three times or less). The text finder is timed apart on the same pages already decoded
// and reduced to the detection width (goal: 50 ms or less per page), in wall and CPU time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "base/files.hpp"
#include "bench_util.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_internal.hpp"
#include "koma_tour/text_find.hpp"

namespace {

using namespace bench;  // the shared timing helpers

}  // namespace

int main() {
    const int W = 2480, H = 3508, pages = 4, rounds = 9;
    base::TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < pages; ++i) {
        files.push_back((dir.path() / ("P00" + std::to_string(i + 1) + ".jpg")).string());
        fixtures::write_image(files.back(),
                              fixtures::draw_page(fixtures::manga_layout(W, H, i), i, "あ"));
    }

    // Half size keeps a 2480×3508 page at least 1000×1400, as detection decodes it.
    const int flags = cv::IMREAD_REDUCED_GRAYSCALE_2 | cv::IMREAD_IGNORE_ORIENTATION;
    std::vector<double> decode, detect;
    std::size_t found = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        for (const std::string& f : files)
            if (cv::imread(f, flags).empty()) return 1;
        decode.push_back(seconds_since(t0) / pages);

        koma_tour::_clear_detect_cache();
        t0 = Clock::now();
        for (const std::string& f : files) found += koma_tour::_detect_cached(f).rects.size();
        detect.push_back(seconds_since(t0) / pages);
    }
    // The precise mode on the same pages, against the standard mode's time.
    std::vector<double> precise;
    for (int r = 0; r < rounds; ++r) {
        koma_tour::_clear_detect_cache();
        const auto t0 = Clock::now();
        for (const std::string& f : files)
            koma_tour::_detect_cached(f, koma_tour::DetectMode::precise);
        precise.push_back(seconds_since(t0) / pages);
    }
    // The text finder on pages at the detection width.
    std::vector<cv::Mat> reduced;
    for (const std::string& f : files) {
        const cv::Mat grey = cv::imread(f, flags);
        cv::Mat small;
        cv::resize(grey, small,
                   {koma_tour::DETECT_WIDTH, grey.rows * koma_tour::DETECT_WIDTH / grey.cols}, 0, 0,
                   cv::INTER_AREA);
        reduced.push_back(small);
    }
    std::vector<double> text_wall, text_cpu;
    std::size_t words = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        const double c0 = thread_cpu_ms();
        for (const cv::Mat& m : reduced) words += koma_tour::find_text(m).size();
        text_cpu.push_back((thread_cpu_ms() - c0) / pages);
        text_wall.push_back(seconds_since(t0) * 1e3 / pages);
    }
    const double dec = median(decode), det = median(detect);
    std::printf("page %d x %d JPEG, %d pages, median of %d rounds (%zu panels found)\n", W, H,
                pages, rounds, found / rounds);
    std::printf("reduced decode alone: %.1f ms per page\n", dec * 1e3);
    std::printf("detection (cache cleared): %.1f ms per page (goal < 30 ms)\n", det * 1e3);
    std::printf("ratio detection / decode: %.2f (goal <= 1.5)\n", det / dec);
    std::printf(
        "precise detection (cache cleared): %.1f ms per page, %.2f x standard (goal <= 3)\n",
        median(precise) * 1e3, median(precise) / det);
    std::printf(
        "text finder at the detection width: %.1f ms per page (CPU %.1f ms; goal <= 50 ms), "
        "%zu blocks per page\n",
        median(text_wall), median(text_cpu), words / rounds / pages);
    return 0;
}
