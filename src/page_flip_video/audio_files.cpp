/*
 * Assigns audio file paths to page labels. Files are first sorted in natural name order, using
 * _natural_key and NaturalPart's operator<. Labels are indexed by lower-case text and, when they
 * are "P" followed only by digits, by number. Each file's stem then gives a page number through
 * name_number, and matches are counted as hits. Enough hits return the by-number result with notes
 * on gaps; otherwise files are paired with labels in order.
 */
#include "page_flip_video/audio_files.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/text.hpp"
#include "page_flip_video/audio_files_internal.hpp"

namespace page_flip_video {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Digits as a number without leading zeros, kept as text so that no length of digits can
// overflow: "007" → "7", "000" → "0".
std::string number_text(const std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// The page number a file name carries: digits and the letters right after them.
struct NameNumber {
    std::string number;  // as number_text
    std::string letters;
};

// A "P" or "p" right before a digit is preferred, otherwise the first digit anywhere is used, and
// a stem with no digit gives nullopt; "take2_P005b" gives number "5" with letters "b".
std::optional<NameNumber> name_number(const std::string& stem) {
    auto read_at = [&](std::size_t i) {
        std::size_t j = i;
        while (j < stem.size() && is_digit(stem[j])) ++j;
        std::size_t k = j;
        while (k < stem.size() && is_letter(stem[k])) ++k;
        return NameNumber{number_text(stem.substr(i, j - i)), stem.substr(j, k - j)};
    };
    // "P" or "p" with digits wins over digits elsewhere: "take2_P005" is page 5.
    for (std::size_t i = 0; i + 1 < stem.size(); ++i)
        if ((stem[i] == 'P' || stem[i] == 'p') && is_digit(stem[i + 1])) return read_at(i + 1);
    for (std::size_t i = 0; i < stem.size(); ++i)
        if (is_digit(stem[i])) return read_at(i);
    return std::nullopt;
}

std::string file_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The first `most` items joined by ", ", with " …" when some were left off.
std::string listed(const std::vector<std::string>& items, std::size_t most) {
    std::vector<std::string> shown(
        items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(most, items.size())));
    return base::join(shown, ", ") + (items.size() > most ? " …" : "");
}

}  // namespace

bool operator<(const NaturalPart& a, const NaturalPart& b) {
    // A number sorts before text at the same place, so "a1" comes before "ab".
    if (a.is_text != b.is_text) return !a.is_text;
    if (a.is_text) return a.value < b.value;
    // Numbers without leading zeros: the shorter is the smaller.
    if (a.value.size() != b.value.size()) return a.value.size() < b.value.size();
    return a.value < b.value;
}

// Splits the name into maximal runs of digits and non-digits: "Track10a" gives text "track",
// number "10", text "a". An empty name gives an empty key.
std::vector<NaturalPart> _natural_key(const std::string& name) {
    std::vector<NaturalPart> key;
    std::size_t i = 0;
    while (i < name.size()) {
        const bool digits = is_digit(name[i]);
        std::size_t j = i;
        while (j < name.size() && is_digit(name[j]) == digits) ++j;
        const std::string run = name.substr(i, j - i);
        key.push_back(digits ? NaturalPart{false, number_text(run)}
                             : NaturalPart{true, base::ascii_lower(run)});
        i = j;
    }
    return key;
}

AudioMatch match_audio_files(const std::vector<std::string>& files_in,
                             const std::vector<std::string>& labels) {
    // Natural order of the names; names that tie ("2" and "02") keep a fixed order by text.
    std::vector<std::string> files = files_in;
    // Keys are rebuilt on every comparison. Names whose keys tie are ordered by raw text, so "02"
    // comes before "2".
    std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const auto ka = _natural_key(file_name(a)), kb = _natural_key(file_name(b));
        if (ka != kb) return ka < kb;
        return file_name(a) < file_name(b);
    });

    std::map<std::string, std::string> by_text, by_number;
    for (const auto& label : labels) {
        // If two labels differ only in case, emplace keeps the first one.
        by_text.emplace(base::ascii_lower(label), label);
        // Only labels like "P012" are indexed by number, under "12" with leading zeros dropped.
        if (label.size() > 1 && (label[0] == 'P' || label[0] == 'p') &&
            std::all_of(label.begin() + 1, label.end(), is_digit))
            by_number.emplace(number_text(label.substr(1)), label);
    }

    AudioMatch by_name{{}, MATCH_BY_NUMBER, {}};
    std::vector<std::string> unmatched;
    std::size_t hits = 0;
    for (const auto& f : files) {
        const std::string name = file_name(f);
        const auto num = name_number(std::filesystem::path(f).stem().string());
        std::optional<std::string> label;
        // With letters after the digits, the file matches only by text: number 5 and letters "A"
        // look up "p005a". Numbers longer than three digits are not padded.
        if (num && !num->letters.empty()) {
            const std::string padded =
                std::string(num->number.size() < 3 ? 3 - num->number.size() : 0, '0') + num->number;
            const auto it = by_text.find("p" + padded + base::ascii_lower(num->letters));
            if (it != by_text.end()) label = it->second;
        } else if (num) {
            const auto it = by_number.find(num->number);
            if (it != by_number.end()) label = it->second;
        }
        if (!label) {
            unmatched.push_back(name);
        } else if (by_name.files.emplace(*label, f).second) {
            ++hits;
        } else {
            by_name.notes.push_back(name + ": 同じページ（" + *label +
                                    "）の音声が複数あります（先のものを使います）");
        }
    }

    // Equal counts need every file to hit. Otherwise 80% of the files, rounded down and at least
    // 1, must hit: 12 files need 9 hits.
    const std::size_t needed = files.size() == labels.size()
                                   ? files.size()
                                   : std::max<std::size_t>(1, files.size() * 8 / 10);
    // With no files, this falls through to pairing in order, which gives an empty table.
    if (!files.empty() && hits >= needed) {
        std::vector<std::string> without;
        for (const auto& label : labels)
            if (!by_name.files.count(label)) without.push_back(label);
        if (!without.empty()) by_name.notes.push_back("音声の無いページ: " + listed(without, 8));
        if (!unmatched.empty())
            by_name.notes.push_back("どのページにも当たらない音声: " + listed(unmatched, 5));
        return by_name;
    }

    // Too few names carry a page number: pair in order. The notes about numbers no longer
    // apply.
    AudioMatch in_order{{}, MATCH_BY_ORDER, {}};
    const std::size_t n = std::min(files.size(), labels.size());
    // The i-th sorted file goes to the i-th label. Surplus files or labels are left unpaired, and
    // only the count note reports the mismatch.
    for (std::size_t i = 0; i < n; ++i) in_order.files.emplace(labels[i], files[i]);
    if (files.size() != labels.size())
        in_order.notes.push_back("音声 " + std::to_string(files.size()) + "個・使うページ " +
                                 std::to_string(labels.size()) + "枚で、数が合いません（先頭から " +
                                 std::to_string(n) + " 個ぶん割り付けます）");
    return in_order;
}

}  // namespace page_flip_video
