// The figures both whole-build benchmarks print: the build's wall time against ffmpeg alone
// encoding the very frames the build wrote, CPU time per frame of our process and of the
// encoder, our CPU per frame by stage, and the peak memory of both.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "bench_util.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_options/options.hpp"
#include "page_flip_video/build_stats.hpp"
#include "page_flip_video/sources.hpp"

namespace bench {

// CPU seconds (user + system) of this process or of the children waited for.
inline double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Page faults of this process so far (a fault that finds its page in memory, mostly a first
// write into freshly mapped memory, which the kernel then clears).
inline long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The peak resident memory of this process, in kB.
inline long peak_rss_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The largest peak resident memory of any child waited for, in kB.
inline long children_peak_kb() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

// What a whole-build benchmark is asked for on its command line, `[pages [seconds [rounds]]]`
// (default 10 pages, 20 seconds, one round), and the generated 1240×1754 pages in a folder of
// its own.
struct BuildBench {
    BuildBench(int argc, char** argv)
        : count(argc > 1 ? std::atoi(argv[1]) : 10),
          seconds(argc > 2 ? std::atof(argv[2]) : 20.0),
          rounds(argc > 3 ? std::max(1, std::atoi(argv[3])) : 1),
          dir("sorvane_bench_") {
        fixtures::write_sample_pages(dir.path() / "pages", count, 1240, 1754);
        pages = page_flip_video::list_pages(dir.path() / "pages");
    }
    // Options for a video of `seconds` in all, written into the bench folder.
    void set_up(koma_video::Options& o) const {
        o.total_mode = true;
        o.total_sec = seconds;
        o.out_path = (dir.path() / "bench.mp4").string();
    }
    // The first line of the report: which video, of how many pages, at what size.
    void print_heading(const char* video, const koma_video::Options& o) const {
        std::printf("%s: pages %d (%zu with inserted pages), %dx%d at %d fps, %.0f s\n", video,
                    count, pages.size(), o.width, o.height, o.fps, seconds);
    }

    int count;
    double seconds;
    int rounds;
    base::TempDir dir;
    page_flip_video::PageList pages;
};

// What one build cost, measured around the call of a builder.
struct BuildCost {
    double wall = 0;      // seconds
    double self_cpu = 0;  // our process, all threads, seconds
    double enc_cpu = 0;   // the encoder and every other child, seconds
    long peak_kb = 0;     // our process
    long enc_peak_kb = 0;
    long faults = 0;  // our process
    page_flip_video::BuildStats stages;
};

// Runs `build(stats)` and measures it. Call it before any other child process has been waited
// for, so the children's peak is the encoder's.
template <typename Build>
BuildCost measure_build(Build&& build) {
    BuildCost c;
    const double self0 = cpu_seconds(RUSAGE_SELF), kids0 = cpu_seconds(RUSAGE_CHILDREN);
    const long faults0 = minor_faults();
    const auto t0 = Clock::now();
    build(&c.stages);
    c.wall = seconds_since(t0);
    c.self_cpu = cpu_seconds(RUSAGE_SELF) - self0;
    c.enc_cpu = cpu_seconds(RUSAGE_CHILDREN) - kids0;
    c.faults = minor_faults() - faults0;
    c.peak_kb = peak_rss_kb();
    c.enc_peak_kb = children_peak_kb();
    return c;
}

// What ffmpeg alone took to encode the build's frames.
struct AloneCost {
    double wall = 0;  // seconds
    double cpu = 0;   // the encoder's CPU seconds
};

// ffmpeg alone encoding the frames of `video` with the builders' encoder settings. The frames
// are decoded beforehand into a raw file, so the encoder reads finished RGB frames as it does
// from a build and pays for the same colour conversion; decoding is not timed.
inline AloneCost encode_alone(const std::string& video, int width, int height, int fps) {
    base::TempDir dir("sorvane_bench_raw_");
    const std::string raw = (dir.path() / "frames.rgb").string();
    const auto decoded = base::run_process({"ffmpeg", "-y", "-loglevel", "error", "-i", video,
                                            "-an", "-f", "rawvideo", "-pix_fmt", "rgb24", raw},
                                           {}, 0.0, false);
    if (decoded.status != 0) {
        std::fprintf(stderr, "ffmpeg could not decode the build's video: %s\n",
                     decoded.err.c_str());
        std::exit(1);
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const double kids0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    const auto r = base::run_process({"ffmpeg",
                                      "-y",
                                      "-loglevel",
                                      "error",
                                      "-f",
                                      "rawvideo",
                                      "-pix_fmt",
                                      "rgb24",
                                      "-s",
                                      size,
                                      "-r",
                                      std::to_string(fps),
                                      "-i",
                                      raw,
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "medium",
                                      "-crf",
                                      "20",
                                      "-pix_fmt",
                                      "yuv420p",
                                      (dir.path() / "alone.mp4").string()},
                                     {}, 0.0, false);
    const double wall = seconds_since(t0);
    if (r.status != 0) {
        std::fprintf(stderr, "ffmpeg alone failed: %s\n", r.err.c_str());
        std::exit(1);
    }
    return {wall, cpu_seconds(RUSAGE_CHILDREN) - kids0};
}

inline void print_build_report(const BuildCost& c, const AloneCost& alone) {
    const auto& s = c.stages;
    const double n = static_cast<double>(std::max(1LL, s.frames));
    auto ms = [&](double seconds) { return 1000 * seconds / n; };
    std::printf("frames %lld\n", s.frames);
    std::printf("build        %.1f s\n", c.wall);
    std::printf("ffmpeg alone %.1f s\n", alone.wall);
    std::printf("wall ratio build/ffmpeg = %.2f (goal <= 1.10)\n", c.wall / alone.wall);
    std::printf(
        "CPU per frame: ours %.2f ms, encoder %.2f ms, CPU ratio ours/encoder = %.3f "
        "(goal <= 0.10)\n",
        ms(c.self_cpu), ms(c.enc_cpu), c.self_cpu / std::max(1e-9, c.enc_cpu));
    // What the encoder pays in a build beyond its own work (our memory traffic in its caches,
    // sharing the cores) shows as a difference from its CPU alone.
    std::printf("encoder CPU per frame alone %.2f ms, in the build %.2f ms\n", ms(alone.cpu),
                ms(c.enc_cpu));
    const double staged = s.prepare + s.compose + s.transition + s.bands + s.phone + s.write;
    std::printf(
        "our CPU per frame by stage (ms): prepare %.2f, cut-out/zoom/hold %.2f, "
        "transitions %.2f, bands %.2f, phone %.2f, hand-over %.2f, write into the pipe (writer "
        "thread) %.2f, the rest (planning, sound, OpenCV's workers) %.2f\n",
        ms(s.prepare), ms(s.compose), ms(s.transition), ms(s.bands), ms(s.phone), ms(s.write),
        ms(s.pipe), ms(c.self_cpu - staged - s.pipe));
    std::printf("peak memory: our process %.0f MB (goal <= 400), encoder %.0f MB\n",
                c.peak_kb / 1024.0, c.enc_peak_kb / 1024.0);
    std::printf("page faults of our process per frame: %.0f\n", static_cast<double>(c.faults) / n);
}

// Builds (`build(stats)`, writing `o.out_path`) and has ffmpeg alone encode the result, in turn,
// `run.rounds` times; prints one line per round, the median of the rounds' CPU ratios, and then
// the whole report of the round whose wall ratio is the median. On a shared machine either run
// alone can differ by a tenth or more from one minute to the next, so one pair says little about a
// ratio near 1. Rounds after the first find fonts and bands in their caches, as a second build in
// the window does (the panels' detection is cached before the first). The peak memory of the
// encoder is the largest of all rounds.
template <typename Build>
void report_rounds(const BuildBench& run, const char* video, const koma_video::Options& o,
                   Build&& build) {
    std::vector<std::pair<BuildCost, AloneCost>> results;
    for (int r = 0; r < run.rounds; ++r) {
        BuildCost cost = measure_build(build);
        const AloneCost alone = encode_alone(o.out_path, o.width, o.height, o.fps);
        if (run.rounds > 1)
            std::printf(
                "round %d: build %.1f s, ffmpeg alone %.1f s, wall ratio %.2f, CPU ratio "
                "%.3f\n",
                r + 1, cost.wall, alone.wall, cost.wall / alone.wall,
                cost.self_cpu / std::max(1e-9, cost.enc_cpu));
        results.emplace_back(std::move(cost), alone);
    }
    // The CPU ratio moves far less than the wall ratio from one minute to the next, and its own
    // median over the rounds is the steadier figure for the goal.
    std::vector<double> cpu_ratios;
    for (const auto& [c, a] : results) cpu_ratios.push_back(c.self_cpu / std::max(1e-9, c.enc_cpu));
    std::sort(cpu_ratios.begin(), cpu_ratios.end());
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
        return a.first.wall / a.second.wall < b.first.wall / b.second.wall;
    });
    const auto& [cost, alone] = results[results.size() / 2];
    run.print_heading(video, o);
    if (run.rounds > 1) {
        std::printf("median CPU ratio of the %d rounds: %.3f (goal <= 0.10)\n", run.rounds,
                    cpu_ratios[cpu_ratios.size() / 2]);
        std::printf("the round with the median wall ratio:\n");
    }
    print_build_report(cost, alone);
}

}  // namespace bench
