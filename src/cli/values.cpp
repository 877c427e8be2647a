/*
 * Turns option texts into numbers and pairs, each failure a UsageError that repeats the text.
 * read_integer and read_decimal do the parsing and return false; the to_ and _in wrappers throw.
 * The range helpers build their messages from the same lo and hi they check, so a message always
 * shows the bounds actually enforced.
 */
#include "cli/values.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "cli/command.hpp"

namespace cli {

namespace {

// A limit as people write it: "86400", "0.5".
std::string limit_text(double v) {
    // Whole limits print as integers, 86400 rather than the 86400.000000 that to_string gives a
    // double; the 1e15 bound keeps the cast within long long.
    return v == std::floor(v) && std::abs(v) < 1e15 ? std::to_string(static_cast<long long>(v))
                                                    : base::fmt_shortest(v);
}

}  // namespace

bool read_integer(const std::string& text, long long& out) {
    const std::string t = base::trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Trimming matters for the trailing side: strtoll stops at trailing blanks, so end would not
    // reach the terminator. errno is cleared because strtoll sets ERANGE only on overflow; "42abc"
    // fails on end, "99999999999999999999" on errno.
    out = std::strtoll(t.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool read_decimal(const std::string& text, double& out) {
    const std::string t = base::trim(text);
    if (t.empty()) return false;
    // Written in decimal only: strtod would also take "0x10" as sixteen.
    if (t.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

long long to_integer(const std::string& text) {
    long long v = 0;
    if (!read_integer(text, v)) throw UsageError("整数を指定してください（" + text + "）");
    return v;
}

double to_decimal(const std::string& text) {
    double v = 0;
    if (!read_decimal(text, v)) throw UsageError("数を指定してください（" + text + "）");
    return v;
}

double decimal_in(const std::string& text, const char* option, double lo, double hi) {
    const double v = to_decimal(text);
    if (v < lo || v > hi)
        throw UsageError(std::string(option) + " は " + limit_text(lo) + "〜" + limit_text(hi) +
                         " の数で指定してください（" + text + "）");
    return v;
}

long long integer_in(const std::string& text, const char* option, long long lo, long long hi) {
    const long long v = to_integer(text);
    if (v < lo || v > hi)
        throw UsageError(std::string(option) + " は " + std::to_string(lo) + "〜" +
                         std::to_string(hi) + " の整数で指定してください（" + text + "）");
    return v;
}

double seconds_in(const std::string& text, const char* option) {
    return decimal_in(text, option, 0, MAX_SECONDS);
}

double percent_in(const std::string& text, const char* option) {
    return decimal_in(text, option, 0, MAX_PERCENT);
}

double gain_in(const std::string& text, const char* option) {
    return decimal_in(text, option, 0, MAX_GAIN);
}

std::pair<int, int> parse_size(const std::string& text) {
    // Lowering first lets "1080X1920" split at the x; anything but exactly two parts, such as
    // "1080x1920x3", is refused. Both sides are range-checked while still long long, so the int
    // casts are exact.
    const auto parts = base::split(base::ascii_lower(text), "x");
    long long w = 0, h = 0;
    if (parts.size() != 2 || !read_integer(parts[0], w) || !read_integer(parts[1], h))
        throw UsageError("--size は「1080x1920」のように 幅x高さ で指定してください（" + text +
                         "）");
    if (w < MIN_SIDE || h < MIN_SIDE || w > MAX_SIDE || h > MAX_SIDE)
        throw UsageError("--size の幅と高さは " + std::to_string(MIN_SIDE) + "〜" +
                         std::to_string(MAX_SIDE) + " で指定してください（" + text + "）");
    return {static_cast<int>(w), static_cast<int>(h)};
}

std::pair<int, int> parse_voice_pages(const std::string& text) {
    if (text.empty()) return {0, 0};
    // The first and last pieces of the split are the two ends, so a single piece serves as both.
    const auto parts = base::split(text, "-");
    auto number = [&](const std::string& part) {
        if (base::trim(part).empty()) return 0;
        long long v = 0;
        // A blank piece has already returned 0 above; MAX_PAGES bounds the value so the int cast
        // is exact.
        if (!read_integer(part, v) || v < 0 || v > MAX_PAGES)
            throw UsageError("--voice-pages は「3-6」のようにページ番号で指定してください（" +
                             text + "）");
        return static_cast<int>(v);
    };
    return {number(parts.front()), number(parts.back())};
}

std::string unescape_newlines(const std::string& text) {
    return base::replace_all(text, "\\n", "\n");
}

}  // namespace cli
