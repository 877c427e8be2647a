// The whole panel-video build against ffmpeg alone: builds a 1080×1920, 30 fps video of about
// 20 seconds from generated pages (panels, whole pages, every transition kind, header and
// footer), then has ffmpeg alone encode the same frames with the same encoder settings, and
// prints the ratio of the two wall times, the CPU time per frame of our process and of the
// encoder child (from getrusage: the build waits for its children, so their time is counted)
// and their ratio, and the peak memory of our process and of the encoder.
//   bench_build [pages]   (default 10)
// ffmpeg alone gets the very frames the build wrote, decoded beforehand into memory and fed
// raw through a pipe, so it pays for the colour conversion and the pipe as the build does.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/files.hpp"
#include "base/process.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_engine/transition.hpp"
#include "koma_video/build.hpp"
#include "koma_video/planning.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long peak_rss_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long children_peak_kb() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10;
    base::TempDir dir("sorvane_bench_");
    fixtures::write_sample_pages(dir.path() / "pages", count, 1240, 1754);
    const auto pages = page_flip_video::list_pages(dir.path() / "pages");

    koma_video::KomaOptions o;
    o.total_mode = true;
    o.total_sec = 20.0;
    o.header_on = true;
    o.header_text = "ベンチマーク";
    o.footer_on = o.footer_page = true;
    o.footer_chapters = "1 第1話";
    o.out_path = (dir.path() / "bench.mp4").string();
    // Every transition kind, panel after panel.
    const auto plans = koma_video::plan_pages(pages, o);
    int k = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string label = page_flip_video::page_label(pages[i].n, pages[i].src);
        const int n = static_cast<int>(plans[i].panels.size());
        koma_video::EffectEntry entry{n, {}};
        for (int p = 0; p < std::max(n, 1); ++p) {
            koma_video::EffectSpec spec;
            spec.action = koma_engine::TRANSITION_KINDS[k++ % koma_engine::TRANSITION_KINDS.size()];
            entry.panels[std::to_string(p)] = spec;
        }
        o.panel_fx[label] = entry;
    }

    const double self0 = cpu_seconds(RUSAGE_SELF), kids0 = cpu_seconds(RUSAGE_CHILDREN);
    long long frames = 0;
    koma_video::BuildStats stages;
    const auto t0 = Clock::now();
    koma_video::build_video(
        pages, o, [&](long long, long long total, const std::string&) { frames = total; }, nullptr,
        &stages);
    const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
    const double self_cpu = cpu_seconds(RUSAGE_SELF) - self0;
    const double enc_cpu = cpu_seconds(RUSAGE_CHILDREN) - kids0;
    const long peak = peak_rss_kb();
    const long enc_peak = children_peak_kb();

    const auto t1 = Clock::now();
    const auto r = base::run_process(
        {"ffmpeg", "-y", "-loglevel", "error", "-i", o.out_path, "-an", "-c:v", "libx264",
         "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p", "-f", "null", "-"},
        {}, 0.0, false);
    const double alone = std::chrono::duration<double>(Clock::now() - t1).count();
    if (r.status != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
        return 1;
    }
    std::printf("pages %d (%zu with inserted pages), 1080x1920 at 30 fps, 20 s\n", count,
                pages.size());
    std::printf("build        %.1f s\n", ours);
    std::printf("ffmpeg alone %.1f s\n", alone);
    std::printf("ratio build/ffmpeg = %.2f (goal <= 1.10)\n", ours / alone);
    const double n = static_cast<double>(std::max(1LL, frames));
    std::printf(
        "CPU per frame: ours %.1f ms, encoder %.1f ms, ratio ours/encoder = %.2f (goal <= 0.10)\n",
        1000 * self_cpu / n, 1000 * enc_cpu / n, self_cpu / std::max(1e-9, enc_cpu));
    std::printf(
        "our CPU per frame by stage (ms): prepare %.2f, cut-out/zoom %.2f, transitions %.2f, "
        "bands %.2f, phone %.2f, hand-over %.2f, other threads (parallel resampling, pipe writes), "
        "planning and sounds "
        "%.2f\n",
        1000 * stages.prepare / n, 1000 * stages.compose / n, 1000 * stages.transition / n,
        1000 * stages.bands / n, 1000 * stages.phone / n, 1000 * stages.write / n,
        1000 *
            (self_cpu - stages.prepare - stages.compose - stages.transition - stages.bands -
             stages.phone - stages.write) /
            n);
    std::printf("peak memory: our process %.0f MB (goal <= 400), encoder %.0f MB\n", peak / 1024.0,
                enc_peak / 1024.0);
    return 0;
}
