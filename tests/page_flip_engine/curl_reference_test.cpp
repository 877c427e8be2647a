// The curl against a frozen copy of its first, plain per-pixel formulation: every row worked
// out whole in floats (the cross-faded backgrounds and the lower page, then the shadows, the
// flat page, the cylinder and the flap over it) and rounded at the end. The renderer skips and
// fuses work that this one does in full; it must give every pixel exactly as this one does.
// The copy is compiled as the renderer was (the row loops twice, for the baseline and for
// AVX2 with FMA, which rounds differently), so that it matches on every machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "page_flip_engine/flip.hpp"
#include "page_flip_engine/flip_internal.hpp"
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
            // The shadow the flap casts on it beyond its free edge, which is the page's far
            // edge (source column bw) folded over: e, the distance from it on the frame
            // (negative beyond it), is linear along the row. With a tilted curl line the edge
            // is not parallel to the line. The pixels the flap's antialiased edge covers only
            // in part get the shadow's full strength under it.
            const auto [sc0, dsc] = flap_column(p0, dp, v0, dv);
            const double e0 = (bw - sc0) * col_scale, de = -dsc * col_scale;
            const auto [d0, d1] =
                col_span(f0, f1, e0, de, -HUGE_VAL, 0.0, [](double e) { return e < 0.0; });
            apply_decay(f, d0, d1, e0 / g.ls, de / g.ls, sq);
            const auto [h0, h1] =
                col_span(f0, f1, e0, de, 0.0, 0.5, [](double e) { return e >= 0.0 && e < 0.5; });
            for (int i = h0 * 3; i < h1 * 3; ++i) f[i] *= static_cast<float>(1.0 - sq);
        }

        // Paper layers, each over the previous: the front and the back of the cylinder, then
        // the flat back of the folded-over flap.
        float px[3];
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
            auto lay = [&](double cover) {
                const double w = cover * near;
                for (int k = 0; k < 3; ++k) f[col * 3 + k] += (px[k] - f[col * 3 + k]) * w;
            };
            if (const double cover =
                    layer(c + r * phi, ds, v, r * (1.0 - cphi), false, shade, 0.0, px))
                lay(cover);
            const double e = (PI - phi - 2.25) / 0.32;
            if (const double cover = layer(c + r * (PI - phi), ds, v, r * (1.0 + cphi), true, shade,
                                           0.2 * std::exp(-e * e), px))
                lay(cover);
        }
        // The flap: s = 2c − p + πr, so only p between 2c + πr − s_hi and 2c + πr − s_lo can
        // land inside the body (give or take its antialiased edge).
        const double base_s = 2.0 * c + PI * r;
        const double lo = base_s - s_hi - 2.0, hi = std::min(c, base_s - s_lo + 2.0);
        const auto [l0, l1] = col_span(0, W, p0, dp, lo, hi, [&](double p) {
            return p < c && p >= lo - 1.0 && p <= hi + 1.0;
        });
        const auto [sc0, dsc] = flap_column(p0, dp, v0, dv);
        for (int col = l0; col < l1; ++col) {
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
    }
};

cv::Mat reference_curl(const Page& a, const Page& b, double t, bool rtl, const FlipParams& prm) {
    Curl k;
    k.a = &a;
    k.b = &b;
    k.t = t;
    k.prm = prm;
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

// A drawn page fitted to a W×H frame over a blurred background, its body moved by `shift`.
Page page_in(int seed, int W, int H, int pw, int ph, cv::Point shift = {}) {
    Page p = prepare_page(fixtures::draw_page(fixtures::manga_layout(pw, ph, seed), seed), W, H);
    p.box += shift;
    return p;
}

void expect_same_as_reference(const Page& a, const Page& b, double t, const char* dir,
                              const FlipParams& prm, const std::string& what) {
    const cv::Mat fast = render_flip(a, b, t, dir, prm, STYLE_CURL);
    const cv::Mat plain = reference_curl(a, b, t, std::string(dir) != DIR_LTR, prm);
    ASSERT_EQ(fast.size(), plain.size());
    EXPECT_EQ(cv::norm(fast, plain, cv::NORM_INF), 0.0)
        << what << " t=" << t << " " << dir << " angle " << prm.angle;
}

TEST(CurlExact, MatchesThePlainRendererOverTurnsTiltsAndDirections) {
    // Pages that fill the frame's width, and tall ones that leave bands left and right (the
    // curl and flap reach over the background there), on a small frame.
    const struct {
        const char* what;
        Page a, b;
    } pairs[] = {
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
        {0.0, 0.09, 0.06, 0.05}, {1.1, 0.09, 0.06, -0.08}, {0.55, 0.04, 0.06, 0.02},
        {0.55, 0.2, 0.06, -0.03}, {0.55, 0.09, 0.0, 0.09}, {0.55, 0.09, 0.15, -0.1},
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

}  // namespace
