#include "koma_engine/transition.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/numeric.hpp"
#include "koma_engine/cut.hpp"
#include "page_flip_engine/flip.hpp"
#include "raster/compose.hpp"
#include "raster/draw.hpp"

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

// B seen through a centred rounded window that opens from 22 % of the frame to all of it.
cv::Mat open(const cv::Mat& A, const cv::Mat& B, double e) {
    const int W = A.cols, H = A.rows;
    const double s = 0.22 + 0.78 * e;
    const double ww = W * s, wh = H * s;
    const double radius =
        std::max(2.0, static_cast<double>(static_cast<int>(0.04 * std::min(ww, wh))));
    const double x0 = (W - ww) / 2.0, y0 = (H - wh) / 2.0;
    cv::Mat mask(A.size(), CV_8UC1, cv::Scalar(0));
    // The corners given are the first and last pixel of the window, both inside it.
    raster::fill_rounded_rect(mask, {x0, y0}, {x0 + ww - 1.0, y0 + wh - 1.0}, radius,
                              cv::Scalar(255));
    cv::Mat out = A.clone();
    B.copyTo(out, mask);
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
