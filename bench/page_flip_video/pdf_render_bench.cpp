// Renders every page of a multi-page A4 PDF for a 1080×1920 frame and compares the time with
// `mutool draw` rendering the same pages at the same resolution, measured in one run.
// Prints the ratio ours / mutool; the goal is 1.2 or less.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/process.hpp"
#include "bench_util.hpp"
#include "fixtures/fixtures.hpp"
#include "page_flip_video/sources.hpp"

namespace {

using namespace bench;  // the shared timing helpers

}  // namespace

int main() {
    const int W = 1080, H = 1920, pages = 8, rounds = 7;
    base::TempDir dir;
    const std::string pdf = (dir.path() / "a4.pdf").string();
    // Scanned-manga-like pages: a 200-dpi page image on each A4 page.
    std::vector<fixtures::PdfPage> spec;
    for (int i = 0; i < pages; ++i)
        spec.push_back(
            {595, 842, fixtures::draw_page(fixtures::manga_layout(1654, 2339, i), i), 0});
    fixtures::write_pdf(pdf, spec);

    const double z = std::min(W / 595.0, H / 842.0) * 1.15;
    const std::string dpi = base::fmt_fixed(z * 72.0, 4);

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        // A fresh thread each round, so opening the document is counted as mutool's is.
        double t = 0;
        std::thread worker([&] {
            const auto t0 = Clock::now();
            for (const auto& e : page_flip_video::list_pdf_pages(pdf))
                page_flip_video::render_pdf_page(std::get<page_flip_video::PdfSrc>(e.src), W, H);
            t = seconds_since(t0);
        });
        worker.join();
        ours.push_back(t);

        const auto t0 = Clock::now();
        const auto res = base::run_process({"mutool", "draw", "-q", "-c", "rgb", "-r", dpi, pdf},
                                           {}, 120.0, false);
        theirs.push_back(seconds_since(t0));
        if (res.status != 0) {
            std::fprintf(stderr, "mutool draw failed (%d): %s\n", res.status, res.err.c_str());
            return 1;
        }
    }
    const double a = median(ours), b = median(theirs);
    std::printf("PDF pages: %d A4 pages at %s dpi (for %dx%d)\n", pages, dpi.c_str(), W, H);
    std::printf("ours   %.1f ms (median of %d)\n", a * 1000, rounds);
    std::printf("mutool %.1f ms (median of %d)\n", b * 1000, rounds);
    std::printf("ratio ours/mutool = %.2f (goal <= 1.2)\n", a / b);
    return 0;
}
