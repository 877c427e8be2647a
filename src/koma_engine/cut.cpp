#include "koma_engine/cut.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <variant>

#include "base/numeric.hpp"
#include "koma_engine/cut_internal.hpp"
#include "koma_engine/enlarge_internal.hpp"
#include "raster/compose.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"

namespace koma_engine {

namespace {

int rounded(double v) {
    return static_cast<int>(base::round_half_even(v));
}

// The largest zoom a panel is ever shown at, relative to its size on the prepared body: beyond
// this the source's resolution no longer carries the picture.
constexpr double MAX_ZOOM = 3.0;

}  // namespace

Page prepare(const PageInput& input, int W, int H, const std::string& bg_mode, Body body,
             double scale) {
    cv::Mat rgb;
    if (std::holds_alternative<std::string>(input)) {
        rgb = raster::read_rgb(std::get<std::string>(input));
    } else {
        const cv::Mat& given = std::get<cv::Mat>(input);
        rgb = raster::to_rgb(given);
        // An RGB picture comes back sharing the caller's pixels; the page must not change when
        // the caller later draws into its own picture.
        if (rgb.data == given.data) rgb = rgb.clone();
    }
    Page page;
    if (body == Body::pixels) {
        page = page_flip_engine::prepare_page(rgb, W, H, bg_mode, scale);
    } else {
        if (W <= 0 || H <= 0 || rgb.empty()) throw std::invalid_argument("prepare: empty frame");
        page.box = page_flip_engine::fit_box(rgb.size(), W, H);
        page.bg = page_flip_engine::make_background(rgb, W, H, bg_mode, scale);
    }
    page.src = rgb;
    return page;
}

namespace {

// What cut_page resamples: the source picture, the region of it, the size it is resampled to
// and where that lands on the frame.
struct Cut {
    const cv::Mat* source;
    cv::Rect2d region;
    cv::Rect box;
};

// The largest zoom at which every word box's part inside `rect` stays on a W × H frame with
// the panel centred on it (a pixel kept spare for the centring's rounding).
double words_zoom(const cv::Rect2d& rect, double w, double h, int W, int H,
                  const std::vector<cv::Rect2d>& words) {
    double cap = MAX_ZOOM;
    const double cx = rect.x + w / 2, cy = rect.y + h / 2;
    for (const cv::Rect2d& word : words) {
        const cv::Rect2d in = word & rect;
        if (in.width <= 0 || in.height <= 0) continue;
        for (const double d : {cx - in.x, in.x + in.width - cx})
            if (d > 0) cap = std::min(cap, (W / 2.0 - 1.0) / d);
        for (const double d : {cy - in.y, in.y + in.height - cy})
            if (d > 0) cap = std::min(cap, (H / 2.0 - 1.0) / d);
    }
    return cap;
}

Cut plan_cut(const Page& page, const cv::Rect2d& rect, int W, int H, double u, double push,
             double max_h, const std::vector<cv::Rect2d>& words) {
    const double w = std::max(1.0, rect.width), h = std::max(1.0, rect.height);
    const double z0 = std::min({W * 0.96 / w, H * max_h / h, MAX_ZOOM});
    const double z1 = std::min(z0 * (1.0 + push), MAX_ZOOM);
    double zc = z0 + (z1 - z0) * u;
    // A wide panel's growth would push the words at its edges off the frame: it stops growing
    // there. It never shrinks below its start, where the panel as a whole decides.
    if (!words.empty() && zc > z0)
        zc = std::min(zc, std::max(z0, words_zoom(rect, w, h, W, H, words)));

    const cv::Mat& source = page.src.empty() ? page.body : page.src;
    if (source.empty() || page.box.width <= 0)
        throw std::invalid_argument("cut_page: the page has no picture");
    const double k = static_cast<double>(source.cols) / page.box.width;

    const int nw = std::max(2, rounded(w * zc)), nh = std::max(2, rounded(h * zc));

    double left = std::max(0.0, rect.x * k), top = std::max(0.0, rect.y * k);
    double right = std::min<double>(source.cols, (rect.x + w) * k);
    double bottom = std::min<double>(source.rows, (rect.y + h) * k);
    // A rectangle wholly off the page leaves no region; show the nearest source pixel rather
    // than fail the frame.
    if (right <= left) {
        left = std::clamp(left, 0.0, source.cols - 1.0);
        right = left + 1.0;
    }
    if (bottom <= top) {
        top = std::clamp(top, 0.0, source.rows - 1.0);
        bottom = top + 1.0;
    }
    // Floor division keeps the box centred with any odd pixel to the right or bottom, also when
    // the panel is larger than the frame and the margins are negative.
    auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    return {&source, cv::Rect2d(left, top, right - left, bottom - top),
            cv::Rect(floor_half(W - nw), floor_half(H - nh), nw, nh)};
}

}  // namespace

Page cut_page(const Page& page, const cv::Rect2d& rect, int W, int H, double u, double push,
              double max_h, const std::vector<cv::Rect2d>& words) {
    const Cut cut = plan_cut(page, rect, W, H, u, push, max_h, words);
    Page out;
    out.bg = page.bg;
    out.body =
        raster::resample_box(*cut.source, cut.region, cut.box.size(), raster::Filter::bicubic);
    out.box = cut.box;
    return out;
}

cv::Mat cut_frame(const Page& page, const cv::Rect2d& rect, int W, int H, double u, double push,
                  double max_h, cv::Point shift, const std::vector<cv::Rect2d>& words) {
    const Cut cut = plan_cut(page, rect, W, H, u, push, max_h, words);
    const cv::Rect box = cut.box + shift;
    cv::Mat frame = raster::copy_around(page.bg, box);
    raster::resample_box_into(*cut.source, cut.region, box.size(), raster::Filter::bicubic, frame,
                              box.tl());
    return frame;
}

double _ease(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

cv::Mat _enlarged_window(const cv::Mat& img, cv::Size enlarged, cv::Point at) {
    if (enlarged == img.size()) return img.clone();
    // Only ever enlarging: OpenCV's bilinear resize then is the plain triangle filter (its fixed
    // support only aliases on reductions) and runs about twice as fast as the general
    // resampler, which matters for the punch and the shake that enlarge a whole frame per
    // frame. Results agree with the resampler's to within one level.
    cv::Mat big;
    cv::resize(img, big, enlarged, 0, 0, cv::INTER_LINEAR);
    return big(cv::Rect(at, img.size())).clone();
}

cv::Mat _zoom_center(const cv::Mat& img, double s) {
    const int W = img.cols, H = img.rows;
    const int ew = std::max(W, rounded(W * s)), eh = std::max(H, rounded(H * s));
    return _enlarged_window(img, {ew, eh}, {(ew - W) / 2, (eh - H) / 2});
}

}  // namespace koma_engine
