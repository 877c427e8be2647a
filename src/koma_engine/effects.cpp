#include "koma_engine/effects.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "base/cache.hpp"
#include "base/numeric.hpp"
#include "koma_engine/enlarge_internal.hpp"
#include "page_flip_engine/flip.hpp"
#include "raster/compose.hpp"
#include "raster/draw.hpp"
#include "raster/parallel.hpp"
#include "raster/resample.hpp"
#include "raster/vectorise.hpp"

namespace koma_engine {

namespace {

constexpr double PI = std::numbers::pi;

int rounded(double v) {
    return static_cast<int>(base::round_half_even(v));
}

// Strength in percent, clamped to 0…200, as a factor.
double factor(double strength_pct) {
    return std::clamp(strength_pct, 0.0, 200.0) / 100.0;
}

// Clamped to 0…255 with the fraction dropped. The small bias keeps values that are whole in
// exact arithmetic (a grey's luma, a full-strength mix) from falling one step short.
std::uint8_t to_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(v + 1e-9), 0.0, 255.0));
}

std::optional<cv::Scalar> named_colour(const std::string& name) {
    if (name == "white") return cv::Scalar(255, 255, 255);
    if (name == "red") return cv::Scalar(255, 0, 0);
    if (name == "yellow") return cv::Scalar(255, 255, 0);
    if (name == "black") return cv::Scalar(0, 0, 0);
    return std::nullopt;
}

struct Move {
    const char* name;
    double ax, ay, bx, by;
};
constexpr Move MOVES[] = {
    {"ud", 0, -1, 0, 1}, {"du", 0, 1, 0, -1},     {"lr", -1, 0, 1, 0},
    {"rl", 1, 0, -1, 0}, {"ru_ld", 1, -1, -1, 1}, {"lu_rd", -1, -1, 1, 1},
};

// A colour change where each output channel depends only on the same input channel: one table
// per channel, applied to the whole picture at once.
cv::Mat per_channel(const cv::Mat& img, const std::function<double(int, int)>& f) {
    cv::Mat lut(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c) lut.at<cv::Vec3b>(v)[c] = to_byte(f(v, c));
    cv::Mat out;
    cv::LUT(img, lut, out);
    return out;
}

// result = picture·(1 − m) + M·picture·m, where the graded picture M·picture is clamped to
// 0…255 before the mix, then clamped and truncated. Single precision with a bias of 1/1000
// keeps results that are whole in exact arithmetic whole) and a truncating cast, which vectorises
// where floor does not.
SORVANE_CLONES
void grade_rows(const std::uint8_t* in, std::uint8_t* out, int n, const float (&M)[3][3], float m) {
    for (int i = 0; i < n; ++i) {
        const float r = in[3 * i], g = in[3 * i + 1], b = in[3 * i + 2];
        const float px[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
            const float graded = std::min(255.0f, M[c][0] * r + M[c][1] * g + M[c][2] * b);
            const float v = px[c] * (1.0f - m) + graded * m + 1e-3f;
            out[3 * i + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    }
}

cv::Mat grade_matrix(const cv::Mat& img, const float (&M)[3][3], float m) {
    cv::Mat out(img.size(), CV_8UC3);
    raster::parallel_rows(cv::Range(0, img.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y)
            grade_rows(img.ptr<std::uint8_t>(y), out.ptr<std::uint8_t>(y), img.cols, M, m);
    });
    return out;
}

cv::Mat shake(const cv::Mat& img, double k, double t) {
    const int W = img.cols, H = img.rows;
    const double A = 0.012 * W * k;
    if (A < 0.5) return img.clone();
    // Five wobbles a second; the vertical one is smaller and a quarter-turn out of phase so
    // the picture circles rather than swings on a line.
    const double dx = A * std::sin(2.0 * PI * 5.0 * t);
    const double dy = 0.8 * A * std::cos(2.0 * PI * 5.0 * t + PI / 4.0);
    // Enlarged just enough that the largest offset never uncovers an edge.
    const double s = std::max(1.0 + 2.0 * A / W, 1.0 + 1.6 * A / H);
    const int ew = std::max(W, rounded(W * s)), eh = std::max(H, rounded(H * s));
    const int left = std::clamp(rounded((ew - W) / 2.0 + dx), 0, ew - W);
    const int top = std::clamp(rounded((eh - H) / 2.0 + dy), 0, eh - H);
    return _enlarged_window(img, {ew, eh}, {left, top});
}

// The speed-line mask at the frame size for one pattern: (W, H, line count, time step).
using LinesKey = std::array<long long, 4>;

cv::Mat draw_speed_lines(int W, int H, int lines, long long step) {
    page_flip_engine::Rng rng(static_cast<std::uint64_t>(step * 7919 + 17));
    cv::Mat mask(2 * H, 2 * W, CV_8UC1, cv::Scalar(0));
    const cv::Point2d c(W, H);
    const double far = 1.05 * std::hypot(W, H);
    const double R = 0.26 * std::min(W, H) * 2.0;
    for (int i = 0; i < lines; ++i) {
        const double a = page_flip_engine::uniform(rng, 0.0, 2.0 * PI);
        const double r = R * page_flip_engine::uniform(rng, 0.9, 1.5);
        const double b = page_flip_engine::uniform(rng, 0.004, 0.022);
        auto at = [&](double angle, double dist) {
            return c + cv::Point2d(dist * std::cos(angle), dist * std::sin(angle));
        };
        raster::fill_polygon(mask, {at(a, r), at(a - b, far), at(a + b, far)}, cv::Scalar(255));
    }
    // Drawn at twice the size and reduced once: the reduction smooths the wedges' edges.
    return raster::resize(mask, {W, H}, raster::Filter::lanczos3);
}

cv::Mat speed_lines(const cv::Mat& img, double k, double t, const std::string& color) {
    const int W = img.cols, H = img.rows;
    // The pattern changes twelve times a second and is the same for every call in one twelfth,
    // so at 30 fps two or three frames in a row share one mask. Reducing the double-size mask
    // is the costly part; the last few masks are kept for the build and the preview alike.
    static base::GuardedCache<LinesKey, cv::Mat> cache(8);
    const auto step = static_cast<long long>(t * 12.0);
    const int lines = std::max(8, rounded(80.0 * k));
    const auto mask = cache.get_or_compute({W, H, lines, step},
                                           [&] { return draw_speed_lines(W, H, lines, step); });
    cv::Mat out = img.clone();
    raster::overlay_colour(out, named_colour(color).value_or(cv::Scalar(0, 0, 0)), *mask);
    return out;
}

}  // namespace

cv::Point move_offset(const std::string& direction, double amount_pct, double u, int W, int H) {
    const Move* mv = &MOVES[2];  // "lr"
    for (const Move& m : MOVES)
        if (direction == m.name) mv = &m;
    const double k = factor(amount_pct);
    return {rounded((mv->ax + (mv->bx - mv->ax) * u) * k * W),
            rounded((mv->ay + (mv->by - mv->ay) * u) * k * H)};
}

cv::Mat apply_effect(const cv::Mat& img, const std::string& kind, double strength, double u,
                     double t, const std::string& color) {
    if (std::find_if(PICTURE_EFFECTS.begin(), PICTURE_EFFECTS.end(),
                     [&](const char* k) { return kind == k; }) == PICTURE_EFFECTS.end())
        return img;
    if (img.type() != CV_8UC3) throw std::invalid_argument("apply_effect: expects an RGB picture");
    const double k = factor(strength);
    // Strengths above 100 do not grade further than the full grading.
    const double m = std::min(k, 1.0);

    if (kind == "shake") return shake(img, k, t);
    if (kind == "shuchu") return speed_lines(img, k, t, color);
    if (kind == "flash") {
        // Strongest at the start of the hold, gone at two thirds of it.
        const double f = std::max(0.0, 1.0 - 1.5 * u) * m;
        const cv::Scalar col = named_colour(color).value_or(cv::Scalar(255, 255, 255));
        return per_channel(img, [&](int v, int c) { return v * (1.0 - f) + col[c] * f; });
    }
    if (kind == "sunset" || kind == "night" || kind == "nega") {
        const double gains[2][3] = {{1.2, 0.8, 0.6}, {0.6, 0.8, 1.2}};
        return per_channel(img, [&](int v, int c) {
            const double g =
                kind == "nega" ? 255.0 - v : std::min(255.0, v * gains[kind == "night"][c]);
            return v * (1.0 - m) + g * m;
        });
    }
    static constexpr float MONO[3][3] = {
        {0.299, 0.587, 0.114}, {0.299, 0.587, 0.114}, {0.299, 0.587, 0.114}};
    static constexpr float SEPIA[3][3] = {
        {0.393, 0.769, 0.189}, {0.349, 0.686, 0.168}, {0.272, 0.534, 0.131}};
    return grade_matrix(img, kind == "mono" ? MONO : SEPIA, static_cast<float>(m));
}

}  // namespace koma_engine
