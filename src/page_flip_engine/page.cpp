#include "page_flip_engine/page.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "base/numeric.hpp"
#include "raster/blur.hpp"
#include "raster/compose.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"

namespace page_flip_engine {

namespace {

int rounded(double v) {
    return static_cast<int>(base::round_half_even(v));
}

}  // namespace

cv::Mat Page::canvas() const {
    // A frame is composed for every video frame: the background is copied only around the
    // body, so that each pixel is written once.
    cv::Mat out = raster::copy_around(bg, {box.tl(), body.size()});
    raster::paste(out, body, box.tl());
    return out;
}

cv::Mat make_background(const cv::Mat& img, int W, int H, const std::string& mode, double scale) {
    if (mode == BG_BLACK) return cv::Mat(H, W, CV_8UC3, cv::Scalar(0, 0, 0));
    if (mode == BG_WHITE) return cv::Mat(H, W, CV_8UC3, cv::Scalar(255, 255, 255));
    if (W < 8 || H < 8) throw std::invalid_argument("make_background: frame smaller than 8×8");
    const cv::Mat rgb = raster::to_rgb(img);
    const int iw = rgb.cols, ih = rgb.rows;
    const double sc = std::max(static_cast<double>(W) / iw, static_cast<double>(H) / ih);
    const int ew = std::max(W, rounded(iw * sc)), eh = std::max(H, rounded(ih * sc));
    const int left = (ew - W) / 2, top = (eh - H) / 2;
    // The picture is enlarged to cover the frame, centre-cut, and blurred at an eighth of the
    // frame's size. The source box of the centred window is resampled straight to that eighth:
    // the window itself at full size would be made only to be averaged away again, and the
    // blur is six small pixels wide, far wider than any difference between the two routes.
    // The filter reads no further than the whole source pixels the window touches, so that
    // what was cut away does not bleed into the edges (the cut window repeats its edge pixels).
    const double fx = static_cast<double>(iw) / ew, fy = static_cast<double>(ih) / eh;
    const cv::Rect2d box(left * fx, top * fy, W * fx, H * fy);
    const int x0 = std::max(0, static_cast<int>(std::floor(box.x))),
              y0 = std::max(0, static_cast<int>(std::floor(box.y)));
    const int x1 = std::min(iw, static_cast<int>(std::ceil(box.x + box.width))),
              y1 = std::min(ih, static_cast<int>(std::ceil(box.y + box.height)));
    cv::Mat small =
        raster::resample_box(rgb(cv::Rect(x0, y0, x1 - x0, y1 - y0)), box - cv::Point2d(x0, y0),
                             {W / 8, H / 8}, raster::Filter::bilinear);
    small = raster::gaussian_blur(small, 6.0 * scale);
    // Dimmed while small, and enlarged by OpenCV's fixed-point bilinear, which samples as our
    // own does when enlarging (pixel centres aligned, edges repeated) at a fraction of its
    // cost: every page pays for a full frame here. At exactly eight times, as frame sizes
    // divisible by eight give, its weights are whole sixteenths and our whole-number version
    // gives its very bytes four times faster.
    small = raster::scale_truncate(small, 0.55);
    if (small.cols * 8 == W && small.rows * 8 == H) return raster::enlarge8(small);
    cv::Mat large;
    cv::resize(small, large, {W, H}, 0, 0, cv::INTER_LINEAR_EXACT);
    return large;
}

Page prepare_page(const PageInput& input, int W, int H, const std::string& bg_mode, double scale) {
    if (W <= 0 || H <= 0) throw std::invalid_argument("prepare_page: empty frame");
    const cv::Mat rgb = std::holds_alternative<std::string>(input)
                            ? raster::read_rgb(std::get<std::string>(input))
                            : raster::to_rgb(std::get<cv::Mat>(input));
    if (rgb.empty()) throw std::invalid_argument("prepare_page: empty picture");
    Page page;
    page.box = fit_box(rgb.size(), W, H);
    page.body = raster::resize(rgb, page.box.size(), raster::Filter::lanczos3);
    page.bg = make_background(rgb, W, H, bg_mode, scale);
    return page;
}

cv::Rect fit_box(cv::Size size, int W, int H) {
    const double sc =
        std::min(static_cast<double>(W) / size.width, static_cast<double>(H) / size.height);
    const int bw = std::max(1, rounded(size.width * sc)),
              bh = std::max(1, rounded(size.height * sc));
    // A fitted body never exceeds the frame, so the margins are never negative.
    return {(W - bw) / 2, (H - bh) / 2, bw, bh};
}

namespace {

// The visible window of the body enlarged by z: the body region it shows and where it lands.
struct ZoomWindow {
    cv::Rect2d region;
    cv::Rect box;
};

ZoomWindow zoom_window(const Page& page, double z) {
    const int W = page.bg.cols, H = page.bg.rows;
    const int nw = rounded(page.box.width * z), nh = rounded(page.box.height * z);
    const int vw = std::min(nw, W), vh = std::min(nh, H);
    const int left = (nw - vw) / 2, top = (nh - vh) / 2;
    // Resampling the source box of the visible window equals enlarging the whole body and
    // cutting the window out, without computing the part that is cut away.
    const double fx = static_cast<double>(page.body.cols) / nw;
    const double fy = static_cast<double>(page.body.rows) / nh;
    return {cv::Rect2d(left * fx, top * fy, vw * fx, vh * fy),
            cv::Rect((W - vw) / 2, (H - vh) / 2, vw, vh)};
}

}  // namespace

Page zoom_page(const Page& page, double z) {
    if (z <= 1.0001) return page;
    const ZoomWindow win = zoom_window(page, z);
    Page out;
    out.bg = page.bg;
    out.body =
        raster::resample_box(page.body, win.region, win.box.size(), raster::Filter::bilinear);
    out.box = win.box;
    return out;
}

cv::Mat zoom_canvas(const Page& page, double z, cv::Point shift) {
    if (z <= 1.0001) {
        Page moved = page;
        moved.box += shift;
        return moved.canvas();
    }
    const ZoomWindow win = zoom_window(page, z);
    const cv::Rect box = win.box + shift;
    cv::Mat frame = raster::copy_around(page.bg, box);
    raster::resample_box_into(page.body, win.region, box.size(), raster::Filter::bilinear, frame,
                              box.tl());
    return frame;
}

}  // namespace page_flip_engine
