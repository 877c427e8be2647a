#include "page_flip_engine/flip.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/numeric.hpp"
#include "page_flip_engine/flip_internal.hpp"
#include "raster/compose.hpp"
#include "raster/parallel.hpp"
#include "raster/vectorise.hpp"

namespace page_flip_engine {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double PAPER = 255.0;  // the colour of a page's back

void check_pages(const Page& a, const Page& b) {
    if (a.bg.empty() || a.bg.type() != CV_8UC3 || b.bg.size() != a.bg.size() ||
        b.bg.type() != CV_8UC3)
        throw std::invalid_argument("render_flip: pages prepared for different frame sizes");
    if (a.body.type() != CV_8UC3 || a.body.size() != a.box.size() ||
        (a.box & cv::Rect(0, 0, a.bg.cols, a.bg.rows)) != a.box)
        throw std::invalid_argument("render_flip: the turning page's body must lie in the frame");
    if (b.body.type() != CV_8UC3)
        throw std::invalid_argument("render_flip: the lower page's body must be RGB");
}

// One row of the base canvas as real numbers: the backgrounds cross-faded with weight t for b,
// rounded to whole values (so that two equal backgrounds give the same background back), and
// b's body over it; the backgrounds are faded only where the body leaves them showing.
// Columns hide0 … hide1 − 1, which something opaque will cover, are skipped.
SORVANE_CLONES void base_row(const Page& a, const Page& b, float t, int y, float* __restrict row,
                             int hide0 = 0, int hide1 = 0) {
    const int n = a.bg.cols * 3;
    const std::uint8_t* pa = a.bg.ptr<std::uint8_t>(y);
    const std::uint8_t* pb = b.bg.ptr<std::uint8_t>(y);
    const float wa = 1.0f - t, wb = t;
    auto fade = [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i)
            row[i] = static_cast<float>(static_cast<int>(wa * pa[i] + wb * pb[i] + 0.5f));
    };
    const int h0 = std::clamp(hide0 * 3, 0, n), h1 = std::clamp(hide1 * 3, h0, n);
    // [i0, i1) but for the hidden columns.
    auto fade_shown = [&](int i0, int i1) {
        fade(i0, std::min(i1, h0));
        fade(std::max(i0, h1), i1);
    };
    const cv::Rect& bb = b.box;
    const int c0 = std::clamp(bb.x * 3, 0, n), c1 = std::clamp((bb.x + bb.width) * 3, c0, n);
    if (y < bb.y || y >= bb.y + bb.height || c0 == c1) {
        fade_shown(0, n);
        return;
    }
    fade_shown(0, c0);
    fade_shown(c1, n);
    const std::uint8_t* body = b.body.ptr<std::uint8_t>(y - bb.y) - bb.x * 3;
    for (int i = c0; i < std::min(c1, h0); ++i) row[i] = body[i];
    for (int i = std::max(c0, h1); i < c1; ++i) row[i] = body[i];
}

// Clips and truncates a row of real numbers into 8-bit pixels. The small offset keeps values
// that are whole in exact arithmetic (0.93·255 + 0.07·255) from dropping by one.
SORVANE_CLONES void store_row(const float* __restrict row, int n, std::uint8_t* __restrict out) {
    // Truncated first and clipped as whole numbers (packed integer minimum and maximum; clipping
    // the floats costs compares and blends per lane): the same values, since anything below
    // zero truncates to zero or less and the rows stay far inside the range of int.
    for (int i = 0; i < n; ++i) {
        const int v = static_cast<int>(row[i] + 1e-3f);
        out[i] = static_cast<std::uint8_t>(std::min(std::max(v, 0), 255));
    }
}

// Four lanes of whole numbers and of floats: a pixel's three channels and one spare.
using Lanes4i = std::int32_t __attribute__((vector_size(16)));
using Lanes4f = float __attribute__((vector_size(16)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));

// ---------------------------------------------------------------------------------------------
// Door
//
// The helpers of the leaf's passes are always inlined into them: each pass is compiled for the
// baseline and for AVX2 with FMA, which rounds differently, and a helper the compiler chose to
// leave out of line would round as the baseline in both, so that the picture would depend on
// its inlining.

// Keys cubic (a = −0.5) weights of the four pixels floor(x) − 1 … floor(x) + 2 around a
// position whose fraction is d, as polynomials in d.
[[gnu::always_inline]] inline void cubic_weights(float d, float& w0, float& w1, float& w2,
                                                 float& w3) {
    const float d2 = d * d, d3 = d2 * d;
    w0 = 0.5f * (-d3 + 2.0f * d2 - d);
    w1 = 0.5f * (3.0f * d3 - 5.0f * d2 + 2.0f);
    w2 = 0.5f * (-3.0f * d3 + 4.0f * d2 + d);
    w3 = 0.5f * (d3 - d2);
}

// What the leaf's resampling needs per output column: the offsets (in floats, within a row
// of three-channel pixels) of its four source columns and their weights, with taps beyond the
// body's edges given weight 0 and a clamped offset so that no loop needs a branch; how much of
// the kernel falls on the body (the column's coverage); and the source row as
// ya·(output row centre) + yb.
struct LeafColumns {
    std::vector<int> off[4];
    std::vector<float> w[4];
    std::vector<float> cover, ya, yb;
};

// One body row, darkened to the whole part of v·dark, resampled to the output columns
// i0 … i1 − 1 and premultiplied by the part of each kernel that falls on the body, into three
// planes (red, green, blue) `plane` floats apart. The strip reads source columns from `lo` on;
// `tmp` holds their darkened values and one float more, read as the spare lane when a pixel's
// three channels are worked in one vector.
SORVANE_CLONES void leaf_row_across(const std::uint8_t* __restrict src, float dark,
                                    const LeafColumns& lc, int i0, int i1, int lo, int hi,
                                    float* __restrict tmp, float* __restrict dst, int plane) {
    for (int i = lo * 3; i < hi * 3; ++i)
        tmp[i - lo * 3] = static_cast<float>(static_cast<int>(src[i] * dark + 1e-3f));
    const int *o0 = lc.off[0].data(), *o1 = lc.off[1].data(), *o2 = lc.off[2].data(),
              *o3 = lc.off[3].data();
    const float *w0 = lc.w[0].data(), *w1 = lc.w[1].data(), *w2 = lc.w[2].data(),
                *w3 = lc.w[3].data();
    const float* from = tmp - lo * 3;
    auto pixel = [&](int off) {
        Lanes4f v;
        std::memcpy(&v, from + off, sizeof v);
        return v;
    };
    for (int i = i0; i < i1; ++i) {
        const Lanes4f v = w0[i] * pixel(o0[i]) + w1[i] * pixel(o1[i]) + w2[i] * pixel(o2[i]) +
                          w3[i] * pixel(o3[i]);
        dst[i - i0] = v[0], dst[plane + i - i0] = v[1], dst[2 * plane + i - i0] = v[2];
    }
}

// Scratch rows for leaf_row_down, one set per thread.
struct DownScratch {
    explicit DownScratch(int n) {
        first.resize(n);
        for (auto& v : w) v.resize(n);
        for (auto& v : colour) v.resize(n);
        alpha.resize(n);
    }
    std::vector<int> first;
    std::vector<float> w[4], colour[3], alpha;
};

// Columns taken together down the rows: their source rows are close, so one set of five rows
// serves all of them.
constexpr int DOWN_GROUP = 8;

// Each column's source row sy = ya·y + yb: its first tap row f (the whole part of sy, minus
// one taken later) and the four cubic weights of rows f − 1 … f + 2.
[[gnu::always_inline]] inline void down_weights(const float* __restrict ya,
                                                const float* __restrict yb, float y, int n,
                                                int* __restrict first, float* __restrict k0,
                                                float* __restrict k1, float* __restrict k2,
                                                float* __restrict k3) {
    for (int i = 0; i < n; ++i) {
        const float sy = ya[i] * y + yb[i];
        // Whole part towards minus infinity for sy > −64; rows further up get no weight.
        const int f = static_cast<int>(sy + 64.0f) - 64;
        first[i] = f;
        cubic_weights(sy - static_cast<float>(f), k0[i], k1[i], k2[i], k3[i]);
    }
}

// Columns i0 … i1 − 1 of a group whose first rows are `lo` or lo + 1, from the five rows r0 …
// r4 (lo − 1 … lo + 3) of the red plane, the green and blue planes `plane` floats further on.
// m0 … m4 are 1 for rows inside the body and 0 outside. Each column weights the five rows 0,
// k0 … k3 or k0 … k3, 0; multiplying by 1 or 0 picks a weight exactly.
[[gnu::always_inline]] inline void down_group(
    const float* __restrict r0, const float* __restrict r1, const float* __restrict r2,
    const float* __restrict r3, const float* __restrict r4, int plane, const float m[5], int lo,
    int i0, int i1, const int* __restrict first, const float* __restrict k0,
    const float* __restrict k1, const float* __restrict k2, const float* __restrict k3,
    const float* __restrict cover, float* __restrict cr, float* __restrict cg, float* __restrict cb,
    float* __restrict alpha) {
    const float m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4];
    for (int i = i0; i < i1; ++i) {
        const float late = first[i] > lo ? 1.0f : 0.0f, early = 1.0f - late;
        const float u0 = early * k0[i] * m0;
        const float u1 = (early * k1[i] + late * k0[i]) * m1;
        const float u2 = (early * k2[i] + late * k1[i]) * m2;
        const float u3 = (early * k3[i] + late * k2[i]) * m3;
        const float u4 = late * k3[i] * m4;
        cr[i] = u0 * r0[i] + u1 * r1[i] + u2 * r2[i] + u3 * r3[i] + u4 * r4[i];
        cg[i] = u0 * r0[i + plane] + u1 * r1[i + plane] + u2 * r2[i + plane] + u3 * r3[i + plane] +
                u4 * r4[i + plane];
        const int p2 = 2 * plane;
        cb[i] =
            u0 * r0[i + p2] + u1 * r1[i + p2] + u2 * r2[i + p2] + u3 * r3[i + p2] + u4 * r4[i + p2];
        alpha[i] = (u0 + u1 + u2 + u3 + u4) * cover[i];  // clipped below, with the colour
    }
}

// One output row at centre y over the strip of columns i0 … i1 − 1, laid over `out`
// premultiplied: out = leaf + out·(1 − coverage). `across` holds the strip's body rows as three
// planes of bh rows each (red, green, blue), a row of `step` floats per column.
//
// Each column combines four rows from f − 1 on. Neighbouring columns differ in f by at most
// one almost everywhere, so a group of columns reads the same five rows from F − 1 on (F its
// least f): loads of whole rows of the group, no gathering per pixel. A group whose rows
// spread further (steep top and bottom edges of a narrow leaf) takes each column's four rows
// alone.
SORVANE_CLONES void leaf_row_down(const cv::Mat& across, int bh, const LeafColumns& lc, int i0,
                                  int i1, float y, DownScratch& s, std::uint8_t* __restrict out) {
    const int n = i1 - i0;
    const int step = static_cast<int>(across.step1()), plane = bh * step;
    const float* red = across.ptr<float>(0);
    const float* cover = lc.cover.data() + i0;
    int* first = s.first.data();
    float *k0 = s.w[0].data(), *k1 = s.w[1].data(), *k2 = s.w[2].data(), *k3 = s.w[3].data();
    float *cr = s.colour[0].data(), *cg = s.colour[1].data(), *cb = s.colour[2].data();
    float* alpha = s.alpha.data();
    down_weights(lc.ya.data() + i0, lc.yb.data() + i0, y, n, first, k0, k1, k2, k3);
    // Rows outside the body weigh 0; their reads are kept inside it.
    auto row = [&](int r) { return red + std::clamp(r, 0, bh - 1) * step; };
    auto in_body = [&](int r) { return r >= 0 && r < bh ? 1.0f : 0.0f; };
    for (int g0 = 0; g0 < n; g0 += DOWN_GROUP) {
        const int g1 = std::min(n, g0 + DOWN_GROUP);
        int lo = first[g0], hi = first[g0];
        for (int i = g0 + 1; i < g1; ++i) lo = std::min(lo, first[i]), hi = std::max(hi, first[i]);
        if (hi - lo <= 1) {
            const float m[5] = {in_body(lo - 1), in_body(lo), in_body(lo + 1), in_body(lo + 2),
                                in_body(lo + 3)};
            down_group(row(lo - 1), row(lo), row(lo + 1), row(lo + 2), row(lo + 3), plane, m, lo,
                       g0, g1, first, k0, k1, k2, k3, cover, cr, cg, cb, alpha);
            continue;
        }
        for (int i = g0; i < g1; ++i) {
            const float m[5] = {in_body(first[i] - 1), in_body(first[i]), in_body(first[i] + 1),
                                in_body(first[i] + 2), 0.0f};
            const int f = first[i];
            down_group(row(f - 1), row(f), row(f + 1), row(f + 2), row(f + 3), plane, m, f, i,
                       i + 1, first, k0, k1, k2, k3, cover, cr, cg, cb, alpha);
        }
    }
    // The cubic's negative lobes reach past the leaf's edges; a premultiplied colour is kept
    // within what its coverage allows, so they leave no dark seam. Where the coverage is 0 the
    // pixel stays as it was. Where the lobes fall off the body the weights left sum to more
    // than 1: the coverage is clipped to 1 and the colour with it, by the same factor, so the
    // leaf's edge rows are no brighter than the leaf.
    for (int i = 0; i < n; ++i) {
        const float raw = alpha[i], a = std::clamp(raw, 0.0f, 1.0f);
        const float keep = 1.0f - a, top = 255.0f * a;
        const float over = raw > 1.0f ? 1.0f / raw : 1.0f;
        const float c[3] = {cr[i] * over, cg[i] * over, cb[i] * over};
        for (int k = 0; k < 3; ++k) {
            const float v = std::clamp(c[k], 0.0f, top) + out[i * 3 + k] * keep + 0.5f;
            out[i * 3 + k] = static_cast<std::uint8_t>(std::min(v, 255.0f));
        }
    }
}

// Lays the door's leaf over `out`: a's body darkened by `dark`, resampled bicubically through
// the projective map `hc` (frame point → layer point) over `region`. Outside the body the leaf
// is transparent, and its edges blend in by their coverage.
//
// The hinge and the free edge are both vertical, so the map keeps vertical lines vertical: the
// source column depends on the output column alone, and within a column the source row is a
// linear function of the output row. The bicubic resampling therefore splits into a pass
// across the body's rows and a pass down the output's rows, 4 + 4 taps a pixel instead of 16.
void warp_leaf(cv::Mat& out, const cv::Mat& body, double dark, const std::array<double, 8>& hc,
               const cv::Rect& box, const cv::Rect& region) {
    const int bw = body.cols, bh = body.rows, rw = region.width;
    LeafColumns lc;
    for (int k = 0; k < 4; ++k) lc.off[k].resize(rw), lc.w[k].resize(rw);
    lc.cover.resize(rw), lc.ya.resize(rw), lc.yb.resize(rw);
    for (int i = 0; i < rw; ++i) {
        // Pixel centres sit at half-integers, in the frame and in the body alike.
        const double x = region.x + i + 0.5, den = hc[6] * x + 1.0;
        const double sx = (hc[0] * x + hc[2]) / den - box.x - 0.5;
        const double f = std::floor(sx);
        float w[4];
        cubic_weights(static_cast<float>(sx - f), w[0], w[1], w[2], w[3]);
        float cover = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const int col = static_cast<int>(f) - 1 + k;
            const bool in = col >= 0 && col < bw;
            lc.w[k][i] = in ? w[k] : 0.0f;
            lc.off[k][i] = std::clamp(col, 0, bw - 1) * 3;
            cover += lc.w[k][i];
        }
        lc.cover[i] = cover;
        lc.ya[i] = static_cast<float>(hc[4] / den);
        lc.yb[i] = static_cast<float>((hc[3] * x + hc[5]) / den - box.y - 0.5);
    }
    // Strips of output columns, each taken through both passes while its intermediate rows
    // are still in the cache.
    constexpr int STRIP = 64;
    const int strips = (rw + STRIP - 1) / STRIP;
    raster::parallel_rows(cv::Range(0, strips), [&](const cv::Range& range) {
        cv::Mat across(3 * bh, STRIP, CV_32F);  // red, green and blue planes
        std::vector<float> tmp(static_cast<std::size_t>(bw) * 3 + 1);
        DownScratch scratch(STRIP);
        for (int strip = range.start; strip < range.end; ++strip) {
            const int i0 = strip * STRIP, i1 = std::min(rw, i0 + STRIP);
            int lo = bw, hi = 0;
            for (int i = i0; i < i1; ++i) {
                lo = std::min(lo, lc.off[0][i] / 3);
                hi = std::max(hi, lc.off[3][i] / 3 + 1);
            }
            for (int r = 0; r < bh; ++r)
                leaf_row_across(body.ptr<std::uint8_t>(r), static_cast<float>(dark), lc, i0, i1, lo,
                                hi, tmp.data(), across.ptr<float>(r), bh * STRIP);
            for (int j = 0; j < region.height; ++j)
                leaf_row_down(across, bh, lc, i0, i1, static_cast<float>(region.y + j + 0.5),
                              scratch, out.ptr<std::uint8_t>(region.y + j) + (region.x + i0) * 3);
        }
    });
}

cv::Mat render_door(const Page& a, const Page& b, double t, bool rtl, const FlipParams& prm) {
    const int W = a.bg.cols, H = a.bg.rows;
    const double x0 = a.box.x, y0 = a.box.y, bw = a.box.width, bh = a.box.height;
    const double theta = t * PI / 2.0, ct = std::cos(theta), st = std::sin(theta);
    const double hinge = rtl ? x0 + bw : x0;
    const double xf = rtl ? hinge - bw * ct : hinge + bw * ct;

    // The uncovered strip of the lower page darkens towards the free edge.
    const int s0 = static_cast<int>(base::round_half_even(rtl ? x0 : xf));
    const int s1 = static_cast<int>(base::round_half_even(rtl ? xf : x0 + bw));
    std::vector<float> factor;
    if (s1 - s0 >= 2) {
        const double ks = prm.shadow * std::sin(2.0 * theta);
        const double len = std::max(8.0, 0.22 * bw);
        for (int x = s0; x < s1; ++x)
            factor.push_back(static_cast<float>(1.0 - ks * std::exp(-std::abs(xf - x) / len)));
    }
    // The leaf: a's body, darkened as it turns away from the light, in perspective. Its free
    // edge grows as it comes towards the viewer; the hinge edge stays where it is. Edge-on
    // (cos θ < 0.004) it is not drawn.
    const bool leaf = ct >= 0.004;
    const double cy = y0 + bh / 2.0, g = 1.0 + prm.lift * st;
    const double gt = g * (1.0 + prm.tilt * st), gb = g * (1.0 - prm.tilt * st);

    // Where the leaf is opaque (its resampling reads only the body, 4 pixels or more inside its
    // outline) the canvas under it is never seen: it is not worked out, and left black.
    cv::Rect hidden;
    if (leaf) {
        const double top = std::max(y0, cy - bh * gt / 2.0);
        const double bottom = std::min(y0 + bh, cy + bh * gb / 2.0);
        const cv::Point from(static_cast<int>(std::ceil(std::min(hinge, xf))) + 4,
                             static_cast<int>(std::ceil(top)) + 4);
        const cv::Point to(static_cast<int>(std::floor(std::max(hinge, xf))) - 4,
                           static_cast<int>(std::floor(bottom)) - 4);
        if (to.x > from.x && to.y > from.y) hidden = raster::clip_rect({from, to}, {W, H});
    }
    cv::Mat out(H, W, CV_8UC3);
    raster::parallel_rows(cv::Range(0, H), [&](const cv::Range& range) {
        std::vector<float> row(static_cast<std::size_t>(W) * 3);
        for (int y = range.start; y < range.end; ++y) {
            const bool under = y >= hidden.y && y < hidden.y + hidden.height;
            const int h0 = under ? hidden.x : W, h1 = under ? hidden.x + hidden.width : W;
            base_row(a, b, static_cast<float>(t), y, row.data(), h0, h1);
            if (!factor.empty() && y >= y0 && y < y0 + bh)
                for (int x = std::max(0, s0); x < std::min(W, s1); ++x)
                    for (int c = 0; c < 3; ++c) row[x * 3 + c] *= factor[x - s0];
            std::uint8_t* o = out.ptr<std::uint8_t>(y);
            store_row(row.data(), h0 * 3, o);
            std::fill(o + h0 * 3, o + h1 * 3, std::uint8_t{0});
            store_row(row.data() + h1 * 3, (W - h1) * 3, o + h1 * 3);
        }
    });
    if (!leaf) return out;

    const std::array<cv::Point2d, 4> dst = {cv::Point2d(hinge, y0),
                                            {xf, cy - bh * gt / 2.0},
                                            {xf, cy + bh * gb / 2.0},
                                            {hinge, y0 + bh}};
    const std::array<cv::Point2d, 4> src =
        rtl ? std::array<cv::Point2d, 4>{cv::Point2d(x0 + bw, y0),
                                         {x0, y0},
                                         {x0, y0 + bh},
                                         {x0 + bw, y0 + bh}}
            : std::array<cv::Point2d, 4>{
                  cv::Point2d(x0, y0), {x0 + bw, y0}, {x0 + bw, y0 + bh}, {x0, y0 + bh}};
    const auto hc = _homography(dst, src);

    double minx = W, maxx = 0, miny = H, maxy = 0;
    for (const auto& p : dst) {
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    const cv::Rect region =
        raster::clip_rect(cv::Rect(cv::Point(static_cast<int>(std::floor(minx)) - 2,
                                             static_cast<int>(std::floor(miny)) - 2),
                                   cv::Point(static_cast<int>(std::ceil(maxx)) + 3,
                                             static_cast<int>(std::ceil(maxy)) + 3)),
                          {W, H});
    if (!region.empty()) warp_leaf(out, a.body, 1.0 - 0.28 * st, hc, a.box, region);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Curl

// The columns c0 ≤ col < c1 where `inside`(p0 + dp·col) holds, for a test that holds on one
// interval of p between lo and hi (either may be infinite). The bounds only guide the search;
// the test itself decides every column at the span's ends.
template <class Inside>
std::pair<int, int> col_span(int c0, int c1, double p0, double dp, double lo, double hi,
                             Inside inside) {
    if (c0 >= c1) return {c0, c0};
    if (dp == 0.0) return inside(p0) ? std::pair{c0, c1} : std::pair{c0, c0};
    double u = (lo - p0) / dp, v = (hi - p0) / dp;
    if (u > v) std::swap(u, v);
    int first = static_cast<int>(std::clamp(std::floor(u) - 1.0, double(c0), double(c1)));
    int last = static_cast<int>(std::clamp(std::ceil(v) + 2.0, double(c0), double(c1)));
    while (first < last && !inside(p0 + dp * first)) ++first;
    while (last > first && !inside(p0 + dp * (last - 1))) --last;
    return {first, last};
}

// a + b·col along a row.
struct Linear {
    double a = 0, b = 0;
};

// The columns c0 ≤ col < c1 where edges[k] is the least of the three (ties going to the
// earlier one): an interval, as each is linear. The pieces of the three are disjoint and
// together cover c0 … c1 − 1.
inline std::pair<int, int> nearest_span(const Linear (&edges)[3], int k, int c0, int c1) {
    int lo = c0, hi = c1;
    for (int j = 0; j < 3 && lo < hi; ++j) {
        if (j == k) continue;
        // edges[k] − edges[j] below 0 (below or at 0 against a later edge).
        const double a = edges[k].a - edges[j].a, b = edges[k].b - edges[j].b;
        const bool strict = j < k;
        const auto [s0, s1] = col_span(lo, hi, a, b, -HUGE_VAL, 0.0,
                                       [strict](double d) { return strict ? d < 0.0 : d <= 0.0; });
        lo = s0, hi = s1;
    }
    return {lo, hi};
}

// Two doubles, and the mask of a comparison of them.
using Lanes2d = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));

inline Lanes2d lanes_sqrt(Lanes2d x) {
#if defined(__SSE2__)
    return Lanes2d(_mm_sqrt_pd(__m128d(x)));
#else
    return Lanes2d{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

// std::min, std::max and std::clamp lane by lane, taking the same operand on ties.
inline Lanes2d lanes_min(Lanes2d a, Lanes2d b) {
    return b < a ? b : a;
}

inline Lanes2d lanes_max(Lanes2d a, Lanes2d b) {
    return a < b ? b : a;
}

inline Lanes2d lanes_clamp(Lanes2d v, double lo, double hi) {
    const Lanes2d vlo = {lo, lo}, vhi = {hi, hi};
    return v < vlo ? vlo : (vhi < v ? vhi : v);
}

// The four bytes from `p` on as whole numbers.
inline Lanes4i load4(const std::uint8_t* p) {
#if defined(__SSE2__)
    // Widened by interleaving with zeros: the generic conversion takes the bytes one by one.
    std::int32_t w;
    std::memcpy(&w, p, sizeof w);
    const __m128i zero = _mm_setzero_si128();
    return Lanes4i(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), zero), zero));
#else
    Bytes4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Lanes4i);
#endif
}

// Bilinear sample of an RGB body at (x, y), 0 ≤ x ≤ cols − 1 and 0 ≤ y ≤ rows − 1. The three
// channels are worked in the lanes of one vector, with the same operations as one at a time:
// a + fx·(b − a) with the difference taken in whole numbers. A pixel's fourth byte (the next
// pixel's first) is read but not used; for the body's last pixel, where it lies beyond the
// picture, the channels are taken one by one.
inline Lanes4f sample(const cv::Mat& body, double x, double y) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const int ix1 = std::min(ix + 1, body.cols - 1), iy1 = std::min(iy + 1, body.rows - 1);
    const float fx = static_cast<float>(x - ix), fy = static_cast<float>(y - iy);
    const std::uint8_t* r0 = body.ptr<std::uint8_t>(iy);
    const std::uint8_t* r1 = body.ptr<std::uint8_t>(iy1);
    if (ix1 < body.cols - 1 || iy1 < body.rows - 1) {
        const Lanes4i a0 = load4(r0 + ix * 3), b0 = load4(r0 + ix1 * 3);
        const Lanes4i a1 = load4(r1 + ix * 3), b1 = load4(r1 + ix1 * 3);
        const Lanes4f top =
            __builtin_convertvector(a0, Lanes4f) + fx * __builtin_convertvector(b0 - a0, Lanes4f);
        const Lanes4f bot =
            __builtin_convertvector(a1, Lanes4f) + fx * __builtin_convertvector(b1 - a1, Lanes4f);
        return top + fy * (bot - top);
    }
    Lanes4f out = {};
    for (int c = 0; c < 3; ++c) {
        const float top = r0[ix * 3 + c] + fx * (r0[ix1 * 3 + c] - r0[ix * 3 + c]);
        const float bot = r1[ix * 3 + c] + fx * (r1[ix1 * 3 + c] - r1[ix * 3 + c]);
        out[c] = top + fy * (bot - top);
    }
    return out;
}

// The pixel at `p` (three floats) as lanes, the spare one 0, and back. With SSE2 the floats
// go straight between memory and register (8 bytes and 4): built on the stack, the vector
// would be read back whole right after being written in parts, which stalls.
inline Lanes4f load_pixel(const float* p) {
#if defined(__SSE2__)
    const __m128 rg = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return Lanes4f(_mm_movelh_ps(rg, _mm_load_ss(p + 2)));
#else
    Lanes4f v = {};
    std::memcpy(&v, p, 3 * sizeof(float));
    return v;
#endif
}

inline void store_pixel(float* p, Lanes4f v) {
#if defined(__SSE2__)
    const __m128 x = __m128(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(x));
    _mm_store_ss(p + 2, _mm_movehl_ps(x, x));
#else
    std::memcpy(p, &v, 3 * sizeof(float));
#endif
}

// Lane by lane (float)(x·m + add), and (float)(u + (x − u)·w), worked in double as the scalar
// expressions with a double factor are. With SSE2 the four lanes go as two pairs of doubles.
#if defined(__SSE2__)
inline Lanes4f lanes_in_double(Lanes4f x, double m, double add) {
    const __m128d vm = _mm_set1_pd(m), va = _mm_set1_pd(add);
    const __m128 v = __m128(x);
    const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(v), vm), va);
    const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), vm), va);
    return Lanes4f(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
}

inline Lanes4f mix_in_double(Lanes4f u, Lanes4f x, double w) {
    const __m128d vw = _mm_set1_pd(w);
    const __m128 a = __m128(u), d = __m128(x - u);
    const __m128d lo = _mm_add_pd(_mm_cvtps_pd(a), _mm_mul_pd(_mm_cvtps_pd(d), vw));
    const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)),
                                  _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(d, d)), vw));
    return Lanes4f(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
}
#else
inline Lanes4f lanes_in_double(Lanes4f x, double m, double add) {
    for (int c = 0; c < 4; ++c) x[c] = static_cast<float>(x[c] * m + add);
    return x;
}

inline Lanes4f mix_in_double(Lanes4f u, Lanes4f x, double w) {
    for (int c = 0; c < 4; ++c) u[c] = static_cast<float>(u[c] + (x[c] - u[c]) * w);
    return u;
}
#endif

// row[i] *= factor[i] over n floats, or with `src` row[i] = src[i]·factor[i].
SORVANE_CLONES void scale_floats(float* __restrict row, const float* __restrict factor, int n) {
    for (int i = 0; i < n; ++i) row[i] *= factor[i];
}

SORVANE_CLONES void scale_bytes(float* __restrict row, const std::uint8_t* __restrict src,
                                const float* __restrict factor, int n) {
    for (int i = 0; i < n; ++i) row[i] = static_cast<float>(src[i]) * factor[i];
}

// row[col] *= 1 − k·exp(e0 + de·col) over [first, last), or with `src` (bytes indexed as the
// row's floats) row[col] = src[col]·(1 − k·exp(…)), which saves copying them in first. The
// exponential is advanced by one multiplication per column and recomputed exactly every 32
// columns; the exponent is ≤ 0 over the span, so the running value never overflows. Each
// block's factors are worked out first and laid over its pixels in one pass. The running value
// is a chain of products, one multiplication waiting for the last: four blocks' chains are
// advanced side by side, so that the processor overlaps them.
void apply_decay(float* row, int first, int last, double e0, double de, double k,
                 const std::uint8_t* src = nullptr) {
    constexpr int BLOCK = 32, CHAINS = 4;
    const double step = std::exp(de);
    float factor[CHAINS][BLOCK * 3];
    for (int group = first; group < last; group += BLOCK * CHAINS) {
        double e[CHAINS];
        for (int b = 0; b < CHAINS; ++b) {
            const int from = group + b * BLOCK;
            e[b] = from < last ? std::exp(e0 + de * from) : 0.0;
        }
        for (int j = 0; j < BLOCK; ++j)
            for (int b = 0; b < CHAINS; ++b) {
                if (j > 0) e[b] *= step;
                const float f = static_cast<float>(1.0 - k * e[b]);
                factor[b][j * 3] = factor[b][j * 3 + 1] = factor[b][j * 3 + 2] = f;
            }
        for (int b = 0; b < CHAINS; ++b) {
            const int from = group + b * BLOCK;
            if (from >= last) break;
            const int n = std::min(BLOCK, last - from);
            if (src)
                scale_bytes(row + from * 3, src + from * 3, factor[b], n * 3);
            else
                scale_floats(row + from * 3, factor[b], n * 3);
        }
    }
}

// The curl is worked out for a page rolling from its right edge leftwards (left-opening
// book). For a right-opening book the whole picture is its mirror image; instead of mirroring
// the images, the page coordinate X runs leftwards from the body's right edge and samples of
// the body are taken at the mirrored column.
struct Curl {
    const Page* a = nullptr;
    const Page* b = nullptr;
    double t = 0;
    FlipParams prm;
    CurlGeometry g;
    int W = 0, H = 0, x0 = 0, y0 = 0, bw = 0, bh = 0;
    bool rtl = false;
    bool wide = false;  // the flap and the cylinder four columns at a time (_curl_wide_fits)
    double dir = 1, origin = 0;  // X = dir·(col − origin)
    double ca = 1, sa = 0;
    double s_lo = 0, s_hi = 0;  // the page coordinates s that can land inside the body
    // The flat flap's enlargement, and how many frame pixels make one body pixel of its source
    // column and of its source row (the inverse lengths of their gradients on the frame): they
    // turn body distances from the flap's outline into frame distances.
    double flap_k = 1, col_scale = 1, row_scale = 1;

    // The flap's source column as f0 + df·col along a row whose p and v are p0 + dp·col and
    // v0 + dv·col.
    std::pair<double, double> flap_column(double p0, double dp, double v0, double dv) const {
        const double base_s = 2.0 * g.c + PI * g.r;
        return {(base_s - p0) * ca - v0 / flap_k * sa, -dp * ca - dv / flap_k * sa};
    }

    // Whether the cylinder over the columns c0 … c1 − 1 of a row whose v is v0 + dv·col can
    // show anything: its layers take source rows s·sa + (v/k)·ca + bh/2 for s between c and
    // c + πr and k between 1 and 1 + 2·overhang, and show nothing from rows off the body. The
    // bound is taken a pixel wide, far beyond the rounding of the figures.
    bool cylinder_rows_show(int c0, int c1, double v0, double dv) const {
        if (c0 >= c1) return false;
        const double k_max = 1.0 + prm.overhang * 2.0;
        const double va = v0 + dv * c0, vb = v0 + dv * (c1 - 1);
        const double v_lo = std::min({va, vb, va / k_max, vb / k_max});
        const double v_hi = std::max({va, vb, va / k_max, vb / k_max});
        const double s_a = g.c * sa, s_b = (g.c + PI * g.r) * sa;
        const double lo = std::min(s_a, s_b) + std::min(v_lo * ca, v_hi * ca) + bh / 2.0;
        const double hi = std::max(s_a, s_b) + std::max(v_lo * ca, v_hi * ca) + bh / 2.0;
        return hi >= -1.0 && lo < bh;
    }

    // The cylinder's figures for a run of columns, worked two columns at a time with the same
    // operations as one at a time (only the arc sine is taken column by column): how much of
    // each pixel the near edge lets through, φ (for the back's highlight), the shade, and for
    // the front and the back layer the source point and how much of the pixel the layer
    // covers: 0 where its source point lies outside the body. The page's far edge (source
    // column bw), which is the free edge of the rolled-up part, is antialiased like the flat
    // flap's: ds is how fast s changes across the curl line there (1/cos φ on the cylinder),
    // which with the tilt turns the body distance from the edge into a frame distance.
    static constexpr int RUN = 16;
    struct CylinderRun {
        alignas(16) double near[RUN], phi[RUN], shade[RUN];
        alignas(16) double sc[2][RUN], sr[2][RUN], cover[2][RUN];
    };

    void cylinder_run(int col0, double p0, double dp, double v0, double dv,
                      CylinderRun& run) const {
        const double c = g.c, r = g.r;
        alignas(16) double u[RUN], vs[RUN];
        for (int j = 0; j < RUN; j += 2) {
            const Lanes2d col = {double(col0 + j), double(col0 + j + 1)};
            const Lanes2d p = p0 + dp * col;
            const Lanes2d x = 0.5 + (p - c);
            const Lanes2d one = {1.0, 1.0};
            const Lanes2d near = x < one ? x : one;  // std::min(1.0, x)
            const Lanes2d uu = lanes_clamp((p - c) / r, 0.0, 0.9999);
            std::memcpy(run.near + j, &near, sizeof near);
            std::memcpy(u + j, &uu, sizeof uu);
            const Lanes2d v = v0 + dv * col;
            std::memcpy(vs + j, &v, sizeof v);
        }
        for (int j = 0; j < RUN; ++j) run.phi[j] = std::asin(u[j]);
        for (int j = 0; j < RUN; j += 2) {
            Lanes2d uu, phi, v;
            std::memcpy(&uu, u + j, sizeof uu);
            std::memcpy(&phi, run.phi + j, sizeof phi);
            std::memcpy(&v, vs + j, sizeof v);
            const Lanes2d cphi = lanes_sqrt(1.0 - uu * uu);
            const Lanes2d shade = 0.55 + 0.45 * cphi;
            std::memcpy(run.shade + j, &shade, sizeof shade);
            const Lanes2d ds = 1.0 / lanes_max(cphi, Lanes2d{0.01, 0.01});
            for (int back = 0; back < 2; ++back) {
                const Lanes2d s = back ? c + r * (PI - phi) : c + r * phi;
                const Lanes2d h = back ? r * (1.0 + cphi) : r * (1.0 - cphi);
                const Lanes2d k = 1.0 + prm.overhang * h / g.r;
                const Lanes2d vv = v / k;
                const Lanes2d sc = s * ca - vv * sa;
                const Lanes2d sr = s * sa + vv * ca + bh / 2.0;
                const Lanes2d grad = lanes_sqrt(ds * ds * ca * ca + sa * sa / (k * k));
                const Lanes2d cover = lanes_clamp(0.5 + (bw - sc) / grad, 0.0, 1.0);
                const Mask2 inside = (sc >= 0.0) & (sr >= 0.0) & (sr < bh - 1.0) & (cover > 0.0);
                const Lanes2d zero = {0.0, 0.0};
                const Lanes2d shown = inside ? cover : zero;
                std::memcpy(run.sc[back] + j, &sc, sizeof sc);
                std::memcpy(run.sr[back] + j, &sr, sizeof sr);
                std::memcpy(run.cover[back] + j, &shown, sizeof shown);
            }
        }
    }

    // The flap's figures for a run of columns, two at a time with the same operations as one at
    // a time: the source point and the distance on the frame from the free edge (the page's
    // far edge at column bw, where the shadow and the edge line are centred), and how much of
    // each pixel the flap covers. Its outline is the free edge, the near edge and the top and
    // bottom edges; a pixel takes as much of the flap as its centre's distance from the
    // outline (positive inside) says, so the outline is smooth at any tilt.
    struct FlapRun {
        alignas(16) double sc[RUN], sr[RUN], edge[RUN], cover[RUN];
    };

    void flap_run(int col0, double p0, double dp, double v0, double dv, FlapRun& run) const {
        const double base_s = 2.0 * g.c + PI * g.r;
        const auto [sc0, dsc] = flap_column(p0, dp, v0, dv);
        for (int j = 0; j < RUN; j += 2) {
            const Lanes2d col = {double(col0 + j), double(col0 + j + 1)};
            const Lanes2d p = p0 + dp * col, vv = (v0 + dv * col) / flap_k;
            const Lanes2d sc = sc0 + dsc * col, sr = (base_s - p) * sa + vv * ca + bh / 2.0;
            const Lanes2d edge = (bw - sc) * col_scale;
            const Lanes2d inner =
                lanes_min(lanes_min((sc + 0.5) * col_scale, (sr + 0.5) * row_scale),
                          (bh - 0.5 - sr) * row_scale);
            const Lanes2d cover = lanes_clamp(0.5 + lanes_min(edge, inner), 0.0, 1.0);
            std::memcpy(run.sc + j, &sc, sizeof sc);
            std::memcpy(run.sr + j, &sr, sizeof sr);
            std::memcpy(run.edge + j, &edge, sizeof edge);
            std::memcpy(run.cover + j, &cover, sizeof cover);
        }
    }

    // The colour of a cylinder layer at its source point, with its shade and, on the back,
    // the highlight 0.2·exp(−glint²).
    Lanes4f layer_colour(double sc, double sr, bool back, double shade, double glint) const {
        const double at = std::min(sc, bw - 1.0);
        const Lanes4f px = sample(a->body, rtl ? bw - 1.0 - at : at, sr);
        const double highlight = back ? 0.2 * std::exp(-glint * glint) : 0.0;
        const Lanes4f val = back ? static_cast<float>(0.93 * PAPER) + 0.07f * px : px;
        return lanes_in_double(val, shade, highlight * 255.0);
    }

    void decay(float* f, int first, int last, double e0, double de, double k,
               const std::uint8_t* src = nullptr) const {
        if (wide)
            _decay_span_wide(f, first, last, e0, de, k, src);
        else
            apply_decay(f, first, last, e0, de, k, src);
    }

    void row(int y, float* f) const {
        const double c = g.c, r = g.r, sq = prm.shadow * g.q;
        const double Y = y - (y0 + bh / 2.0);
        // p across the curl line and v along it, as p0 + dp·col and v0 + dv·col.
        const double dp = dir * ca, p0 = -dir * origin * ca + Y * sa;
        const double dv = -dir * sa, v0 = dir * origin * sa + Y * ca;
        const int b0 = x0, b1 = x0 + bw;  // a's body columns
        const bool body_row = y >= y0 && y < y0 + bh;
        // The still flat part of page a, half a pixel beyond the curl line so that it lies
        // under the cylinder's antialiased near edge. It covers the canvas, which is not
        // worked out there.
        const double flat = c + 0.5;
        const auto [f0, f1] =
            body_row ? col_span(b0, b1, p0, dp, -HUGE_VAL, flat, [&](double p) { return p < flat; })
                     : std::pair{0, 0};
        base_row(*a, *b, static_cast<float>(t), y, f, f0, f1);

        if (body_row) {
            // Shadow beyond the roll, on the page underneath.
            const auto [s0, s1] =
                col_span(b0, b1, p0, dp, c + r, HUGE_VAL, [&](double p) { return p > c + r; });
            decay(f, s0, s1, -(p0 - c - r) / g.ls, -dp / g.ls, sq);
            // The flat page, and the shadow the flap casts on it beyond its outline: mostly
            // beyond its free edge, which is the page's far edge (source column bw) folded
            // over, and, with a tilted curl line, beside its top or bottom edge where that
            // crosses the page. Each edge's distance on the frame (negative outside) is linear
            // along the row, and the nearest edge casts the shadow: the row splits into up to
            // three pieces. The pixels the flap's antialiased outline covers only in part get
            // the shadow's full strength under it. The shadowed columns take the page's bytes
            // with the shadow, the others plainly.
            const std::uint8_t* body = a->body.ptr<std::uint8_t>(y - y0) - x0 * 3;
            const auto [sc0, dsc] = flap_column(p0, dp, v0, dv);
            const double base_s = 2.0 * c + PI * r;
            const double sr0 = (base_s - p0) * sa + v0 / flap_k * ca + bh / 2.0;
            const double dsr = -dp * sa + dv / flap_k * ca;
            const Linear edges[3] = {{(bw - sc0) * col_scale, -dsc * col_scale},
                                     {(sr0 + 0.5) * row_scale, dsr * row_scale},
                                     {(bh - 0.5 - sr0) * row_scale, -dsr * row_scale}};
            for (int k = 0; k < 3; ++k) {
                const auto [n0, n1] = nearest_span(edges, k, f0, f1);
                const auto [o0, d_o] = edges[k];
                const auto [d0, d1] =
                    col_span(n0, n1, o0, d_o, -HUGE_VAL, 0.0, [](double e) { return e < 0.0; });
                for (int i = n0 * 3; i < d0 * 3; ++i) f[i] = body[i];
                for (int i = d1 * 3; i < n1 * 3; ++i) f[i] = body[i];
                decay(f, d0, d1, o0 / g.ls, d_o / g.ls, sq, body);
                const auto [h0, h1] = col_span(n0, n1, o0, d_o, 0.0, 0.5,
                                               [](double e) { return e >= 0.0 && e < 0.5; });
                for (int i = h0 * 3; i < h1 * 3; ++i) f[i] *= static_cast<float>(1.0 - sq);
            }
        }

        // Under the cylinder's antialiased near edge, where the flap meets the cylinder's back,
        // the flap's paper goes on half a pixel beyond the curl line, as the flat page does on
        // its side: the edge then blends the back with the flap's paper, not with the front of
        // the page lying flat beneath them (a dashed line along a tilted fold).
        {
            const auto [u0, u1] =
                col_span(0, W, p0, dp, c, c + 0.5, [&](double p) { return p >= c && p < c + 0.5; });
            flap_span(u0, u1, p0, dp, v0, dv, f);
        }

        // Paper layers, each over the previous: the front and the back of the cylinder, then
        // the flat back of the folded-over flap.
        // The cylinder's near edge, on the curl line, is antialiased: the pixels it crosses
        // take the cylinder by how far their centre lies beyond the line.
        const auto [c0, c1] = col_span(0, W, p0, dp, c - 0.5, c + r,
                                       [&](double p) { return p >= c - 0.5 && p < c + r; });
        const int cyl0 = cylinder_rows_show(c0, c1, v0, dv) ? c0 : c1;
        CylinderRun cyl;
        if (cyl0 < c1 && wide) {
            _cylinder_span_wide({&a->body, rtl, bw, bh, p0, dp, v0, dv, c, r, ca, sa, prm.overhang},
                                cyl0, c1, f);
        } else {
            for (int from = cyl0; from < c1; from += RUN) {
                cylinder_run(from, p0, dp, v0, dv, cyl);
                for (int j = 0; j < std::min(RUN, c1 - from); ++j) {
                    const double cf = cyl.cover[0][j], cb = cyl.cover[1][j];
                    if (!(cf > 0.0) && !(cb > 0.0)) continue;
                    // The pixel stays in a register from the front layer to the back one. On
                    // the near edge the two layers are stacked first and the stack laid by the
                    // edge's coverage: laying each by it would let the front show through the
                    // back there.
                    float* at = f + (from + j) * 3;
                    const Lanes4f under = load_pixel(at);
                    const double near = cyl.near[j];
                    Lanes4f here = under;
                    if (cf > 0.0)
                        here = mix_in_double(
                            here,
                            layer_colour(cyl.sc[0][j], cyl.sr[0][j], false, cyl.shade[j], 0.0), cf);
                    if (cb > 0.0) {
                        const double e = (PI - cyl.phi[j] - 2.25) / 0.32;
                        here = mix_in_double(
                            here, layer_colour(cyl.sc[1][j], cyl.sr[1][j], true, cyl.shade[j], e),
                            cb);
                    }
                    if (near < 1.0) here = mix_in_double(under, here, near);
                    store_pixel(at, here);
                }
            }
        }
        // The flap: s = 2c − p + πr, so only p between 2c + πr − s_hi and 2c + πr − s_lo can
        // land inside the body (give or take its antialiased edge).
        const double base_s = 2.0 * c + PI * r;
        const double lo = base_s - s_hi - 2.0, hi = std::min(c, base_s - s_lo + 2.0);
        const auto [l0, l1] = col_span(0, W, p0, dp, lo, hi, [&](double p) {
            return p < c && p >= lo - 1.0 && p <= hi + 1.0;
        });
        // Its source row is linear along the frame's row too; beyond a pixel off the body's
        // rows the flap covers nothing.
        const double sr0 = (base_s - p0) * sa + v0 / flap_k * ca + bh / 2.0;
        const double dsr = -dp * sa + dv / flap_k * ca;
        const auto [m0, m1] = col_span(l0, l1, sr0, dsr, -2.0, bh + 1.0,
                                       [&](double sr) { return sr > -2.0 && sr < bh + 1.0; });
        flap_span(m0, m1, p0, dp, v0, dv, f);
    }

    // The flap's paper over the columns m0 … m1 − 1 of the row.
    void flap_span(int m0, int m1, double p0, double dp, double v0, double dv, float* f) const {
        if (m0 >= m1) return;
        if (wide) {
            const double base_s = 2.0 * g.c + PI * g.r;
            const auto [sc0, dsc] = flap_column(p0, dp, v0, dv);
            _flap_span_wide({&a->body, rtl, bw, bh, p0, dp, v0, dv, sc0, dsc, base_s, sa, ca,
                             flap_k, col_scale, row_scale, 0.28 * g.q},
                            m0, m1, f);
            return;
        }
        FlapRun flap;
        for (int from = m0; from < m1; from += RUN) {
            flap_run(from, p0, dp, v0, dv, flap);
            for (int j = 0; j < std::min(RUN, m1 - from); ++j) {
                const double cover = flap.cover[j];
                if (cover <= 0.0) continue;
                const double sc = flap.sc[j], sr = flap.sr[j], edge = flap.edge[j];
                const double at = std::clamp(sc, 0.0, bw - 1.0);
                const Lanes4f px =
                    sample(a->body, rtl ? bw - 1.0 - at : at, std::clamp(sr, 0.0, bh - 1.0));
                // A thin dark line along the free edge, where the flap lies flat. Beyond 6 × 2.2
                // pixels from the edge the factor is 1 to double precision.
                float line = 1.0f;
                if (std::abs(edge) < 13.2) {
                    const double d = edge / 2.2;
                    line = static_cast<float>(1.0 - 0.28 * g.q * std::exp(-d * d));
                }
                const float k = static_cast<float>(cover);
                const Lanes4f paper = static_cast<float>(0.93 * PAPER) + 0.07f * px;
                float* here = f + (from + j) * 3;
                const Lanes4f under = load_pixel(here);
                store_pixel(here, under + (paper * line - under) * k);
            }
        }
    }
};

cv::Mat render_curl(const Page& a, const Page& b, double t, bool rtl, const FlipParams& prm) {
    Curl k;
    k.a = &a;
    k.b = &b;
    k.t = t;
    k.prm = prm;
    k.prm.shadow = prm.shadow * _curl_shadow_fade(t);
    k.W = a.bg.cols, k.H = a.bg.rows;
    k.x0 = a.box.x, k.y0 = a.box.y, k.bw = a.box.width, k.bh = a.box.height;
    k.g = _curl_geometry(k.bw, t, prm);
    k.rtl = rtl;
    k.dir = rtl ? -1.0 : 1.0;
    k.origin = rtl ? k.x0 + k.bw - 1.0 : k.x0;
    k.ca = std::cos(prm.angle), k.sa = std::sin(prm.angle);
    // s = ca·column + sa·(row − bh/2) over the body's corners bounds the page coordinate of
    // every source point inside the body.
    k.s_lo = HUGE_VAL, k.s_hi = -HUGE_VAL;
    for (double cx : {0.0, k.bw - 1.0})
        for (double ry : {-k.bh / 2.0, k.bh / 2.0 - 1.0}) {
            const double s = k.ca * cx + k.sa * ry;
            k.s_lo = std::min(k.s_lo, s), k.s_hi = std::max(k.s_hi, s);
        }
    // The flat flap is lifted 2r: enlarged along the curl line by flap_k. Its source column
    // s·ca − (v/k)·sa and row s·sa + (v/k)·ca change with the frame's columns and rows (a
    // rotation of p and v, with s = 2c + πr − p) at these rates per frame pixel, at most.
    k.flap_k = 1.0 + prm.overhang * 2.0;
    k.col_scale = 1.0 / std::hypot(k.ca, k.sa / k.flap_k);
    k.row_scale = 1.0 / std::hypot(k.sa, k.ca / k.flap_k);
    k.wide = _curl_wide_fits(a.body);
    cv::Mat out(k.H, k.W, CV_8UC3);
    raster::parallel_rows(cv::Range(0, k.H), [&](const cv::Range& range) {
        std::vector<float> row(static_cast<std::size_t>(k.W) * 3);
        for (int y = range.start; y < range.end; ++y) {
            k.row(y, row.data());
            store_row(row.data(), k.W * 3, out.ptr<std::uint8_t>(y));
        }
    });
    return out;
}

}  // namespace

double uniform(Rng& rng, double lo, double hi) {
    const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
    return lo + (hi - lo) * u;
}

FlipParams make_flip_params(Rng& rng, double strength, double shadow, double radius,
                            double overhang) {
    const double s = std::max(0.0, strength);
    FlipParams p;
    p.lift = 0.12 + uniform(rng, -0.04, 0.04) * s;
    p.tilt = uniform(rng, -0.05, 0.05) * s;
    p.shadow = shadow + uniform(rng, -0.1, 0.1) * s * (shadow / 0.55);
    p.radius = radius + uniform(rng, -0.025, 0.025) * s * (radius / 0.09);
    p.angle = uniform(rng, -0.1, 0.1) * s;
    p.overhang = overhang;
    return p;
}

double ease_in_out(double t) {
    return t * t * (3.0 - 2.0 * t);
}

double humanize_progress(double t, double rng_bias) {
    t = std::clamp(t, 0.0, 1.0);
    return std::clamp(ease_in_out(t) + rng_bias * 0.04 * std::sin(PI * t), 0.0, 1.0);
}

std::array<double, 8> _homography(const std::array<cv::Point2d, 4>& dst,
                                  const std::array<cv::Point2d, 4>& src) {
    cv::Matx<double, 8, 8> m = cv::Matx<double, 8, 8>::zeros();
    cv::Vec<double, 8> rhs;
    for (int i = 0; i < 4; ++i) {
        const double x = dst[i].x, y = dst[i].y, X = src[i].x, Y = src[i].y;
        const double r0[8] = {x, y, 1, 0, 0, 0, -x * X, -y * X};
        const double r1[8] = {0, 0, 0, x, y, 1, -x * Y, -y * Y};
        for (int j = 0; j < 8; ++j) m(2 * i, j) = r0[j], m(2 * i + 1, j) = r1[j];
        rhs[2 * i] = X, rhs[2 * i + 1] = Y;
    }
    cv::Vec<double, 8> sol;
    if (!cv::solve(m, rhs, sol, cv::DECOMP_LU))
        throw std::invalid_argument("_homography: degenerate points");
    std::array<double, 8> out;
    for (int j = 0; j < 8; ++j) out[j] = sol[j];
    return out;
}

double _curl_shadow_fade(double t) {
    const double u = std::clamp((1.0 - t) / 0.1, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

CurlGeometry _curl_geometry(int bw, double t, const FlipParams& params) {
    CurlGeometry g;
    g.r = std::max(4.0, params.radius * bw * (0.75 + 0.5 * t));
    g.c = bw - t * (bw + g.r + 8.0);
    g.q = std::min(1.0, (bw - g.c) / (PI * g.r));
    g.a_f = 2.0 * g.c - bw + PI * g.r;
    g.ls = std::max(6.0, 2.2 * g.r);
    return g;
}

cv::Mat render_flip(const Page& a, const Page& b, double t, const std::string& direction,
                    const std::optional<FlipParams>& params, const std::string& style) {
    if (!(t > 0.0)) return a.canvas();
    if (t >= 1.0) return b.canvas();
    check_pages(a, b);
    const FlipParams prm = params.value_or(FlipParams{});
    const bool rtl = direction != DIR_LTR;
    if (style == STYLE_CURL) return render_curl(a, b, t, rtl, prm);
    return render_door(a, b, t, rtl, prm);
}

}  // namespace page_flip_engine
