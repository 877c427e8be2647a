// The whole page-flip build against ffmpeg alone: builds a 1080×1920, 30 fps video of about
// 20 seconds from generated pages (each held with the slow zoom and turned onto the next), then
// has ffmpeg alone encode the same frames with the same encoder settings, and prints the
// figures of bench/build_report.hpp.
//   bench_flip_build [pages [seconds]]   (default 10 pages, 20 seconds)

#include <cstdio>
#include <cstdlib>

#include "base/files.hpp"
#include "build_report.hpp"
#include "fixtures/fixtures.hpp"
#include "page_flip_video/flip_video.hpp"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    base::TempDir dir("sorvane_bench_");
    fixtures::write_sample_pages(dir.path() / "pages", count, 1240, 1754);
    const auto pages = page_flip_video::list_pages(dir.path() / "pages");

    koma_video::Options o;
    o.total_mode = true;
    o.total_sec = seconds;
    o.out_path = (dir.path() / "bench.mp4").string();

    const bench::BuildCost cost = bench::measure_build([&](page_flip_video::BuildStats* stats) {
        page_flip_video::build_video(pages, o, {}, nullptr, stats);
    });
    const double alone = bench::encode_alone(o.out_path, o.width, o.height, o.fps);
    std::printf("page-flip video: pages %d (%zu with inserted pages), %dx%d at %d fps, %.0f s\n",
                count, pages.size(), o.width, o.height, o.fps, seconds);
    bench::print_build_report(cost, alone);
    return 0;
}
