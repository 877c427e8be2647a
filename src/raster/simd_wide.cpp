#include <algorithm>
#include <cmath>
#include <type_traits>

#include "raster/simd_internal.hpp"
#include "raster/vectorise.hpp"

// Only where the lanes' pass has its AVX2 compilation, whose sums the wide pass repeats
// (without it, as under ThreadSanitizer, the lanes sum without fused multiply-adds).
#if defined(SORVANE_CLONED)
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector, which its own
// analysis then reports as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define SORVANE_WIDE 1
#endif

namespace raster::simd {

RowPlan row_plan(Wide kind, const int* first, const int* count, const float* w, int stride,
                 int cols, int x0, int cn) {
    RowPlan p;
    p.kind = kind;
    p.block = kind == Wide::avx512 ? 16 : 8;
    p.cn = cn;
    p.n = cols * cn;
    p.padded = (p.n + p.block - 1) / p.block * p.block;
    for (int j = 0; j < cols; ++j) p.taps = std::max(p.taps, count[j]);
    p.src.resize(p.padded);
    for (int j = 0; j < cols; ++j)
        for (int c = 0; c < cn; ++c) p.src[j * cn + c] = (first[j] - x0) * cn + c;
    std::fill(p.src.begin() + p.n, p.src.end(), p.src[p.n - 1]);
    int spread = 0;  // the widest block's offsets, first to last
    for (int e = 0; e < p.padded; e += p.block) {
        const auto [lo, hi] = std::minmax_element(p.src.begin() + e, p.src.begin() + e + p.block);
        if (*hi - *lo >= 2 * p.block) return RowPlan{};
        spread = std::max(spread, *hi - *lo);
        p.base.push_back(*lo);
    }
    // Taps 0 … k − 1 of every block lie in the window at its lowest offset while
    // spread + (k − 1)·cn stays inside it.
    const int in_one = (2 * p.block - 1 - spread) / cn + 1;
    p.compact = in_one >= p.taps;
    if (!p.compact && kind == Wide::avx512 && spread + (p.taps - 1 - in_one) * cn < 2 * p.block)
        p.split = in_one;
    p.w.assign(static_cast<std::size_t>(p.taps) * p.padded, 0.0f);
    for (int j = 0; j < cols; ++j)
        for (int k = 0; k < count[j]; ++k)
            for (int c = 0; c < cn; ++c)
                p.w[static_cast<std::size_t>(k) * p.padded + j * cn + c] =
                    w[static_cast<std::size_t>(j) * stride + k];
    return p;
}

#if defined(SORVANE_WIDE)

Wide wide_rows() {
    // FMA comes with every processor that has AVX-512F, and with nearly every one with AVX2.
    static const Wide kind = !__builtin_cpu_supports("fma")      ? Wide::none
                             : __builtin_cpu_supports("avx512f") ? Wide::avx512
                             : __builtin_cpu_supports("avx2")    ? Wide::avx2
                                                                 : Wide::none;
    return kind;
}

namespace {

// Taps [0, count) of G blocks summed from the windows lo:hi, each block's indices moved on by
// `step` floats per tap.
template <int G>
__attribute__((target("avx512f,fma"), always_inline)) inline void window_taps(
    const __m512* lo, const __m512* hi, __m512i* idx, __m512* acc, const float*& w,
    std::size_t padded, int count, __m512i step) {
    for (int k = 0; k < count; ++k, w += padded)
        for (int g = 0; g < G; ++g) {
            const __m512 v = _mm512_permutex2var_ps(lo[g], idx[g], hi[g]);
            acc[g] = _mm512_fmadd_ps(_mm512_loadu_ps(w + 16 * g), v, acc[g]);
            idx[g] = _mm512_add_epi32(idx[g], step);
        }
}

// Each output block's sum is a chain of fused multiply-adds, each waiting for the last: G blocks
// are summed side by side, tap by tap, so that the processor overlaps their chains. Every
// block's own sum keeps its order.
// With COMPACT every tap is taken from the one window read for the block (the plan's
// `compact`), its indices moved on by a pixel per tap; with SPLIT the first `split` taps are
// taken so from one window and the rest from a second one further on (the plan's `split`).
// TAPS, where not 0, is the plan's tap count known at compile time (as two for enlargements),
// and FULL says that all G blocks lie inside the row, so that no store needs a mask worked out.
template <int G, bool COMPACT, typename Out, int TAPS = 0, bool FULL = false, bool SPLIT = false>
__attribute__((target("avx512f,fma"), always_inline)) inline void blocks_16(const RowPlan& plan,
                                                                            const float* row,
                                                                            int e0, Out* out) {
    const int n = plan.n, taps = TAPS > 0 ? TAPS : plan.taps, cn = plan.cn;
    const std::size_t padded = static_cast<std::size_t>(plan.padded);
    __m512i idx[G];
    const float* win[G];
    __m512 acc[G];
    for (int g = 0; g < G; ++g) {
        const int e = e0 + 16 * g, base = plan.base[e / 16];
        idx[g] = _mm512_sub_epi32(_mm512_loadu_si512(plan.src.data() + e), _mm512_set1_epi32(base));
        win[g] = row + base;
        // The first tap is multiplied and added to zero, as the lanes' sums start.
        acc[g] = _mm512_setzero_ps();
    }
    const float* w = plan.w.data() + e0;
    if constexpr (COMPACT || SPLIT) {
        __m512 lo[G], hi[G];
        for (int g = 0; g < G; ++g) {
            lo[g] = _mm512_loadu_ps(win[g]);
            hi[g] = _mm512_loadu_ps(win[g] + 16);
        }
        const __m512i step = _mm512_set1_epi32(cn);
        if constexpr (SPLIT) {
            // The first window's taps, then the same sums carried on from the second.
            window_taps<G>(lo, hi, idx, acc, w, padded, plan.split, step);
            const int off = plan.split * cn;
            for (int g = 0; g < G; ++g) {
                lo[g] = _mm512_loadu_ps(win[g] + off);
                hi[g] = _mm512_loadu_ps(win[g] + off + 16);
                idx[g] = _mm512_sub_epi32(idx[g], _mm512_set1_epi32(off));
            }
            window_taps<G>(lo, hi, idx, acc, w, padded, taps - plan.split, step);
        } else {
            window_taps<G>(lo, hi, idx, acc, w, padded, taps, step);
        }
    } else {
        for (int k = 0; k < taps; ++k, w += padded)
            for (int g = 0; g < G; ++g) {
                const float* at = win[g] + k * cn;
                const __m512 v =
                    _mm512_permutex2var_ps(_mm512_loadu_ps(at), idx[g], _mm512_loadu_ps(at + 16));
                acc[g] = _mm512_fmadd_ps(_mm512_loadu_ps(w + 16 * g), v, acc[g]);
            }
    }
    for (int g = 0; g < G; ++g) {
        const int e = e0 + 16 * g;
        const __mmask16 m =
            FULL || n - e >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - e)) - 1);
        if constexpr (std::is_same_v<Out, float>) {
            _mm512_mask_storeu_ps(out + e, m, acc[g]);
        } else {
            __m512i x = _mm512_cvttps_epi32(_mm512_add_ps(acc[g], _mm512_set1_ps(0.5f)));
            x = _mm512_min_epi32(_mm512_max_epi32(x, _mm512_setzero_si512()),
                                 _mm512_set1_epi32(255));
            _mm512_mask_cvtepi32_storeu_epi8(out + e, m, x);
        }
    }
}

template <typename Out>
__attribute__((target("avx512f,fma"))) void weighted_row_16(const RowPlan& plan, const float* row,
                                                            Out* out) {
    int e = 0;
    if (plan.compact && plan.taps == 2) {
        // Enlargements: two taps, unrolled, and blocks inside the row stored without a mask.
        for (; e + 16 * 4 <= plan.n; e += 16 * 4)
            blocks_16<4, true, Out, 2, true>(plan, row, e, out);
        for (; e < plan.n; e += 16) blocks_16<1, true, Out, 2>(plan, row, e, out);
    } else if (plan.compact) {
        for (; e + 16 * 4 <= plan.padded; e += 16 * 4) blocks_16<4, true>(plan, row, e, out);
        for (; e < plan.n; e += 16) blocks_16<1, true>(plan, row, e, out);
    } else if (plan.split > 0) {
        // Mild reductions: each block's window read twice instead of once per tap.
        for (; e + 16 * 4 <= plan.padded; e += 16 * 4)
            blocks_16<4, false, Out, 0, false, true>(plan, row, e, out);
        for (; e < plan.n; e += 16) blocks_16<1, false, Out, 0, false, true>(plan, row, e, out);
    } else {
        for (; e + 16 * 4 <= plan.padded; e += 16 * 4) blocks_16<4, false>(plan, row, e, out);
        for (; e < plan.n; e += 16) blocks_16<1, false>(plan, row, e, out);
    }
}

template <int G, typename Out, int TAPS = 0>
__attribute__((target("avx2,fma"), always_inline)) inline void blocks_8(const RowPlan& plan,
                                                                        const float* row, int e0,
                                                                        Out* out) {
    const int n = plan.n, taps = TAPS > 0 ? TAPS : plan.taps, cn = plan.cn;
    const std::size_t padded = static_cast<std::size_t>(plan.padded);
    __m256i idx[G];
    __m256 upper[G];
    const float* win[G];
    __m256 acc[G];
    for (int g = 0; g < G; ++g) {
        const int e = e0 + 8 * g, base = plan.base[e / 8];
        idx[g] = _mm256_sub_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.src.data() + e)),
            _mm256_set1_epi32(base));
        // Indices 8…15 pick from the upper eight floats of the window.
        upper[g] = _mm256_castsi256_ps(_mm256_cmpgt_epi32(idx[g], _mm256_set1_epi32(7)));
        win[g] = row + base;
        acc[g] = _mm256_setzero_ps();
    }
    const float* w = plan.w.data() + e0;
    for (int k = 0; k < taps; ++k, w += padded)
        for (int g = 0; g < G; ++g) {
            const float* at = win[g] + k * cn;
            const __m256 v = _mm256_blendv_ps(
                _mm256_permutevar8x32_ps(_mm256_loadu_ps(at), idx[g]),
                _mm256_permutevar8x32_ps(_mm256_loadu_ps(at + 8), idx[g]), upper[g]);
            acc[g] = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8 * g), v, acc[g]);
        }
    for (int g = 0; g < G; ++g) {
        const int e = e0 + 8 * g;
        if constexpr (std::is_same_v<Out, float>) {
            alignas(32) float sums[8];
            _mm256_store_ps(sums, acc[g]);
            std::copy_n(sums, std::min(8, n - e), out + e);
        } else {
            __m256i x = _mm256_cvttps_epi32(_mm256_add_ps(acc[g], _mm256_set1_ps(0.5f)));
            x = _mm256_min_epi32(_mm256_max_epi32(x, _mm256_setzero_si256()),
                                 _mm256_set1_epi32(255));
            const __m128i words =
                _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
            const __m128i bytes = _mm_packus_epi16(words, words);
            if (n - e >= 8) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + e), bytes);
            } else {
                alignas(16) std::uint8_t last[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(last), bytes);
                std::copy_n(last, n - e, out + e);
            }
        }
    }
}

template <typename Out>
__attribute__((target("avx2,fma"))) void weighted_row_8(const RowPlan& plan, const float* row,
                                                        Out* out) {
    int e = 0;
    if (plan.taps == 2) {  // enlargements, their two taps unrolled
        for (; e + 8 * 4 <= plan.padded; e += 8 * 4) blocks_8<4, Out, 2>(plan, row, e, out);
        for (; e < plan.n; e += 8) blocks_8<1, Out, 2>(plan, row, e, out);
        return;
    }
    for (; e + 8 * 4 <= plan.padded; e += 8 * 4) blocks_8<4>(plan, row, e, out);
    for (; e < plan.n; e += 8) blocks_8<1>(plan, row, e, out);
}

// The vertical pass over 8-bit rows, with the operations of the AVX2 compilation of
// scale_row, add2_rows and add_row in their order: the first row's product; for each pair, the
// second row's product with the first's fused on, added; a last odd row fused on. The sums of
// Q vectors stay in registers from the first row to the last, instead of going through the
// accumulator row once per pair.
__attribute__((target("avx512f,fma"), always_inline)) inline __m512 floats_16(
    const std::uint8_t* p) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(b));
}

template <int Q>
__attribute__((target("avx512f,fma"), always_inline)) inline void rows_16(
    const std::uint8_t* const* rows, const float* w, int taps, int i, float* out) {
    __m512 a[Q];
    const __m512 w0 = _mm512_set1_ps(w[0]);
    for (int q = 0; q < Q; ++q) a[q] = _mm512_mul_ps(floats_16(rows[0] + i + 16 * q), w0);
    int k = 1;
    for (; k + 1 < taps; k += 2) {
        const __m512 wa = _mm512_set1_ps(w[k]), wb = _mm512_set1_ps(w[k + 1]);
        for (int q = 0; q < Q; ++q)
            a[q] = _mm512_add_ps(
                a[q], _mm512_fmadd_ps(floats_16(rows[k] + i + 16 * q), wa,
                                      _mm512_mul_ps(floats_16(rows[k + 1] + i + 16 * q), wb)));
    }
    if (k < taps) {
        const __m512 wa = _mm512_set1_ps(w[k]);
        for (int q = 0; q < Q; ++q)
            a[q] = _mm512_fmadd_ps(floats_16(rows[k] + i + 16 * q), wa, a[q]);
    }
    for (int q = 0; q < Q; ++q) _mm512_storeu_ps(out + 16 * q, a[q]);
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256 floats_8(const std::uint8_t* p) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b));
}

template <int Q>
__attribute__((target("avx2,fma"), always_inline)) inline void rows_8(
    const std::uint8_t* const* rows, const float* w, int taps, int i, float* out) {
    __m256 a[Q];
    const __m256 w0 = _mm256_set1_ps(w[0]);
    for (int q = 0; q < Q; ++q) a[q] = _mm256_mul_ps(floats_8(rows[0] + i + 8 * q), w0);
    int k = 1;
    for (; k + 1 < taps; k += 2) {
        const __m256 wa = _mm256_set1_ps(w[k]), wb = _mm256_set1_ps(w[k + 1]);
        for (int q = 0; q < Q; ++q)
            a[q] = _mm256_add_ps(
                a[q], _mm256_fmadd_ps(floats_8(rows[k] + i + 8 * q), wa,
                                      _mm256_mul_ps(floats_8(rows[k + 1] + i + 8 * q), wb)));
    }
    if (k < taps) {
        const __m256 wa = _mm256_set1_ps(w[k]);
        for (int q = 0; q < Q; ++q) a[q] = _mm256_fmadd_ps(floats_8(rows[k] + i + 8 * q), wa, a[q]);
    }
    for (int q = 0; q < Q; ++q) _mm256_storeu_ps(out + 8 * q, a[q]);
}

// Values i … n − 1 one by one, with the same roundings (std::fma rounds once, as the
// instruction does).
void rows_tail(const std::uint8_t* const* rows, const float* w, int taps, int i, int n,
               float* acc) {
    for (; i < n; ++i) {
        auto s = [&](int k) { return static_cast<float>(rows[k][i]); };
        float a = s(0) * w[0];
        int k = 1;
        for (; k + 1 < taps; k += 2) a = a + std::fma(s(k), w[k], s(k + 1) * w[k + 1]);
        if (k < taps) a = std::fma(s(k), w[k], a);
        acc[i] = a;
    }
}

__attribute__((target("avx512f,fma"))) void weighted_rows_16(float* acc,
                                                             const std::uint8_t* const* rows,
                                                             const float* w, int taps, int n) {
    int i = 0;
    for (; i + 16 * 4 <= n; i += 16 * 4) rows_16<4>(rows, w, taps, i, acc + i);
    for (; i + 16 <= n; i += 16) rows_16<1>(rows, w, taps, i, acc + i);
    rows_tail(rows, w, taps, i, n, acc);
}

__attribute__((target("avx2,fma"))) void weighted_rows_8(float* acc,
                                                         const std::uint8_t* const* rows,
                                                         const float* w, int taps, int n) {
    int i = 0;
    for (; i + 8 * 4 <= n; i += 8 * 4) rows_8<4>(rows, w, taps, i, acc + i);
    for (; i + 8 <= n; i += 8) rows_8<1>(rows, w, taps, i, acc + i);
    rows_tail(rows, w, taps, i, n, acc);
}

}  // namespace

void weighted_row(const RowPlan& plan, const float* row, std::uint8_t* out) {
    if (plan.kind == Wide::avx512)
        weighted_row_16(plan, row, out);
    else
        weighted_row_8(plan, row, out);
}

bool weighted_rows(Wide kind, float* acc, const std::uint8_t* const* rows, const float* w, int taps,
                   int n) {
    if (kind == Wide::avx512)
        weighted_rows_16(acc, rows, w, taps, n);
    else if (kind == Wide::avx2)
        weighted_rows_8(acc, rows, w, taps, n);
    else
        return false;
    return true;
}

void weighted_row(const RowPlan& plan, const float* row, float* out) {
    if (plan.kind == Wide::avx512)
        weighted_row_16(plan, row, out);
    else
        weighted_row_8(plan, row, out);
}

#pragma GCC diagnostic pop

#else

Wide wide_rows() {
    return Wide::none;
}

void weighted_row(const RowPlan&, const float*, std::uint8_t*) {}

void weighted_row(const RowPlan&, const float*, float*) {}

bool weighted_rows(Wide, float*, const std::uint8_t* const*, const float*, int, int) {
    return false;
}

#endif

}  // namespace raster::simd
