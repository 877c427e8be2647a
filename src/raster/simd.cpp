#include <algorithm>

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
                                                              const float* __restrict col,
                                                              const float* __restrict w,
                                                              int count) {
    float acc[LANES] = {};
    for (int k = 0; k < count; ++k) {
        const float wk = w[k];
        const float* c = col + k * LANES;
        for (int m = 0; m < LANES; ++m) acc[m] += wk * c[m];
    }
    for (int m = 0; m < LANES; ++m) out[m] = acc[m];
}

}  // namespace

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

#define SORVANE_WEIGHTED_COLUMNS(L)                                                       \
    template <>                                                                           \
    SORVANE_CLONES void weighted_columns<L>(float* out, const float* col, const float* w, \
                                            int count) {                                  \
        weighted_columns_t<L>(out, col, w, count);                                        \
    }
SORVANE_WEIGHTED_COLUMNS(8)
SORVANE_WEIGHTED_COLUMNS(16)
SORVANE_WEIGHTED_COLUMNS(24)
SORVANE_WEIGHTED_COLUMNS(32)
#undef SORVANE_WEIGHTED_COLUMNS

}  // namespace raster::simd
