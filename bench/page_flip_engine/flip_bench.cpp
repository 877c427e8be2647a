// The page-turn against the encoder, on a 1080×1920 frame: a curl frame, a door frame,
// prepare_page of a 2480×3508 JPEG page, zoom_page, and the time libx264 takes per frame for
// the 60 frames of one curl turn (the real ffmpeg with the build's encoder settings). Prints
// each, the ratio of a curl frame to an encoder frame, and the ratio of a door frame to a curl
// frame (the door is the light look), all measured in one run.
//
//   build/bench/bench_page_flip_engine [rounds]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "bench_util.hpp"
#include "fixtures/fixtures.hpp"
#include "page_flip_engine/flip.hpp"

namespace {

using namespace page_flip_engine;
using namespace bench;  // the shared timing helpers

constexpr int W = 1080, H = 1920, TURN_FRAMES = 60;

// Median time of f over `rounds` calls after one warm-up call.
double median_ms(int rounds, const std::function<void()>& f) {
    f();
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        f();
        t.push_back(ms_since(t0));
    }
    return median(t);
}

// The progress of frame k of an n-frame turn, as the page-flip video draws it.
double turn_progress(int k, int n) {
    return humanize_progress(static_cast<double>(k) / (n + 1));
}

// Median time of one frame over the frames of a whole turn (each frame's t differs, and so
// does its cost).
// With `cpu`, the CPU time of the calling thread (for one-thread runs), else wall time.
double turn_frame_ms(const Page& a, const Page& b, const char* style, int rounds, bool cpu) {
    render_flip(a, b, 0.5, DIR_RTL, std::nullopt, style);  // warm-up
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r)
        for (int k = 1; k <= TURN_FRAMES; k += 4) {
            const auto t0 = Clock::now();
            const double c0 = thread_cpu_ms();
            const cv::Mat f =
                render_flip(a, b, turn_progress(k, TURN_FRAMES), DIR_RTL, std::nullopt, style);
            t.push_back(cpu ? thread_cpu_ms() - c0 : ms_since(t0));
        }
    return median(t);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    base::TempDir dir;
    std::vector<std::string> pages;
    for (int i = 0; i < 2; ++i) {
        pages.push_back((dir.path() / ("P00" + std::to_string(i + 1) + ".jpg")).string());
        fixtures::write_image(
            pages.back(),
            fixtures::draw_page(fixtures::manga_layout(2480, 3508, i), i + 1, "ここはどこだ？"));
    }
    const Page a = prepare_page(pages[0], W, H), b = prepare_page(pages[1], W, H);

    const double prepare = median_ms(rounds, [&] { prepare_page(pages[0], W, H); });
    const double zoom = median_ms(rounds * 5, [&] { zoom_page(a, 1.04); });
    const double curl = turn_frame_ms(a, b, STYLE_CURL, rounds, false);
    const double door = turn_frame_ms(a, b, STYLE_DOOR, rounds, false);
    // One thread, CPU time: what a frame costs whatever else the machine is doing, to set
    // against the encoder's CPU time.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const double curl_cpu = turn_frame_ms(a, b, STYLE_CURL, rounds, true);
    const double door_cpu = turn_frame_ms(a, b, STYLE_DOOR, rounds, true);
    cv::setNumThreads(threads);

    std::vector<cv::Mat> frames;
    for (int k = 1; k <= TURN_FRAMES; ++k)
        frames.push_back(render_flip(a, b, turn_progress(k, TURN_FRAMES), DIR_RTL));
    const auto [x264, x264_cpu] = encoder_frame_ms(frames);

    std::printf("1080x1920 frame, medians over the frames of a %d-frame turn\n", TURN_FRAMES);
    std::printf("  prepare_page (2480x3508 JPEG)       %8.2f ms\n", prepare);
    std::printf("  zoom_page 1.04                      %8.2f ms\n", zoom);
    std::printf("  wall time, %d threads:\n", threads);
    std::printf("    curl frame                        %8.2f ms\n", curl);
    std::printf("    door frame                        %8.2f ms\n", door);
    std::printf("    libx264 frame                     %8.2f ms\n", x264);
    std::printf("    curl / encoder frame              %8.2f  (goal <= 0.5)\n", curl / x264);
    std::printf("    door / encoder frame              %8.2f\n", door / x264);
    std::printf("    door / curl frame                 %8.2f  (goal < 1)\n", door / curl);
    std::printf("  CPU time (curl and door on one thread, libx264 all threads):\n");
    std::printf("    curl frame                        %8.2f ms\n", curl_cpu);
    std::printf("    door frame                        %8.2f ms\n", door_cpu);
    std::printf("    libx264 frame                     %8.2f ms\n", x264_cpu);
    std::printf("    curl / encoder frame              %8.2f  (goal <= 0.5)\n",
                curl_cpu / x264_cpu);
    std::printf("    door / encoder frame              %8.2f\n", door_cpu / x264_cpu);
    std::printf("    door / curl frame                 %8.2f  (goal < 1)\n", door_cpu / curl_cpu);
    return 0;
}
