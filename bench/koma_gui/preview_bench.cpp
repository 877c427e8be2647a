// The window's preview against the clock: frames of a 1080×1920, 30 fps video rendered at half
// size (540×960, then fitted into the preview box and shown), with the prepared-page cache cold
// (every page loaded and prepared again) and warm, transition and hold frames apart, the
// composition alone, and real-time playback counting the frames it managed to show. Each figure
// is compared with the 33.3 ms one frame lasts at 30 fps: below 1.0 playback keeps up.
//   bench_preview [pages]   (default 6)
// Runs on the offscreen platform; needs no display.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "bench_util.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/preview.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/timeline.hpp"

namespace {

constexpr double PERIOD_MS = 1000.0 / 30.0;

struct Stats {
    double median = 0, p90 = 0;
};

Stats stats(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 9 / 10)]};
}

void report(const char* what, const std::vector<double>& t) {
    const Stats s = stats(t);
    std::printf("%-38s median %6.1f ms  p90 %6.1f ms  = %.2f / %.2f frame periods (n=%zu)\n", what,
                s.median, s.p90, s.median / PERIOD_MS, s.p90 / PERIOD_MS, t.size());
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qt(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int count = argc > 1 ? std::atoi(argv[1]) : 6;

    base::TempDir dir("sorvane_bench_");
    fixtures::write_sample_pages(dir.path() / "pages", count, 1240, 1754);
    const auto pages = page_flip_video::list_pages(dir.path() / "pages");

    // Panel detection is the refresh's slow first step, not the preview's: done beforehand.
    koma_video::plan_pages(pages, koma_video::KomaOptions{});

    koma_gui::Dialogs quiet;
    quiet.ask_yes_no = [](const std::string&, const std::string&) { return false; };
    quiet.warning = quiet.error = quiet.info = [](const std::string&, const std::string&) {};
    koma_gui::App app({quiet, dir.path() / "settings.json"});
    app.show();
    // The default 1080×1920 at 30 fps, with a header and a footer with chapter and page number;
    // the window's own refresh makes the options, plans and timeline the preview works from.
    app.v.text("folder").set((dir.path() / "pages").string());
    app.v.flag("header_on").set(true);
    app.w.header_text->setPlainText("ベンチマーク");
    app.v.flag("footer_on").set(true);
    app.v.flag("footer_page").set(true);
    app.w.footer_text->setPlainText("1 第1話");
    app._refresh();
    QElapsedTimer wait;
    wait.start();
    while (!app._tl && wait.elapsed() < 120000) qt.processEvents(QEventLoop::AllEvents, 50);
    if (!app._tl || app._trans.empty()) {
        std::fprintf(stderr, "the refresh gave no timeline: %s\n",
                     app.w.warn->text().toStdString().c_str());
        return 1;
    }
    const koma_video::KomaOptions o = *app._opts;
    const koma_video::Timeline tl = *app._tl;
    app.preview_range.set(koma_gui::RANGE_ALL);
    app._render_preview();

    const auto starts = koma_gui::frame_starts(tl.segs);
    const long long total = tl.total_frames;
    auto is_transition = [&](long long g) {
        return koma_gui::frame_choice(tl.segs, starts, g).transition;
    };
    auto render_ms = [&](long long g) {
        app.preview_pos.set(static_cast<double>(g));
        const auto t0 = bench::Clock::now();
        app._render_preview();
        return bench::ms_since(t0);
    };

    // Frames spread over the whole video, every segment's transition and hold included.
    std::vector<long long> sample;
    for (std::size_t i = 0; i < tl.segs.size(); ++i) {
        if (tl.segs[i].tr > 0) sample.push_back(starts[i] + 1 + tl.segs[i].tr / 2);
        sample.push_back(starts[i] + tl.segs[i].tr + 1 + (tl.segs[i].frames - tl.segs[i].tr) / 2);
    }

    std::vector<double> cold, warm, warm_tr, warm_hold, compose;
    for (long long g : sample) {
        app._cache.clear();
        cold.push_back(render_ms(g));
    }
    for (long long g : sample) render_ms(g);  // fill the cache
    for (long long g : sample) {
        const double ms = render_ms(g);
        warm.push_back(ms);
        (is_transition(g) ? warm_tr : warm_hold).push_back(ms);
    }
    for (long long g : sample) {
        const auto t0 = bench::Clock::now();
        app._pv_frame(g, o.width / 2, o.height / 2);
        compose.push_back(bench::ms_since(t0));
    }

    std::printf(
        "pages %d (%zu with inserted pages), %zu segments, %lld frames, header and footer\n", count,
        pages.size(), tl.segs.size(), total);
    std::printf("preview at %dx%d (half of %dx%d), shown %dx%d; frame period at 30 fps %.1f ms\n",
                o.width / 2, o.height / 2, o.width, o.height, app._photo.cols, app._photo.rows,
                PERIOD_MS);
    report("render, cold page cache", cold);
    report("render, warm page cache", warm);
    report("render, warm, transition frames", warm_tr);
    report("render, warm, hold frames", warm_hold);
    report("composition alone (_pv_frame), warm", compose);

    // Real playback over the last five seconds: how many of the due frames were shown.
    const long long from = std::max<long long>(1, total - 150);
    app.preview_pos.set(static_cast<double>(from));
    app._render_preview();
    long long shown = 0, last = app._pv_g;
    QElapsedTimer clock;
    clock.start();
    app._play();
    while (app._playing) {
        qt.processEvents(QEventLoop::AllEvents, 50);
        if (app._pv_g != last) {
            ++shown;
            last = app._pv_g;
        }
    }
    const double sec = clock.elapsed() / 1000.0;
    const long long due = total - from;
    std::printf("playback: %lld frames due in %.2f s (%.2f s of video), %lld shown = %.0f%%\n", due,
                sec, due / 30.0, shown, 100.0 * shown / std::max<long long>(1, due));
    return 0;
}
