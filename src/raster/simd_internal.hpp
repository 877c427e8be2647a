// Inner loops of the resampler over contiguous float rows, kept out of line so that each is
// compiled twice on x86-64: for the baseline instruction set and for AVX2 with FMA, chosen once
// at load time. Every loop is written so that GCC vectorises it; none has a per-pixel call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

namespace raster::simd {

// The horizontal pass straight over one row of the vertical pass's floats: a block of
// sixteen outputs (AVX-512) or eight (AVX2) takes each tap from a window of 32 or 16 floats by
// permutation, so the block needs no turning into lanes and back. The sums are the lanes'
// sums term for term (fused multiply-adds from zero, taps in order), so the pixels are those of
// weighted_columns in its AVX2 compilation.
enum class Wide {
    none,
    avx2,    // eight outputs from 16 floats
    avx512,  // sixteen outputs from 32 floats
};

// The widest pass this processor runs.
Wide wide_rows();

// A plan holds, for every output value e < n (n = output columns × channels), the offset
// src[e] of its first tap in the row and its weights w[k * padded + e] for k < taps, zero
// beyond the column's own taps; the next tap of a value lies `cn` floats further on. It is
// usable when every block reads within one window of its lowest offset.
struct RowPlan {
    Wide kind = Wide::none;
    int block = 0, n = 0, padded = 0, taps = 0, cn = 0;
    std::vector<int> src;   // padded entries, the last real offset repeated
    std::vector<int> base;  // per block: its lowest offset
    std::vector<float> w;   // taps × padded
    // Whether every block's every tap lies within one window of its lowest offset, so that a
    // block's window is read once for all its taps.
    bool compact = false;
    // Where not compact but two windows do: how many taps each block takes from the window at
    // its lowest offset, the rest coming from the window `split` taps (split · cn floats) on.
    int split = 0;
    // How far past a row's last float the pass may read (values it reads there get weight 0,
    // but must be finite numbers).
    int overread() const { return (taps - 1) * cn + 2 * block; }
};

// The plan of `kind` for `cols` output columns whose taps are given as weighted_columns takes
// them, or an empty plan (taps 0) when some block would read further apart than one window,
// as strong reductions do.
RowPlan row_plan(Wide kind, const int* first, const int* count, const float* w, int stride,
                 int cols, int x0, int cn);

// out[e] for e < plan.n, rounded and clipped as round_row does, by the plan's kind of pass
// (which the processor must run).
void weighted_row(const RowPlan& plan, const float* row, std::uint8_t* out);
// The sums themselves, unrounded (what the tests compare bit for bit).
void weighted_row(const RowPlan& plan, const float* row, float* out);

// The vertical pass over 8-bit rows (scale_row on rows[0], then add2_rows on each pair and
// add_row on a last odd row, with the sums of their AVX2 compilation) by the pass of `kind`
// with every sum kept in registers until its last row; false, doing nothing, where `kind` has
// no such pass.
bool weighted_rows(Wide kind, float* acc, const std::uint8_t* const* rows, const float* w, int taps,
                   int n);

}  // namespace raster::simd
