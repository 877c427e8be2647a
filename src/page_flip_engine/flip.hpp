// The page-turn: one frame of page a turning over onto page b at progress t. Only a's body
// moves; b's body lies underneath from the start and the backgrounds cross-fade. Two looks:
// the curl (paper rolling over a travelling cylinder, showing its white back) and the door (a
// rigid leaf swinging about its binding edge in perspective, lighter to compute). Each turn
// gets slightly different random parameters so that a sequence of turns looks done by hand.
//
// Thread safety: nothing here keeps state; render_flip may run on several threads at once.
// A turn's randomness lives wholly in its FlipParams and bias, drawn from the caller's
// generator on the caller's thread.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <random>
#include <string>

#include "page_flip_engine/page.hpp"

namespace page_flip_engine {

struct FlipParams {
    double lift = 0.12;      // door: growth of the free edge's height as the leaf stands upright
    double tilt = 0.0;       // door: difference in growth between its top and bottom corners
    double shadow = 0.55;    // darkness of the cast shadows (0 none, 1 black at the edge)
    double radius = 0.09;    // curl: cylinder radius as a fraction of the body width
    double angle = 0.0;      // curl: tilt of the curl line, radians
    double overhang = 0.06;  // curl: apparent enlargement of lifted paper per radius of height

    bool operator==(const FlipParams&) const = default;
};

// The builds' seeded generator. Draws are made with `uniform` below, which depends only on the
// generator's 64-bit output, so the same seed gives the same turns on every platform.
using Rng = std::mt19937_64;

// A uniform draw in [lo, hi) from one output of `rng`.
double uniform(Rng& rng, double lo, double hi);

// One turn's parameters. Always takes exactly five draws, in a fixed order, whatever
// `strength` (the options' `human`) is; 0 gives the mechanical defaults.
FlipParams make_flip_params(Rng& rng, double strength = 1.0, double shadow = 0.55,
                            double radius = 0.09, double overhang = 0.06);

// Smoothstep: t²·(3 − 2t).
double ease_in_out(double t);

// Eased progress with a per-turn irregularity: the bias (−1 … 1) moves the middle of the turn
// by up to 4 % of its course while the start and the end stay fixed. Result in [0, 1].
double humanize_progress(double t, double rng_bias = 0.0);

// A new W×H RGB frame of the turn at the (already eased) progress t. t ≤ 0 gives exactly a's
// canvas and t ≥ 1 exactly b's. `params` none means the defaults; a style other than "curl"
// draws the door. Both pages must have the same frame size and a's body must lie wholly inside
// the frame (std::invalid_argument otherwise).
cv::Mat render_flip(const Page& a, const Page& b, double t, const std::string& direction = DIR_RTL,
                    const std::optional<FlipParams>& params = std::nullopt,
                    const std::string& style = STYLE_CURL);

// The curl's figures for a body `bw` pixels wide at progress t: cylinder radius r, curl-line
// position c (from the page's left edge), rolled fraction q, the flap's free edge a_f and the
// shadow length ls.
struct CurlGeometry {
    double r = 0, c = 0, q = 0, a_f = 0, ls = 0;
};

}  // namespace page_flip_engine
