#include <algorithm>

#include "raster/simd_internal.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector, which its own
// analysis then reports as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define SORVANE_WIDE 1
#endif

namespace raster::simd {

RowPlan row_plan(const int* first, const int* count, const float* w, int stride, int cols, int x0,
                 int cn) {
    RowPlan p;
    p.cn = cn;
    p.n = cols * cn;
    p.padded = (p.n + 15) / 16 * 16;
    for (int j = 0; j < cols; ++j) p.taps = std::max(p.taps, count[j]);
    p.src.resize(p.padded);
    for (int j = 0; j < cols; ++j)
        for (int c = 0; c < cn; ++c) p.src[j * cn + c] = (first[j] - x0) * cn + c;
    std::fill(p.src.begin() + p.n, p.src.end(), p.src[p.n - 1]);
    for (int e = 0; e < p.padded; e += 16) {
        const auto [lo, hi] = std::minmax_element(p.src.begin() + e, p.src.begin() + e + 16);
        if (*hi - *lo > 31) return RowPlan{};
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

bool wide_rows_supported() {
    // AVX-512F for the permutations and masks; FMA is part of every such processor.
    static const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
    return ok;
}

__attribute__((target("avx512f,fma"))) void weighted_row(const RowPlan& plan, const float* row,
                                                         std::uint8_t* out) {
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
        __m512i x = _mm512_cvttps_epi32(_mm512_add_ps(acc, half));
        x = _mm512_min_epi32(_mm512_max_epi32(x, lo), hi);
        const __mmask16 m = n - e >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - e)) - 1);
        _mm512_mask_cvtepi32_storeu_epi8(out + e, m, x);
    }
}

#pragma GCC diagnostic pop

#else

bool wide_rows_supported() {
    return false;
}

void weighted_row(const RowPlan&, const float*, std::uint8_t*) {}

#endif

}  // namespace raster::simd
