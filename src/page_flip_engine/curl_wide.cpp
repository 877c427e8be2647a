#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "page_flip_engine/flip_internal.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define SORVANE_CURL_WIDE 1
#endif

namespace page_flip_engine {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double PAPER = 255.0;

// The body's bilinear sample at (x, y), 0 ≤ x ≤ cols − 1 and 0 ≤ y ≤ rows − 1, channel by
// channel with the operations of the renderer's four-lane sample.
void sample1(const cv::Mat& body, double x, double y, float px[3]) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const int ix1 = std::min(ix + 1, body.cols - 1), iy1 = std::min(iy + 1, body.rows - 1);
    const float fx = static_cast<float>(x - ix), fy = static_cast<float>(y - iy);
    const std::uint8_t* r0 = body.ptr<std::uint8_t>(iy);
    const std::uint8_t* r1 = body.ptr<std::uint8_t>(iy1);
    for (int c = 0; c < 3; ++c) {
        const int a0 = r0[ix * 3 + c], b0 = r0[ix1 * 3 + c];
        const int a1 = r1[ix * 3 + c], b1 = r1[ix1 * 3 + c];
        const float top = static_cast<float>(a0) + fx * static_cast<float>(b0 - a0);
        const float bot = static_cast<float>(a1) + fx * static_cast<float>(b1 - a1);
        px[c] = top + fy * (bot - top);
    }
}

// The dark line along the flap's free edge at frame distance `edge` from it.
float flap_line(const FlapRow& r, double edge) {
    if (!(std::abs(edge) < 13.2)) return 1.0f;
    const double d = edge / 2.2;
    return static_cast<float>(1.0 - r.line_k * std::exp(-d * d));
}

// The paper of the flap's back over `under` (one pixel's three floats): 93 % paper over the
// body's sample, the dark line and the cover. Used where four columns cannot be read as words.
void flap_pixel(const FlapRow& r, double sc, double sr, double edge, double cover, float* under) {
    const double at = std::clamp(sc, 0.0, r.bw - 1.0);
    float px[3];
    sample1(*r.body, r.rtl ? r.bw - 1.0 - at : at, std::clamp(sr, 0.0, r.bh - 1.0), px);
    const float line = flap_line(r, edge), k = static_cast<float>(cover);
    for (int c = 0; c < 3; ++c) {
        const float paper = static_cast<float>(0.93 * PAPER) + 0.07f * px[c];
        under[c] = under[c] + (paper * line - under[c]) * k;
    }
}

// A cylinder layer's colour at its source point (sc, sr) inside the body: the sample, on the
// back 93 % paper over it, with the shade and the highlight `add` (0 on the front), worked in
// double as the renderer does.
void cylinder_colour(const CylinderRow& r, double sc, double sr, bool back, double shade,
                     double add, float out[3]) {
    const double at = std::min(sc, r.bw - 1.0);
    float px[3];
    sample1(*r.body, r.rtl ? r.bw - 1.0 - at : at, sr, px);
    for (int c = 0; c < 3; ++c) {
        const float val = back ? static_cast<float>(0.93 * PAPER) + 0.07f * px[c] : px[c];
        out[c] = static_cast<float>(val * shade + add);
    }
}

// under + (x − under)·w per channel, the difference in float and the rest in double.
void mix(float* under, const float x[3], double w) {
    for (int c = 0; c < 3; ++c) {
        const float d = x[c] - under[c];
        under[c] = static_cast<float>(static_cast<double>(under[c]) + static_cast<double>(d) * w);
    }
}

}  // namespace

#if defined(SORVANE_CURL_WIDE)

bool _curl_wide_fits(const cv::Mat& body) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && static_cast<double>(body.step[0]) * body.rows < INT_MAX;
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
    return _mm256_blendv_pd(a, b, _mm256_cmp_pd(b, a, _CMP_LT_OQ));
}

inline __m256d clamp(__m256d v, __m256d lo, __m256d hi) {
    const __m256d upper = _mm256_blendv_pd(v, hi, _mm256_cmp_pd(hi, v, _CMP_LT_OQ));
    return _mm256_blendv_pd(upper, lo, _mm256_cmp_pd(v, lo, _CMP_LT_OQ));
}

// Byte c of each word.
inline __m128i channel(__m128i w, int c) {
    return _mm_and_si128(_mm_srl_epi32(w, _mm_cvtsi32_si128(8 * c)), _mm_set1_epi32(0xFF));
}

// Four pixels' planes of red, green and blue as their twelve floats in a row's order, in three
// parts of four: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
inline void interleave3(__m128 r, __m128 g, __m128 b, __m128 out[3]) {
    const __m128 rg_lo = _mm_unpacklo_ps(r, g), rg_hi = _mm_unpackhi_ps(r, g);
    out[0] = _mm_shuffle_ps(rg_lo, _mm_shuffle_ps(b, rg_lo, _MM_SHUFFLE(2, 2, 0, 0)),
                            _MM_SHUFFLE(2, 0, 1, 0));
    out[1] = _mm_shuffle_ps(_mm_shuffle_ps(rg_lo, b, _MM_SHUFFLE(1, 1, 3, 3)), rg_hi,
                            _MM_SHUFFLE(1, 0, 2, 0));
    out[2] =
        _mm_shuffle_ps(_mm_shuffle_ps(b, rg_hi, _MM_SHUFFLE(2, 2, 2, 2)),
                       _mm_shuffle_ps(rg_hi, b, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
}

// Which pixel each of the twelve floats of interleave3's parts belongs to, as shuffle orders.
constexpr int PART_PIXELS[3] = {_MM_SHUFFLE(1, 0, 0, 0), _MM_SHUFFLE(2, 2, 1, 1),
                                _MM_SHUFFLE(3, 3, 3, 2)};

// A value per pixel spread over its three floats, for part q.
inline __m128 spread(__m128 v, int q) {
    switch (q) {
        case 0:
            return _mm_shuffle_ps(v, v, PART_PIXELS[0]);
        case 1:
            return _mm_shuffle_ps(v, v, PART_PIXELS[1]);
        default:
            return _mm_shuffle_ps(v, v, PART_PIXELS[2]);
    }
}

inline __m256d spread(__m256d v, int q) {
    switch (q) {
        case 0:
            return _mm256_permute4x64_pd(v, PART_PIXELS[0]);
        case 1:
            return _mm256_permute4x64_pd(v, PART_PIXELS[1]);
        default:
            return _mm256_permute4x64_pd(v, PART_PIXELS[2]);
    }
}

// The lanes of the pixels whose bit is set in `bits`, as a float mask.
inline __m128 pixel_mask(int bits) {
    return _mm_castsi128_ps(_mm_cmpgt_epi32(
        _mm_and_si128(_mm_set1_epi32(bits), _mm_setr_epi32(1, 2, 4, 8)), _mm_setzero_si128()));
}

// How many body rows ahead of its samples a span asks for the body's bytes. The rows a frame
// row samples move down the body by about a row per frame row, and the processor's own
// prefetching does not follow them across rows: fetched ahead, the reads of the rows to come
// wait for nothing (a curl frame about 5 % faster).
constexpr int PREFETCH_ROWS = 4;

// The body's bilinear samples at four points inside it, as three planes of four floats (the
// operations of sample1, lane by lane), or false when a lane would read the body's very last
// pixel as a word, which reaches a byte beyond it.
// The line PREFETCH_ROWS rows further down at the leftmost point is fetched ahead.
[[gnu::always_inline]] inline bool sample4(const cv::Mat& body, __m256d x, __m256d y,
                                           __m128 px[3]) {
    const __m128i one = _mm_set1_epi32(1);
    const __m128i last_col = _mm_set1_epi32(body.cols - 1),
                  last_row = _mm_set1_epi32(body.rows - 1);
    const __m128i ix = _mm256_cvttpd_epi32(x), iy = _mm256_cvttpd_epi32(y);
    const __m128i ix1 = _mm_min_epi32(_mm_add_epi32(ix, one), last_col);
    const __m128i iy1 = _mm_min_epi32(_mm_add_epi32(iy, one), last_row);
    const __m128i at_end =
        _mm_and_si128(_mm_cmpeq_epi32(ix1, last_col), _mm_cmpeq_epi32(iy1, last_row));
    if (_mm_movemask_ps(_mm_castsi128_ps(at_end))) return false;
    const __m128 fx = _mm256_cvtpd_ps(_mm256_sub_pd(x, _mm256_cvtepi32_pd(ix)));
    const __m128 fy = _mm256_cvtpd_ps(_mm256_sub_pd(y, _mm256_cvtepi32_pd(iy)));
    const __m128i three = _mm_set1_epi32(3);
    __m128i a0, b0, a1, b1;
    // Mostly the four points lie on one source row and within ten pixels of each other (the
    // flap runs along the page, the cylinder's middle too): their words are then picked out of
    // 32 bytes of each of the two rows, which is far cheaper than gathering them.
    const __m128i pair_low = _mm_min_epi32(ix, _mm_shuffle_epi32(ix, 0x4E));
    const int low = _mm_cvtsi128_si32(_mm_min_epi32(pair_low, _mm_shuffle_epi32(pair_low, 0xB1)));
    const __m128i off0 = _mm_mullo_epi32(_mm_sub_epi32(ix, _mm_set1_epi32(low)), three);
    const __m128i off1 = _mm_mullo_epi32(_mm_sub_epi32(ix1, _mm_set1_epi32(low)), three);
    const bool one_row = _mm_movemask_epi8(_mm_cmpeq_epi32(iy, _mm_shuffle_epi32(iy, 0))) == 0xFFFF;
    const int row = _mm_cvtsi128_si32(iy);
    _mm_prefetch(
        reinterpret_cast<const char*>(
            body.ptr<std::uint8_t>(std::min(row + PREFETCH_ROWS, body.rows - 1)) + low * 3),
        _MM_HINT_T0);
    if (one_row && _mm_movemask_epi8(_mm_cmpgt_epi32(off1, _mm_set1_epi32(28))) == 0 &&
        static_cast<std::size_t>(low) * 3 + 32 <= body.step[0]) {
        const __m128i spread = _mm_set1_epi32(0x01010101), bytes = _mm_set1_epi32(0x03020100);
        const __m128i pick0 = _mm_add_epi32(_mm_mullo_epi32(off0, spread), bytes);
        const __m128i pick1 = _mm_add_epi32(_mm_mullo_epi32(off1, spread), bytes);
        const int row1 = std::min(row + 1, body.rows - 1);
        const std::uint8_t* p0 = body.ptr<std::uint8_t>(row) + low * 3;
        const std::uint8_t* p1 = body.ptr<std::uint8_t>(row1) + low * 3;
        // Bytes 0…31 of the two halves: a byte index past 15 is taken from the upper half
        // (indices with the top bit set pick zero).
        const __m128i fifteen = _mm_set1_epi8(15), sixteen = _mm_set1_epi8(16);
        auto pick = [&](const std::uint8_t* p, __m128i at) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            return _mm_or_si128(_mm_shuffle_epi8(lo, _mm_or_si128(at, _mm_cmpgt_epi8(at, fifteen))),
                                _mm_shuffle_epi8(hi, _mm_sub_epi8(at, sixteen)));
        };
        a0 = pick(p0, pick0);
        b0 = pick(p0, pick1);
        a1 = pick(p1, pick0);
        b1 = pick(p1, pick1);
    } else if (_mm_movemask_epi8(_mm_cmpgt_epi32(ix, _mm_set1_epi32(body.cols - 3))) == 0) {
        // Each point's two pixels of a row lie in one eight-byte word. The words' offsets
        // are worked out in the lanes (the body lies within 2 GB of its start) and read one
        // by one.
        const __m128i steps = _mm_set1_epi32(static_cast<int>(body.step[0]));
        const __m128i col = _mm_mullo_epi32(ix, three);
        const __m128i at0 = _mm_add_epi32(_mm_mullo_epi32(iy, steps), col);
        const __m128i at1 = _mm_add_epi32(_mm_mullo_epi32(iy1, steps), col);
        const std::uint8_t* base = body.data;
        auto word = [&](int at) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + at));
        };
        // The words of one row at the four points, the first pixel's bytes in the low half,
        // as the first (a) and the second pixel (b) of each point.
        auto row_words = [&](__m128i at, __m128i& a, __m128i& b) {
            const __m128i q01 =
                _mm_unpacklo_epi64(word(_mm_cvtsi128_si32(at)), word(_mm_extract_epi32(at, 1)));
            const __m128i q23 =
                _mm_unpacklo_epi64(word(_mm_extract_epi32(at, 2)), word(_mm_extract_epi32(at, 3)));
            auto low = [](__m128i x, __m128i y) {
                return _mm_castps_si128(
                    _mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), 0x88));
            };
            a = low(q01, q23);
            b = low(_mm_srli_epi64(q01, 24), _mm_srli_epi64(q23, 24));
        };
        row_words(at0, a0, b0);
        row_words(at1, a1, b1);
    } else {
        const __m128i steps = _mm_set1_epi32(static_cast<int>(body.step[0]));
        const __m128i row0 = _mm_mullo_epi32(iy, steps), row1 = _mm_mullo_epi32(iy1, steps);
        const __m128i c0 = _mm_mullo_epi32(ix, three), c1 = _mm_mullo_epi32(ix1, three);
        const int* base = reinterpret_cast<const int*>(body.data);
        a0 = _mm_i32gather_epi32(base, _mm_add_epi32(row0, c0), 1);
        b0 = _mm_i32gather_epi32(base, _mm_add_epi32(row0, c1), 1);
        a1 = _mm_i32gather_epi32(base, _mm_add_epi32(row1, c0), 1);
        b1 = _mm_i32gather_epi32(base, _mm_add_epi32(row1, c1), 1);
    }
    for (int c = 0; c < 3; ++c) {
        const __m128i ca0 = channel(a0, c), cb0 = channel(b0, c), ca1 = channel(a1, c),
                      cb1 = channel(b1, c);
        const __m128 top = _mm_add_ps(_mm_cvtepi32_ps(ca0),
                                      _mm_mul_ps(fx, _mm_cvtepi32_ps(_mm_sub_epi32(cb0, ca0))));
        const __m128 bot = _mm_add_ps(_mm_cvtepi32_ps(ca1),
                                      _mm_mul_ps(fx, _mm_cvtepi32_ps(_mm_sub_epi32(cb1, ca1))));
        px[c] = _mm_add_ps(top, _mm_mul_ps(fy, _mm_sub_ps(bot, top)));
    }
    return true;
}

}  // namespace

void _flap_span_wide(const FlapRow& r, int m0, int m1, float* f) {
    const cv::Mat& body = *r.body;
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d bw = set(r.bw), bh_half = set(r.bh / 2.0);
    const __m256d bw_last = set(r.bw - 1.0), bh_last = set(r.bh - 1.0), bh_in = set(r.bh - 0.5);
    const __m128 paper0 = _mm_set1_ps(static_cast<float>(0.93 * PAPER)), show = _mm_set1_ps(0.07f);
    alignas(32) double sc_a[4], sr_a[4], edge_a[4], cover_a[4];
    alignas(16) float pl[3][4];
    for (int from = m0; from < m1; from += 4) {
        const int n = std::min(4, m1 - from);
        const __m256d col = _mm256_add_pd(set(from), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
        const __m256d p = _mm256_add_pd(set(r.p0), _mm256_mul_pd(set(r.dp), col));
        const __m256d vv =
            _mm256_div_pd(_mm256_add_pd(set(r.v0), _mm256_mul_pd(set(r.dv), col)), set(r.flap_k));
        const __m256d sc = _mm256_add_pd(set(r.sc0), _mm256_mul_pd(set(r.dsc), col));
        const __m256d sr =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(set(r.base_s), p), set(r.sa)),
                                        _mm256_mul_pd(vv, set(r.ca))),
                          bh_half);
        const __m256d edge = _mm256_mul_pd(_mm256_sub_pd(bw, sc), set(r.col_scale));
        const __m256d inner = min2(min2(_mm256_mul_pd(_mm256_add_pd(sc, half), set(r.col_scale)),
                                        _mm256_mul_pd(_mm256_add_pd(sr, half), set(r.row_scale))),
                                   _mm256_mul_pd(_mm256_sub_pd(bh_in, sr), set(r.row_scale)));
        const __m256d cover = clamp(_mm256_add_pd(half, min2(edge, inner)), zero, one);
        // Columns the flap leaves alone (and those past the span) are skipped.
        int shown = _mm256_movemask_pd(_mm256_cmp_pd(cover, zero, _CMP_GT_OQ)) & ((1 << n) - 1);
        if (!shown) continue;
        const __m256d at = clamp(sc, zero, bw_last);
        const __m256d x = r.rtl ? _mm256_sub_pd(bw_last, at) : at;
        const __m256d y = clamp(sr, zero, bh_last);
        _mm256_store_pd(sc_a, sc);
        _mm256_store_pd(sr_a, sr);
        _mm256_store_pd(edge_a, edge);
        _mm256_store_pd(cover_a, cover);
        __m128 px[3];
        if (!sample4(body, x, y, px)) {
            for (int j = 0; j < n; ++j)
                if (shown >> j & 1)
                    flap_pixel(r, sc_a[j], sr_a[j], edge_a[j], cover_a[j], f + (from + j) * 3);
            continue;
        }
        __m128 paper[3];
        for (int c = 0; c < 3; ++c) paper[c] = _mm_add_ps(paper0, _mm_mul_ps(show, px[c]));
        if (n == 4) {
            // under + (paper·line − under)·k over the twelve floats at once, kept where the
            // flap does not show.
            // The dark line is 1 where no column lies near the edge, as mostly: built in a
            // register then, since four numbers stored one by one and read back as a vector
            // stall the read.
            __m128 line = _mm_set1_ps(1.0f);
            const __m256d far = _mm256_set1_pd(13.2);
            const __m256d near_edge =
                _mm256_and_pd(_mm256_cmp_pd(edge, far, _CMP_LT_OQ),
                              _mm256_cmp_pd(_mm256_sub_pd(zero, edge), far, _CMP_LT_OQ));
            if (_mm256_movemask_pd(near_edge)) {
                alignas(16) float line_a[4];
                for (int j = 0; j < 4; ++j) line_a[j] = flap_line(r, edge_a[j]);
                line = _mm_load_ps(line_a);
            }
            const __m128 k = _mm256_cvtpd_ps(cover);
            const __m128 mask = pixel_mask(shown);
            __m128 x[3];
            interleave3(paper[0], paper[1], paper[2], x);
            float* at = f + from * 3;
            for (int q = 0; q < 3; ++q) {
                const __m128 under = _mm_loadu_ps(at + 4 * q);
                const __m128 laid = _mm_add_ps(
                    under,
                    _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(x[q], spread(line, q)), under), spread(k, q)));
                _mm_storeu_ps(at + 4 * q, _mm_blendv_ps(under, laid, spread(mask, q)));
            }
            continue;
        }
        for (int c = 0; c < 3; ++c) _mm_store_ps(pl[c], paper[c]);
        for (int j = 0; j < n; ++j) {
            if (!(shown >> j & 1)) continue;
            const float line = flap_line(r, edge_a[j]), k = static_cast<float>(cover_a[j]);
            float* under = f + (from + j) * 3;
            for (int c = 0; c < 3; ++c) under[c] = under[c] + (pl[c][j] * line - under[c]) * k;
        }
    }
}

void _cylinder_span_wide(const CylinderRow& r, int c0, int c1, float* f) {
    const cv::Mat& body = *r.body;
    const __m256d one = set(1.0), zero = _mm256_setzero_pd(), half = set(0.5);
    const __m256d cc = set(r.c), rr = set(r.r), pi = set(PI);
    const __m256d bw = set(r.bw), bw_last = set(r.bw - 1.0), bh_half = set(r.bh / 2.0);
    const __m256d bh_last = set(r.bh - 1.0);
    const __m128 paper0 = _mm_set1_ps(static_cast<float>(0.93 * PAPER)), show = _mm_set1_ps(0.07f);
    // A run of RUN columns is worked in three passes: the arc sines, calls into the C library
    // that every vector register is spilled around; the geometry of every group of four columns;
    // then their colours. A group's geometry is a chain of divisions and square roots, and its
    // samples wait for the end of it: worked apart, the groups' chains run side by side, as do
    // the samples' reads.
    constexpr int RUN = 32;
    alignas(32) double u_run[RUN], phi_run[RUN], near_run[RUN], shade_run[RUN];
    alignas(32) double sc_run[2][RUN], sr_run[2][RUN], cover_run[2][RUN];
    int shown_run[2][RUN / 4];
    alignas(32) double add_a[4];
    // Zeroed so that the lanes of a layer that does not show, which the twelve-float blend
    // computes and then discards, never read memory nothing has written.
    alignas(16) float colour[2][3][4] = {};
    auto column = [&](int from) {
        return _mm256_add_pd(set(from), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    };
    auto along = [&](__m256d col) {
        return _mm256_add_pd(set(r.p0), _mm256_mul_pd(set(r.dp), col));
    };
    for (int start = c0; start < c1; start += RUN) {
        const int m = std::min(RUN, (c1 - start + 3) / 4 * 4);
        for (int g = 0; g < m; g += 4) {
            const __m256d pg = along(column(start + g));
            _mm256_store_pd(u_run + g,
                            clamp(_mm256_div_pd(_mm256_sub_pd(pg, cc), rr), zero, set(0.9999)));
        }
        for (int j = 0; j < m; ++j) phi_run[j] = std::asin(u_run[j]);

        for (int g = 0; g < m; g += 4) {
            const int n = std::min(4, c1 - start - g);
            const __m256d col = column(start + g);
            const __m256d p = along(col);
            const __m256d x = _mm256_add_pd(half, _mm256_sub_pd(p, cc));
            _mm256_store_pd(near_run + g,
                            _mm256_blendv_pd(one, x, _mm256_cmp_pd(x, one, _CMP_LT_OQ)));
            const __m256d uu = _mm256_load_pd(u_run + g);
            const __m256d v = _mm256_add_pd(set(r.v0), _mm256_mul_pd(set(r.dv), col));
            const __m256d phi = _mm256_load_pd(phi_run + g);
            const __m256d cphi = _mm256_sqrt_pd(_mm256_sub_pd(one, _mm256_mul_pd(uu, uu)));
            _mm256_store_pd(shade_run + g,
                            _mm256_add_pd(set(0.55), _mm256_mul_pd(set(0.45), cphi)));
            const __m256d floor = set(0.01);
            // cos φ kept off zero, which ds divides by.
            const __m256d facing =
                _mm256_blendv_pd(cphi, floor, _mm256_cmp_pd(cphi, floor, _CMP_LT_OQ));
            // The layers' gradients are at most (|ca| + |sa|·facing)/facing (k ≥ 1), so that
            // where the distance from the free edge times `facing` passes `reach` (that bound
            // with a margin far beyond the roundings of the exact figure) the gradient is not
            // needed: the cover is 1 or 0 whatever it is. Otherwise ds = 1/facing is worked
            // out, once for both layers.
            const __m256d reach = _mm256_mul_pd(
                _mm256_add_pd(set(std::abs(r.ca)), _mm256_mul_pd(set(std::abs(r.sa)), facing)),
                set(1.0 + 1e-9));
            __m256d ds = zero;
            bool have_ds = false;
            for (int back = 0; back < 2; ++back) {
                const __m256d s = back
                                      ? _mm256_add_pd(cc, _mm256_mul_pd(rr, _mm256_sub_pd(pi, phi)))
                                      : _mm256_add_pd(cc, _mm256_mul_pd(rr, phi));
                const __m256d h = back ? _mm256_mul_pd(rr, _mm256_add_pd(one, cphi))
                                       : _mm256_mul_pd(rr, _mm256_sub_pd(one, cphi));
                const __m256d k =
                    _mm256_add_pd(one, _mm256_div_pd(_mm256_mul_pd(set(r.overhang), h), rr));
                const __m256d vv = _mm256_div_pd(v, k);
                const __m256d sc =
                    _mm256_sub_pd(_mm256_mul_pd(s, set(r.ca)), _mm256_mul_pd(vv, set(r.sa)));
                const __m256d sr = _mm256_add_pd(
                    _mm256_add_pd(_mm256_mul_pd(s, set(r.sa)), _mm256_mul_pd(vv, set(r.ca))),
                    bh_half);
                // A lane whose source point lies off the body shows nothing whatever its cover,
                // and a layer with no such lane needs none worked out.
                const __m256d on_body =
                    _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(sc, zero, _CMP_GE_OQ),
                                                _mm256_cmp_pd(sr, zero, _CMP_GE_OQ)),
                                  _mm256_cmp_pd(sr, bh_last, _CMP_LT_OQ));
                // Where the distance from the free edge is a whole gradient or more, the
                // quotient is at least 1 (or at most −1) however it rounds and the clamped
                // cover 1 (or 0): the divisions, which the processor does slowly, are left out
                // when all four lanes are so, as over most of the page.
                const __m256d d = _mm256_sub_pd(bw, sc);
                const __m256d dm = _mm256_mul_pd(d, facing);
                __m256d cover;
                if (_mm256_movemask_pd(on_body) == 0) {
                    cover = zero;
                } else if (_mm256_movemask_pd(_mm256_cmp_pd(dm, reach, _CMP_GE_OQ)) == 0xF) {
                    cover = one;
                } else if (_mm256_movemask_pd(
                               _mm256_cmp_pd(dm, _mm256_sub_pd(zero, reach), _CMP_LE_OQ)) == 0xF) {
                    cover = zero;
                } else {
                    if (!have_ds) ds = _mm256_div_pd(one, facing), have_ds = true;
                    const __m256d grad = _mm256_sqrt_pd(_mm256_add_pd(
                        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(ds, ds), set(r.ca)), set(r.ca)),
                        _mm256_div_pd(set(r.sa * r.sa), _mm256_mul_pd(k, k))));
                    cover = clamp(_mm256_add_pd(half, _mm256_div_pd(d, grad)), zero, one);
                }
                const __m256d inside =
                    _mm256_and_pd(on_body, _mm256_cmp_pd(cover, zero, _CMP_GT_OQ));
                _mm256_store_pd(cover_run[back] + g, _mm256_and_pd(inside, cover));
                _mm256_store_pd(sc_run[back] + g, sc);
                _mm256_store_pd(sr_run[back] + g, sr);
                shown_run[back][g / 4] = _mm256_movemask_pd(inside) & ((1 << n) - 1);
            }
        }

        for (int g = 0; g < m; g += 4) {
            const int shown[2] = {shown_run[0][g / 4], shown_run[1][g / 4]};
            if (!(shown[0] | shown[1])) continue;
            const int from = start + g, n = std::min(4, c1 - from);
            const __m256d shade = _mm256_load_pd(shade_run + g);
            for (int back = 0; back < 2; ++back) {
                if (!shown[back]) continue;
                // The highlight on the back, 0.2·exp(−glint²) at 255, worked where it shows;
                // none on the front. (Built in a register where it is 0: four numbers stored
                // one by one and read back as a vector would stall the read.)
                __m256d add = _mm256_setzero_pd();
                if (back) {
                    for (int j = 0; j < 4; ++j) {
                        add_a[j] = 0.0 * 255.0;
                        if (shown[1] >> j & 1) {
                            const double e = (PI - phi_run[g + j] - 2.25) / 0.32;
                            add_a[j] = 0.2 * std::exp(-e * e) * 255.0;
                        }
                    }
                    add = _mm256_load_pd(add_a);
                } else {
                    _mm256_store_pd(add_a, add);
                }
                // Lanes that do not show read the body's first pixel instead of a point off it.
                const __m256d mask = _mm256_castsi256_pd(
                    _mm256_set_epi64x(-(shown[back] >> 3 & 1), -(shown[back] >> 2 & 1),
                                      -(shown[back] >> 1 & 1), -(shown[back] & 1)));
                const __m256d sc = _mm256_load_pd(sc_run[back] + g);
                const __m256d at = min2(sc, bw_last);
                const __m256d px_x = _mm256_and_pd(mask, r.rtl ? _mm256_sub_pd(bw_last, at) : at);
                const __m256d px_y = _mm256_and_pd(mask, _mm256_load_pd(sr_run[back] + g));
                __m128 px[3];
                if (!sample4(body, px_x, px_y, px)) {
                    float one_colour[3];
                    for (int j = 0; j < n; ++j) {
                        if (!(shown[back] >> j & 1)) continue;
                        cylinder_colour(r, sc_run[back][g + j], sr_run[back][g + j], back,
                                        shade_run[g + j], add_a[j], one_colour);
                        for (int c = 0; c < 3; ++c) colour[back][c][j] = one_colour[c];
                    }
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    const __m128 val = back ? _mm_add_ps(paper0, _mm_mul_ps(show, px[c])) : px[c];
                    _mm_store_ps(colour[back][c],
                                 _mm256_cvtpd_ps(_mm256_add_pd(
                                     _mm256_mul_pd(_mm256_cvtps_pd(val), shade), add)));
                }
            }
            // On the near edge (coverage below 1) the layers are stacked first and the stack
            // laid by the coverage, column by column below.
            const __m256d near = _mm256_load_pd(near_run + g);
            const bool on_edge =
                _mm256_movemask_pd(_mm256_cmp_pd(near, _mm256_set1_pd(1.0), _CMP_LT_OQ)) != 0;
            if (n == 4 && !on_edge) {
                // The front, then the back, over the twelve floats at once: under + (x − under)·w
                // with the difference in float and the rest in double, kept where a layer does
                // not show. The coverage is 1 here, so w is the layer's own.
                float* at = f + from * 3;
                __m128 under[3] = {_mm_loadu_ps(at), _mm_loadu_ps(at + 4), _mm_loadu_ps(at + 8)};
                for (int back = 0; back < 2; ++back) {
                    if (!shown[back]) continue;
                    const __m256d w = _mm256_load_pd(cover_run[back] + g);
                    const __m128 mask = pixel_mask(shown[back]);
                    __m128 x[3];
                    interleave3(_mm_load_ps(colour[back][0]), _mm_load_ps(colour[back][1]),
                                _mm_load_ps(colour[back][2]), x);
                    for (int q = 0; q < 3; ++q) {
                        const __m256d d = _mm256_cvtps_pd(_mm_sub_ps(x[q], under[q]));
                        const __m128 laid = _mm256_cvtpd_ps(_mm256_add_pd(
                            _mm256_cvtps_pd(under[q]), _mm256_mul_pd(d, spread(w, q))));
                        under[q] = _mm_blendv_ps(under[q], laid, spread(mask, q));
                    }
                }
                for (int q = 0; q < 3; ++q) _mm_storeu_ps(at + 4 * q, under[q]);
                continue;
            }
            for (int j = 0; j < n; ++j) {
                float* under = f + (from + j) * 3;
                const float before[3] = {under[0], under[1], under[2]};
                for (int back = 0; back < 2; ++back) {
                    if (!(shown[back] >> j & 1)) continue;
                    const float x3[3] = {colour[back][0][j], colour[back][1][j],
                                         colour[back][2][j]};
                    mix(under, x3, cover_run[back][g + j]);
                }
                if (near_run[g + j] < 1.0) {
                    const float stack[3] = {under[0], under[1], under[2]};
                    std::copy_n(before, 3, under);
                    mix(under, stack, near_run[g + j]);
                }
            }
        }
    }
}

void _decay_span_wide(float* row, int first, int last, double e0, double de, double k,
                      const std::uint8_t* src) {
    constexpr int BLOCK = 32, CHAINS = 4;
    const double step = std::exp(de);
    const __m256d vstep = set(step), vk = set(k), one = set(1.0);
    for (int group = first; group < last; group += BLOCK * CHAINS) {
        // Lane b is the chain of block b: the exponential at the block's first column, then
        // advanced by one multiplication per column, as the scalar chains are.
        alignas(32) double start[CHAINS];
        int count[CHAINS];
        for (int b = 0; b < CHAINS; ++b) {
            const int from = group + b * BLOCK;
            start[b] = from < last ? std::exp(e0 + de * from) : 0.0;
            count[b] = std::clamp(last - from, 0, BLOCK);
        }
        __m256d e = _mm256_load_pd(start);
        for (int j = 0; j < BLOCK && j < count[0]; j += 4) {
            // Four columns of the four chains, turned into four columns of each block.
            __m128 f[4];
            for (int q = 0; q < 4; ++q) {
                if (j + q > 0) e = _mm256_mul_pd(e, vstep);
                f[q] = _mm256_cvtpd_ps(_mm256_sub_pd(one, _mm256_mul_pd(vk, e)));
            }
            _MM_TRANSPOSE4_PS(f[0], f[1], f[2], f[3]);
            for (int b = 0; b < CHAINS; ++b) {
                const int n = std::min(4, count[b] - j);
                if (n <= 0) break;
                const int at = (group + b * BLOCK + j) * 3;
                if (n < 4) {
                    alignas(16) float one_col[4];
                    _mm_store_ps(one_col, f[b]);
                    for (int i = 0; i < n * 3; ++i)
                        row[at + i] = src ? static_cast<float>(src[at + i]) * one_col[i / 3]
                                          : row[at + i] * one_col[i / 3];
                    continue;
                }
                for (int q = 0; q < 3; ++q) {
                    __m128 v;
                    if (src) {
                        std::int32_t w;
                        std::memcpy(&w, src + at + 4 * q, sizeof w);
                        v = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(w)));
                    } else {
                        v = _mm_loadu_ps(row + at + 4 * q);
                    }
                    _mm_storeu_ps(row + at + 4 * q, _mm_mul_ps(v, spread(f[b], q)));
                }
            }
        }
    }
}

#pragma GCC pop_options

#else

bool _curl_wide_fits(const cv::Mat&) {
    return false;
}

void _flap_span_wide(const FlapRow&, int, int, float*) {}

void _cylinder_span_wide(const CylinderRow&, int, int, float*) {}

void _decay_span_wide(float*, int, int, double, double, double, const std::uint8_t*) {}

#endif

}  // namespace page_flip_engine
