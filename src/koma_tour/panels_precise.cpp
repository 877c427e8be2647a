#include "koma_tour/panels_precise.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "koma_tour/panels.hpp"

namespace koma_tour::detail {

namespace {

// Tuning of the splitting, in fractions of the scaled page so that they hold at any size.
struct Tuning {
    double min_gap = 0.006;        // narrowest gutter, share of the page width
    double max_slope = 0.3;        // rise over run of the steepest gutter looked for
    double min_white = 0.82;       // share of a gutter line that must be paper
    double min_framed = 0.5;       // share of a gutter line along a steady frame on both sides
    double min_one_side = 0.6;     // along a steady frame on one side, when open at both ends
    double frame_reach = 0.05;     // how close, as a share of the page width
    double min_side = 0.08;        // thinnest panel a cut may leave, share of the page side
    double max_line = 0.008;       // thickest frame line parting panels with no gutter
    double min_dark = 0.9;         // share of such a line that must be dark
    double min_thin = 0.75;        // share of it with no dark just beside it
    int max_panels = 16;           // a page is never cut into more
    int samples = 100;             // positions looked at along a line
};

// DARK is ink dark enough to be a frame line; every test for ink takes it too.
constexpr std::uint8_t OUTSIDE = 0, PAPER = 1, INK = 2, DARK = 3;
constexpr int DARK_LEVEL = 96;

// One blob's box seen along one direction, at every few pixels along it: lines run along `len`
// pixels, sampled at `pos`, and are placed at offsets 0 … `across`-1. Transposed, the same
// search finds vertical gutters.
struct Grid {
    int len = 0, across = 0, n = 0;
    std::vector<int> pos;                 // the sampled positions along
    std::vector<std::uint8_t> cls;        // OUTSIDE, PAPER, INK or DARK by (offset, sample)
    std::vector<std::uint8_t> up, down;   // distance to the nearest ink before / after, capped
    int ink_first = -1, ink_last = -1;    // offsets of the first and last rows holding ink

    std::uint8_t at(int offset, int k) const { return cls[static_cast<std::size_t>(offset) * n + k]; }
};

// The offset of a line through (0, at) and (len - 1, at + rise) at position `i`, in 16-bit
// fixed point so that the search and the cut agree to the pixel.
struct Slope {
    std::int64_t fixed;
    Slope(int rise, int len) : fixed((static_cast<std::int64_t>(rise) << 16) / std::max(1, len - 1)) {}
    int shift(int i) const { return static_cast<int>((fixed * i + (1 << 15)) >> 16); }
};

// Inside the box, the blob's own pixels and the margin count as paper or ink by their grey
// level, so a gutter line runs on through the margin around a bridge; other blobs are outside.
// Only the blob's own ink counts for how far it reaches across.
void make_grid(Grid& g, const cv::Mat& grey, const cv::Mat& labels, int label,
               const cv::Rect& box, bool transposed, int cap, int step) {
    g.len = transposed ? box.height : box.width;
    g.across = transposed ? box.width : box.height;
    g.pos.clear();
    for (int i = 0; i < g.len; i += step) g.pos.push_back(i);
    if (g.pos.back() != g.len - 1) g.pos.push_back(g.len - 1);
    g.n = static_cast<int>(g.pos.size());
    const std::size_t cells = static_cast<std::size_t>(g.n) * g.across;
    g.cls.assign(cells, OUTSIDE);
    int first = INT32_MAX, last = -1;
    auto put = [&](int o, int k, int lab, uchar px) {
        if (lab != label && lab != 0) return;
        const bool ink = px < WHITE_LEVEL;
        if (ink && lab == label) first = std::min(first, o), last = std::max(last, o);
        g.cls[static_cast<std::size_t>(o) * g.n + k] = !ink ? PAPER : px < DARK_LEVEL ? DARK : INK;
    };
    if (transposed) {
        for (int k = 0; k < g.n; ++k) {
            const int* lab = labels.ptr<int>(box.y + g.pos[k]) + box.x;
            const uchar* px = grey.ptr<uchar>(box.y + g.pos[k]) + box.x;
            for (int x = 0; x < box.width; ++x) put(x, k, lab[x], px[x]);
        }
    } else {
        for (int y = 0; y < box.height; ++y) {
            const int* lab = labels.ptr<int>(box.y + y) + box.x;
            const uchar* px = grey.ptr<uchar>(box.y + y) + box.x;
            for (int k = 0; k < g.n; ++k) put(y, k, lab[g.pos[k]], px[g.pos[k]]);
        }
    }
    g.ink_first = last >= 0 ? first : -1;
    g.ink_last = last;
    const auto capped = static_cast<std::uint8_t>(std::min(cap, 255));
    g.up.assign(cells, capped);
    g.down.assign(cells, capped);
    for (int o = 0; o < g.across; ++o)
        for (int k = 0; k < g.n; ++k) {
            const std::size_t c = static_cast<std::size_t>(o) * g.n + k;
            if (g.cls[c] >= INK)
                g.up[c] = 0;
            else if (o > 0)
                g.up[c] = static_cast<std::uint8_t>(std::min<int>(capped, g.up[c - g.n] + 1));
        }
    for (int o = g.across - 1; o >= 0; --o)
        for (int k = 0; k < g.n; ++k) {
            const std::size_t c = static_cast<std::size_t>(o) * g.n + k;
            if (g.cls[c] >= INK)
                g.down[c] = 0;
            else if (o + 1 < g.across)
                g.down[c] = static_cast<std::uint8_t>(std::min<int>(capped, g.down[c + g.n] + 1));
        }
}

// A straight cut through a grid: offset `at` at position 0, `at + rise` at the last position.
struct Cut {
    double score = -1;
    int at = 0, rise = 0;
    bool transposed = false;
};

// Lines are proposed through anchors found across the grid at a few sample positions.
constexpr int PROBES = 5;
struct Anchors {
    int probe[PROBES];               // sample indices
    std::vector<int> twice[PROBES];  // offsets of the anchors there, doubled
};

Anchors probes_of(const Grid& g) {
    Anchors a;
    for (int p = 0; p < PROBES; ++p) a.probe[p] = (g.n - 1) * (2 * p + 1) / (2 * PROBES);
    return a;
}

// Lines through an anchor at one probe and one at a probe two or more further on, no steeper
// than `max_slope`, as (at, rise), appended to `lines`.
void propose(const Grid& g, const Anchors& a, double max_slope,
             std::vector<std::pair<int, int>>& lines) {
    for (int p = 0; p < PROBES; ++p)
        for (int q = p + 2; q < PROBES; ++q)
            for (const int ca : a.twice[p])
                for (const int cb : a.twice[q]) {
                    const double slope =
                        (cb - ca) / 2.0 / (g.pos[a.probe[q]] - g.pos[a.probe[p]]);
                    if (std::abs(slope) > max_slope) continue;
                    const double at = ca / 2.0 - slope * g.pos[a.probe[p]];
                    lines.emplace_back(static_cast<int>(std::lround(at)),
                                       static_cast<int>(std::lround(slope * (g.len - 1))));
                }
}

void sort_unique(std::vector<std::pair<int, int>>& lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

// Where a gutter may cross the grid at the probes: runs of paper between two inks, no thinner
// than a gutter and no wider than two frame reaches. Each gives three anchors a gutter line may
// pass through, one per kind: just inside its first ink, its middle, just inside its second.
void gutter_anchors(const Grid& g, int min_gap, int reach, Anchors (&kinds)[3]) {
    for (int p = 0; p < PROBES; ++p) {
        const int k = kinds[0].probe[p];
        int start = -1;
        for (int o = 0; o < g.across; ++o) {
            const std::uint8_t c = g.at(o, k);
            if (c == PAPER) {
                if (start < 0) start = o;
                continue;
            }
            if (c >= INK && start > 0 && g.at(start - 1, k) >= INK) {
                const int width = o - start;
                const int inset = std::min(min_gap, width / 2);
                if (width >= min_gap && width <= 2 * reach) {
                    kinds[0].twice[p].push_back(2 * (start + inset));
                    kinds[1].twice[p].push_back(2 * start + width);
                    kinds[2].twice[p].push_back(2 * (o - 1 - inset));
                }
            }
            start = -1;
        }
    }
}

// The best gutter line of the grid, or a cut with negative score when there is none. Lines are
// proposed through pairs of gutter sections found at a few sample positions, which keeps the
// search to lines that can be gutters, and then followed over the whole grid: a gutter line is
// mostly paper, and along it a frame runs parallel at a steady distance on at least one side.
Cut best_line(const Grid& g, const Tuning& t, int reach, int min_gap, int min_side) {
    Cut best;
    if (g.n < 8 || g.across < 8 || g.ink_first < 0) return best;
    const int n = g.n;
    Anchors kinds[3] = {probes_of(g), probes_of(g), probes_of(g)};
    gutter_anchors(g, min_gap, reach, kinds);
    std::vector<std::pair<int, int>> lines;  // (at, rise)
    for (const Anchors& a : kinds) propose(g, a, t.max_slope, lines);
    sort_unique(lines);

    const int max_ink = static_cast<int>((1.0 - t.min_white) * n);
    std::vector<int> up_hist(reach + 2), down_hist(reach + 2);
    for (const auto& [at, rise] : lines) {
        if (at < 0 || at >= g.across || at + rise < 0 || at + rise >= g.across) continue;
        // Each side keeps a panel's worth of ink.
        const int mid = at + rise / 2;
        if (mid - g.ink_first < min_side || g.ink_last - mid < min_side) continue;
        const Slope slope(rise, g.len);
        int white = 0, ink = 0;
        std::fill(up_hist.begin(), up_hist.end(), 0);
        std::fill(down_hist.begin(), down_hist.end(), 0);
        for (int k = 0; k < n && ink <= max_ink; ++k) {
            const std::size_t c = static_cast<std::size_t>(at + slope.shift(g.pos[k])) * n + k;
            const std::uint8_t cls = g.cls[c];
            if (cls >= INK) {
                ++ink;
            } else if (cls == PAPER) {
                ++white;
                // Only a band of paper as wide as a gutter counts towards a frame beside it.
                if (g.up[c] + g.down[c] > min_gap) {
                    ++up_hist[std::min<int>(g.up[c], reach + 1)];
                    ++down_hist[std::min<int>(g.down[c], reach + 1)];
                }
            }
        }
        const int inside = white + ink;
        if (ink > max_ink || inside == 0 || white < t.min_white * inside) continue;
        // The steadiest frame on each side: the most samples within two pixels of one
        // distance to the ink.
        auto steadiest = [reach](const std::vector<int>& hist) {
            int most = 0;
            for (int d = 1; d <= reach; ++d) {
                int sum = 0;
                for (int e = std::max(1, d - 2); e <= std::min(reach, d + 2); ++e) sum += hist[e];
                most = std::max(most, sum);
            }
            return most;
        };
        const int before = steadiest(up_hist), after = steadiest(down_hist);
        const int steady = std::max(before, after);
        // A gutter framed on both sides; or framed on one side (a panel without a frame on the
        // other) and running out of the blob at both ends.
        bool open_ends = true;
        for (int k = 0; k < 3; ++k)
            open_ends = open_ends && g.at(at + slope.shift(g.pos[k]), k) == PAPER &&
                        g.at(at + slope.shift(g.pos[n - 1 - k]), n - 1 - k) == PAPER;
        const bool framed = std::min(before, after) >= t.min_framed * inside ||
                            (open_ends && steady >= t.min_one_side * inside);
        if (!framed) continue;
        const double score = static_cast<double>(steady + white) / inside;
        if (score > best.score) best = {score, at, rise, false};
    }
    return best;
}

// The best thin dark line crossing the grid: panels drawn edge to edge with no gutter, parted
// by one frame line. Proposed through pairs of thin dark runs as gutters are; a frame line is
// dark over nearly its whole length and thin there, with no dark on either side of it close by.
Cut best_dark_line(const Grid& g, const Tuning& t, int max_line, int min_side) {
    Cut best;
    if (g.n < 8 || g.across < 8 || g.ink_first < 0) return best;
    const int n = g.n;
    Anchors a = probes_of(g);
    for (int p = 0; p < PROBES; ++p) {
        const int k = a.probe[p];
        int start = -1;
        for (int o = 0; o < g.across; ++o) {
            const std::uint8_t c = g.at(o, k);
            if (c == DARK) {
                if (start < 0) start = o;
                continue;
            }
            if (start > 0 && c != OUTSIDE && g.at(start - 1, k) != OUTSIDE &&
                o - start <= max_line)
                a.twice[p].push_back(start + o - 1);
            start = -1;
        }
    }
    std::vector<std::pair<int, int>> lines;
    propose(g, a, t.max_slope, lines);
    sort_unique(lines);
    const int beside = max_line + 1;
    const int max_miss = static_cast<int>((1.0 - t.min_dark) * n);
    for (const auto& [at, rise] : lines) {
        if (at < beside || at >= g.across - beside || at + rise < beside ||
            at + rise >= g.across - beside)
            continue;
        const int mid = at + rise / 2;
        if (mid - g.ink_first < min_side || g.ink_last - mid < min_side) continue;
        const Slope slope(rise, g.len);
        int dark = 0, miss = 0, thin = 0;
        for (int k = 0; k < n && miss <= max_miss; ++k) {
            const int o = at + slope.shift(g.pos[k]);
            const std::uint8_t c = g.at(o, k);
            if (c == OUTSIDE) continue;
            // A line a pixel off the frame's middle still lies on a frame two pixels thick.
            if (c == DARK || g.at(o - 1, k) == DARK || g.at(o + 1, k) == DARK) {
                ++dark;
                if (g.at(o - beside, k) != DARK && g.at(o + beside, k) != DARK) ++thin;
            } else {
                ++miss;
            }
        }
        const int inside = dark + miss;
        if (miss > max_miss || inside == 0 || dark < t.min_dark * inside ||
            thin < t.min_thin * inside)
            continue;
        const double score = static_cast<double>(dark + thin) / inside;
        if (score > best.score) best = {score, at, rise, false};
    }
    return best;
}

class Splitter {
public:
    Splitter(const cv::Mat& grey, cv::Mat& labels, int next_label, const Tuning& t)
        : grey_(grey), labels_(labels), next_(next_label), t_(t) {
        reach_ = std::max(2, static_cast<int>(t.frame_reach * grey.cols));
        gap_ = std::max(3, static_cast<int>(t.min_gap * grey.cols));
        line_ = std::max(2, static_cast<int>(t.max_line * grey.cols));
    }

    // Splits the blob `label` (its pixels' box `box`) and appends the panels' boxes. A blob
    // never cut keeps its box, as in the standard mode; a part of a cut one is boxed by its ink,
    // leaving out its share of the gutter.
    void split(int label, const cv::Rect& box, std::vector<cv::Rect>& out, bool part = false) {
        Cut best;
        for (const bool transposed : {false, true}) {
            // A blob too thin for two panels across this direction has no cut along it.
            const int side = transposed ? grey_.cols : grey_.rows;
            const int min_side = static_cast<int>(t_.min_side * side);
            if ((transposed ? box.width : box.height) < 2 * min_side) continue;
            Grid& g = grid_;
            const int len = transposed ? box.height : box.width;
            make_grid(g, grey_, labels_, label, box, transposed, reach_ + 1,
                      std::max(1, len / t_.samples));
            // Panels parted by a bare frame line, with no gutter, are bled panels: such a line
            // is looked for only where it can run from page edge to page edge, as a straight
            // dark line inside one framed panel (a horizon, a table) looks just the same.
            const int near = grey_.cols / 40;
            const bool edge_to_edge = transposed
                                          ? box.y <= near && box.br().y >= grey_.rows - near
                                          : box.x <= near && box.br().x >= grey_.cols - near;
            for (Cut c : {best_line(g, t_, reach_, gap_, min_side),
                          edge_to_edge ? best_dark_line(g, t_, line_, min_side) : Cut{}}) {
                c.transposed = transposed;
                if (c.score > best.score) best = c;
            }
        }
        if (best.score < 0 || static_cast<int>(out.size()) + 2 > t_.max_panels) {
            keep(label, box, part, out);
            return;
        }
        // The pixels beyond the line go to a new blob; both parts' boxes are taken on the way.
        const int other = next_++;
        const int len = best.transposed ? box.height : box.width;
        const Slope slope(best.rise, len);
        std::vector<int> limit(static_cast<std::size_t>(len));
        for (int i = 0; i < len; ++i) limit[i] = best.at + slope.shift(i);
        int x0[2] = {INT32_MAX, INT32_MAX}, y0[2] = {INT32_MAX, INT32_MAX}, x1[2] = {-1, -1},
            y1[2] = {-1, -1};
        for (int y = 0; y < box.height; ++y) {
            int* lab = labels_.ptr<int>(box.y + y) + box.x;
            for (int x = 0; x < box.width; ++x) {
                if (lab[x] != label) continue;
                const bool beyond = best.transposed ? x > limit[y] : y > limit[x];
                if (beyond) lab[x] = other;
                x0[beyond] = std::min(x0[beyond], x), x1[beyond] = std::max(x1[beyond], x);
                y0[beyond] = std::min(y0[beyond], y), y1[beyond] = std::max(y1[beyond], y);
            }
        }
        // A part thinner than a panel across the cut means the line ran along the edge of
        // something inside one panel: the cut is taken back.
        const int min_side = static_cast<int>(
            t_.min_side * (best.transposed ? grey_.cols : grey_.rows));
        bool sliver = false;
        for (const int side : {0, 1})
            sliver |= x1[side] < 0 ||
                      (best.transposed ? x1[side] - x0[side] : y1[side] - y0[side]) < min_side;
        if (sliver) {
            for (int y = 0; y < box.height; ++y) {
                int* lab = labels_.ptr<int>(box.y + y) + box.x;
                for (int x = 0; x < box.width; ++x)
                    if (lab[x] == other) lab[x] = label;
            }
            keep(label, box, part, out);
            return;
        }
        for (const int side : {0, 1})
            split(side ? other : label,
                  {box.x + x0[side], box.y + y0[side], x1[side] - x0[side] + 1,
                   y1[side] - y0[side] + 1},
                  out, true);
    }

private:
    void keep(int label, const cv::Rect& box, bool part, std::vector<cv::Rect>& out) const {
        const cv::Rect r = part ? ink_box(label, box) : box;
        if (r.area() > 0) out.push_back(r);
    }

    // The box of the blob's ink.
    cv::Rect ink_box(int label, const cv::Rect& within) const {
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        for (int y = 0; y < within.height; ++y) {
            const int* lab = labels_.ptr<int>(within.y + y) + within.x;
            const uchar* px = grey_.ptr<uchar>(within.y + y) + within.x;
            for (int x = 0; x < within.width; ++x) {
                if (lab[x] != label || px[x] >= WHITE_LEVEL) continue;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
        if (x1 < 0) return {};
        return {within.x + x0, within.y + y0, x1 - x0 + 1, y1 - y0 + 1};
    }

    const cv::Mat& grey_;
    cv::Mat& labels_;
    int next_;
    Tuning t_;
    int reach_ = 2, gap_ = 2, line_ = 2;
    Grid grid_;
};

}  // namespace

std::vector<cv::Rect> precise_panels(const cv::Mat& small, const cv::Mat& area) {
    // The label image is reused from one page to the next on the same thread: a fresh
    // multi-megabyte image costs more in page faults than the work done on it.
    thread_local cv::Mat labels, stats, centroids;
    const Tuning t;
    const int w = small.cols, h = small.rows;
    const int n = cv::connectedComponentsWithStats(area, labels, stats, centroids, 8, CV_32S);
    const double floor = MIN_PANEL_AREA * w * h;
    Splitter splitter(small, labels, n, t);
    std::vector<cv::Rect> out;
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) <= floor) continue;
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                           stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        splitter.split(i, box, out);
    }
    return out;
}

}  // namespace koma_tour::detail
