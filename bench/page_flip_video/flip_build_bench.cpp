// The whole page-flip build against ffmpeg alone: builds a 1080×1920, 30 fps video of about
// 20 seconds from generated pages (each held with the slow zoom and turned onto the next), then
// has ffmpeg alone encode the same frames with the same encoder settings, and prints the
// figures of bench/build_report.hpp.
//   bench_flip_build [pages [seconds]]   (default 10 pages, 20 seconds)

#include <cstdio>

#include "build_report.hpp"
#include "page_flip_video/flip_video.hpp"

int main(int argc, char** argv) {
    const bench::BuildBench run(argc, argv);
    const auto& pages = run.pages;

    koma_video::Options o;
    run.set_up(o);

    const bench::BuildCost cost = bench::measure_build([&](page_flip_video::BuildStats* stats) {
        page_flip_video::build_video(pages, o, {}, nullptr, stats);
    });
    const bench::AloneCost alone = bench::encode_alone(o.out_path, o.width, o.height, o.fps);
    run.print_heading("page-flip video", o);
    bench::print_build_report(cost, alone);
    return 0;
}
