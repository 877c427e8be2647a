// The page turns against frozen copies of their first formulations. The curl's is plain per
// pixel: every row worked out whole in floats (the cross-faded backgrounds and the lower page,
// then the shadows, the flat page, the cylinder and the flap over it) and rounded at the end;
// the door's works out the whole canvas under the leaf's edges. The renderers skip and fuse
// work that these do in full; they must give every pixel exactly as these do. The copies are
// compiled as the renderers were (the row loops twice, for the baseline and for AVX2 with
// FMA, which rounds differently), so that they match on every machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/numeric.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "page_flip_engine/flip.hpp"
#include "page_flip_engine/flip_internal.hpp"
#include "raster/compose.hpp"
#include "raster/parallel.hpp"
#include "raster/vectorise.hpp"

namespace {

using namespace page_flip_engine;

constexpr double PI = std::numbers::pi;
constexpr double PAPER = 255.0;

// One row of the base canvas as real numbers: the backgrounds cross-faded with weight t for b,
// rounded to whole values (so that two equal backgrounds give the same background back), and
// b's body over it. Columns hide0 … hide1 − 1, which something opaque will cover, are skipped.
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
    fade(0, h0);
    fade(h1, n);
    const cv::Rect& bb = b.box;
    if (y < bb.y || y >= bb.y + bb.height) return;
    const int c0 = std::max(0, bb.x) * 3, c1 = std::min(a.bg.cols, bb.x + bb.width) * 3;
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

// row[col] *= 1 − k·exp(e0 + de·col) over [first, last). The exponential is advanced by one
// multiplication per column and recomputed exactly every 32 columns; the exponent is ≤ 0 over
// the span, so the running value never overflows.
void apply_decay(float* row, int first, int last, double e0, double de, double k) {
    const double step = std::exp(de);
    double e = 0.0;
    for (int col = first; col < last; ++col) {
        e = (col - first) % 32 == 0 ? std::exp(e0 + de * col) : e * step;
        const float f = static_cast<float>(1.0 - k * e);
        for (int c = 0; c < 3; ++c) row[col * 3 + c] *= f;
    }
}

// Bilinear sample of an RGB body at (x, y), 0 ≤ x ≤ cols − 1 and 0 ≤ y ≤ rows − 1.
inline void sample(const cv::Mat& body, double x, double y, float out[3]) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const int ix1 = std::min(ix + 1, body.cols - 1), iy1 = std::min(iy + 1, body.rows - 1);
    const float fx = static_cast<float>(x - ix), fy = static_cast<float>(y - iy);
    const std::uint8_t* r0 = body.ptr<std::uint8_t>(iy);
    const std::uint8_t* r1 = body.ptr<std::uint8_t>(iy1);
    for (int c = 0; c < 3; ++c) {
        const float top = r0[ix * 3 + c] + fx * (r0[ix1 * 3 + c] - r0[ix * 3 + c]);
        const float bot = r1[ix * 3 + c] + fx * (r1[ix1 * 3 + c] - r1[ix * 3 + c]);
        out[c] = top + fy * (bot - top);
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

    // Writes the colour of a cylinder layer into `px` and returns how much of the pixel it
    // covers: 0 where its source point lies outside the body. The page's far edge (source
    // column bw), which is the free edge of the rolled-up part, is antialiased like the flat
    // flap's: `ds` is how fast s changes across the curl line there (1/cos φ on the
    // cylinder), which with the tilt turns the body distance from the edge into a frame
    // distance.
    double layer(double s, double ds, double v, double h, bool back, double shade, double highlight,
                 float px[3]) const {
        const double k = 1.0 + prm.overhang * h / g.r;
        const double vv = v / k;
        const double sc = s * ca - vv * sa;
        const double sr = s * sa + vv * ca + bh / 2.0;
        if (!(sc >= 0.0 && sr >= 0.0 && sr < bh - 1.0)) return 0.0;
        const double grad = std::sqrt(ds * ds * ca * ca + sa * sa / (k * k));
        const double cover = std::clamp(0.5 + (bw - sc) / grad, 0.0, 1.0);
        if (cover <= 0.0) return 0.0;
        const double at = std::min(sc, bw - 1.0);
        sample(a->body, rtl ? bw - 1.0 - at : at, sr, px);
        for (int c = 0; c < 3; ++c) {
            float val = back ? static_cast<float>(0.93 * PAPER) + 0.07f * px[c] : px[c];
            px[c] = static_cast<float>(val * shade + highlight * 255.0);
        }
        return cover;
    }

    void row(int y, float* f) const {
        base_row(*a, *b, static_cast<float>(t), y, f);
        const double c = g.c, r = g.r, sq = prm.shadow * g.q;
        const double Y = y - (y0 + bh / 2.0);
        // p across the curl line and v along it, as p0 + dp·col and v0 + dv·col.
        const double dp = dir * ca, p0 = -dir * origin * ca + Y * sa;
        const double dv = -dir * sa, v0 = dir * origin * sa + Y * ca;
        const int b0 = x0, b1 = x0 + bw;  // a's body columns

        if (y >= y0 && y < y0 + bh) {
            // Shadow beyond the roll, on the page underneath.
            const auto [s0, s1] =
                col_span(b0, b1, p0, dp, c + r, HUGE_VAL, [&](double p) { return p > c + r; });
            apply_decay(f, s0, s1, -(p0 - c - r) / g.ls, -dp / g.ls, sq);
            // The still flat part of page a, half a pixel beyond the curl line so that it lies
            // under the cylinder's antialiased near edge.
            const double flat = c + 0.5;
            const auto [f0, f1] =
                col_span(b0, b1, p0, dp, -HUGE_VAL, flat, [&](double p) { return p < flat; });
            const std::uint8_t* body = a->body.ptr<std::uint8_t>(y - y0);
            for (int i = f0 * 3; i < f1 * 3; ++i) f[i] = body[i - x0 * 3];
            // The shadow the flap casts on it beyond its outline: the nearest of its free edge
            // (the page's far edge, source column bw, folded over) and its top and bottom
            // edges, whose distances on the frame (negative outside) are linear along the row.
            // The pixels the flap's antialiased outline covers only in part get the shadow's
            // full strength under it.
            const auto [sc0, dsc] = flap_column(p0, dp, v0, dv);
            const double base_s = 2.0 * c + PI * r;
            const double sr0 = (base_s - p0) * sa + v0 / flap_k * ca + bh / 2.0;
            const double dsr = -dp * sa + dv / flap_k * ca;
            const double o0[3] = {(bw - sc0) * col_scale, (sr0 + 0.5) * row_scale,
                                  (bh - 0.5 - sr0) * row_scale};
            const double d_o[3] = {-dsc * col_scale, dsr * row_scale, -dsr * row_scale};
            for (int k = 0; k < 3; ++k) {
                // The columns where edge k is the nearest (ties to the earlier edge).
                int n0 = f0, n1 = f1;
                for (int j = 0; j < 3; ++j) {
                    if (j == k) continue;
                    const double a0 = o0[k] - o0[j], da = d_o[k] - d_o[j];
                    const bool strict = j < k;
                    const auto [s0, s1] =
                        col_span(n0, n1, a0, da, -HUGE_VAL, 0.0,
                                 [strict](double d) { return strict ? d < 0.0 : d <= 0.0; });
                    n0 = s0, n1 = s1;
                }
                const auto [d0, d1] = col_span(n0, n1, o0[k], d_o[k], -HUGE_VAL, 0.0,
                                               [](double e) { return e < 0.0; });
                apply_decay(f, d0, d1, o0[k] / g.ls, d_o[k] / g.ls, sq);
                const auto [h0, h1] = col_span(n0, n1, o0[k], d_o[k], 0.0, 0.5,
                                               [](double e) { return e >= 0.0 && e < 0.5; });
                for (int i = h0 * 3; i < h1 * 3; ++i) f[i] *= static_cast<float>(1.0 - sq);
            }
        }

        float px[3];
        // The flap's paper over the columns from … to − 1.
        const double base_s = 2.0 * c + PI * r;
        auto flap = [&](int from, int to) {
            const auto [sc0, dsc] = flap_column(p0, dp, v0, dv);
            for (int col = from; col < to; ++col) {
                const double p = p0 + dp * col, vv = (v0 + dv * col) / flap_k;
                const double sc = sc0 + dsc * col, sr = (base_s - p) * sa + vv * ca + bh / 2.0;
                // Distances on the frame from the flap's outline, positive inside: its free edge
                // (the page's far edge at column bw, where the shadow and the edge line are
                // centred), the near edge and the top and bottom edges. A pixel takes as much of
                // the flap as its centre's distance says, so the outline is smooth at any tilt.
                const double edge = (bw - sc) * col_scale;
                const double inner = std::min(
                    {(sc + 0.5) * col_scale, (sr + 0.5) * row_scale, (bh - 0.5 - sr) * row_scale});
                const double cover = std::clamp(0.5 + std::min(edge, inner), 0.0, 1.0);
                if (cover <= 0.0) continue;
                const double at = std::clamp(sc, 0.0, bw - 1.0);
                sample(a->body, rtl ? bw - 1.0 - at : at, std::clamp(sr, 0.0, bh - 1.0), px);
                // A thin dark line along the free edge, where the flap lies flat. Beyond 6 × 2.2
                // pixels from the edge the factor is 1 to double precision.
                float line = 1.0f;
                if (std::abs(edge) < 13.2) {
                    const double d = edge / 2.2;
                    line = static_cast<float>(1.0 - 0.28 * g.q * std::exp(-d * d));
                }
                const float k = static_cast<float>(cover);
                for (int ch = 0; ch < 3; ++ch) {
                    const float paper = static_cast<float>(0.93 * PAPER) + 0.07f * px[ch];
                    f[col * 3 + ch] += (paper * line - f[col * 3 + ch]) * k;
                }
            }
        };
        // Under the cylinder's antialiased near edge the flap's paper goes on half a pixel
        // beyond the curl line, so that the edge blends the cylinder's back with it.
        {
            const auto [u0, u1] =
                col_span(0, W, p0, dp, c, c + 0.5, [&](double p) { return p >= c && p < c + 0.5; });
            flap(u0, u1);
        }

        // Paper layers, each over the previous: the front and the back of the cylinder, then
        // the flat back of the folded-over flap.
        // The cylinder's near edge, on the curl line, is antialiased: the pixels it crosses
        // take the cylinder by how far their centre lies beyond the line.
        const auto [c0, c1] = col_span(0, W, p0, dp, c - 0.5, c + r,
                                       [&](double p) { return p >= c - 0.5 && p < c + r; });
        for (int col = c0; col < c1; ++col) {
            const double p = p0 + dp * col, v = v0 + dv * col;
            const double near = std::min(1.0, 0.5 + (p - c));
            const double u = std::clamp((p - c) / r, 0.0, 0.9999);
            const double phi = std::asin(u), cphi = std::sqrt(1.0 - u * u);
            const double shade = 0.55 + 0.45 * cphi;
            const double ds = 1.0 / std::max(cphi, 0.01);
            // The front and the back are stacked, and the stack laid by the near edge's
            // coverage.
            const float under[3] = {f[col * 3], f[col * 3 + 1], f[col * 3 + 2]};
            auto lay = [&](double cover) {
                for (int k = 0; k < 3; ++k) f[col * 3 + k] += (px[k] - f[col * 3 + k]) * cover;
            };
            if (const double cover =
                    layer(c + r * phi, ds, v, r * (1.0 - cphi), false, shade, 0.0, px))
                lay(cover);
            const double e = (PI - phi - 2.25) / 0.32;
            if (const double cover = layer(c + r * (PI - phi), ds, v, r * (1.0 + cphi), true, shade,
                                           0.2 * std::exp(-e * e), px))
                lay(cover);
            if (near < 1.0)
                for (int k = 0; k < 3; ++k) {
                    const float stack = f[col * 3 + k];
                    f[col * 3 + k] = under[k];
                    f[col * 3 + k] += (stack - f[col * 3 + k]) * near;
                }
        }
        // The flap: s = 2c − p + πr, so only p between 2c + πr − s_hi and 2c + πr − s_lo can
        // land inside the body (give or take its antialiased edge).
        const double lo = base_s - s_hi - 2.0, hi = std::min(c, base_s - s_lo + 2.0);
        const auto [l0, l1] = col_span(0, W, p0, dp, lo, hi, [&](double p) {
            return p < c && p >= lo - 1.0 && p <= hi + 1.0;
        });
        flap(l0, l1);
    }
};

cv::Mat reference_curl(const Page& a, const Page& b, double t, bool rtl, const FlipParams& prm) {
    Curl k;
    k.a = &a;
    k.b = &b;
    k.t = t;
    k.prm = prm;
    // The shadows fade out over the last tenth of the turn.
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
    cv::Mat out(k.H, k.W, CV_8UC3);
    std::vector<float> row(static_cast<std::size_t>(k.W) * 3);
    for (int y = 0; y < k.H; ++y) {
        k.row(y, row.data());
        store_row(row.data(), k.W * 3, out.ptr<std::uint8_t>(y));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Door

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
// `tmp` holds their darkened values.
SORVANE_CLONES void leaf_row_across(const std::uint8_t* __restrict src, float dark,
                                    const LeafColumns& lc, int i0, int i1, int lo, int hi,
                                    float* __restrict tmp, float* __restrict dst, int plane) {
    for (int i = lo * 3; i < hi * 3; ++i)
        tmp[i - lo * 3] = static_cast<float>(static_cast<int>(src[i] * dark + 1e-3f));
    const int *o0 = lc.off[0].data(), *o1 = lc.off[1].data(), *o2 = lc.off[2].data(),
              *o3 = lc.off[3].data();
    const float *w0 = lc.w[0].data(), *w1 = lc.w[1].data(), *w2 = lc.w[2].data(),
                *w3 = lc.w[3].data();
    const int shift = lo * 3;
    for (int i = i0; i < i1; ++i)
        for (int c = 0; c < 3; ++c)
            dst[c * plane + i - i0] =
                w0[i] * tmp[o0[i] - shift + c] + w1[i] * tmp[o1[i] - shift + c] +
                w2[i] * tmp[o2[i] - shift + c] + w3[i] * tmp[o3[i] - shift + c];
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
        std::vector<float> tmp(static_cast<std::size_t>(bw) * 3);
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

cv::Mat reference_door(const Page& a, const Page& b, double t, bool rtl, const FlipParams& prm) {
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

// A drawn page fitted to a W×H frame over a blurred background, its body moved by `shift`.
Page page_in(int seed, int W, int H, int pw, int ph, cv::Point shift = {}) {
    Page p = prepare_page(fixtures::draw_page(fixtures::manga_layout(pw, ph, seed), seed), W, H);
    p.box += shift;
    return p;
}

struct PagePair {
    const char* what;
    Page a, b;
};

void expect_same_as_reference(const Page& a, const Page& b, double t, const char* dir,
                              const FlipParams& prm, const std::string& what,
                              const char* style = STYLE_CURL) {
    const cv::Mat fast = render_flip(a, b, t, dir, prm, style);
    const bool rtl = std::string(dir) != DIR_LTR;
    const cv::Mat plain = std::string(style) == STYLE_CURL ? reference_curl(a, b, t, rtl, prm)
                                                           : reference_door(a, b, t, rtl, prm);
    ASSERT_EQ(fast.size(), plain.size());
    EXPECT_EQ(cv::norm(fast, plain, cv::NORM_INF), 0.0)
        << what << " " << style << " t=" << t << " " << dir << " angle " << prm.angle << " tilt "
        << prm.tilt;
}

TEST(CurlExact, MatchesThePlainRendererOverTurnsTiltsAndDirections) {
    // Pages that fill the frame's width, and tall ones that leave bands left and right (the
    // curl and flap reach over the background there), on a small frame.
    const PagePair pairs[] = {
        {"wide pages", page_in(1, 360, 640, 1000, 1400), page_in(2, 360, 640, 1000, 1400)},
        {"tall pages", page_in(3, 360, 640, 600, 1400), page_in(4, 360, 640, 700, 1400)},
    };
    for (const auto& pair : pairs)
        for (double t : {0.01, 0.07, 0.25, 0.5, 0.62, 0.8, 0.97})
            for (double angle : {0.0, 0.1, -0.1, 0.037})
                for (const char* dir : {DIR_RTL, DIR_LTR}) {
                    FlipParams prm;
                    prm.angle = angle;
                    expect_same_as_reference(pair.a, pair.b, t, dir, prm, pair.what);
                }
}

TEST(CurlExact, MatchesThePlainRendererForEveryLook) {
    // The figures the options and the random variation reach, a body moved up off the centre,
    // and a body so narrow the cylinder keeps its least radius.
    const Page a = page_in(5, 360, 640, 1000, 1400), b = page_in(6, 360, 640, 1000, 1400);
    const struct {
        double shadow, radius, overhang, angle;
    } looks[] = {
        {0.0, 0.09, 0.06, 0.05},  {1.1, 0.09, 0.06, -0.08}, {0.55, 0.04, 0.06, 0.02},
        {0.55, 0.2, 0.06, -0.03}, {0.55, 0.09, 0.0, 0.09},  {0.55, 0.09, 0.15, -0.1},
    };
    for (const auto& look : looks)
        for (double t : {0.15, 0.45, 0.75})
            for (const char* dir : {DIR_RTL, DIR_LTR}) {
                FlipParams prm;
                prm.shadow = look.shadow, prm.radius = look.radius;
                prm.overhang = look.overhang, prm.angle = look.angle;
                expect_same_as_reference(a, b, t, dir, prm, "look");
            }
    const Page shifted = page_in(7, 360, 640, 1000, 1400, {0, -60});
    const Page narrow = page_in(8, 360, 640, 40, 1400), narrow_b = page_in(9, 360, 640, 40, 1400);
    for (double t : {0.2, 0.55, 0.9})
        for (const char* dir : {DIR_RTL, DIR_LTR}) {
            FlipParams prm;
            prm.angle = 0.06;
            expect_same_as_reference(shifted, b, t, dir, prm, "shifted body");
            expect_same_as_reference(narrow, narrow_b, t, dir, prm, "narrow body");
        }
}

TEST(CurlExact, MatchesThePlainRendererAtFullSize) {
    const Page a = page_in(10, 1080, 1920, 1240, 1754), b = page_in(11, 1080, 1920, 1240, 1754);
    FlipParams prm;
    for (double t : {0.05, 0.33, 0.66, 0.95}) {
        prm.angle = t < 0.5 ? -0.07 : 0.09;
        expect_same_as_reference(a, b, t, t < 0.5 ? DIR_RTL : DIR_LTR, prm, "full size");
    }
}

TEST(DoorExact, MatchesTheFirstRendererOverTurnsTiltsAndPageShapes) {
    // Pages of other shapes than the frame leave the lower page's body narrower or wider than
    // the turning one's, so the canvas under the leaf is partly background, partly body.
    const PagePair pairs[] = {
        {"wide pages", page_in(12, 360, 640, 1000, 1400), page_in(13, 360, 640, 1000, 1400)},
        {"tall on wide", page_in(14, 360, 640, 600, 1400), page_in(15, 360, 640, 1000, 1300)},
        {"wide on tall", page_in(16, 360, 640, 1000, 1300), page_in(17, 360, 640, 500, 1400)},
    };
    for (const auto& pair : pairs)
        for (double t : {0.02, 0.3, 0.5, 0.77, 0.999})
            for (double tilt : {0.0, 0.05, -0.04})
                for (const char* dir : {DIR_RTL, DIR_LTR}) {
                    FlipParams prm;
                    prm.tilt = tilt, prm.lift = 0.08 + tilt;
                    expect_same_as_reference(pair.a, pair.b, t, dir, prm, pair.what, STYLE_DOOR);
                }
}

}  // namespace
