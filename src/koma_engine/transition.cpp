#include "koma_engine/transition.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/numeric.hpp"
#include "koma_engine/cut.hpp"
#include "koma_engine/cut_internal.hpp"
#include "page_flip_engine/flip.hpp"
#include "raster/compose.hpp"
#include "raster/draw.hpp"
#include "raster/parallel.hpp"

namespace koma_engine {

namespace {

int rounded(double v) {
    return static_cast<int>(base::round_half_even(v));
}

// Through a solid colour: A fades into it during the first half, B out of it in the second.
cv::Mat dip(const cv::Mat& A, const cv::Mat& B, double p, const cv::Scalar& colour) {
    const cv::Mat solid(A.size(), A.type(), colour);
    if (p < 0.5) return raster::blend(A, solid, _ease(2.0 * p));
    return raster::blend(solid, B, _ease(2.0 * p - 1.0));
}

// Both pictures travel together over black; B arrives from the side the direction names.
cv::Mat slide(const cv::Mat& A, const cv::Mat& B, double e, Direction d) {
    const int W = A.cols, H = A.rows;
    const int ox = rounded(-d.x * W * e), oy = rounded(-d.y * H * e);
    cv::Mat out(A.size(), A.type(), cv::Scalar::all(0));
    raster::paste(out, A, {ox, oy});
    raster::paste(out, B, {ox + d.x * W, oy + d.y * H});
    return out;
}

// B shrinks from 110 % to its own size while it fades in over the first 18 % of the progress;
// the fade is linear in p so that the punch lands early and hard.
cv::Mat punch(const cv::Mat& A, const cv::Mat& B, double p, double e) {
    const cv::Mat zoomed = _zoom_center(B, 1.0 + 0.1 * (1.0 - e) * (1.0 - e));
    const double a = std::clamp(p / 0.18, 0.0, 1.0);
    if (a >= 1.0) return zoomed;
    return raster::blend(A, zoomed, a);
}

// How much of the pixel whose centre is (px, py) the rounded rectangle covers: the signed
// distance of the centre from the outline, through a pixel-wide ramp. Along the straight sides
// this is the exact area; at the corners it is within a few percent of it.
double window_cover(double px, double py, double cx, double cy, double hx, double hy, double r) {
    const double dx = std::abs(px - cx) - (hx - r), dy = std::abs(py - cy) - (hy - r);
    const double out = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
    const double d = out + std::min(std::max(dx, dy), 0.0) - r;
    return std::clamp(0.5 - d, 0.0, 1.0);
}

// B seen through a centred rounded window that opens from 22 % of the frame to all of it.
// The window spans [x0, x0 + ww) × [y0, y0 + wh) of the frame's continuous coordinates (pixel
// i covers [i, i + 1)); pixels on its outline mix A and B by how much of them it covers, so
// the rounded corners and the moving sides are smooth.
cv::Mat open(const cv::Mat& A, const cv::Mat& B, double e) {
    const int W = A.cols, H = A.rows;
    const double s = 0.22 + 0.78 * e;
    const double ww = W * s, wh = H * s;
    const double radius =
        std::max(2.0, static_cast<double>(static_cast<int>(0.04 * std::min(ww, wh))));
    const double x0 = (W - ww) / 2.0, y0 = (H - wh) / 2.0;
    const double cx = W / 2.0, cy = H / 2.0, hx = ww / 2.0, hy = wh / 2.0;
    const double r = std::min({radius, hx, hy});
    cv::Mat out = A.clone();
    const int r0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int r1 = std::min(H, static_cast<int>(std::ceil(y0 + wh)));
    const int c0 = std::max(0, static_cast<int>(std::floor(x0)));
    const int c1 = std::min(W, static_cast<int>(std::ceil(x0 + ww)));
    raster::parallel_rows(cv::Range(r0, r1), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const double py = y + 0.5;
            const auto* b = B.ptr<cv::Vec3b>(y);
            auto* o = out.ptr<cv::Vec3b>(y);
            // The cover grows towards the middle of a row: mix from either end until a pixel
            // is wholly inside, and copy B between.
            auto mix = [&](int x) {
                const double k = window_cover(x + 0.5, py, cx, cy, hx, hy, r);
                if (k >= 1.0) return true;
                if (k > 0.0)
                    for (int ch = 0; ch < 3; ++ch)
                        o[x][ch] = static_cast<uchar>(o[x][ch] + (b[x][ch] - o[x][ch]) * k + 0.5);
                return false;
            };
            int lo = c0, hi = c1;
            while (lo < hi && !mix(lo)) ++lo;
            while (hi > lo && !mix(hi - 1)) --hi;
            if (lo < hi) std::copy(b + lo, b + hi, o + lo);
        }
    });
    return out;
}

// Whole frames turned over like paper: each picture is a page that fills the frame.
cv::Mat flip(const cv::Mat& A, const cv::Mat& B, double e, Direction d) {
    const cv::Rect whole(0, 0, A.cols, A.rows);
    const page_flip_engine::Page a{A, A, whole, {}}, b{B, B, whole, {}};
    return page_flip_engine::render_flip(
        a, b, e, d.x > 0 ? page_flip_engine::DIR_LTR : page_flip_engine::DIR_RTL);
}

}  // namespace

cv::Mat transition(const cv::Mat& A, const cv::Mat& B, double p, const std::string& kind,
                   Direction direction) {
    if (A.size() != B.size() || A.type() != CV_8UC3 || B.type() != CV_8UC3)
        throw std::invalid_argument("transition: A and B must be RGB pictures of one size");
    const double e = _ease(p);
    if (kind == "fade") return raster::blend(A, B, e);
    if (kind == "dip_black") return dip(A, B, p, cv::Scalar(0, 0, 0));
    if (kind == "dip_white") return dip(A, B, p, cv::Scalar(255, 255, 255));
    if (kind == "slide") return slide(A, B, e, direction);
    if (kind == "flip") return flip(A, B, e, direction);
    if (kind == "punch") return punch(A, B, p, e);
    if (kind == "open") return open(A, B, e);
    return B;
}

}  // namespace koma_engine
