// UTF-8 text helpers: code-point iteration and the character classes the system needs beyond
// ASCII (decimal digits of any script, Unicode white space including the ideographic space).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Decodes UTF-8; each malformed byte becomes U+FFFD.
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
std::string utf8_encode(char32_t c);

// Replaces bytes that are not valid UTF-8 with U+FFFD (for passing on a program's output).
std::string utf8_sanitize(std::string_view s);

// Last `n` code points of the text (after sanitising), for quoting the tail of an error output.
std::string utf8_tail(std::string_view s, std::size_t n);
// First `n` code points of the text (after sanitising), for cutting a message to a label's room
// without splitting a character.
std::string utf8_head(std::string_view s, std::size_t n);

// A decimal digit of any script (Unicode category Nd): '7', '７', '٣'.
bool is_decimal_digit(char32_t c);
// Its value 0..9, or nullopt when not a decimal digit.
std::optional<int> decimal_value(char32_t c);
// White space as Unicode defines it, including U+3000 (the ideographic space).
bool is_space(char32_t c);

// Columns a terminal gives the text: East Asian wide and fullwidth characters take two,
// combining marks none, everything else one.
std::size_t display_width(std::string_view s);

// White space trimmed from both ends.
std::string trim(std::string_view s);
// ASCII letters lowered; other bytes unchanged.
std::string ascii_lower(std::string_view s);
// Splits at every occurrence of `sep` (empty pieces kept): "a,,b" -> {"a", "", "b"}.
std::vector<std::string> split(std::string_view s, std::string_view sep);
// Joins with `sep` between the pieces.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Every occurrence of `from` replaced by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace base
