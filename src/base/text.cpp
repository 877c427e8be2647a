/*
 * Converts between UTF-8 bytes and code points, and builds the other text helpers on that round
 * trip. decode_one reads one sequence. Any malformed, truncated, overlong, surrogate or
 * out-of-range sequence becomes U+FFFD and consumes a single byte, so utf8_decode always advances
 * and picks up again at the next byte. Sanitising, head and tail cutting, trimming and width all
 * decode the whole text first, work on code points and encode back, so their results never split a
 * character. Character classes and widths come from ICU property lookups.
 */
#include "base/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace base {

namespace {

// Substituted for each byte that does not begin a well-formed sequence.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at s[i]; returns the number of bytes used (1 for a malformed byte).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes the length, its payload bits and the smallest code point that length may
    // carry; min rejects overlong forms, e.g. C0 80 gives cp 0, below 0x80, so C0 becomes U+FFFD
    // and the following 80 is judged on its own.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        out = REPLACEMENT;
        return 1;
    }
    // A sequence cut off by the end of the text consumes only its lead byte: for E2 82 at the very
    // end, E2 yields U+FFFD here and 82, which matches no lead pattern, yields a second one.
    if (i + len > s.size()) {
        out = REPLACEMENT;
        return 1;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            out = REPLACEMENT;
            return 1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogates and values past U+10FFFF are not scalar values, so they are replaced too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out = REPLACEMENT;
        return 1;
    }
    out = cp;
    return static_cast<std::size_t>(len);
}

}  // namespace

std::u32string utf8_decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        i += decode_one(s, i, c);
        out.push_back(c);
    }
    return out;
}

std::string utf8_encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // Three bytes cover the rest of the basic plane: U+3042 gives E3 81 82.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string utf8_encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out += utf8_encode(c);
    return out;
}

std::string utf8_sanitize(std::string_view s) {
    return utf8_encode(utf8_decode(s));
}

std::string utf8_tail(std::string_view s, std::size_t n) {
    const std::u32string u = utf8_decode(s);
    // An n at or above the code point count returns the whole sanitised text.
    if (u.size() <= n) return utf8_encode(u);
    return utf8_encode(std::u32string_view(u).substr(u.size() - n));
}

std::string utf8_head(std::string_view s, std::size_t n) {
    const std::u32string u = utf8_decode(s);
    return utf8_encode(std::u32string_view(u).substr(0, std::min(n, u.size())));
}

bool is_decimal_digit(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

std::optional<int> decimal_value(char32_t c) {
    if (!is_decimal_digit(c)) return std::nullopt;
    return u_charDigitValue(static_cast<UChar32>(c));
}

bool is_space(char32_t c) {
    // The information separators U+001C..U+001F count as space in most scripting languages'
    // notion of white space, though not in Unicode's White_Space property.
    return u_isUWhiteSpace(static_cast<UChar32>(c)) || (c >= 0x1C && c <= 0x1F);
}

std::size_t display_width(std::string_view s) {
    std::size_t w = 0;
    for (const char32_t c : utf8_decode(s)) {
        const auto ch = static_cast<UChar32>(c);
        const int ea = u_getIntPropertyValue(ch, UCHAR_EAST_ASIAN_WIDTH);
        const int type = u_charType(ch);
        // Nonspacing and enclosing marks combine with the character before them and add no column;
        // "日本a" measures 2 + 2 + 1 = 5.
        if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) continue;
        w += ea == U_EA_WIDE || ea == U_EA_FULLWIDTH ? 2 : 1;
    }
    return w;
}

std::string trim(std::string_view s) {
    std::u32string u = utf8_decode(s);
    std::size_t a = 0, b = u.size();
    while (a < b && is_space(u[a])) ++a;
    while (b > a && is_space(u[b - 1])) --b;
    // An all-space text leaves a equal to b and gives an empty string.
    return utf8_encode(std::u32string_view(u).substr(a, b - a));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// An empty separator returns the text as one piece; otherwise there is always one more piece than
// matches, so "" gives {""} and "a," gives {"a", ""}.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    if (sep.empty()) {
        out.emplace_back(s);
        return out;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Matches are found left to right without overlap, and inserted text is never searched again:
// replacing "aa" in "aaa" gives to followed by "a". An empty from returns the text unchanged,
// since searching for it would never advance.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = s.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(s.substr(start, pos - start));
        out.append(to);
        start = pos + from.size();
    }
    out.append(s.substr(start));
    return out;
}

}  // namespace base
