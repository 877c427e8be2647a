// Rounding and number formatting used wherever the system turns times into frames or prints
// numbers. Rounding is always halves-to-even so that the same seconds give the same frames
// everywhere (0.35 s at 30 fps is 10 frames, 0.5 rounds to 0, 1.5 and 2.5 both to 2).
#pragma once

#include <cstdint>
#include <string>

namespace base {

// Nearest whole number, exact halves to the even neighbour.
std::int64_t round_half_even(double x);

// The longest time a video, or any stretch of one, may last: a day. Longer plans only come from
// absurd settings or data, and their frame counts would overflow the frame arithmetic.
inline constexpr double MAX_VIDEO_SEC = 24 * 3600;

// Throws InputError "動画が長すぎます（約{sec}秒。24時間までです）" when `sec` is not finite or
// longer than MAX_VIDEO_SEC (in either direction).
void check_video_seconds(double sec);

// Seconds to frames: round_half_even(sec * fps). The only place times become frames. Checks
// `sec` with check_video_seconds first.
std::int64_t to_frames(double sec, double fps);

// Fixed decimals, like printf("%.*f"): fmt_fixed(2.25, 1) == "2.2" (the double's exact value).
std::string fmt_fixed(double x, int decimals);

// Shortest text that reads back as the same double, always with a decimal point or exponent
// ("1.0", "0.35", "1e-07"), the way numbers are written into ffmpeg filter arguments.
std::string fmt_shortest(double x);

// Page number for messages: "P" and at least three digits ("P005", "P1234").
std::string page_tag(std::int64_t n);

// Zero-padded to at least `width` digits, like printf("%0*lld").
std::string zero_pad(std::int64_t n, int width);

}  // namespace base
