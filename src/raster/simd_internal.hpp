// Inner loops of the resampler over contiguous float rows, kept out of line so that each is
// compiled twice on x86-64: for the baseline instruction set and for AVX2 with FMA, chosen once
// at load time. Every loop is written so that GCC vectorises it; none has a per-pixel call.
#pragma once

#include <cstddef>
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

// The block of eight rows turned into lanes and back: lanes[i * 8 + r] = rows[r * stride + i]
// for r < 8 and i < n. Eight-by-eight blocks are turned with shuffles, the rest one by one.
void to_lanes(const float* rows, std::size_t stride, int n, float* lanes);
void from_lanes(const float* lanes, int n, float* rows, std::size_t stride);

// The horizontal pass over one block of rows whose values for one source column lie side by
// side: for every output column j < n and lane m < LANES,
//   out[j * LANES + m] = sum over k < count[j] of
//                        w[j * stride + k] * lanes[(first[j] - x0 + k) * LANES + m].
// One call per block keeps the per-column loop inside the compiled copy.
template <int LANES>
void weighted_columns(float* out, const float* lanes, int x0, const int* first, const int* count,
                      const float* w, int stride, int n);

}  // namespace raster::simd
