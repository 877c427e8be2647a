// Option texts made into values, with the limits every program accepts. Each failure is a
// UsageError whose message names the option and repeats the text typed.
#pragma once

#include <string>
#include <utility>

namespace cli {

// The limits of the values the video commands accept: beyond them no sensible video comes out
// (a day of video, 240 frames a second, a frame side of 8192 pixels), and frame arithmetic or
// memory would overflow long before the encoder complained.
inline constexpr int MIN_FPS = 1, MAX_FPS = 240;
inline constexpr int MIN_SIDE = 32, MAX_SIDE = 8192;
inline constexpr double MAX_SECONDS = 24 * 3600;
inline constexpr double MAX_PERCENT = 1000;
inline constexpr double MAX_GAIN = 100;
inline constexpr long long MAX_PAGES = 1000000;

// Whole numbers and finite decimals, blanks around them allowed; false for anything else
// ("nan", "inf", values beyond a double or a long long).
bool read_integer(const std::string& text, long long& out);
bool read_decimal(const std::string& text, double& out);

// The same, throwing UsageError "整数を指定してください（{text}）" /
// "数を指定してください（{text}）".
long long to_integer(const std::string& text);
double to_decimal(const std::string& text);

// The value of a number option that must lie in [lo, hi]; otherwise throws UsageError
// "{option} は {lo}〜{hi} の数で指定してください（{text}）" ("整数" for whole numbers).
double decimal_in(const std::string& text, const char* option, double lo, double hi);
long long integer_in(const std::string& text, const char* option, long long lo, long long hi);

// Seconds (0 to a day), percent (0 to MAX_PERCENT) and gains (0 to MAX_GAIN): the common ranges.
double seconds_in(const std::string& text, const char* option);
double percent_in(const std::string& text, const char* option);
double gain_in(const std::string& text, const char* option);

// "1080x1920" (any case of x) → (width, height), each side within MIN_SIDE–MAX_SIDE.
std::pair<int, int> parse_size(const std::string& text);

// "3-6" → (3, 6); "3-" → (3, 0); "-6" → (0, 6); "5" → (5, 5); "" → (0, 0).
std::pair<int, int> parse_voice_pages(const std::string& text);

// Every backslash-n pair becomes a line break (texts typed on a command line).
std::string unescape_newlines(const std::string& text);

}  // namespace cli
