// Balloon detection of a 2480×3508 page (A4 at 300 dpi) with eight magenta balloons of the three
// shapes, on the decoded RGB page, and the reading order after it. Prints the median of several
// rounds for the whole detection and for its stages, for painting the balloons over (the mask
// alone, and with the outline's blend repainted), for the panel order, and the decode of the
// same page as a JPEG for scale.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_tour/panels.hpp"
#include "raster/image.hpp"
#include "typeset_bubbles/bubbles.hpp"
#include "typeset_bubbles/magenta_page.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using magenta_page::Shape;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const int W = 2480, H = 3508, rounds = 9;
    // Two balloons a tier, sizes as a generator draws them at this resolution.
    const std::vector<magenta_page::Balloon> balloons = {
        {Shape::oval, {1500, 150, 780, 820}},       {Shape::cloud, {200, 200, 900, 700}},
        {Shape::rectangle, {1550, 1000, 700, 600}}, {Shape::oval, {250, 1050, 650, 800}},
        {Shape::cloud, {1400, 1800, 900, 750}},     {Shape::rectangle, {300, 1950, 600, 500}},
        {Shape::oval, {1600, 2700, 650, 650}},      {Shape::cloud, {250, 2650, 950, 700}},
    };
    const cv::Mat page = magenta_page::draw(W, H, balloons);
    base::TempDir dir;
    const std::string jpg = (dir.path() / "P001.jpg").string();
    fixtures::write_image(jpg, page);

    std::vector<double> decode, masks, erase, boxes, total, paint, clear, panels;
    std::size_t found = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        const cv::Mat img = raster::read_rgb(jpg);
        decode.push_back(ms_since(t0));

        t0 = Clock::now();
        const auto m = typeset_bubbles::magenta_masks(img);
        masks.push_back(ms_since(t0));
        t0 = Clock::now();
        const cv::Mat e = typeset_bubbles::build_erase_mask(m.strict, m.dark);
        erase.push_back(ms_since(t0));

        t0 = Clock::now();
        const auto d = typeset_bubbles::detect_bubbles(img);
        const auto ordered = typeset_bubbles::manga_reading_order(d.regions);
        total.push_back(ms_since(t0));
        found = ordered.size();
        boxes.push_back(total.back() - masks.back() - erase.back());

        // Painting over: the mask alone, and with the outline's blend repainted.
        t0 = Clock::now();
        const cv::Mat painted = typeset_bubbles::erase_area(img, d.erase_mask);
        paint.push_back(ms_since(t0));
        t0 = Clock::now();
        const cv::Mat cleared = typeset_bubbles::clear_balloons(img, d.erase_mask);
        clear.push_back(ms_since(t0));
        // The panel order: the page's panels, then the balloons by panel.
        t0 = Clock::now();
        const auto by_panel =
            typeset_bubbles::panel_reading_order(d.regions, koma_tour::detect_panels(img));
        panels.push_back(ms_since(t0));
        if (painted.empty() || cleared.empty() || by_panel.size() != ordered.size()) return 1;
    }
    std::printf("page %d x %d, %zu of %zu balloons found, median of %d rounds\n", W, H, found,
                balloons.size(), rounds);
    std::printf("JPEG decode (for scale):           %7.1f ms\n", median(decode));
    std::printf("detection and reading order:       %7.1f ms\n", median(total));
    std::printf("  magenta and dark masks:          %7.1f ms\n", median(masks));
    std::printf("  erase mask (holes, 14 steps):    %7.1f ms\n", median(erase));
    std::printf("  cleaning, labels, text boxes:    %7.1f ms\n", median(boxes));
    std::printf("painting the erase mask white:     %7.1f ms\n", median(paint));
    std::printf("clearing with the outline's blend: %7.1f ms (%.1f× painting)\n", median(clear),
                median(clear) / median(paint));
    std::printf("panel detection and panel order:   %7.1f ms\n", median(panels));
    return found == balloons.size() ? 0 : 1;
}
