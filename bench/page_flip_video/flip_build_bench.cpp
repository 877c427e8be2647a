// The whole page-flip build against ffmpeg alone: builds a 1080×1920, 30 fps video of about
// 20 seconds from generated pages (each held with the slow zoom and turned onto the next), then
// has ffmpeg alone encode the same frames with the same encoder settings, and prints the
// figures of bench/build_report.hpp.
//   bench_flip_build [pages [seconds [rounds]]]   (default 10 pages, 20 seconds, one round)

#include <cstdio>

#include "build_report.hpp"
#include "page_flip_video/flip_video.hpp"

int main(int argc, char** argv) {
    const bench::BuildBench run(argc, argv);
    const auto& pages = run.pages;

    koma_video::Options o;
    run.set_up(o);

    bench::report_rounds(run, "page-flip video", o, [&](page_flip_video::BuildStats* stats) {
        page_flip_video::build_video(pages, o, {}, nullptr, stats);
    });
    return 0;
}
