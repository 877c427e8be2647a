#include <algorithm>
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
    for (int e = 0; e < p.padded; e += p.block) {
        const auto [lo, hi] = std::minmax_element(p.src.begin() + e, p.src.begin() + e + p.block);
        if (*hi - *lo >= 2 * p.block) return RowPlan{};
        p.base.push_back(*lo);
    }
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

template <typename Out>
__attribute__((target("avx512f,fma"))) void weighted_row_16(const RowPlan& plan, const float* row,
                                                            Out* out) {
    const int n = plan.n, taps = plan.taps, cn = plan.cn;
    const std::size_t padded = static_cast<std::size_t>(plan.padded);
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512i lo = _mm512_setzero_si512(), hi = _mm512_set1_epi32(255);
    for (int e = 0, b = 0; e < n; e += 16, ++b) {
        const int base = plan.base[b];
        const __m512i idx =
            _mm512_sub_epi32(_mm512_loadu_si512(plan.src.data() + e), _mm512_set1_epi32(base));
        const float* win = row + base;
        const float* w = plan.w.data() + e;
        // The first tap is multiplied and added to zero, as the lanes' sums start.
        __m512 acc = _mm512_setzero_ps();
        for (int k = 0; k < taps; ++k, win += cn, w += padded) {
            const __m512 v =
                _mm512_permutex2var_ps(_mm512_loadu_ps(win), idx, _mm512_loadu_ps(win + 16));
            acc = _mm512_fmadd_ps(_mm512_loadu_ps(w), v, acc);
        }
        const __mmask16 m = n - e >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - e)) - 1);
        if constexpr (std::is_same_v<Out, float>) {
            _mm512_mask_storeu_ps(out + e, m, acc);
        } else {
            __m512i x = _mm512_cvttps_epi32(_mm512_add_ps(acc, half));
            x = _mm512_min_epi32(_mm512_max_epi32(x, lo), hi);
            _mm512_mask_cvtepi32_storeu_epi8(out + e, m, x);
        }
    }
}

template <typename Out>
__attribute__((target("avx2,fma"))) void weighted_row_8(const RowPlan& plan, const float* row,
                                                        Out* out) {
    const int n = plan.n, taps = plan.taps, cn = plan.cn;
    const std::size_t padded = static_cast<std::size_t>(plan.padded);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i lo = _mm256_setzero_si256(), hi = _mm256_set1_epi32(255);
    const __m256i seven = _mm256_set1_epi32(7);
    for (int e = 0, b = 0; e < n; e += 8, ++b) {
        const int base = plan.base[b];
        const __m256i idx = _mm256_sub_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.src.data() + e)),
            _mm256_set1_epi32(base));
        // Indices 8…15 pick from the upper eight floats of the window.
        const __m256 upper = _mm256_castsi256_ps(_mm256_cmpgt_epi32(idx, seven));
        const float* win = row + base;
        const float* w = plan.w.data() + e;
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < taps; ++k, win += cn, w += padded) {
            const __m256 v =
                _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(win), idx),
                                 _mm256_permutevar8x32_ps(_mm256_loadu_ps(win + 8), idx), upper);
            acc = _mm256_fmadd_ps(_mm256_loadu_ps(w), v, acc);
        }
        if constexpr (std::is_same_v<Out, float>) {
            alignas(32) float sums[8];
            _mm256_store_ps(sums, acc);
            std::copy_n(sums, std::min(8, n - e), out + e);
            continue;
        } else {
            __m256i x = _mm256_cvttps_epi32(_mm256_add_ps(acc, half));
            x = _mm256_min_epi32(_mm256_max_epi32(x, lo), hi);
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

}  // namespace

void weighted_row(const RowPlan& plan, const float* row, std::uint8_t* out) {
    if (plan.kind == Wide::avx512)
        weighted_row_16(plan, row, out);
    else
        weighted_row_8(plan, row, out);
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

#endif

}  // namespace raster::simd
