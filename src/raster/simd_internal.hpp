// Inner loops of the resampler over contiguous float rows, kept out of line so that each is
// compiled twice on x86-64: for the baseline instruction set and for AVX2 with FMA, chosen once
// at load time. Every loop is written so that GCC vectorises it; none has a per-pixel call.
#pragma once

#include <cstdint>

namespace raster::simd {

// acc[i] = w * s[i]
void scale_row(float* acc, const std::uint8_t* s, float w, int n);
void scale_row(float* acc, const float* s, float w, int n);
// acc[i] += w * s[i]
void add_row(float* acc, const std::uint8_t* s, float w, int n);
void add_row(float* acc, const float* s, float w, int n);
// acc[i] += w0 * s0[i] + w1 * s1[i]
void add2_rows(float* acc, const std::uint8_t* s0, float w0, const std::uint8_t* s1, float w1,
               int n);
void add2_rows(float* acc, const float* s0, float w0, const float* s1, float w1, int n);

// out[i] = v[i] rounded to the nearest whole value and clipped to 0…255.
void round_row(const float* v, std::uint8_t* out, int n);

// out[m] = sum over k < count of w[k] * col[k * LANES + m], for m < LANES: one output column
// of a block of rows whose values for one source column lie side by side.
template <int LANES>
void weighted_columns(float* out, const float* col, const float* w, int count);

}  // namespace raster::simd
