// Small timing helpers every benchmark uses: wall-clock spans, medians, CPU time of this thread
// and of the child processes it waited for, and the cost of one libx264 frame, the yardstick
// the frame benchmarks compare with.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times every candidate once per round, round after round, and returns each one's median: the
// machine is shared, so taking the candidates in turn lets a busy spell hit all of them alike.
inline std::vector<double> interleaved_medians(int rounds,
                                               const std::vector<std::function<void()>>& fs) {
    for (const auto& f : fs) f();  // warm-up: allocations, thread pool, first touch of pages
    std::vector<std::vector<double>> times(fs.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < fs.size(); ++i) {
            const auto t0 = Clock::now();
            fs[i]();
            times[i].push_back(ms_since(t0));
        }
    std::vector<double> medians;
    for (auto& t : times) medians.push_back(median(std::move(t)));
    return medians;
}

// CPU time of the calling thread in milliseconds.
inline double thread_cpu_ms() {
    return base::thread_cpu_seconds() * 1e3;
}

// CPU time of every child process waited for so far, in milliseconds.
inline double children_cpu_ms() {
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// Encodes the frames with libx264 as the builds do; returns the wall time and the encoder's
// CPU time (all its threads), per frame.
inline std::pair<double, double> encoder_frame_ms(const std::vector<cv::Mat>& frames) {
    base::TempDir dir;
    const std::string out = (dir.path() / "bench.mp4").string();
    const std::string size =
        std::to_string(frames.at(0).cols) + "x" + std::to_string(frames.at(0).rows);
    const std::vector<std::string> argv = {
        "ffmpeg",  "-hide_banner", "-loglevel", "error", "-y", "-f",       "rawvideo", "-pix_fmt",
        "rgb24",   "-s",           size,        "-r",    "30", "-i",       "-",        "-c:v",
        "libx264", "-preset",      "medium",    "-crf",  "20", "-pix_fmt", "yuv420p",  out};
    base::SpawnOptions opts;
    opts.stdin_pipe = true;
    const double c0 = children_cpu_ms();
    const auto t0 = Clock::now();
    base::Child ffmpeg(argv, opts);
    for (const cv::Mat& f : frames)
        if (!ffmpeg.write_stdin(f.data, f.total() * f.elemSize())) break;
    ffmpeg.close_stdin();
    const int status = ffmpeg.wait();
    const double ms = ms_since(t0);
    if (status != 0) {
        std::fprintf(stderr, "ffmpeg failed (%d): %s\n", status, ffmpeg.stderr_text().c_str());
        std::exit(1);
    }
    const double n = static_cast<double>(frames.size());
    return {ms / n, (children_cpu_ms() - c0) / n};
}

}  // namespace bench
