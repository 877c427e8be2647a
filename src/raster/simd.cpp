#include <algorithm>
#include <cstring>

#include "raster/simd_internal.hpp"
#include "raster/vectorise.hpp"

namespace raster::simd {

namespace {

template <typename T>
inline __attribute__((always_inline)) void scale_row_t(float* __restrict acc, const T* __restrict s,
                                                       float w, int n) {
    for (int i = 0; i < n; ++i) acc[i] = w * static_cast<float>(s[i]);
}

template <typename T>
inline __attribute__((always_inline)) void add_row_t(float* __restrict acc, const T* __restrict s,
                                                     float w, int n) {
    for (int i = 0; i < n; ++i) acc[i] += w * static_cast<float>(s[i]);
}

template <typename T>
inline __attribute__((always_inline)) void add2_rows_t(float* __restrict acc,
                                                       const T* __restrict s0, float w0,
                                                       const T* __restrict s1, float w1, int n) {
    for (int i = 0; i < n; ++i)
        acc[i] += w0 * static_cast<float>(s0[i]) + w1 * static_cast<float>(s1[i]);
}

template <int LANES>
inline __attribute__((always_inline)) void weighted_columns_t(float* __restrict out,
                                                              const float* __restrict lanes, int x0,
                                                              const int* first, const int* count,
                                                              const float* __restrict w, int stride,
                                                              int n) {
    for (int j = 0; j < n; ++j, out += LANES) {
        const float* col = lanes + static_cast<std::size_t>(first[j] - x0) * LANES;
        const float* wj = w + static_cast<std::size_t>(j) * stride;
        float acc[LANES] = {};
        for (int k = 0; k < count[j]; ++k) {
            const float wk = wj[k];
            const float* c = col + k * LANES;
            for (int m = 0; m < LANES; ++m) acc[m] += wk * c[m];
        }
        for (int m = 0; m < LANES; ++m) out[m] = acc[m];
    }
}

// Eight rows of eight values turned into eight rows of eight: out row i holds value i of every
// input row. Unpacking pairs, then quads, then halves is the usual three-step shuffle; the compiler
// turns each step into one instruction with AVX and into pairs of SSE instructions without it.
using V8 = float __attribute__((vector_size(32)));

// By reference: a 32-byte vector passed by value would take a different calling convention in
// the two compilations.
inline __attribute__((always_inline)) void load8(V8& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

inline __attribute__((always_inline)) void store8(float* p, const V8& v) {
    std::memcpy(p, &v, sizeof v);
}

inline __attribute__((always_inline)) void transpose8(const float* src, std::size_t src_stride,
                                                      float* dst, std::size_t dst_stride) {
    V8 r[8];
    for (int k = 0; k < 8; ++k) load8(r[k], src + k * src_stride);
    V8 t[8], s[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 8; k += 4) {
        s[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        s[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        s[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        s[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k) {
        const V8 lo = __builtin_shufflevector(s[k], s[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        const V8 hi = __builtin_shufflevector(s[k], s[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        store8(dst + k * dst_stride, lo);
        store8(dst + (k + 4) * dst_stride, hi);
    }
}

}  // namespace

SORVANE_CLONES void to_lanes(const float* rows, std::size_t stride, int n, float* lanes) {
    int i = 0;
    for (; i + 8 <= n; i += 8) transpose8(rows + i, stride, lanes + i * 8, 8);
    for (; i < n; ++i)
        for (int r = 0; r < 8; ++r) lanes[i * 8 + r] = rows[r * stride + i];
}

SORVANE_CLONES void from_lanes(const float* lanes, int n, float* rows, std::size_t stride) {
    int i = 0;
    for (; i + 8 <= n; i += 8) transpose8(lanes + i * 8, 8, rows + i, stride);
    for (; i < n; ++i)
        for (int r = 0; r < 8; ++r) rows[r * stride + i] = lanes[i * 8 + r];
}

SORVANE_CLONES void scale_row(float* acc, const std::uint8_t* s, float w, int n) {
    scale_row_t(acc, s, w, n);
}
SORVANE_CLONES void scale_row(float* acc, const float* s, float w, int n) {
    scale_row_t(acc, s, w, n);
}
SORVANE_CLONES void add_row(float* acc, const std::uint8_t* s, float w, int n) {
    add_row_t(acc, s, w, n);
}
SORVANE_CLONES void add_row(float* acc, const float* s, float w, int n) {
    add_row_t(acc, s, w, n);
}
SORVANE_CLONES void add2_rows(float* acc, const std::uint8_t* s0, float w0, const std::uint8_t* s1,
                              float w1, int n) {
    add2_rows_t(acc, s0, w0, s1, w1, n);
}
SORVANE_CLONES void add2_rows(float* acc, const float* s0, float w0, const float* s1, float w1,
                              int n) {
    add2_rows_t(acc, s0, w0, s1, w1, n);
}

SORVANE_CLONES void round_row(const float* __restrict v, std::uint8_t* __restrict out, int n) {
    // Truncated first and clipped as whole numbers, which packed integer minimum and maximum do
    // in one step each (clipping the floats costs compares and blends per lane). The results
    // are those of clipping first: a value below zero truncates to zero or less, and the
    // resampler's values stay far inside the range of int.
    for (int i = 0; i < n; ++i) {
        const int x = static_cast<int>(v[i] + 0.5f);
        out[i] = static_cast<std::uint8_t>(std::min(std::max(x, 0), 255));
    }
}

#define SORVANE_WEIGHTED_COLUMNS(L)                                                             \
    template <>                                                                                 \
    SORVANE_CLONES void weighted_columns<L>(float* out, const float* lanes, int x0,             \
                                            const int* first, const int* count, const float* w, \
                                            int stride, int n) {                                \
        weighted_columns_t<L>(out, lanes, x0, first, count, w, stride, n);                      \
    }
SORVANE_WEIGHTED_COLUMNS(8)
SORVANE_WEIGHTED_COLUMNS(16)
SORVANE_WEIGHTED_COLUMNS(24)
SORVANE_WEIGHTED_COLUMNS(32)
#undef SORVANE_WEIGHTED_COLUMNS

}  // namespace raster::simd
