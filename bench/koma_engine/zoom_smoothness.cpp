// How steadily a slow panel zoom grows, measured on the composed frames: a page whose panels
// carry thin black marker bars at a quarter and three quarters of their width and height is
// toured for a 2-second stay at 30 fps (60 hold frames, u = j / 60), and on every composed
// frame the bars' centroids are found to a fraction of a pixel. Their spacing gives the panel's
// width and height on screen, their midpoint its centre. Prints, per panel, the largest
// frame-to-frame change of the on-screen size and of the centre next to the ideal (an even
// growth and a still centre).
//
//   build/bench/koma_engine_smoothness
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <vector>

#include "koma_engine/cut.hpp"

namespace {

using namespace koma_engine;

constexpr int W = 1080, H = 1920, PAGE_W = 2480, PAGE_H = 3508, FRAMES = 60;
constexpr int PANEL_GREY = 200, BAR = 10;  // bar thickness in page pixels

// The panel's interior is grey 200 with four black bars; the paper is white.
void draw_panel(cv::Mat& page, const cv::Rect& r) {
    page(r).setTo(cv::Scalar::all(PANEL_GREY));
    for (double f : {0.25, 0.75}) {
        const int x = r.x + static_cast<int>(r.width * f) - BAR / 2;
        const int y = r.y + static_cast<int>(r.height * f) - BAR / 2;
        page(cv::Rect(x, r.y + r.height * 2 / 5, BAR, r.height / 5)).setTo(cv::Scalar::all(0));
        page(cv::Rect(r.x + r.width * 2 / 5, y, r.width / 5, BAR)).setTo(cv::Scalar::all(0));
    }
}

// The centroid of darkness (grey 200 minus the value, above 0) along a profile, within ±r of
// its darkest point inside [lo, hi).
double centroid(const std::vector<double>& v, int lo, int hi, int r = 30) {
    const int m = static_cast<int>(std::min_element(v.begin() + lo, v.begin() + hi) - v.begin());
    double s = 0, sx = 0;
    for (int i = std::max(0, m - r); i < std::min<int>(v.size(), m + r + 1); ++i) {
        const double w = std::max(0.0, PANEL_GREY - v[i]);
        s += w;
        sx += w * (i + 0.5);
    }
    return sx / s;
}

// Mean of the first channel over a band of rows (horizontal profile) or of columns.
std::vector<double> profile(const cv::Mat& frame, bool horizontal, int at, int half = 4) {
    const int n = horizontal ? frame.cols : frame.rows;
    std::vector<double> v(n, 0.0);
    for (int k = at - half; k <= at + half; ++k)
        for (int i = 0; i < n; ++i)
            v[i] += (horizontal ? frame.at<cv::Vec3b>(k, i) : frame.at<cv::Vec3b>(i, k))[0];
    for (double& x : v) x /= 2 * half + 1;
    return v;
}

struct Stats {
    double max_step = 0, min_step = 1e9;
};
void step(Stats& s, double d) {
    s.max_step = std::max(s.max_step, d);
    s.min_step = std::min(s.min_step, d);
}

void measure(const Page& page, const cv::Rect2d& rect, const char* name) {
    std::vector<double> width, height, cx, cy;
    for (int j = 1; j <= FRAMES; ++j) {
        const cv::Mat frame = cut_page(page, rect, W, H, static_cast<double>(j) / FRAMES).canvas();
        const std::vector<double> row = profile(frame, true, H / 2);
        const std::vector<double> col = profile(frame, false, W / 2);
        const double left = centroid(row, 0, W / 2), right = centroid(row, W / 2, W);
        const double top = centroid(col, 0, H / 2), bottom = centroid(col, H / 2, H);
        // The bars sit half the panel apart.
        width.push_back(2 * (right - left));
        height.push_back(2 * (bottom - top));
        cx.push_back((left + right) / 2);
        cy.push_back((top + bottom) / 2);
    }
    Stats dw, dh;
    double centre = 0, centre_x = 0, centre_y = 0;
    for (int i = 1; i < FRAMES; ++i) {
        step(dw, width[i] - width[i - 1]);
        step(dh, height[i] - height[i - 1]);
        centre_x = std::max(centre_x, std::abs(cx[i] - cx[i - 1]));
        centre_y = std::max(centre_y, std::abs(cy[i] - cy[i - 1]));
        centre = std::max(centre, std::hypot(cx[i] - cx[i - 1], cy[i] - cy[i - 1]));
    }
    const double even_w = (width.back() - width.front()) / (FRAMES - 1);
    const double even_h = (height.back() - height.front()) / (FRAMES - 1);
    std::printf("%s: panel %.0f x %.0f on screen at the first frame, %.0f x %.0f at the last\n",
                name, width.front(), height.front(), width.back(), height.back());
    std::printf("  width change per frame:  %.3f to %.3f px (even growth %.3f px)\n", dw.min_step,
                dw.max_step, even_w);
    std::printf("  height change per frame: %.3f to %.3f px (even growth %.3f px)\n", dh.min_step,
                dh.max_step, even_h);
    std::printf("  largest size change between frames: %.3f px\n",
                std::max({std::abs(dw.max_step), std::abs(dw.min_step), std::abs(dh.max_step),
                          std::abs(dh.min_step)}));
    std::printf("  largest centre move between frames: %.3f px (x %.3f, y %.3f; still: 0)\n",
                centre, centre_x, centre_y);
}

}  // namespace

int main() {
    // A wide panel (a full tier) and a tall one (half a row, two tiers high).
    const cv::Rect wide(149, 300, 2182, 820), tall(149, 1300, 1000, 1900);
    cv::Mat picture(PAGE_H, PAGE_W, CV_8UC3, cv::Scalar::all(255));
    draw_panel(picture, wide);
    draw_panel(picture, tall);
    const Page page = prepare(picture, W, H, page_flip_engine::BG_WHITE);
    const double k = static_cast<double>(page.box.width) / PAGE_W;
    auto body = [&](const cv::Rect& r) {
        return cv::Rect2d(r.x * k, r.y * k, r.width * k, r.height * k);
    };
    std::printf("%dx%d frame, %d hold frames (2 s at 30 fps), growth 0.15, bicubic from %dx%d\n", W,
                H, FRAMES, PAGE_W, PAGE_H);
    measure(page, body(wide), "wide panel");
    measure(page, body(tall), "tall panel");
    return 0;
}
