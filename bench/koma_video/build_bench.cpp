// The whole panel-video build against ffmpeg alone: builds a 1080×1920, 30 fps video of about
// 20 seconds from generated pages (panels, whole pages, every transition kind, header and
// footer), then has ffmpeg alone encode the same frames with the same encoder settings, and
// prints the figures of bench/build_report.hpp.
//   bench_build [pages [seconds [rounds]]]   (default 10 pages, 20 seconds, one round; a
//                                             shorter video suits valgrind --tool=callgrind)

#include <cstdio>
#include <string>

#include "build_report.hpp"
#include "koma_engine/transition.hpp"
#include "koma_video/build.hpp"
#include "koma_video/planning.hpp"

int main(int argc, char** argv) {
    const bench::BuildBench run(argc, argv);
    const auto& pages = run.pages;

    koma_video::KomaOptions o;
    run.set_up(o);
    o.header_on = true;
    o.header_text = "ベンチマーク";
    o.footer_on = o.footer_page = true;
    o.footer_chapters = "1 第1話";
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

    bench::report_rounds(run, "panel video", o, [&](koma_video::BuildStats* stats) {
        koma_video::build_video(pages, o, {}, nullptr, stats);
    });
    return 0;
}
