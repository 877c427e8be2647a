// Panel frames against the encoder, on a 1080×1920 frame from 2480×3508 JPEG pages: cut_page +
// canvas per panel, each transition and each picture effect per frame, and the time libx264
// takes per frame (the real ffmpeg with the build's encoder settings). Prints each and the
// ratio of the costliest ordinary frame (the costliest panel's cut-out and canvas plus the
// costliest transition) to an encoder frame, all measured in one run, as wall time with the
// default threads and as CPU time on one thread.
//
//   build/bench/bench_koma_engine [rounds]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "bench_util.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_engine/cut.hpp"
#include "koma_engine/effects.hpp"
#include "koma_engine/transition.hpp"

namespace {

using namespace koma_engine;
using namespace bench;  // the shared timing helpers

constexpr int W = 1080, H = 1920, PAGE_W = 2480, PAGE_H = 3508, ENCODE_FRAMES = 60;

// Median cost of f(i) over `rounds` passes of i = 0 … n − 1, after one warm-up call: wall time,
// or the calling thread's CPU time when `cpu` (for one-thread runs).
double median_ms(int rounds, int n, bool cpu, const std::function<void(int)>& f) {
    f(0);
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            const double c0 = thread_cpu_ms();
            f(i);
            t.push_back(cpu ? thread_cpu_ms() - c0 : ms_since(t0));
        }
    return median(t);
}

struct Figures {
    double cut_median = 0, cut_max = 0;  // cut_page + canvas, over the panels
    std::map<std::string, double> transitions, effects;
};

Figures measure(const Page& a, const std::vector<cv::Rect2d>& rects, const cv::Mat& A,
                const cv::Mat& B, int rounds, bool cpu) {
    Figures f;
    std::vector<double> cuts;
    for (const cv::Rect2d& r : rects)
        cuts.push_back(median_ms(rounds, 3, cpu, [&](int i) {
            const cv::Mat frame = cut_page(a, r, W, H, i / 2.0).canvas();
        }));
    f.cut_median = median(cuts);
    f.cut_max = *std::max_element(cuts.begin(), cuts.end());
    // The frames of a 10-frame transition: p = k / 11.
    for (const char* kind : TRANSITION_KINDS)
        f.transitions[kind] = median_ms(rounds, 10, cpu, [&](int i) {
            const cv::Mat frame = transition(A, B, (i + 1) / 11.0, kind, {1, 0});
        });
    // Mean over the frames of a hold at 30 fps (t = frame / 30, new times every round): the
    // speed lines draw a new mask twelve times a second and reuse it in between, so their
    // cost per frame is an average of both.
    for (const char* kind : PICTURE_EFFECTS) {
        apply_effect(A, kind, 100, 0.0, -1.0, "white");  // warm-up
        double sum = 0;
        int frames = 0;
        for (int r = 0; r < rounds; ++r)
            for (int i = 0; i < 30; ++i, ++frames) {
                const double t = (r * 30 + i) / 30.0;
                const auto t0 = Clock::now();
                const double c0 = thread_cpu_ms();
                const cv::Mat frame = apply_effect(A, kind, 100, i / 30.0, t, "white");
                sum += cpu ? thread_cpu_ms() - c0 : ms_since(t0);
            }
        f.effects[kind] = sum / frames;
    }
    return f;
}

// The costliest transition: its kind and cost.
std::pair<std::string, double> costliest(const std::map<std::string, double>& m) {
    auto it = std::max_element(m.begin(), m.end(),
                               [](const auto& x, const auto& y) { return x.second < y.second; });
    return *it;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    base::TempDir dir;
    std::vector<std::string> paths;
    std::vector<fixtures::PageLayout> layouts;
    for (int i = 0; i < 2; ++i) {
        layouts.push_back(fixtures::manga_layout(PAGE_W, PAGE_H, i));
        paths.push_back((dir.path() / ("P00" + std::to_string(i + 1) + ".jpg")).string());
        fixtures::write_image(paths.back(), fixtures::draw_page(layouts.back(), i + 1, "ここは？"));
    }
    const Page a = prepare(paths[0], W, H), b = prepare(paths[1], W, H);
    auto body_rects = [](const Page& p, const fixtures::PageLayout& l) {
        const double k = static_cast<double>(p.box.width) / l.width;
        std::vector<cv::Rect2d> out;
        for (const cv::Rect& r : l.panels)
            out.emplace_back(r.x * k, r.y * k, r.width * k, r.height * k);
        return out;
    };
    const std::vector<cv::Rect2d> ra = body_rects(a, layouts[0]), rb = body_rects(b, layouts[1]);
    // The last picture of page a's last panel and the first of page b's first panel.
    const cv::Mat A = cut_page(a, ra.back(), W, H, 1.0).canvas();
    const cv::Mat B = cut_page(b, rb.front(), W, H, 0.0).canvas();

    const auto t0 = Clock::now();
    prepare(paths[0], W, H);
    const double prepare_ms = ms_since(t0);

    const Figures wall = measure(a, ra, A, B, rounds, false);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const Figures cpu = measure(a, ra, A, B, rounds, true);
    cv::setNumThreads(threads);

    // What the encoder gets in a build: the frames of a panel tour over both pages.
    std::vector<cv::Mat> frames;
    for (int k = 0; k < ENCODE_FRAMES; ++k) {
        const bool first = k < ENCODE_FRAMES / 2;
        const auto& rects = first ? ra : rb;
        const double u = (k % (ENCODE_FRAMES / 2)) / (ENCODE_FRAMES / 2.0 - 1.0);
        frames.push_back(
            cut_page(first ? a : b, rects[k * rects.size() / ENCODE_FRAMES % rects.size()], W, H, u)
                .canvas());
    }
    const auto [x264, x264_cpu] = encoder_frame_ms(frames);

    std::printf("%dx%d frame from %dx%d JPEG pages, medians over %d rounds\n", W, H, PAGE_W, PAGE_H,
                rounds);
    std::printf("  prepare (once per page)                  %8.2f ms\n", prepare_ms);
    auto report = [&](const char* title, const Figures& f, double enc) {
        std::printf("  %s\n", title);
        std::printf("    cut_page + canvas, median panel        %8.2f ms\n", f.cut_median);
        std::printf("    cut_page + canvas, costliest panel     %8.2f ms\n", f.cut_max);
        for (const char* kind : TRANSITION_KINDS)
            std::printf("    transition %-10s                  %8.2f ms\n", kind,
                        f.transitions.at(kind));
        for (const char* kind : PICTURE_EFFECTS)
            std::printf("    effect %-10s (mean)               %8.2f ms\n", kind,
                        f.effects.at(kind));
        std::printf("    libx264 frame                          %8.2f ms\n", enc);
        const auto [kind, worst] = costliest(f.transitions);
        std::printf(
            "    costliest ordinary frame (cut-out + canvas + %s) / encoder frame  %.3f"
            "  (goal <= 0.15)\n",
            kind.c_str(), (f.cut_max + worst) / enc);
        std::map<std::string, double> flat = f.transitions;
        flat.erase("flip");
        const auto [kind2, worst2] = costliest(flat);
        std::printf("    the same without the page-turn (cut-out + canvas + %s)            %.3f\n",
                    kind2.c_str(), (f.cut_max + worst2) / enc);
    };
    report(("wall time, " + std::to_string(threads) + " threads:").c_str(), wall, x264);
    report("CPU time (ours on one thread, libx264 all its threads):", cpu, x264_cpu);
    return 0;
}
