#include "base/numeric.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/errors.hpp"

namespace base {

std::int64_t round_half_even(double x) {
    // nearbyint honours the current rounding mode, which is round-to-nearest-even by default
    // and never changed by this program.
    return static_cast<std::int64_t>(std::nearbyint(x));
}

void check_video_seconds(double sec) {
    if (!std::isfinite(sec) || std::abs(sec) > MAX_VIDEO_SEC)
        // A length of sixty digits says nothing a person can read: beyond a billion seconds
        // (some thirty years) it is only said to be beyond.
        throw InputError("動画が長すぎます（" +
                         (!std::isfinite(sec)   ? std::string("約∞秒")
                          : std::abs(sec) < 1e9 ? "約" + fmt_fixed(sec, 0) + "秒"
                                                : std::string("10億秒を超えます")) +
                         "。24時間までです）");
}

std::int64_t to_frames(double sec, double fps) {
    check_video_seconds(sec);
    return round_half_even(sec * fps);
}

std::string fmt_fixed(double x, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return buf;
}

std::string fmt_shortest(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[64];
    // Fixed notation in the usual range, scientific outside it, as a human would write it.
    const double ax = std::fabs(x);
    const bool sci = ax != 0.0 && (ax < 1e-4 || ax >= 1e16);
    auto res = std::to_chars(buf, buf + sizeof buf, x,
                             sci ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (sci) {
        // to_chars writes 1e-07 as "1e-07"; keep that form.
        return s;
    }
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string zero_pad(std::int64_t n, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(n));
    return buf;
}

std::string page_tag(std::int64_t n) {
    return "P" + zero_pad(n, 3);
}

}  // namespace base
