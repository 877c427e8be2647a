#include "page_flip_engine/phone.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "base/cache.hpp"
#include "base/numeric.hpp"
#include "raster/compose.hpp"
#include "raster/draw.hpp"
#include "raster/resample.hpp"

namespace page_flip_engine {

namespace {

using P = cv::Point2d;

int rounded(double v) {
    return static_cast<int>(base::round_half_even(v));
}

// A rectangle given by two inclusive corners, moved n pixels outward on every side (inward
// for negative n).
struct Box {
    P lo, hi;
    Box grown(double n) const { return {lo - P(n, n), hi + P(n, n)}; }
};

void rounded_rect(cv::Mat& img, const Box& b, double radius, const cv::Scalar& fill) {
    raster::fill_rounded_rect(img, b.lo, b.hi, radius, fill);
}

PhoneLayout make_layout(int W, int H, const std::string& outside, double scale) {
    // The lines and rims below are whole pixels of the drawing at the video's size; a smaller
    // preview draws them thinner by the same factor.
    const double px = scale;
    // Proportions of the handset, in frame pixels.
    const double m = 0.0185 * W, side = 0.026 * W, top = 0.05 * H, bottom = 0.042 * H;
    PhoneLayout lay;
    lay.sx = rounded(m + side);
    lay.sy = rounded(m + top);
    lay.sw = W - 2 * lay.sx;
    lay.sw -= lay.sw % 2;
    lay.sh = H - lay.sy - rounded(m + bottom);
    lay.sh -= lay.sh % 2;
    lay.sx = (W - lay.sw) / 2;
    if (lay.sw <= 0 || lay.sh <= 0) throw std::invalid_argument("phone_layout: frame too small");

    // Drawn at twice the size and shrunk with Lanczos, which smooths every edge.
    cv::Mat c(2 * H, 2 * W, CV_8UC3, phone_outside_colour(outside));
    const Box body{{2 * m, 2 * m}, {2 * (W - m), 2 * (H - m)}};
    const double R = 2 * 0.085 * W;
    rounded_rect(c, body.grown(5 * px), R + 5 * px, {150, 152, 162});
    rounded_rect(c, body.grown(1 * px), R + 1 * px, {214, 216, 224});
    rounded_rect(c, body.grown(-3 * px), R - 3 * px, {78, 80, 90});
    rounded_rect(c, body.grown(-8 * px), R - 8 * px, {18, 18, 24});

    // Side keys, centred on the body's outline.
    const double k = std::max(6.0 * px, 2 * 0.011 * W);
    const struct {
        double x, ya, yb;
    } keys[] = {{2 * m, 0.20, 0.27}, {2 * (W - m), 0.15, 0.22}, {2 * (W - m), 0.24, 0.31}};
    for (const auto& key : keys) {
        const Box kb{{key.x - k, 2 * H * key.ya}, {key.x + k, 2 * H * key.yb}};
        rounded_rect(c, kb, k / 2, {120, 122, 134});  // outline, 3 px
        rounded_rect(c, kb.grown(-3 * px), std::max(0.0, k / 2 - 3 * px), {222, 224, 232});  // fill
    }

    // Camera, speaker and sensor in the middle of the top bezel.
    const P cam(W, 2 * (m + top / 2));
    const double cr = std::max(6.0 * px, 2 * 0.021 * W);
    const cv::Scalar rim(200, 202, 212), slot(6, 6, 10);
    raster::fill_disc(c, cam, 1.15 * cr + 5 * px, rim);
    raster::fill_disc(c, cam, 1.15 * cr, {0, 0, 0});
    raster::fill_disc(c, cam, 0.6 * cr, {50, 80, 190});
    raster::fill_ellipse(c, cam + P(-0.3 * cr, -0.5 * cr), cam + P(-0.05 * cr, -0.2 * cr),
                         {170, 190, 240});
    const double sl = 2 * 0.11 * W, h = 0.6 * cr;
    const P sc(cam.x - 4.2 * cr - sl / 2, cam.y);
    const Box speaker{sc - P(sl / 2, h), sc + P(sl / 2, h)};
    rounded_rect(c, speaker.grown(5 * px), h + 5 * px, rim);
    rounded_rect(c, speaker, h, slot);
    const P sensor(cam.x + 3.4 * cr, cam.y);
    raster::fill_disc(c, sensor, 0.7 * cr + 4 * px, rim);
    raster::fill_disc(c, sensor, 0.7 * cr, slot);

    // Home button in the middle of the bottom bezel.
    const P home(W, 2 * (H - m - bottom / 2));
    const double hr = 2 * std::min(0.4 * bottom, 0.05 * W);
    raster::fill_disc(c, home, hr + 5 * px, rim);
    raster::fill_disc(c, home, hr, {12, 12, 18});
    raster::outline_rounded_rect(c, home - P(0.38 * hr, 0.38 * hr), home + P(0.38 * hr, 0.38 * hr),
                                 0.1 * hr, 4 * px, {170, 172, 184});

    // The screen with a thin light line around it at a small distance.
    const Box screen{{2.0 * lay.sx, 2.0 * lay.sy},
                     {2.0 * (lay.sx + lay.sw), 2.0 * (lay.sy + lay.sh)}};
    for (const auto& [grow, colour] :
         {std::pair{10.0 * px, cv::Scalar(205, 207, 216)}, std::pair{7.0 * px, cv::Scalar(0, 0, 0)},
          std::pair{0.0, cv::Scalar(0, 0, 0)}}) {
        const Box s = screen.grown(grow);
        raster::fill_rect(c, s.lo, s.hi, colour);
    }

    lay.base = raster::resize(c, {W, H}, raster::Filter::lanczos3);
    lay.mask = cv::Mat(lay.sh, lay.sw, CV_8UC1, cv::Scalar(255));
    return lay;
}

using Key = std::tuple<int, int, std::string, double>;

base::GuardedCache<Key, PhoneLayout>& layouts() {
    static base::GuardedCache<Key, PhoneLayout> cache;  // never cleared: a few entries at most
    return cache;
}

// Guards drawing a missing layout and storing it, so that callers racing for a new key still
// all receive the one stored record. Lookups of stored layouts do not take it.
std::mutex& drawing_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

cv::Scalar phone_outside_colour(const std::string& name) {
    const auto it = PHONE_OUTSIDE.find(name);
    return it == PHONE_OUTSIDE.end() ? PHONE_OUTSIDE.at("white") : it->second;
}

std::shared_ptr<const PhoneLayout> phone_layout(int W, int H, const std::string& outside,
                                                double scale) {
    const Key key{W, H, outside, scale};
    if (auto hit = layouts().get(key)) return hit;
    std::lock_guard lock(drawing_mutex());
    if (auto hit = layouts().get(key)) return hit;  // drawn by another thread meanwhile
    return layouts().put(key, make_layout(W, H, outside, scale));
}

cv::Mat phone_wrap(const cv::Mat& img, const PhoneLayout& lay) {
    if (img.type() != CV_8UC3 || img.cols != lay.sw || img.rows != lay.sh)
        throw std::invalid_argument("phone_wrap: the picture must be the screen's size");
    cv::Mat out = lay.base.clone();
    img.copyTo(out(cv::Rect(lay.sx, lay.sy, lay.sw, lay.sh)));
    return out;
}

}  // namespace page_flip_engine
