#include "koma_video/chapters.hpp"

#include <algorithm>
#include <climits>

#include "base/text.hpp"

namespace koma_video {

namespace {

bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || (c >= 0x1C && c <= 0x1E) ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Splits at every kind of line break; "\r\n" counts as one.
std::vector<std::u32string> split_lines(const std::u32string& u) {
    std::vector<std::u32string> lines;
    std::u32string cur;
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (is_line_break(u[i])) {
            lines.push_back(cur);
            cur.clear();
            if (u[i] == U'\r' && i + 1 < u.size() && u[i + 1] == U'\n') ++i;
        } else {
            cur.push_back(u[i]);
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

bool is_separator(char32_t c) {
    return c == U':' || c == U'：' || c == U'=' || c == U'＝' || c == U'\t' || c == U' ' ||
           c == U'\u3000' || c == U'-' || c == U'－';
}

std::u32string rstrip(std::u32string s) {
    while (!s.empty() && base::is_space(s.back())) s.pop_back();
    return s;
}

// A numbered line: blanks, an optional "P", digits, blanks, one separator, blanks, then text.
// Where blanks and separators overlap (a space is both), the separator is the last one that
// still leaves text after it, as a greedy left-to-right match would take it.
bool parse_numbered(const std::u32string& line, int& number, std::string& text) {
    std::size_t i = 0;
    while (i < line.size() && base::is_space(line[i])) ++i;
    if (i < line.size() && (line[i] == U'P' || line[i] == U'p')) ++i;
    const std::size_t digits = i;
    long long n = 0;
    while (i < line.size() && base::is_decimal_digit(line[i])) {
        n = std::min<long long>(n * 10 + *base::decimal_value(line[i]), INT_MAX);
        ++i;
    }
    if (i == digits) return false;
    std::size_t sep = std::u32string::npos;
    for (std::size_t k = i; k < line.size(); ++k) {
        if (is_separator(line[k]) && k + 1 < line.size()) sep = k;
        if (!base::is_space(line[k])) break;  // only blanks may come before the separator
    }
    if (sep == std::u32string::npos) return false;
    std::size_t t = sep + 1;
    while (t + 1 < line.size() && base::is_space(line[t])) ++t;  // at least one character stays
    number = static_cast<int>(n);
    text = base::replace_all(base::utf8_encode(rstrip(line.substr(t))), "\\n", "\n");
    return true;
}

}  // namespace

ChapterList parse_chapters(const std::string& text) {
    ChapterList numbered;
    std::vector<std::string> plain;
    for (const auto& line : split_lines(base::utf8_decode(text))) {
        const std::string trimmed = base::trim(base::utf8_encode(line));
        if (trimmed.empty()) continue;
        int n = 0;
        std::string t;
        if (parse_numbered(line, n, t))
            numbered.emplace_back(n, t);
        else
            plain.push_back(trimmed);
    }
    if (numbered.empty()) {
        if (plain.empty()) return {};
        return {{0, base::join(plain, "\n")}};
    }
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return numbered;
}

std::string chapter_text(const ChapterList& chapters, int page_no) {
    std::string out;
    for (const auto& [n, text] : chapters)
        if (n <= page_no) out = text;
    return out;
}

}  // namespace koma_video
