// Contact sheets for looking at the panel pictures: every transition at p = 0.25, 0.5 and
// 0.75 between two panels of different pages, and every picture effect at u = 0.2 on one panel.
//
//   build/bench/koma_engine_sheets [folder]     (default /tmp/koma_engine_sheets)
#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "fixtures/fixtures.hpp"
#include "koma_engine/cut.hpp"
#include "koma_engine/cut_internal.hpp"
#include "koma_engine/effects.hpp"
#include "koma_engine/transition.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"

namespace {

using namespace koma_engine;

constexpr int W = 540, H = 960;  // the preview's half size
constexpr int TW = 180, TH = 320, LABEL = 28, GAP = 6;

cv::Mat thumb(const cv::Mat& frame) {
    return raster::resize(frame, {TW, TH}, raster::Filter::lanczos3);
}

// Lays out captioned thumbnails in a grid of `cols` columns.
cv::Mat sheet(const std::vector<std::pair<std::string, cv::Mat>>& cells, int cols) {
    const int rows = (static_cast<int>(cells.size()) + cols - 1) / cols;
    cv::Mat out(rows * (TH + LABEL + GAP) + GAP, cols * (TW + GAP) + GAP, CV_8UC3,
                cv::Scalar::all(40));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int x = GAP + static_cast<int>(i % cols) * (TW + GAP);
        const int y = GAP + static_cast<int>(i / cols) * (TH + LABEL + GAP);
        cv::putText(out, cells[i].first, {x + 2, y + LABEL - 9}, cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    cv::Scalar::all(235), 1, cv::LINE_AA);
        thumb(cells[i].second).copyTo(out(cv::Rect(x, y + LABEL, TW, TH)));
    }
    return out;
}

std::vector<cv::Rect2d> body_rects(const Page& p, const fixtures::PageLayout& l) {
    const double k = static_cast<double>(p.box.width) / l.width;
    std::vector<cv::Rect2d> out;
    for (const cv::Rect& r : l.panels)
        out.emplace_back(r.x * k, r.y * k, r.width * k, r.height * k);
    return out;
}

// The fixture pages are black and white; the colour gradings need colour to show what they do,
// so the effects are drawn on a copy tinted from warm at the top left to cool at the bottom
// right.
cv::Mat tinted(const cv::Mat& grey_page) {
    cv::Mat out = grey_page.clone();
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const double fx = static_cast<double>(x) / out.cols,
                         fy = static_cast<double>(y) / out.rows;
            const cv::Vec3d tint(1.0 - 0.5 * fy, 0.6 + 0.4 * fx * (1 - fy), 0.4 + 0.6 * fx);
            cv::Vec3b& px = out.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) px[c] = cv::saturate_cast<uchar>(px[c] * tint[c]);
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/tmp/koma_engine_sheets";
    std::filesystem::create_directories(folder);
    const auto la = fixtures::manga_layout(1240, 1754, 0),
               lb = fixtures::manga_layout(1240, 1754, 1);
    const Page a = prepare(fixtures::draw_page(la, 1, "ここはどこだ？"), W, H);
    const Page b = prepare(fixtures::draw_page(lb, 2, "行くぞ！"), W, H);
    const cv::Mat A = cut_page(a, body_rects(a, la).back(), W, H, 1.0).canvas();
    const cv::Mat B = cut_page(b, body_rects(b, lb).front(), W, H, 0.0).canvas();

    std::vector<std::pair<std::string, cv::Mat>> cells;
    for (const char* kind : TRANSITION_KINDS)
        for (double p : {0.25, 0.5, 0.75})
            cells.emplace_back(std::string(kind) + " " + std::to_string(p).substr(0, 4),
                               transition(A, B, p, kind));
    raster::write_image((folder / "transitions.png").string(), sheet(cells, 6));

    cells.clear();
    const cv::Mat lb_pic = tinted(fixtures::draw_page(lb, 2, "行くぞ！"));
    const Page c = prepare(lb_pic, W, H);
    const cv::Mat C = cut_page(c, body_rects(c, lb).front(), W, H, 0.2).canvas();
    cells.emplace_back("original", C);
    // u = 0.2 of a 2-second hold at 30 fps: t = 0.4 s.
    for (const char* kind : PICTURE_EFFECTS)
        cells.emplace_back(kind, apply_effect(C, kind, 100, 0.2, 0.4));
    cells.emplace_back("shuchu black", apply_effect(C, "shuchu", 100, 0.2, 0.4, "black"));
    cells.emplace_back("flash yellow", apply_effect(C, "flash", 100, 0.2, 0.4, "yellow"));
    cells.emplace_back("shake 200 t=.05", apply_effect(C, "shake", 200, 0.2, 0.05));
    raster::write_image((folder / "effects.png").string(), sheet(cells, 6));

    // Pixel detail, enlarged 3× without smoothing: the speed lines' edges near a corner and
    // the corner of the opening window.
    const cv::Mat lines = apply_effect(C, "shuchu", 100, 0.2, 0.4, "black");
    const cv::Mat opening = transition(A, B, 0.5, "open");
    const double s = 0.22 + 0.78 * _ease(0.5);
    const cv::Point corner(static_cast<int>(W * (1 - s) / 2), static_cast<int>(H * (1 - s) / 2));
    cv::Mat detail;
    cv::hconcat(lines(cv::Rect(20, 20, 120, 120)),
                opening(cv::Rect(corner - cv::Point(20, 20), cv::Size(120, 120))), detail);
    raster::write_image(
        (folder / "detail.png").string(),
        raster::resize(detail, {detail.cols * 3, detail.rows * 3}, raster::Filter::nearest));
    for (const char* name : {"transitions.png", "effects.png", "detail.png"})
        std::printf("%s\n", (folder / name).c_str());
    return 0;
}
