/*
 * Lays the back of a turned page flap onto a float RGB row. With GCC on x86-64 and an AVX2
 * processor, the span is worked four columns at a time; otherwise the wide entry points do
 * nothing. _flap_wide_fits decides whether a row's body may take the wide path. _flap_span_wide
 * then walks columns m0..m1 in groups of four: it finds each column's source point in the body,
 * its cover and its distance from the free edge, then samples the body bilinearly and blends 93 %
 * paper into the row. flap_pixel repeats that work one pixel at a time for groups whose samples
 * cannot all be read as whole words.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "page_flip_engine/flip_internal.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
// Defined only for GCC (not clang) on x86-64, and it gates every AVX2 definition below.
#define SORVANE_FLAP_WIDE 1
#endif

namespace page_flip_engine {

namespace {

// A channel's full value: the flap's back is 0.93·PAPER + 0.07·sample, so a sample of 0 gives
// 237.15 and one of 255 gives 255.
constexpr double PAPER = 255.0;

// The paper of the flap's back over `under` (one pixel's three floats): the body's bilinear
// sample px_c (worked as the lanes of the renderer's sample do), 93 % paper, the dark line and
// the cover. Used where four columns cannot be read as whole words.
void flap_pixel(const FlapRow& r, double sc, double sr, double edge, double cover, float* under) {
    const cv::Mat& body = *r.body;
    // The column is clamped before it is mirrored for rtl: with bw = 100, sc = −3 gives at = 0,
    // and rtl then reads x = 99.
    const double at = std::clamp(sc, 0.0, r.bw - 1.0);
    const double x = r.rtl ? r.bw - 1.0 - at : at, y = std::clamp(sr, 0.0, r.bh - 1.0);
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    // At the last column or row both taps read the same pixel, so the fraction there changes
    // nothing.
    const int ix1 = std::min(ix + 1, body.cols - 1), iy1 = std::min(iy + 1, body.rows - 1);
    const float fx = static_cast<float>(x - ix), fy = static_cast<float>(y - iy);
    const std::uint8_t* r0 = body.ptr<std::uint8_t>(iy);
    const std::uint8_t* r1 = body.ptr<std::uint8_t>(iy1);
    float line = 1.0f;
    // 13.2 is six widths of 2.2; farther out the line stays 1. At edge 0 it is 1 − line_k, and at
    // 2.2 it is 1 − line_k·e⁻¹.
    if (std::abs(edge) < 13.2) {
        const double d = edge / 2.2;
        line = static_cast<float>(1.0 - r.line_k * std::exp(-d * d));
    }
    const float k = static_cast<float>(cover);
    for (int c = 0; c < 3; ++c) {
        const int a0 = r0[ix * 3 + c], b0 = r0[ix1 * 3 + c];
        const int a1 = r1[ix * 3 + c], b1 = r1[ix1 * 3 + c];
        const float top = static_cast<float>(a0) + fx * static_cast<float>(b0 - a0);
        const float bot = static_cast<float>(a1) + fx * static_cast<float>(b1 - a1);
        const float px = top + fy * (bot - top);
        const float paper = static_cast<float>(0.93 * PAPER) + 0.07f * px;
        // Moves under toward the lined paper by the cover: 0 leaves it as it is, 1 replaces it,
        // 0.5 lands halfway.
        under[c] = under[c] + (paper * line - under[c]) * k;
    }
}

}  // namespace

#if defined(SORVANE_FLAP_WIDE)

bool _flap_wide_fits(const FlapRow& row) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Gather offsets are int32 byte offsets from body.data, so the whole body must stay under
    // INT_MAX bytes. The product is taken in double so that it cannot overflow itself. The
    // processor is asked only once.
    return avx2 && static_cast<double>(row.body->step[0]) * row.body->rows < INT_MAX;
}

// AVX2 without FMA: GCC may then fuse no multiply with an add, so that every operation rounds
// as the renderer's baseline code does. The helpers take the target too, as lambdas would not.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

inline __m256d set(double v) {
    return _mm256_set1_pd(v);
}

// std::min(a, b) and std::clamp lane by lane, taking the same operand on ties.
inline __m256d min2(__m256d a, __m256d b) {
    // b is taken only where b < a, so ties and NaN keep a, as std::min(a, b) does.
    return _mm256_blendv_pd(a, b, _mm256_cmp_pd(b, a, _CMP_LT_OQ));
}

inline __m256d clamp(__m256d v, __m256d lo, __m256d hi) {
    // hi is taken where hi < v, then lo where v < lo, in std::clamp's order.
    const __m256d upper = _mm256_blendv_pd(v, hi, _mm256_cmp_pd(hi, v, _CMP_LT_OQ));
    return _mm256_blendv_pd(upper, lo, _mm256_cmp_pd(v, lo, _CMP_LT_OQ));
}

// Byte c of each word.
inline __m128i channel(__m128i w, int c) {
    // Shifts the word right by 8·c bits and keeps the low byte; c = 1 gives bits 8–15.
    return _mm_and_si128(_mm_srl_epi32(w, _mm_cvtsi32_si128(8 * c)), _mm_set1_epi32(0xFF));
}

}  // namespace

void _flap_span_wide(const FlapRow& r, int m0, int m1, float* f) {
    const cv::Mat& body = *r.body;
    // Viewed as int so that each gather with scale 1 reads four bytes at a byte offset.
    const int* base = reinterpret_cast<const int*>(body.data);
    const int step = static_cast<int>(body.step[0]);
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d bw = set(r.bw), bh_half = set(r.bh / 2.0);
    const __m256d bw_last = set(r.bw - 1.0), bh_last = set(r.bh - 1.0), bh_in = set(r.bh - 0.5);
    const __m128i last_col = _mm_set1_epi32(body.cols - 1),
                  last_row = _mm_set1_epi32(body.rows - 1);
    const __m128i one_i = _mm_set1_epi32(1), three = _mm_set1_epi32(3);
    const __m128i steps = _mm_set1_epi32(step);
    const __m128 paper0 = _mm_set1_ps(static_cast<float>(0.93 * PAPER)), show = _mm_set1_ps(0.07f);
    alignas(32) double sc_a[4], sr_a[4], edge_a[4], cover_a[4];
    alignas(16) float pl[3][4];
    for (int from = m0; from < m1; from += 4) {
        const int n = std::min(4, m1 - from);
        // _mm256_set_pd lists lanes from high to low, so lane j is column from + j.
        const __m256d col = _mm256_add_pd(set(from), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
        // p, vv and sc are linear in the column; sr is (base_s − p)·sa + vv·ca, moved down by half
        // the body's height.
        const __m256d p = _mm256_add_pd(set(r.p0), _mm256_mul_pd(set(r.dp), col));
        const __m256d vv =
            _mm256_div_pd(_mm256_add_pd(set(r.v0), _mm256_mul_pd(set(r.dv), col)), set(r.flap_k));
        const __m256d sc = _mm256_add_pd(set(r.sc0), _mm256_mul_pd(set(r.dsc), col));
        const __m256d sr =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(set(r.base_s), p), set(r.sa)),
                                        _mm256_mul_pd(vv, set(r.ca))),
                          bh_half);
        // edge is the column's scaled distance from the body's right side bw; inner is the least
        // scaled distance to the left, top and bottom sides, taken from pixel centres.
        const __m256d edge = _mm256_mul_pd(_mm256_sub_pd(bw, sc), set(r.col_scale));
        const __m256d inner = min2(min2(_mm256_mul_pd(_mm256_add_pd(sc, half), set(r.col_scale)),
                                        _mm256_mul_pd(_mm256_add_pd(sr, half), set(r.row_scale))),
                                   _mm256_mul_pd(_mm256_sub_pd(bh_in, sr), set(r.row_scale)));
        // For example, edge 0.2 and inner 5 give a cover of 0.7.
        const __m256d cover = clamp(_mm256_add_pd(half, min2(edge, inner)), zero, one);
        // Columns the flap leaves alone (and those past the span) are skipped.
        int shown = _mm256_movemask_pd(_mm256_cmp_pd(cover, zero, _CMP_GT_OQ)) & ((1 << n) - 1);
        if (!shown) continue;
        const __m256d at = clamp(sc, zero, bw_last);
        const __m256d x = r.rtl ? _mm256_sub_pd(bw_last, at) : at;
        const __m256d y = clamp(sr, zero, bh_last);
        // x and y are clamped to at least 0, so truncation here equals the floor.
        const __m128i ix = _mm256_cvttpd_epi32(x), iy = _mm256_cvttpd_epi32(y);
        const __m128i ix1 = _mm_min_epi32(_mm_add_epi32(ix, one_i), last_col);
        const __m128i iy1 = _mm_min_epi32(_mm_add_epi32(iy, one_i), last_row);
        _mm256_store_pd(sc_a, sc);
        _mm256_store_pd(sr_a, sr);
        _mm256_store_pd(edge_a, edge);
        _mm256_store_pd(cover_a, cover);
        // A word read at the body's very last pixel would reach a byte beyond it (every lane
        // is read, shown or not).
        const __m128i at_end =
            _mm_and_si128(_mm_cmpeq_epi32(ix1, last_col), _mm_cmpeq_epi32(iy1, last_row));
        if (_mm_movemask_ps(_mm_castsi128_ps(at_end))) {
            for (int j = 0; j < n; ++j)
                if (shown >> j & 1)
                    flap_pixel(r, sc_a[j], sr_a[j], edge_a[j], cover_a[j], f + (from + j) * 3);
            continue;
        }
        const __m128 fx = _mm256_cvtpd_ps(_mm256_sub_pd(x, _mm256_cvtepi32_pd(ix)));
        const __m128 fy = _mm256_cvtpd_ps(_mm256_sub_pd(y, _mm256_cvtepi32_pd(iy)));
        // Each offset is row·step + column·3, which fits in int by _flap_wide_fits.
        const __m128i row0 = _mm_mullo_epi32(iy, steps), row1 = _mm_mullo_epi32(iy1, steps);
        const __m128i c0 = _mm_mullo_epi32(ix, three), c1 = _mm_mullo_epi32(ix1, three);
        // Each gather reads a pixel's three bytes plus the next byte, which channel() never uses.
        const __m128i a0 = _mm_i32gather_epi32(base, _mm_add_epi32(row0, c0), 1);
        const __m128i b0 = _mm_i32gather_epi32(base, _mm_add_epi32(row0, c1), 1);
        const __m128i a1 = _mm_i32gather_epi32(base, _mm_add_epi32(row1, c0), 1);
        const __m128i b1 = _mm_i32gather_epi32(base, _mm_add_epi32(row1, c1), 1);
        for (int c = 0; c < 3; ++c) {
            const __m128i ca0 = channel(a0, c), cb0 = channel(b0, c), ca1 = channel(a1, c),
                          cb1 = channel(b1, c);
            const __m128 top = _mm_add_ps(_mm_cvtepi32_ps(ca0),
                                          _mm_mul_ps(fx, _mm_cvtepi32_ps(_mm_sub_epi32(cb0, ca0))));
            const __m128 bot = _mm_add_ps(_mm_cvtepi32_ps(ca1),
                                          _mm_mul_ps(fx, _mm_cvtepi32_ps(_mm_sub_epi32(cb1, ca1))));
            const __m128 px = _mm_add_ps(top, _mm_mul_ps(fy, _mm_sub_ps(bot, top)));
            _mm_store_ps(pl[c], _mm_add_ps(paper0, _mm_mul_ps(show, px)));
        }
        // The dark line and the cover are applied lane by lane with flap_pixel's formula, so both
        // paths round alike.
        for (int j = 0; j < n; ++j) {
            if (!(shown >> j & 1)) continue;
            float line = 1.0f;
            if (std::abs(edge_a[j]) < 13.2) {
                const double d = edge_a[j] / 2.2;
                line = static_cast<float>(1.0 - r.line_k * std::exp(-d * d));
            }
            const float k = static_cast<float>(cover_a[j]);
            float* under = f + (from + j) * 3;
            for (int c = 0; c < 3; ++c) under[c] = under[c] + (pl[c][j] * line - under[c]) * k;
        }
    }
}

#pragma GCC pop_options

#else

// Without the AVX2 build the wide path is never reported as fitting.
bool _flap_wide_fits(const FlapRow&) {
    return false;
}

void _flap_span_wide(const FlapRow&, int, int, float*) {}

#endif

}  // namespace page_flip_engine
