#include "koma_tour/panels_precise.hpp"

#include <algorithm>
#include <chrono>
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
    double min_gap = 0.006;     // narrowest gutter, share of the page width
    double max_slope = 0.3;     // rise over run of the steepest gutter looked for
    double min_white = 0.82;    // share of a gutter line that must be paper
    double max_covered = 0.3;   // share of it that may be ink where a balloon lies over it
    double min_framed = 0.5;    // share of a gutter line along a steady frame on both sides
    double min_one_side = 0.6;  // along a steady frame on one side, when open at both ends
    double frame_reach = 0.05;  // how close, as a share of the page width
    double min_side = 0.1;      // thinnest panel a cut may leave, share of the page side
    double max_line = 0.008;    // thickest frame line parting panels with no gutter
    double min_dark = 0.9;      // share of such a line that must be dark
    double min_thin = 0.3;      // share of it with no dark just beside it
    int max_panels = 16;        // a page is never cut into more
    double min_frame = 0.05;    // shortest frame side, share of the page side
    double frame_side = 0.75;   // share of each side of a closed frame that must be line
    double frame_mean = 0.88;   // mean share over its four sides
    double frame_under = 0.4;   // share that must be line where a balloon lies over the rest
    double gutter_under = 0.2;  // share of a gutter that must run between frames there
    double frame_cross = 0.85;  // share of a frame's height (width) a line crossing it covers
    double frame_gutter = 0.6;  // share of each side of a closed frame with a gutter beyond
    int shared_sides = 1;  // sides of a closed frame that may be a line shared with the next panel
    double shared_cover = 0.95;  // share of such a side that must be line
    double min_ink = 0.03;       // least share of ink in the box of a part that is a panel
    double max_peel = 0.8;       // largest frame taken out of a blob, share of its box
    double rest_open = 0.025;    // opening of what is left around frames, share of the width
    int samples = 100;           // positions looked at along a line
    double blank = 0.97;         // share of a box's inside of one grey level that makes it blank
    double balloon_paper = 0.7;  // least share of paper inside a rounded blob that is a balloon
};

// DARK is ink dark enough to be a frame line; every test for ink takes it too.
constexpr std::uint8_t OUTSIDE = 0, PAPER = 1, INK = 2, DARK = 3;
constexpr int DARK_LEVEL = 96;
// Frame lines are looked for a little above that: scaled down they turn grey.
constexpr int FRAME_LEVEL = 128;
// More closed frames than this on a page are a texture's, not panels'.
constexpr std::size_t MAX_FRAMES = 400;

// One blob's box seen along one direction, at every few pixels along it: lines run along `len`
// pixels, sampled at `pos`, and are placed at offsets 0 … `across`-1. Transposed, the same
// search finds vertical gutters.
struct Grid {
    int len = 0, across = 0, n = 0;
    std::vector<int> pos;                // the sampled positions along
    std::vector<std::uint8_t> cls;       // OUTSIDE, PAPER, INK or DARK by (offset, sample)
    std::vector<std::uint8_t> up, down;  // distance to the nearest ink before / after, capped
    std::vector<std::uint8_t> own_ink;   // by offset: whether the blob's own ink lies there
    int ink_first = -1, ink_last = -1;   // offsets of the first and last rows holding ink

    std::uint8_t at(int offset, int k) const {
        return cls[static_cast<std::size_t>(offset) * n + k];
    }
};

// The offset of a line through (0, at) and (len - 1, at + rise) at position `i`, in 16-bit
// fixed point so that the search and the cut agree to the pixel.
struct Slope {
    std::int64_t fixed;
    Slope(int rise, int len)
        : fixed((static_cast<std::int64_t>(rise) << 16) / std::max(1, len - 1)) {}
    int shift(int i) const { return static_cast<int>((fixed * i + (1 << 15)) >> 16); }
};

// Inside the box, the blob's own pixels and the margin count as paper or ink by their grey
// level, so a gutter line runs on through the margin around a bridge; other blobs are outside.
// Only the blob's own ink counts for how far it reaches across.
void make_grid(Grid& g, const cv::Mat& grey, const cv::Mat& labels, int label, const cv::Rect& box,
               bool transposed, int cap, int step) {
    g.len = transposed ? box.height : box.width;
    g.across = transposed ? box.width : box.height;
    g.pos.clear();
    for (int i = 0; i < g.len; i += step) g.pos.push_back(i);
    if (g.pos.back() != g.len - 1) g.pos.push_back(g.len - 1);
    const int n = g.n = static_cast<int>(g.pos.size());
    const std::size_t cells = static_cast<std::size_t>(n) * g.across;
    g.cls.resize(cells);
    g.own_ink.assign(static_cast<std::size_t>(g.across), 0);
    std::uint8_t* cls = g.cls.data();
    std::uint8_t* own = g.own_ink.data();
    // Every cell is worked out branch-free and without a table, so that the loops over whole
    // rows vectorise: the grids are made for every blob and every part.
    auto cell = [label](int lab, uchar px) {
        return static_cast<std::uint8_t>(((lab == label) | (lab == 0)) *
                                         (PAPER + (px < WHITE_LEVEL) + (px < DARK_LEVEL)));
    };
    auto own_ink = [label](int lab, uchar px) {
        return static_cast<std::uint8_t>((lab == label) & (px < WHITE_LEVEL));
    };
    if (transposed) {
        // The sampled rows are read whole into a grid of samples by offsets, then turned.
        // The width is held in a local: a store through a byte pointer might change it.
        const int width = box.width;
        thread_local cv::Mat by_sample;
        by_sample.create(n, width, CV_8U);
        for (int k = 0; k < n; ++k) {
            const int* lab = labels.ptr<int>(box.y + g.pos[k]) + box.x;
            const uchar* px = grey.ptr<uchar>(box.y + g.pos[k]) + box.x;
            std::uint8_t* out = by_sample.ptr<std::uint8_t>(k);
            for (int x = 0; x < width; ++x) out[x] = cell(lab[x], px[x]);
            for (int x = 0; x < width; ++x) own[x] |= own_ink(lab[x], px[x]);
        }
        cv::Mat turned(width, n, CV_8U, cls);
        cv::transpose(by_sample, turned);
    } else {
        // The samples of a row are gathered first, then worked out in a loop that vectorises.
        const int* at = g.pos.data();
        thread_local std::vector<int> labs;
        thread_local std::vector<uchar> pxs;
        labs.resize(static_cast<std::size_t>(n));
        pxs.resize(static_cast<std::size_t>(n));
        int* ls = labs.data();
        uchar* ps = pxs.data();
        for (int y = 0; y < box.height; ++y) {
            const int* lab = labels.ptr<int>(box.y + y) + box.x;
            const uchar* px = grey.ptr<uchar>(box.y + y) + box.x;
            for (int k = 0; k < n; ++k) ls[k] = lab[at[k]], ps[k] = px[at[k]];
            std::uint8_t* out = cls + static_cast<std::size_t>(y) * n;
            // Gathered in a register: stores through byte pointers may alias it.
            std::uint8_t mine = 0;
            for (int k = 0; k < n; ++k) {
                out[k] = cell(ls[k], ps[k]);
                mine |= own_ink(ls[k], ps[k]);
            }
            own[y] = mine;
        }
    }
    g.ink_first = g.ink_last = -1;
    for (int o = 0; o < g.across; ++o)
        if (own[o]) {
            if (g.ink_first < 0) g.ink_first = o;
            g.ink_last = o;
        }
    const int capped = std::min(cap, 255);
    g.up.resize(cells);
    g.down.resize(cells);
    // Distances to the nearest dark, row by row of samples: the loops run over whole rows so
    // that they vectorise.
    auto distance = [&](std::uint8_t* d, int first, int last, int dir) {
        const std::uint8_t* c = cls + static_cast<std::size_t>(first) * n;
        std::uint8_t* out = d + static_cast<std::size_t>(first) * n;
        for (int k = 0; k < n; ++k) out[k] = c[k] == DARK ? 0 : static_cast<std::uint8_t>(capped);
        for (int o = first + dir; o != last + dir; o += dir) {
            c = cls + static_cast<std::size_t>(o) * n;
            const std::uint8_t* prev = out;
            out = d + static_cast<std::size_t>(o) * n;
            // In bytes, min(prev + 1, capped) without overflow.
            for (int k = 0; k < n; ++k) {
                const std::uint8_t next = static_cast<std::uint8_t>(
                    std::min<std::uint8_t>(prev[k], static_cast<std::uint8_t>(capped - 1)) + 1);
                out[k] = c[k] == DARK ? 0 : next;
            }
        }
    };
    distance(g.up.data(), 0, g.across - 1, 1);
    distance(g.down.data(), g.across - 1, 0, -1);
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
                    const double slope = (cb - ca) / 2.0 / (g.pos[a.probe[q]] - g.pos[a.probe[p]]);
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
    // A balloon may hide a gutter at all probes but one: gutters mostly run straight along
    // the page, so each anchor also gives a line square to the page on its own.
    for (const Anchors& a : kinds)
        for (int p = 0; p < PROBES; ++p)
            for (const int c : a.twice[p]) lines.emplace_back(c / 2, 0);
    sort_unique(lines);

    const int max_ink = static_cast<int>((1.0 - t.min_white) * n);
    // A balloon lying over a gutter brings its words onto the line.
    const int max_covered = static_cast<int>(t.max_covered * n);
    std::vector<int> up_hist(reach + 2), down_hist(reach + 2);
    // The steadiest frame on one side: the distance to the ink with the most samples within
    // two pixels of it, and their number.
    auto steadiest = [reach](const std::vector<int>& hist) {
        std::pair<int, int> most{0, 0};
        // The window's sum slides along: hist[0] and hist[reach + 1] never count.
        int sum = 0;
        for (int e = 1; e <= std::min(reach, 2); ++e) sum += hist[e];
        for (int d = 1; d <= reach; ++d) {
            if (d + 2 <= reach) sum += hist[d + 2];
            if (d - 3 >= 1) sum -= hist[d - 3];
            if (sum > most.second) most = {d, sum};
        }
        return most;
    };
    // Whether the three cells from `o` on away from the line (`dir` -1 or 1) at sample `k` are
    // paper: no frame line where the frame would be.
    auto bare = [&g](int o, int dir, int k) {
        for (int e = 0; e < 3; ++e, o += dir)
            if (o < 0 || o >= g.across || g.at(o, k) != PAPER) return false;
        return true;
    };
    for (const auto& [at, rise] : lines) {
        if (at < 0 || at >= g.across || at + rise < 0 || at + rise >= g.across) continue;
        // Each side keeps a panel's worth of ink.
        const int mid = at + rise / 2;
        if (mid - g.ink_first < min_side || g.ink_last - mid < min_side) continue;
        const Slope slope(rise, g.len);
        // Most lines run square to the page: theirs is the same offset all along, found once.
        const bool flat = rise == 0;
        // Words are dark: grey ink on the line is the drawing, and a bare gutter allows as
        // little of it as of any ink.
        int white = 0, ink = 0, grey_ink = 0;
        std::fill(up_hist.begin(), up_hist.end(), 0);
        std::fill(down_hist.begin(), down_hist.end(), 0);
        for (int k = 0; k < n && ink <= max_covered && grey_ink <= max_ink; ++k) {
            const int o = flat ? at : at + slope.shift(g.pos[k]);
            const std::size_t c = static_cast<std::size_t>(o) * n + k;
            const std::uint8_t cls = g.cls[c];
            if (cls >= INK) {
                ++ink;
                grey_ink += cls == INK;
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
        if (ink > max_covered || grey_ink > max_ink || inside == 0) continue;
        const auto [up_at, before] = steadiest(up_hist);
        const auto [down_at, after] = steadiest(down_hist);
        const int steady = std::max(before, after);
        // A gutter framed on both sides; or framed on one side (a panel without a frame on the
        // other) and running out of the blob at both ends.
        bool open_ends = true;
        for (int k = 0; k < 3; ++k)
            open_ends = open_ends && g.at(at + slope.shift(g.pos[k]), k) == PAPER &&
                        g.at(at + slope.shift(g.pos[n - 1 - k]), n - 1 - k) == PAPER;
        const bool framed = std::min(before, after) >= t.min_framed * inside ||
                            (open_ends && steady >= t.min_one_side * inside);
        if (ink <= max_ink && white >= t.min_white * inside && framed) {
            const double score = static_cast<double>(steady + white) / inside;
            if (score > best.score) best = {score, at, rise, false};
            continue;
        }
        // Still a gutter where it runs between two frames over part of its length and, where it
        // does not, paper covers both frames, or the line and one frame: a balloon lying over
        // the gutter, its words perhaps on the line or over a frame.
        if (std::min(before, after) < t.gutter_under * inside) continue;
        // Balloons come one or two to a gutter: the stretches between the frames, short breaks
        // aside, are few, and reach from near one end of the line to near the other.
        int between = 0, hidden = 0, stretches = 0, since = n, first = -1, last = -1;
        for (int k = 0; k < n; ++k) {
            const int o = at + slope.shift(g.pos[k]);
            const std::size_t c = static_cast<std::size_t>(o) * n + k;
            if (g.cls[c] == OUTSIDE) continue;
            if (g.cls[c] == PAPER && std::abs(g.up[c] - up_at) <= 2 &&
                std::abs(g.down[c] - down_at) <= 2) {
                ++between;
                stretches += since > 3;
                since = 0;
                if (first < 0) first = k;
                last = k;
                continue;
            }
            ++since;
            // The balloon's words may lie over one frame, not on the paper of the line.
            const bool open_up = bare(o - up_at, -1, k), open_down = bare(o + down_at, 1, k);
            if ((open_up && open_down) || (g.cls[c] == PAPER && (open_up || open_down))) ++hidden;
        }
        if (stretches > 2 || last - first < t.min_white * n) continue;
        if (between < t.gutter_under * inside || between + hidden < t.min_white * inside) continue;
        // At most 1, below any gutter seen whole (paper and frame count there).
        const double score = static_cast<double>(between + hidden) / inside;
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
            if (start > 0 && c != OUTSIDE && g.at(start - 1, k) != OUTSIDE && o - start <= max_line)
                a.twice[p].push_back(start + o - 1);
            start = -1;
        }
    }
    std::vector<std::pair<int, int>> lines;
    propose(g, a, t.max_slope, lines);
    // Where the drawing touches the line it shows as no thin dark run: a line seen thin at one
    // probe only is still looked at square to the page, as gutters are.
    for (int p = 0; p < PROBES; ++p)
        for (const int c : a.twice[p]) lines.emplace_back(c / 2, 0);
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
        const bool flat = rise == 0;
        for (int k = 0; k < n && miss <= max_miss; ++k) {
            const int o = flat ? at : at + slope.shift(g.pos[k]);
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

// Straight frame lines of one direction: clusters of neighbouring rows (or columns) holding long
// dark runs, each with the union of its runs along it.
struct FrameLine {
    int at = 0;                              // the cluster's middle row (column)
    std::vector<std::pair<int, int>> spans;  // covered stretches along it, ends exclusive, sorted
    std::vector<int> sum;                    // covered pixels before each position
    // Before each position, the pixels not covered where the line and the rows (columns) beside
    // it are paper, as where a balloon is drawn over a frame: counted from `page` (columns
    // when `column`) the first time they are asked for, for few lines ever are.
    const cv::Mat* page = nullptr;
    bool column = false;
    mutable std::vector<int> under;

    // The share of [a, b) covered.
    double cover(int a, int b) const { return share(sum, a, b); }
    // The share of [a, b) covered or hidden under paper drawn over the line: a balloon.
    double hidden(int a, int b) const {
        if (under.empty()) count_under();
        return share(sum, a, b) + share(under, a, b);
    }

private:
    static double share(const std::vector<int>& s, int a, int b) {
        a = std::clamp(a, 0, static_cast<int>(s.size()) - 1);
        b = std::clamp(b, 0, static_cast<int>(s.size()) - 1);
        return b > a ? static_cast<double>(s[b] - s[a]) / (b - a) : 0.0;
    }
    void count_under() const {
        const cv::Mat& grey = *page;
        const int len = static_cast<int>(sum.size()) - 1;
        const int across = column ? grey.cols : grey.rows;
        int lines[3];
        for (int d = -1; d <= 1; ++d) lines[d + 1] = std::clamp(at + d, 0, across - 1);
        under.assign(sum.size(), 0);
        for (int i = 0; i < len; ++i) {
            bool paper = sum[i + 1] == sum[i];
            for (int d = 0; d < 3 && paper; ++d)
                paper = (column ? grey.at<uchar>(i, lines[d]) : grey.at<uchar>(lines[d], i)) >=
                        WHITE_LEVEL;
            under[i + 1] = under[i] + paper;
        }
    }
};

// The long straight lines of `dark` (0/255) running along its rows: runs of dark pixels bridged
// over gaps of `max_gap`, no shorter than `min_len`. Rows with such runs that follow each other
// form one line, unless they make a band thicker than `max_thick`: a dark area, not a line.
std::vector<FrameLine> frame_lines(const cv::Mat& dark, int min_len, int max_gap, int max_thick) {
    const int len = dark.cols;
    std::vector<FrameLine> out;
    int first = -1;  // first row of the open cluster
    FrameLine open;
    auto close = [&](int end) {
        if (first >= 0 && end - first <= max_thick) {
            open.at = (first + end - 1) / 2;
            std::sort(open.spans.begin(), open.spans.end());
            std::vector<std::pair<int, int>> merged;
            for (const auto& sp : open.spans)
                if (!merged.empty() && sp.first <= merged.back().second)
                    merged.back().second = std::max(merged.back().second, sp.second);
                else
                    merged.push_back(sp);
            open.spans = std::move(merged);
            // The running count, a stretch at a time: flat between spans, rising along them.
            open.sum.resize(static_cast<std::size_t>(len) + 1);
            int* sum = open.sum.data();
            int i = 0, count = 0;
            sum[0] = 0;
            for (const auto& [a, b] : open.spans) {
                for (; i < std::min(a, len); ++i) sum[i + 1] = count;
                for (; i < std::min(b, len); ++i) sum[i + 1] = ++count;
            }
            for (; i < len; ++i) sum[i + 1] = count;
            out.push_back(std::move(open));
        }
        open = {};
        first = -1;
    };
    for (int l = 0; l < dark.rows; ++l) {
        const std::size_t before = open.spans.size();
        // Runs of dark joined over small gaps.
        int start = -1, stop = -1;  // the run being built, end exclusive
        for_each_run(dark.ptr<uchar>(l), len, [&](int a, int b) {
            if (start >= 0 && a - stop <= max_gap) {
                stop = b;
                return;
            }
            if (start >= 0 && stop - start >= min_len) open.spans.emplace_back(start, stop);
            start = a, stop = b;
        });
        if (start >= 0 && stop - start >= min_len) open.spans.emplace_back(start, stop);
        if (open.spans.size() == before) {
            close(l);
            continue;
        }
        if (first < 0) first = l;
    }
    close(dark.rows);
    return out;
}

// Whether along `need` of one side of a frame, of the places where no balloon hides it, a gutter
// or the margin lies just outside it: beyond the line, paper that ends in ink no further than
// `reach` (the next panel), or that reaches the margin or the page edge. A line of the drawing
// inside a panel, such as a door frame, has the drawing or open paper beyond it instead.
// `side`: 0 top, 1 bottom, 2 left, 3 right. Places are looked at only until the answer is sure.
bool gutter_beyond(const cv::Mat& grey, const cv::Mat& labels, const cv::Rect& r, int side,
                   int line, int reach, double need) {
    constexpr int SAMPLES = 40;
    const bool across_rows = side < 2;  // the side runs along a row
    const int len = across_rows ? r.width : r.height;
    const int dir = side % 2 ? 1 : -1;
    const int at = side == 0 ? r.y : side == 1 ? r.br().y - 1 : side == 2 ? r.x : r.br().x - 1;
    int good = 0, seen = 0;
    for (int k = 0; k < SAMPLES; ++k) {
        const int along = (across_rows ? r.x : r.y) + len / 10 + (k * len * 8) / (10 * SAMPLES);
        // Where paper lies over the line itself, a balloon hides what is beyond.
        bool hidden = true;
        for (int d = -1; d <= 1 && hidden; ++d) {
            const int o = std::clamp(at + d, 0, (across_rows ? grey.rows : grey.cols) - 1);
            hidden =
                grey.at<uchar>(across_rows ? o : along, across_rows ? along : o) >= WHITE_LEVEL;
        }
        if (hidden) continue;
        ++seen;
        // First the rest of the frame line itself (its soft edge included), then the paper,
        // walked by pointers: the page's edge is as good as the margin, and comes after
        // `inside` steps.
        const int o0 = at + dir;
        const int room = dir > 0 ? (across_rows ? grey.rows : grey.cols) - o0 : o0 + 1;
        const int x0 = across_rows ? along : o0, y0 = across_rows ? o0 : along;
        const bool in_page = room > 0 && x0 >= 0 && y0 >= 0 && x0 < grey.cols && y0 < grey.rows;
        const int steps = std::min(line + reach, std::max(room, 0));
        const std::ptrdiff_t grey_step =
            across_rows ? dir * static_cast<std::ptrdiff_t>(grey.step1()) : dir;
        const std::ptrdiff_t label_step =
            across_rows ? dir * static_cast<std::ptrdiff_t>(labels.step1()) : dir;
        const uchar* g = in_page ? grey.ptr<uchar>(y0) + x0 : nullptr;
        const int* lab = in_page ? labels.ptr<int>(y0) + x0 : nullptr;
        int own = 0, paper = 0;
        bool ok = !in_page || steps < line + reach;
        for (int step = 0; in_page && step < steps; ++step, g += grey_step, lab += label_step) {
            if (*lab == 0) {
                ok = true;
                break;
            }
            const uchar v = *g;
            if (paper == 0 && v < WHITE_LEVEL && own < line) {
                ++own;
                continue;
            }
            if (v >= WHITE_LEVEL) {
                ++paper;
                continue;
            }
            ok = paper >= 2;
            break;
        }
        good += ok;
        // Enough already whatever the rest holds, or too little whatever it holds.
        if (good >= std::max(need * SAMPLES, SAMPLES / 2.0)) return true;
        if (seen - good > (1.0 - need) * SAMPLES) return false;
    }
    return seen >= SAMPLES / 2 && good >= need * seen;
}

// Images of the frame search kept from page to page: made anew for every page, their pages
// of memory cost about as much as the work done on them.
struct LineScratch {
    cv::Mat dark, dark_t, both, edge, along, across;
};

// The pixels of `dark` (0/255) that can be part of a line running along its rows, into `out`:
// inside a dark area only its edges count, so a dark pixel counts when the dark ends no further
// than `reach` from it up or down; and a pixel counts when it or one above or below does, so
// that a line a pixel off straight still runs on. The columns' lines are those of the
// transposed image.
void row_line_pixels(const cv::Mat& dark, int reach, LineScratch& sc, cv::Mat& out) {
    const int h = dark.rows;
    sc.both.create(dark.size(), CV_8U);
    const int len = std::max(0, h - 2 * reach);
    sc.both.rowRange(0, std::min(h, reach)).setTo(0);
    sc.both.rowRange(std::min(h, reach + len), h).setTo(0);
    if (len > 0)
        cv::bitwise_and(dark.rowRange(0, len), dark.rowRange(2 * reach, 2 * reach + len),
                        sc.both.rowRange(reach, reach + len));
    // Dark and not dark on both sides: on 0/255 images a saturated difference.
    cv::subtract(dark, sc.both, sc.edge);
    // Widened by a row each way: an or of the rows shifted, cheaper than a dilation down columns,
    // written straight into `out` (the first and last rows have one neighbour).
    if (h < 2) {
        sc.edge.copyTo(out);
        return;
    }
    out.create(dark.size(), CV_8U);
    if (h > 2) {
        const cv::Range inner(1, h - 1);
        cv::bitwise_or(sc.edge.rowRange(0, h - 2), sc.edge.rowRange(2, h), out.rowRange(inner));
        cv::bitwise_or(out.rowRange(inner), sc.edge.rowRange(inner), out.rowRange(inner));
    }
    cv::bitwise_or(sc.edge.row(0), sc.edge.row(1), out.row(0));
    cv::bitwise_or(sc.edge.row(h - 1), sc.edge.row(h - 2), out.row(h - 1));
}

// Closed rectangular frames of the page: four straight dark lines meeting at their corners, each
// side covered over most of its length (a balloon may break a frame) and with a gutter or the
// margin beyond it. Left out are frames crossed from side to side by a gutter (two panels), frames
// that are a bigger frame cut by one line across (a horizon), and frames partly overlapping a
// smaller one already taken; frames nested inside others stay (a panel inset in a bigger one).
std::vector<cv::Rect> frame_rects(const cv::Mat& grey, const cv::Mat& labels, const Tuning& t) {
    const int w = grey.cols, h = grey.rows;
    // The pixels that can be part of a line along the rows, and along the columns transposed.
    thread_local LineScratch sc;
    cv::compare(grey, FRAME_LEVEL, sc.dark, cv::CMP_LT);
    cv::transpose(sc.dark, sc.dark_t);
    const int reach = std::max(3, static_cast<int>(t.max_line * w) + 1);
    row_line_pixels(sc.dark, reach, sc, sc.along);
    row_line_pixels(sc.dark_t, reach, sc, sc.across);
    const cv::Mat &along = sc.along, &across = sc.across;
    const int min_w = std::max(8, static_cast<int>(t.min_frame * w));
    const int min_h = std::max(8, static_cast<int>(t.min_frame * h));
    const int gap = std::max(2, w / 300);
    const int thick = 2 * reach + 3;
    const int reach_out = std::max(4, static_cast<int>(t.frame_reach * w));
    std::vector<FrameLine> rows = frame_lines(along, min_w, gap, thick);
    std::vector<FrameLine> cols = frame_lines(across, min_h, gap, thick);
    for (FrameLine& l : rows) l.page = &grey;
    for (FrameLine& l : cols) l.page = &grey, l.column = true;
    const double mean_side = t.frame_mean;
    const int corner = std::max(4, w / 60);
    // A side is mostly line; or, where a balloon is drawn over it, half line with the balloon
    // making up the rest, and line at both its ends.
    auto side_ok = [&](const FrameLine& l, int a, int b) {
        const double c = l.cover(a, b);
        if (c >= t.frame_side) return true;
        return c >= t.frame_under && l.hidden(a, b) >= t.frame_side &&
               l.cover(a, a + corner) >= 0.6 && l.cover(b - corner, b) >= 0.6;
    };
    struct Found {
        cv::Rect r;
        double score;
        int open;  // sides with no gutter beyond, as bits 1 top, 2 bottom, 4 left, 8 right
    };
    const double min_area = MIN_PANEL_AREA * w * h;
    std::vector<Found> found;
    for (std::size_t ti = 0; ti < rows.size(); ++ti) {
        const FrameLine& top = rows[ti];
        for (std::size_t li = 0; li < cols.size(); ++li) {
            const FrameLine& left = cols[li];
            // The top-left corner: both lines run on from it.
            if (top.cover(left.at, left.at + corner) < 0.6 ||
                left.cover(top.at, top.at + corner) < 0.6)
                continue;
            // Lines are sorted, and a side can reach no further than its line's last stretch
            // allows (a side under a balloon still has line at its far end), so the searches
            // for the right and bottom sides stop there.
            const int top_end = top.spans.back().second;
            const int left_end = left.spans.back().second;
            auto too_far = [&](int end, int from, int to) {
                return end < std::min(from + t.frame_side * (to - from), to - corner * 0.4);
            };
            for (std::size_t ri = li + 1; ri < cols.size(); ++ri) {
                const FrameLine& right = cols[ri];
                if (too_far(top_end, left.at, right.at)) break;
                if (right.at - left.at < min_w) continue;
                const double c_top = top.cover(left.at, right.at);
                if (!side_ok(top, left.at, right.at)) continue;
                if (right.cover(top.at, top.at + corner) < 0.6) continue;
                const int right_end = right.spans.back().second;
                for (std::size_t bi = ti + 1; bi < rows.size(); ++bi) {
                    const FrameLine& bottom = rows[bi];
                    const int height = bottom.at - top.at;
                    if (too_far(std::min(left_end, right_end), top.at, bottom.at)) break;
                    if (height < min_h ||
                        static_cast<double>(height) * (right.at - left.at) < min_area)
                        continue;
                    if (!side_ok(bottom, left.at, right.at) || !side_ok(left, top.at, bottom.at) ||
                        !side_ok(right, top.at, bottom.at))
                        continue;
                    const double c_bottom = bottom.cover(left.at, right.at);
                    const double c_left = left.cover(top.at, bottom.at);
                    const double c_right = right.cover(top.at, bottom.at);
                    const double mean =
                        (top.hidden(left.at, right.at) + bottom.hidden(left.at, right.at) +
                         left.hidden(top.at, bottom.at) + right.hidden(top.at, bottom.at)) /
                        4;
                    if (mean < mean_side) continue;
                    const cv::Rect r(left.at, top.at, right.at - left.at + 1,
                                     bottom.at - top.at + 1);
                    // A side with no gutter beyond is allowed as the line it shares with the
                    // next panel only when it is whole; any other such side rules the frame out.
                    int open_sides = 0, open = 0;
                    const double covers[4] = {c_top, c_bottom, c_left, c_right};
                    for (int k = 0; k < 4 && open_sides <= t.shared_sides; ++k)
                        if (!gutter_beyond(grey, labels, r, k, thick, reach_out, t.frame_gutter)) {
                            open_sides += covers[k] >= t.shared_cover ? 1 : 4;
                            open |= 1 << k;
                        }
                    const bool framed = open_sides <= t.shared_sides;
                    if (framed) found.push_back({r, mean, open});
                    // A texture (a screentone, a hatched sky) makes lines by the hundred and
                    // frames by the thousand: no page has that many panels, so none is taken.
                    if (found.size() > MAX_FRAMES) return {};
                }
            }
        }
    }
    // Frames crossed from side to side by a gutter, two lines close together, hold two panels;
    // a single line across is part of the drawing (a horizon).
    auto crossed = [&](const cv::Rect& r) {
        const int m = corner;
        auto pair = [&](const std::vector<FrameLine>& lines, int lo, int hi, int a, int b) {
            int last = INT32_MIN / 2;
            for (const FrameLine& c : lines) {
                if (c.at <= lo + m || c.at >= hi - m || c.cover(a, b) < t.frame_cross) continue;
                if (c.at - last <= reach_out) return true;
                last = c.at;
            }
            return false;
        };
        return pair(cols, r.x, r.br().x, r.y, r.br().y) || pair(rows, r.y, r.br().y, r.x, r.br().x);
    };
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.r.area() != b.r.area() ? a.r.area() < b.r.area() : a.score > b.score;
    });
    // Of two frames sharing three sides, one nested in the other, one is the other cut by a line
    // across (a horizon) or grown over a line of the next panel: the one whose fourth side alone
    // has no gutter beyond it is no panel; when both or neither have one, the one whose sides are
    // less covered by line, or else the smaller one, is not.
    std::vector<bool> cut(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        for (std::size_t j = 0; j < found.size(); ++j) {
            const cv::Rect &a = found[i].r, &b = found[j].r;
            if (i == j || (a & b) != a || a == b) continue;
            const bool same[4] = {
                std::abs(a.y - b.y) <= corner, std::abs(a.br().y - b.br().y) <= corner,
                std::abs(a.x - b.x) <= corner, std::abs(a.br().x - b.br().x) <= corner};
            // A frame just outside another on every side it does not share with it is a line
            // drawn around the panel, or around the page: the panel is the inner one.
            const bool near[4] = {a.y - b.y <= reach_out, b.br().y - a.br().y <= reach_out,
                                  a.x - b.x <= reach_out, b.br().x - a.br().x <= reach_out};
            if (near[0] && near[1] && near[2] && near[3]) {
                cut[j] = true;
                continue;
            }
            int other = -1, shared = 0;
            for (int k = 0; k < 4; ++k) same[k] ? ++shared : other = k;
            if (shared != 3) continue;
            const bool open_i = found[i].open >> other & 1, open_j = found[j].open >> other & 1;
            if (open_i != open_j)
                cut[open_i ? i : j] = true;
            else
                cut[found[j].score < found[i].score - 0.02 ? j : i] = true;
        }
    std::vector<cv::Rect> out;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];

        if (crossed(f.r) || cut[i]) continue;
        bool clash = false;
        for (const cv::Rect& o : out) {
            const double inter = (o & f.r).area();
            // Nested frames are both kept; partly overlapping ones and near copies are not.
            if (inter > 0.05 * o.area() && inter < 0.9 * o.area()) clash = true;
            if (inter > 0.7 * f.r.area()) clash = true;
        }
        if (!clash) out.push_back(f.r);
    }
    return out;
}

// A run of set pixels in a row of a mask, `end` exclusive, and its part's link while the parts
// are found.
struct MaskRun {
    int y, begin, end, link;
};

// The 8-connected parts of the 0/255 `mask` as their runs, in the raster order of their first
// pixels: each run joins the runs of the row above that touch it, diagonals included, and the
// parts are the trees of those links. A mask with few, large parts has few runs per row, which
// makes this much cheaper than labelling every pixel.
std::vector<std::vector<MaskRun>> mask_parts(const cv::Mat& mask) {
    std::vector<MaskRun> runs;
    auto root = [&runs](int i) {
        while (runs[i].link != i) i = runs[i].link = runs[runs[i].link].link;
        return i;
    };
    std::size_t above = 0;  // the first run of the row above
    for (int y = 0; y < mask.rows; ++y) {
        const std::size_t here = runs.size();
        for_each_run(mask.ptr<uchar>(y), mask.cols, [&](int a, int b) {
            const int i = static_cast<int>(runs.size());
            runs.push_back({y, a, b, i});
            for (std::size_t j = above; j < here; ++j) {
                if (runs[j].end < a || runs[j].begin > b) continue;
                const int p = root(i), q = root(static_cast<int>(j));
                runs[std::max(p, q)].link = std::min(p, q);
            }
        });
        above = here;
    }
    std::vector<std::vector<MaskRun>> parts;
    std::vector<int> part_of(runs.size(), -1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        int& part = part_of[static_cast<std::size_t>(root(static_cast<int>(i)))];
        if (part < 0) {
            part = static_cast<int>(parts.size());
            parts.emplace_back();
        }
        parts[static_cast<std::size_t>(part)].push_back(runs[i]);
    }
    return parts;
}

class Splitter {
public:
    Splitter(const cv::Mat& grey, cv::Mat& labels, int next_label, const Tuning& t)
        : grey_(grey),
          labels_(labels),
          next_(next_label),
          t_(t),
          frames_(frame_rects(grey, labels, t)) {
        reach_ = std::max(2, static_cast<int>(t.frame_reach * grey.cols));
        gap_ = std::max(3, static_cast<int>(t.min_gap * grey.cols));
        line_ = std::max(2, static_cast<int>(t.max_line * grey.cols));
    }

    // Splits the blob `label` (its pixels' box `box`) and appends the panels' boxes. A blob
    // never cut keeps its box, as in the standard mode; a part of a cut one is boxed by its ink,
    // leaving out its share of the gutter.
    void split(int label, const cv::Rect& box, std::vector<cv::Rect>& out, bool part = false) {
        if (peel(label, box, out)) return;
        // A blob inside a closed frame with gutters around it is one framed panel: a straight
        // dark line across it is part of the drawing (a horizon, a table), not a frame line.
        bool framed = false;
        for (const cv::Rect& f : frames_) {
            const double inter = (f & box).area();
            framed |= inter >= 0.85 * (f.area() + box.area() - inter);
        }
        Cut best;
        for (const bool transposed : {false, true}) {
            // A blob too thin for two panels across this direction has no cut along it.
            const int side = transposed ? grey_.cols : grey_.rows;
            const int min_side = static_cast<int>(t_.min_side * side);
            if ((transposed ? box.width : box.height) < 2 * min_side) continue;
            Grid& g = grid();
            const int len = transposed ? box.height : box.width;
            make_grid(g, grey_, labels_, label, box, transposed, reach_ + 1,
                      std::max(1, len / t_.samples));
            for (Cut c : {best_line(g, t_, reach_, gap_, min_side),
                          framed ? Cut{} : best_dark_line(g, t_, line_, min_side)}) {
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
            // The row's first and last pixel on each side; x only grows.
            int first[2] = {-1, -1}, last[2] = {-1, -1};
            for (int x = 0; x < box.width; ++x) {
                if (lab[x] != label) continue;
                const int beyond = best.transposed ? x > limit[y] : y > limit[x];
                if (beyond) lab[x] = other;
                if (first[beyond] < 0) first[beyond] = x;
                last[beyond] = x;
            }
            for (const int side : {0, 1})
                if (last[side] >= 0) {
                    x0[side] = std::min(x0[side], first[side]);
                    x1[side] = std::max(x1[side], last[side]);
                    y0[side] = std::min(y0[side], y), y1[side] = y;
                }
        }
        // A part thinner than a panel across the cut means the line ran along the edge of
        // something inside one panel: the cut is taken back.
        const int min_side =
            static_cast<int>(t_.min_side * (best.transposed ? grey_.cols : grey_.rows));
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
    // Takes the closed frames lying inside the blob out of it, each as a blob of its own, and
    // splits them and what is left of the blob around them. False when there are none.
    bool peel(int label, const cv::Rect& box, std::vector<cv::Rect>& out) {
        const int tol = gap_;
        const cv::Rect grown(box.x - tol, box.y - tol, box.width + 2 * tol, box.height + 2 * tol);
        std::vector<cv::Rect> inside;
        for (const cv::Rect& f : frames_)
            if ((f & grown) == f && f.area() <= t_.max_peel * box.area() &&
                own_share(label, f) >= 0.5)
                inside.push_back(f);
        // Frames nested in others come out with them.
        std::vector<cv::Rect> top;
        for (const cv::Rect& f : inside) {
            bool nested = false;
            for (const cv::Rect& o : inside) nested |= o != f && (o & f) == f;
            if (!nested) top.push_back(f);
        }
        if (top.empty() || static_cast<int>(out.size() + top.size()) + 1 > t_.max_panels)
            return false;
        std::vector<std::pair<int, cv::Rect>> parts;
        for (const cv::Rect& f : top) {
            const cv::Rect r = f & box;
            const int lab = next_++;
            cv::Rect got = relabel(label, lab, r, cv::Mat());
            if (got.area() > 0) parts.emplace_back(lab, got);
        }
        // What is left: the blob without the frames and the gutters around them, opened so that
        // strips of gutter and frame go, in parts large enough to be panels.
        cv::Mat rest;
        cv::compare(labels_(box), label, rest, cv::CMP_EQ);
        for (const cv::Rect& f : top) {
            const cv::Rect r =
                cv::Rect(f.x - tol, f.y - tol, f.width + 2 * tol, f.height + 2 * tol) & box;
            rest(r - box.tl()).setTo(0);
        }
        const int k = std::max(3, static_cast<int>(t_.rest_open * grey_.cols)) | 1;
        cv::morphologyEx(rest, rest, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
        // What is left lies within the blob: each part's runs are the pixels to relabel.
        const double floor = MIN_PANEL_AREA * grey_.cols * grey_.rows;
        for (const std::vector<MaskRun>& runs : mask_parts(rest)) {
            long long area = 0;
            for (const MaskRun& r : runs) area += r.end - r.begin;
            if (area <= floor) continue;
            const int lab = next_++;
            int x0 = INT32_MAX, x1 = -1;
            for (const MaskRun& r : runs) {
                std::fill_n(labels_.ptr<int>(box.y + r.y) + box.x + r.begin, r.end - r.begin, lab);
                x0 = std::min(x0, r.begin), x1 = std::max(x1, r.end);
            }
            const int y0 = runs.front().y, y1 = runs.back().y + 1;
            parts.emplace_back(lab, cv::Rect(box.x + x0, box.y + y0, x1 - x0, y1 - y0));
        }
        for (const auto& [lab, r] : parts) split(lab, r, out, true);
        return true;
    }

    // Gives the pixels of blob `from` inside `r` (where `only`, of r's size, is set, when given)
    // the label `to`, and returns their box.
    cv::Rect relabel(int from, int to, const cv::Rect& r, const cv::Mat& only) {
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        for (int y = 0; y < r.height; ++y) {
            int* lab = labels_.ptr<int>(r.y + y) + r.x;
            const uchar* m = only.empty() ? nullptr : only.ptr<uchar>(y);
            int first = -1, last = -1;
            for (int x = 0; x < r.width; ++x) {
                if (lab[x] != from || (m && !m[x])) continue;
                lab[x] = to;
                if (first < 0) first = x;
                last = x;
            }
            if (last >= 0)
                x0 = std::min(x0, first), x1 = std::max(x1, last), y0 = std::min(y0, y), y1 = y;
        }
        if (x1 < 0) return {};
        return {r.x + x0, r.y + y0, x1 - x0 + 1, y1 - y0 + 1};
    }

    // The share of points of a grid over `r` that belong to blob `label`.
    double own_share(int label, const cv::Rect& r) const {
        constexpr int N = 12;
        int own = 0;
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) {
                const int x = r.x + (2 * i + 1) * r.width / (2 * N);
                const int y = r.y + (2 * j + 1) * r.height / (2 * N);
                own += labels_.at<int>(y, x) == label;
            }
        return static_cast<double>(own) / (N * N);
    }

    // A part that is nearly bare paper (a gutter left between panels) is no panel, nor is a box
    // of one even tone (a solid band of ink, an empty frame) or a lone balloon.
    void keep(int label, const cv::Rect& box, bool part, std::vector<cv::Rect>& out) const {
        long long ink = 0;
        const cv::Rect r = part ? ink_box(label, box, ink) : box;
        if (r.area() > 0 && (!part || ink >= t_.min_ink * r.area()) && !blank(r) &&
            !balloon(label, r))
            out.push_back(r);
    }

    // Whether nearly all of the box's inside is one grey level.
    bool blank(const cv::Rect& r) const {
        constexpr int N = 32;
        const cv::Rect in(r.x + r.width / 10, r.y + r.height / 10, r.width * 8 / 10,
                          r.height * 8 / 10);
        if (in.width < 2 || in.height < 2) return true;
        int hist[256] = {};
        for (int j = 0; j < N; ++j) {
            const uchar* row = grey_.ptr<uchar>(in.y + (2 * j + 1) * in.height / (2 * N));
            for (int i = 0; i < N; ++i) ++hist[row[in.x + (2 * i + 1) * in.width / (2 * N)]];
        }
        int median = 0;
        for (int seen = 0; median < 255; ++median)
            if ((seen += hist[median]) * 2 >= N * N) break;
        int near = 0;
        for (int v = std::max(0, median - 20); v <= std::min(255, median + 20); ++v)
            near += hist[v];
        return near >= t_.blank * N * N;
    }

    // Whether the blob is a speech balloon on its own: a rounded blob, none of its box's corners
    // its own, that is mostly paper inside.
    bool balloon(int label, const cv::Rect& r) const {
        const int dx = std::max(1, r.width / 16), dy = std::max(1, r.height / 16);
        for (const cv::Point p :
             {cv::Point(r.x + dx, r.y + dy), cv::Point(r.br().x - 1 - dx, r.y + dy),
              cv::Point(r.x + dx, r.br().y - 1 - dy),
              cv::Point(r.br().x - 1 - dx, r.br().y - 1 - dy)})
            if (labels_.at<int>(p) == label) return false;
        constexpr int N = 16;
        int own = 0, paper = 0;
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) {
                const int x = r.x + (2 * i + 1) * r.width / (2 * N);
                const int y = r.y + (2 * j + 1) * r.height / (2 * N);
                if (labels_.at<int>(y, x) != label) continue;
                ++own;
                paper += grey_.at<uchar>(y, x) >= WHITE_LEVEL;
            }
        // An ellipse fills π/4 of its box.
        return own >= 0.65 * N * N && own <= 0.88 * N * N && paper >= t_.balloon_paper * own;
    }

    // The box of the blob's ink; `count` receives the number of its ink pixels.
    cv::Rect ink_box(int label, const cv::Rect& within, long long& count) const {
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        count = 0;
        for (int y = 0; y < within.height; ++y) {
            const int* lab = labels_.ptr<int>(within.y + y) + within.x;
            const uchar* px = grey_.ptr<uchar>(within.y + y) + within.x;
            // Counted without branches, so that the loop vectorises; the row's ends are then
            // looked for from each side, where ink is usually met at once.
            auto ink = [&](int x) { return lab[x] == label && px[x] < WHITE_LEVEL; };
            int here = 0;
            for (int x = 0; x < within.width; ++x)
                here += static_cast<int>(lab[x] == label) & static_cast<int>(px[x] < WHITE_LEVEL);
            if (here == 0) continue;
            count += here;
            int first = 0, last = within.width - 1;
            while (!ink(first)) ++first;
            while (!ink(last)) --last;
            x0 = std::min(x0, first), x1 = std::max(x1, last), y0 = std::min(y0, y), y1 = y;
        }
        if (x1 < 0) return {};
        return {within.x + x0, within.y + y0, x1 - x0 + 1, y1 - y0 + 1};
    }

    const cv::Mat& grey_;
    cv::Mat& labels_;
    int next_;
    Tuning t_;
    int reach_ = 2, gap_ = 2, line_ = 2;
    // The grid's buffers are kept from page to page, as the frame search's images are: fresh
    // ones cost a page fault per 4 KiB on their first write.
    static Grid& grid() {
        thread_local Grid g;
        return g;
    }
    std::vector<cv::Rect> frames_;
};

}  // namespace

std::vector<cv::Rect> precise_panels(const cv::Mat& small, cv::Mat& labels,
                                     const std::vector<std::pair<cv::Rect, int>>& blobs,
                                     int next_label) {
    const Tuning t;
    Splitter splitter(small, labels, next_label, t);
    std::vector<cv::Rect> out;
    for (const auto& [box, label] : blobs) splitter.split(label, box, out);
    return out;
}

}  // namespace koma_tour::detail
