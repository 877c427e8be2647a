// Inside the module and for its tests: the page turn's geometry.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "page_flip_engine/flip.hpp"

namespace page_flip_engine {

// The coefficients a…h of the projective map taking each of the four `dst` points to the
// matching `src` point: X = (a·x + b·y + c)/(g·x + h·y + 1), Y = (d·x + e·y + f)/(…).
// Throws std::invalid_argument when the points are degenerate (three in a line).
std::array<double, 8> _homography(const std::array<cv::Point2d, 4>& dst,
                                  const std::array<cv::Point2d, 4>& src);

CurlGeometry _curl_geometry(int bw, double t, const FlipParams& params);

// The curl's shadows' strength at progress t: whole until the last tenth of the turn, then
// fading smoothly to nothing, so that they do not vanish in one frame when the page lands.
double _curl_shadow_fade(double t);

// Whether the curl's four-column spans below can draw from this body here: the processor has
// AVX2 and every byte of the body lies within 2 GB of its start.
bool _curl_wide_fits(const cv::Mat& body);

// One frame row of the curl's flat flap (the folded-over back of the turning page), as the
// curl's row renderer has worked it out: along the row, p = p0 + dp·col and v = v0 + dv·col,
// and the flap's source column is sc0 + dsc·col.
struct FlapRow {
    const cv::Mat* body = nullptr;  // the turning page's RGB body, bw × bh
    bool rtl = false;               // source columns mirrored
    int bw = 0, bh = 0;
    double p0 = 0, dp = 0, v0 = 0, dv = 0, sc0 = 0, dsc = 0;
    double base_s = 0, sa = 0, ca = 1, flap_k = 1, col_scale = 1, row_scale = 1;
    double line_k = 0;  // the dark line along the free edge: 0.28 × the rolled fraction
};

// The flap laid over columns m0 … m1 − 1 of the row of floats f (three per pixel), four
// columns at a time: the very values of the curl's per-pixel loop, whose operations it does
// in the same order (none fused).
void _flap_span_wide(const FlapRow& row, int m0, int m1, float* f);

// One frame row of the curl's cylinder: p and v along the row as for the flap, the curl line
// c and the radius r, the curl line's tilt (cos, sin) and the overhang of lifted paper.
struct CylinderRow {
    const cv::Mat* body = nullptr;
    bool rtl = false;
    int bw = 0, bh = 0;
    double p0 = 0, dp = 0, v0 = 0, dv = 0;
    double c = 0, r = 1, ca = 1, sa = 0, overhang = 0;
};

// The cylinder's front and back layers laid over columns c0 … c1 − 1 of the row of floats f,
// four columns at a time, with the values and the order of operations of the per-pixel loop.
void _cylinder_span_wide(const CylinderRow& row, int c0, int c1, float* f);

// The shadow row[col] *= 1 − k·exp(e0 + de·col) over columns first … last − 1 (three floats
// each), or with `src` row[col] = src[col]·(1 − k·exp(…)): the exponential advanced by one
// multiplication per column from an exact value every 32 columns, with the values of the
// renderer's scalar chains; four blocks of 32 columns are worked side by side in the lanes.
void _decay_span_wide(float* row, int first, int last, double e0, double de, double k,
                      const std::uint8_t* src);

}  // namespace page_flip_engine
