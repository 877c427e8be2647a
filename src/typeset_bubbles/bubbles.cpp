#include "typeset_bubbles/bubbles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>

namespace typeset_bubbles {

namespace {

// Strict magenta: both red and blue well lit, green low and well below both.
constexpr int MAGENTA_MIN_RB = 165;
constexpr int MAGENTA_MAX_G = 120;
constexpr int MAGENTA_MIN_GAP = 70;
// Outlines and ink: channel sum below this.
constexpr int DARK_MAX_SUM = 300;

const char* const REASON_OUTSIDE = "画像の外です";
const char* const REASON_NOT_LIGHT = "白い部分をクリックしてください（文字の線の上は拾えません）";
const char* const REASON_PAGE =
    "ページ全体を拾いました。もっと内側をクリックするか、⬛ドラッグで囲ってください";
const char* const REASON_SMALL = "領域が小さすぎます。もう少し広い白い場所をクリックしてください";
const char* const REASON_LARGE = "拾った領域が大きすぎます。⬛ドラッグで囲ってください";

// Outside the image counts as false for every operation here, so erosions cut into shapes
// that touch the border just as they would into shapes anywhere else.
const cv::Scalar OUTSIDE_FALSE(0);

cv::Mat as_bool(const cv::Mat& mask) {
    cv::Mat out;
    cv::compare(mask, 0, out, cv::CMP_NE);
    return out;
}

// The mask with every enclosed false area (one not reaching the border through 4-neighbours)
// made true.
cv::Mat fill_holes(const cv::Mat& mask) {
    cv::Mat padded;
    cv::copyMakeBorder(as_bool(mask), padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, OUTSIDE_FALSE);
    cv::floodFill(padded, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(0), cv::Scalar(0),
                  4);
    cv::Mat filled;
    cv::compare(padded, 128, filled, cv::CMP_NE);  // the mask and the holes: all not reached
    return filled(cv::Rect(1, 1, mask.cols, mask.rows)).clone();
}

// Pixels with a source pixel (non-zero in `sources`) at squared distance at most r², which is
// the dilation of the sources by disk(r), exactly and in time linear in the image whatever the
// radius (a kernel of a large disc would cost its area per pixel). Per column, the vertical
// distance to the nearest source, capped at r + 1 because anything farther cannot come within
// r; then per row the lower envelope of the parabolas (x − x')² + g(x')² (Felzenszwalb and
// Huttenlocher's distance transform), compared with r².
cv::Mat near_sources(const cv::Mat& sources, int r) {
    const int H = sources.rows, W = sources.cols, cap = r + 1;
    // Every element is written before it is read: no zero-filling of a large buffer.
    const std::unique_ptr<int[]> g(new int[static_cast<std::size_t>(H) * W]);
    // Down, then up, a row at a time so that memory is read in order.
    for (int y = 0; y < H; ++y) {
        const uchar* src = sources.ptr<uchar>(y);
        int* gy = &g[static_cast<std::size_t>(y) * W];
        const int* above = y ? gy - W : nullptr;
        for (int x = 0; x < W; ++x) gy[x] = src[x] ? 0 : above ? std::min(above[x] + 1, cap) : cap;
    }
    for (int y = H - 2; y >= 0; --y) {
        int* gy = &g[static_cast<std::size_t>(y) * W];
        const int* below = gy + W;
        for (int x = 0; x < W; ++x) gy[x] = std::min(gy[x], below[x] + 1);
    }
    cv::Mat out(H, W, CV_8UC1);
    std::vector<double> f(W), z(W + 1);
    std::vector<int> v(W);
    const double r2 = static_cast<double>(r) * r;
    for (int y = 0; y < H; ++y) {
        const int* gy = &g[static_cast<std::size_t>(y) * W];
        uchar* o = out.ptr<uchar>(y);
        const auto [lo, hi] = std::minmax_element(gy, gy + W);
        if (*lo == cap || *hi == 0) {  // nothing within reach, or sources all along the row
            std::fill(o, o + W, *hi == 0 ? 255 : 0);
            continue;
        }
        for (int x = 0; x < W; ++x) f[x] = static_cast<double>(gy[x]) * gy[x];
        int k = 0;
        v[0] = 0;
        z[0] = -std::numeric_limits<double>::infinity();
        z[1] = std::numeric_limits<double>::infinity();
        for (int q = 1; q < W; ++q) {
            double s;
            while (true) {
                const int p = v[k];
                s = ((f[q] + double(q) * q) - (f[p] + double(p) * p)) / (2.0 * (q - p));
                if (s > z[k]) break;
                --k;
            }
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = std::numeric_limits<double>::infinity();
        }
        k = 0;
        for (int x = 0; x < W; ++x) {
            while (z[k + 1] < x) ++k;
            const double dx = x - v[k];
            o[x] = dx * dx + f[v[k]] <= r2 ? 255 : 0;
        }
    }
    return out;
}

cv::Mat dilate_disk(const cv::Mat& mask, int r) {
    return near_sources(mask, r);
}

cv::Mat erode_disk(const cv::Mat& mask, int r) {
    // A pixel stays when no false pixel lies within the disc. One false ring around the image
    // stands for all of the outside: the nearest outside pixel of any pixel lies on it.
    cv::Mat padded;
    cv::copyMakeBorder(as_bool(mask), padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, OUTSIDE_FALSE);
    cv::Mat falses, near;
    cv::compare(padded, 0, falses, cv::CMP_EQ);
    cv::bitwise_not(near_sources(falses, r), near);
    return near(cv::Rect(1, 1, mask.cols, mask.rows)).clone();
}

// Labels of 4-connected components renumbered in raster order of their first pixel, with their
// statistics and centroids in the same numbering.
struct Components {
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    std::vector<int> order;  // original labels in raster order of their first pixel
};

Components label_components(const cv::Mat& mask) {
    Components c;
    const int n = cv::connectedComponentsWithStats(mask, c.labels, c.stats, c.centroids, 4, CV_32S);
    std::vector<std::pair<std::pair<int, int>, int>> firsts;
    for (int l = 1; l < n; ++l) {
        const int top = c.stats.at<int>(l, cv::CC_STAT_TOP);
        const int* row = c.labels.ptr<int>(top);
        int x = c.stats.at<int>(l, cv::CC_STAT_LEFT);
        while (row[x] != l) ++x;
        firsts.push_back({{top, x}, l});
    }
    std::sort(firsts.begin(), firsts.end());
    for (const auto& f : firsts) c.order.push_back(f.second);
    return c;
}

}  // namespace

MagentaMasks magenta_masks(const cv::Mat& img) {
    CV_Assert(img.type() == CV_8UC3);
    MagentaMasks m{cv::Mat(img.size(), CV_8UC1), cv::Mat(img.size(), CV_8UC1)};
    for (int y = 0; y < img.rows; ++y) {
        const cv::Vec3b* px = img.ptr<cv::Vec3b>(y);
        uchar* strict = m.strict.ptr<uchar>(y);
        uchar* dark = m.dark.ptr<uchar>(y);
        for (int x = 0; x < img.cols; ++x) {
            const int r = px[x][0], g = px[x][1], b = px[x][2];
            strict[x] = (r > MAGENTA_MIN_RB && b > MAGENTA_MIN_RB && g < MAGENTA_MAX_G &&
                         std::min(r, b) - g > MAGENTA_MIN_GAP)
                            ? 255
                            : 0;
            dark[x] = r + g + b < DARK_MAX_SUM ? 255 : 0;
        }
    }
    return m;
}

cv::Mat build_erase_mask(const cv::Mat& strict, const cv::Mat& dark, int grow) {
    cv::Mat region = fill_holes(strict);
    cv::Mat open;  // where the region may creep: everything but the dark pixels
    cv::compare(dark, 0, open, cv::CMP_EQ);
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    for (int i = 0; i < grow; ++i) {
        cv::dilate(region, region, square, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   OUTSIDE_FALSE);
        cv::bitwise_and(region, open, region);
    }
    return region;
}

InnerRect largest_inscribed_rect(const cv::Mat& mask) {
    InnerRect best;
    long long best_area = 0;
    std::vector<int> heights(mask.cols, 0);
    struct Bar {
        int start, height;
    };
    std::vector<Bar> stack;
    stack.reserve(mask.cols + 1);
    for (int row = 0; row < mask.rows; ++row) {
        const uchar* m = mask.ptr<uchar>(row);
        for (int c = 0; c < mask.cols; ++c) heights[c] = m[c] ? heights[c] + 1 : 0;
        stack.clear();
        for (int c = 0; c <= mask.cols; ++c) {
            const int h = c < mask.cols ? heights[c] : 0;  // the sentinel closes every bar
            int start = c;
            while (!stack.empty() && stack.back().height >= h) {
                const Bar bar = stack.back();
                stack.pop_back();
                const long long area = static_cast<long long>(bar.height) * (c - bar.start);
                if (area > best_area) {
                    best_area = area;
                    best = {row - bar.height + 1, bar.start, bar.height, c - bar.start};
                }
                start = bar.start;
            }
            stack.push_back({start, h});
        }
    }
    return best;
}

cv::Mat disk(double r) {
    const int n = std::max(1, static_cast<int>(r));
    cv::Mat k(2 * n + 1, 2 * n + 1, CV_8UC1);
    for (int y = -n; y <= n; ++y)
        for (int x = -n; x <= n; ++x) k.at<uchar>(y + n, x + n) = x * x + y * y <= n * n ? 1 : 0;
    return k;
}

InnerRect text_box_from_mask(const cv::Mat& sub_mask, double close_ratio, double inset_ratio) {
    const int shorter = std::min(sub_mask.rows, sub_mask.cols);
    const int r_close = std::max(2, static_cast<int>(shorter * close_ratio));
    const int r_inset = std::max(2, static_cast<int>(shorter * inset_ratio));
    const int pad = r_close + r_inset + 4;
    cv::Mat padded;
    cv::copyMakeBorder(fill_holes(sub_mask), padded, pad, pad, pad, pad, cv::BORDER_CONSTANT,
                       OUTSIDE_FALSE);
    // The closing fills the scallops of cloud-shaped balloons, whose bumps would otherwise keep
    // the inscribed rectangle small.
    const cv::Mat closed = erode_disk(dilate_disk(padded, r_close), r_close);
    cv::Mat inset = erode_disk(closed, r_inset);
    if (cv::countNonZero(inset) == 0) inset = closed;
    InnerRect r = largest_inscribed_rect(inset);
    if (r.height == 0) return {};
    r.top -= pad;
    r.left -= pad;
    return r;
}

Detection detect_bubbles(const cv::Mat& img, int min_area, double close_ratio, double inset_ratio) {
    const MagentaMasks m = magenta_masks(img);
    Detection d;
    d.erase_mask = build_erase_mask(m.strict, m.dark);
    // Specks and thin magenta lines are no balloons.
    cv::Mat clean;
    cv::morphologyEx(m.strict, clean, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1),
                     1, cv::BORDER_CONSTANT, OUTSIDE_FALSE);
    const Components c = label_components(clean);
    for (const int l : c.order) {
        const int area = c.stats.at<int>(l, cv::CC_STAT_AREA);
        if (area < min_area) continue;
        const cv::Rect bb(c.stats.at<int>(l, cv::CC_STAT_LEFT), c.stats.at<int>(l, cv::CC_STAT_TOP),
                          c.stats.at<int>(l, cv::CC_STAT_WIDTH),
                          c.stats.at<int>(l, cv::CC_STAT_HEIGHT));
        cv::Mat sub;
        cv::compare(c.labels(bb), l, sub, cv::CMP_EQ);
        const InnerRect t = text_box_from_mask(sub, close_ratio, inset_ratio);
        Region r;
        r.area = area;
        r.bbox = {bb.x, bb.y, bb.x + bb.width - 1, bb.y + bb.height - 1};
        r.box = cv::Rect(bb.x + t.left, bb.y + t.top, t.width, t.height);
        r.cx = c.centroids.at<double>(l, 0);
        r.cy = c.centroids.at<double>(l, 1);
        d.regions.push_back(r);
    }
    return d;
}

std::vector<Region> manga_reading_order(std::vector<Region> regions, double band_tol) {
    std::stable_sort(regions.begin(), regions.end(),
                     [](const Region& a, const Region& b) { return a.bbox[1] < b.bbox[1]; });
    std::vector<std::vector<Region>> bands;
    int band_bottom = 0;
    for (const Region& r : regions) {
        const int h = r.bbox[3] - r.bbox[1];
        if (!bands.empty() && r.bbox[1] <= band_bottom - h * band_tol) {
            bands.back().push_back(r);
            band_bottom = std::max(band_bottom, r.bbox[3]);
        } else {
            bands.push_back({r});
            band_bottom = r.bbox[3];
        }
    }
    std::vector<Region> out;
    for (auto& band : bands) {
        std::stable_sort(band.begin(), band.end(),
                         [](const Region& a, const Region& b) { return a.cx > b.cx; });
        out.insert(out.end(), band.begin(), band.end());
    }
    return out;
}

std::vector<Region> panel_reading_order(const std::vector<Region>& regions,
                                        const std::vector<cv::Rect>& panels, double band_tol) {
    std::vector<std::vector<Region>> in_panel(panels.size());
    std::vector<Region> outside;
    for (const Region& r : regions) {
        const cv::Rect bb(r.bbox[0], r.bbox[1], r.bbox[2] - r.bbox[0] + 1,
                          r.bbox[3] - r.bbox[1] + 1);
        const cv::Point2d c(r.cx, r.cy);
        int best = -1, best_overlap = -1;
        for (std::size_t i = 0; i < panels.size(); ++i) {
            const cv::Rect& p = panels[i];
            if (c.x < p.x || c.y < p.y || c.x >= p.br().x || c.y >= p.br().y) continue;
            const int overlap = (bb & p).area();
            if (overlap > best_overlap) {
                best = static_cast<int>(i);
                best_overlap = overlap;
            }
        }
        (best < 0 ? outside : in_panel[best]).push_back(r);
    }
    // A balloon outside every panel is read before the first panel that starts below it, or
    // that stands to its left in its tier; never before one read before an earlier such balloon.
    std::vector<std::vector<Region>> before(panels.size() + 1);
    std::size_t at = 0;
    for (const Region& r : manga_reading_order(outside, band_tol)) {
        while (at < panels.size()) {
            const cv::Rect& p = panels[at];
            const bool below = p.y > r.cy;
            const bool left_in_tier = p.y <= r.cy && r.cy < p.br().y && p.br().x <= r.cx;
            if (below || left_in_tier) break;
            ++at;
        }
        before[at].push_back(r);
    }
    std::vector<Region> out;
    for (std::size_t i = 0; i <= panels.size(); ++i) {
        out.insert(out.end(), before[i].begin(), before[i].end());
        if (i == panels.size()) break;
        const auto ordered = manga_reading_order(in_panel[i], band_tol);
        out.insert(out.end(), ordered.begin(), ordered.end());
    }
    return out;
}

Pick bubble_mask_at(const cv::Mat& img, double x, double y, int light_thresh, double max_area_ratio,
                    int min_area, int snap_radius) {
    CV_Assert(img.type() == CV_8UC3);
    const int W = img.cols, H = img.rows;
    const int px = static_cast<int>(x), py = static_cast<int>(y);  // towards zero
    if (px < 0 || py < 0 || px >= W || py >= H) return {cv::Mat(), REASON_OUTSIDE};

    cv::Mat darkest;
    cv::extractChannel(img, darkest, 0);
    for (int ch = 1; ch < 3; ++ch) {
        cv::Mat c;
        cv::extractChannel(img, c, ch);
        cv::min(darkest, c, darkest);
    }
    cv::Mat light;
    cv::compare(darkest, light_thresh, light, cv::CMP_GT);
    const Components c = label_components(light);
    const cv::Mat& labels = c.labels;

    int label = labels.at<int>(py, px);
    if (label == 0) {
        // On a letter's stroke: the light area most present around the point; on a tie the one
        // that comes first in raster order.
        std::vector<int> counts(c.stats.rows, 0);
        const cv::Rect window =
            cv::Rect(px - snap_radius, py - snap_radius, 2 * snap_radius + 1, 2 * snap_radius + 1) &
            cv::Rect(0, 0, W, H);
        for (int yy = window.y; yy < window.br().y; ++yy)
            for (int xx = window.x; xx < window.br().x; ++xx) ++counts[labels.at<int>(yy, xx)];
        for (const int l : c.order)
            if (counts[l] > 0 && (label == 0 || counts[l] > counts[label])) label = l;
        if (label == 0) return {cv::Mat(), REASON_NOT_LIGHT};
    }

    const cv::Rect bb(
        c.stats.at<int>(label, cv::CC_STAT_LEFT), c.stats.at<int>(label, cv::CC_STAT_TOP),
        c.stats.at<int>(label, cv::CC_STAT_WIDTH), c.stats.at<int>(label, cv::CC_STAT_HEIGHT));
    const int x1 = bb.x + bb.width - 1, y1 = bb.y + bb.height - 1;
    const int sides = (bb.x <= 1) + (bb.y <= 1) + (x1 >= W - 2) + (y1 >= H - 2);
    // Tested before the size: a page's white background can cover less than a quarter of it.
    if (sides >= 3 || (bb.width >= 0.9 * W && bb.height >= 0.9 * H))
        return {cv::Mat(), REASON_PAGE};

    cv::Mat area_mask;
    cv::compare(labels(bb), label, area_mask, cv::CMP_EQ);
    const cv::Mat filled = fill_holes(area_mask);
    const int area = cv::countNonZero(filled);
    if (area < min_area) return {cv::Mat(), REASON_SMALL};
    if (area > static_cast<double>(H) * W * max_area_ratio) return {cv::Mat(), REASON_LARGE};
    Pick p{cv::Mat::zeros(img.size(), CV_8UC1), ""};
    filled.copyTo(p.mask(bb));
    return p;
}

cv::Vec3b auto_fill_color(const cv::Mat& img, const cv::Mat& mask,
                          const std::optional<cv::Rect>& box, cv::Vec3b fallback) {
    CV_Assert(img.type() == CV_8UC3);
    CV_Assert(mask.empty() || (mask.size() == img.size() && mask.type() == CV_8UC1));
    std::vector<cv::Vec3b> sample;
    if (!mask.empty()) {
        for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < img.cols; ++x)
                if (mask.at<uchar>(y, x)) sample.push_back(img.at<cv::Vec3b>(y, x));
    } else if (box) {
        const cv::Rect r = *box & cv::Rect(0, 0, img.cols, img.rows);
        for (int y = r.y; y < r.br().y; ++y)
            for (int x = r.x; x < r.br().x; ++x) sample.push_back(img.at<cv::Vec3b>(y, x));
    }
    if (sample.empty()) return fallback;

    // The most common colour group: lettering is a minority and never wins.
    auto key = [](const cv::Vec3b& p) { return (p[0] / 16) * 256 + (p[1] / 16) * 16 + p[2] / 16; };
    std::vector<int> counts(4096, 0);
    for (const auto& p : sample) ++counts[key(p)];
    const int winner = static_cast<int>(std::max_element(counts.begin(), counts.end()) -
                                        counts.begin());  // the first, so the lowest key
    cv::Vec3b out;
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<int> v;
        for (const auto& p : sample)
            if (key(p) == winner) v.push_back(p[ch]);
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        out[ch] = static_cast<uchar>(v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2);
    }
    return out;
}

namespace {

// How far past the erase mask the repaint follows tinted outline pixels, and how near the
// outline a pixel inside the mask must lie for its mix to count (farther in, a tinted pixel is
// only noise in the magenta and becomes paper).
constexpr int MIX_REACH = 4;
constexpr int MIX_BAND = 3;
// A pixel is a mix of outline, magenta and paper when it lies within this distance (RGB levels;
// room for JPEG noise) of their triangle, with at least this share of magenta in it.
constexpr double MIX_TOLERANCE = 40.0;
constexpr double MIX_MIN_MAGENTA = 0.03;
// Outline pixels that sample its colour: dark and nearly grey.
constexpr int OUTLINE_MAX_CHROMA = 24;
constexpr std::size_t OUTLINE_MIN_SAMPLES = 16;

cv::Mat dilated(const cv::Mat& mask, int steps) {
    cv::Mat out;
    cv::dilate(mask, out, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)),
               cv::Point(-1, -1), steps, cv::BORDER_CONSTANT, OUTSIDE_FALSE);
    return out;
}

// Dark, nearly grey pixels just outside the erase mask (`erase`, `dark` and `img` cut to one
// work area): samples of the outline colour, taken from the rows [y0, y1) of the area.
void sample_outline(const cv::Mat& img, const cv::Mat& erase, const cv::Mat& dark, int y0, int y1,
                    std::array<std::vector<int>, 3>& samples) {
    const cv::Mat ring = dilated(erase, MIX_REACH + 2) & ~erase & dark;
    for (int y = y0; y < y1; ++y) {
        const uchar* m = ring.ptr<uchar>(y);
        const cv::Vec3b* px = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < img.cols; ++x) {
            if (!m[x]) continue;
            const cv::Vec3b p = px[x];
            if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > OUTLINE_MAX_CHROMA)
                continue;
            for (int c = 0; c < 3; ++c) samples[c].push_back(p[c]);
        }
    }
}

// The outline colour: the per-channel median of the samples; black when there are too few.
cv::Vec3d median_colour(std::array<std::vector<int>, 3>& samples) {
    if (samples[0].size() < OUTLINE_MIN_SAMPLES) return {0, 0, 0};
    cv::Vec3d out;
    for (int c = 0; c < 3; ++c) {
        auto mid = samples[c].begin() + static_cast<std::ptrdiff_t>(samples[c].size() / 2);
        std::nth_element(samples[c].begin(), mid, samples[c].end());
        out[c] = *mid;
    }
    return out;
}

// A pixel read as outline + a·(magenta − outline) + b·(paper − outline): the outline's share is
// what stays when the magenta turns to paper. Nothing when the pixel is no such mix.
struct Mix {
    double light = 0.0;  // a + b: the share that is not outline
};
class MixReader {
public:
    MixReader(const cv::Vec3d& outline, const cv::Vec3d& paper)
        : o_(outline), u_(cv::Vec3d(255, 0, 255) - outline), v_(paper - outline) {
        uu_ = u_.dot(u_);
        uv_ = u_.dot(v_);
        vv_ = v_.dot(v_);
        det_ = uu_ * vv_ - uv_ * uv_;
    }
    std::optional<Mix> read(const cv::Vec3b& px) const {
        if (std::abs(det_) < 1e-6) return std::nullopt;
        const cv::Vec3d d = cv::Vec3d(px[0], px[1], px[2]) - o_;
        const double du = u_.dot(d), dv = v_.dot(d);
        const double a = (du * vv_ - dv * uv_) / det_, b = (dv * uu_ - du * uv_) / det_;
        if (a < MIX_MIN_MAGENTA || a > 1.1 || b < -0.1 || a + b > 1.1) return std::nullopt;
        if (cv::norm(d - a * u_ - b * v_) > MIX_TOLERANCE) return std::nullopt;
        return Mix{std::clamp(a + b, 0.0, 1.0)};
    }

private:
    cv::Vec3d o_, u_, v_;
    double uu_ = 0, uv_ = 0, vv_ = 0, det_ = 0;
};

}  // namespace

namespace {

// The page is worked on in strips of rows, each only around the erase mask's pixels in it and
// with a margin wide enough that every decision within the strip sees all it depends on: whole-
// page working masks would cost more in fresh memory than the work itself.
constexpr int STRIP_ROWS = 128;
constexpr int STRIP_MARGIN = MIX_REACH + MIX_BAND + 2;

struct WorkArea {
    cv::Rect area;  // the strip's rows and the mask's columns, with the margin
    int y0, y1;     // the strip's own rows within the area
};

std::vector<WorkArea> work_areas(const cv::Mat& erase) {
    std::vector<WorkArea> out;
    const cv::Rect page(0, 0, erase.cols, erase.rows);
    for (int top = 0; top < erase.rows; top += STRIP_ROWS) {
        const int bottom = std::min(erase.rows, top + STRIP_ROWS);
        const cv::Rect rows =
            cv::Rect(0, top - STRIP_MARGIN, erase.cols, bottom - top + 2 * STRIP_MARGIN) & page;
        const cv::Rect used = cv::boundingRect(erase(rows));
        if (used.empty()) continue;
        const cv::Rect area =
            cv::Rect(used.x - STRIP_MARGIN, rows.y, used.width + 2 * STRIP_MARGIN, rows.height) &
            page;
        out.push_back({area, top - area.y, bottom - area.y});
    }
    return out;
}

}  // namespace

cv::Mat clear_balloons(const cv::Mat& img, const cv::Mat& erase_mask, cv::Vec3b paper) {
    CV_Assert(img.type() == CV_8UC3 && erase_mask.type() == CV_8UC1 &&
              erase_mask.size() == img.size());
    const std::vector<WorkArea> areas = work_areas(erase_mask);
    std::vector<cv::Mat> erases, darks;
    std::array<std::vector<int>, 3> samples;
    for (const WorkArea& w : areas) {
        erases.push_back(as_bool(erase_mask(w.area)));
        darks.push_back(magenta_masks(img(w.area)).dark);
        sample_outline(img(w.area), erases.back(), darks.back(), w.y0, w.y1, samples);
    }
    const cv::Vec3d p(paper[0], paper[1], paper[2]), o = median_colour(samples);
    const MixReader reader(o, p);

    cv::Mat out = img.clone();
    for (std::size_t k = 0; k < areas.size(); ++k) {
        const WorkArea& w = areas[k];
        const cv::Mat part = img(w.area), &erase = erases[k], &dark = darks[k];
        // Tinted pixels outside the mask within reach, and those inside it near the outline.
        const cv::Mat near_outline = erase & dilated(dark, MIX_BAND);
        const cv::Mat reach = dilated(erase, MIX_REACH) & ~erase;
        cv::Mat tinted_out = cv::Mat::zeros(part.size(), CV_8UC1);
        for (int y = 0; y < part.rows; ++y) {
            const uchar* r = reach.ptr<uchar>(y);
            const cv::Vec3b* px = part.ptr<cv::Vec3b>(y);
            uchar* t = tinted_out.ptr<uchar>(y);
            for (int x = 0; x < part.cols; ++x)
                if (r[x] && reader.read(px[x])) t[x] = 255;
        }
        // Outside the mask only the tinted pixels joined to it count: the pure outline stops
        // the repaint before it reaches any drawing beyond.
        cv::Mat region = erase.clone();
        const cv::Mat allowed = erase | tinted_out;
        for (int i = 0; i < MIX_REACH; ++i) region = dilated(region, 1) & allowed;

        cv::Mat target = out(w.area);
        for (int y = w.y0; y < w.y1; ++y) {
            const uchar* g = region.ptr<uchar>(y);
            const uchar* e = erase.ptr<uchar>(y);
            const uchar* n = near_outline.ptr<uchar>(y);
            const cv::Vec3b* px = part.ptr<cv::Vec3b>(y);
            cv::Vec3b* q = target.ptr<cv::Vec3b>(y);
            for (int x = 0; x < part.cols; ++x) {
                if (!g[x]) continue;
                const auto mix = !e[x] || n[x] ? reader.read(px[x]) : std::nullopt;
                if (!mix) {
                    q[x] = paper;
                    continue;
                }
                const cv::Vec3d c = o + mix->light * (p - o);
                q[x] = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                 cv::saturate_cast<uchar>(c[2]));
            }
        }
    }
    return out;
}

cv::Mat erase_area(const cv::Mat& img, const cv::Mat& mask, const std::optional<cv::Rect>& box,
                   cv::Vec3b color) {
    cv::Mat out = img.clone();
    const cv::Scalar c(color[0], color[1], color[2]);
    if (!mask.empty()) out.setTo(c, mask);
    if (box) {
        const cv::Rect r = *box & cv::Rect(0, 0, img.cols, img.rows);
        if (!r.empty()) out(r).setTo(c);
    }
    return out;
}

}  // namespace typeset_bubbles
