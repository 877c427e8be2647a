#include "koma_tour/script.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/cache.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace koma_tour {

namespace fs = std::filesystem;

namespace {

// Code points of the text, white space (ideographic spaces included) not counted.
int count_chars(std::string_view s) {
    int n = 0;
    for (char32_t c : base::utf8_decode(s))
        if (!base::is_space(c)) ++n;
    return n;
}

bool valid_utf8(const std::string& s) {
    return base::utf8_sanitize(s) == s;
}

// A scalar's text; empty for anything else. A list or map standing where a text belongs is not
// spoken text, and expanding it could multiply a file's aliases without bound.
std::string scalar_text(const YAML::Node& n) {
    return n && n.IsScalar() ? n.Scalar() : std::string();
}

// A whole number as YAML may write it: an integer, or a decimal whose fraction is dropped.
// Throws std::invalid_argument for anything else.
int yaml_int(const YAML::Node& n) {
    if (!n || !n.IsScalar()) throw std::invalid_argument("not a number");
    const std::string t = base::trim(n.Scalar());
    if (t.empty()) throw std::invalid_argument("not a number");
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (*end == '\0' && errno == 0 && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
    errno = 0;
    const double d = std::strtod(t.c_str(), &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(d) || d < INT32_MIN || d > INT32_MAX)
        throw std::invalid_argument("not a number: " + t);
    return static_cast<int>(d);
}

// The structured reading into `out`; stops at the first document it cannot use and returns
// false, keeping the pages read before it.
bool read_structured(const std::string& text, ScriptMap& out) {
    try {
        for (const YAML::Node& doc : YAML::LoadAll(text)) {
            if (!doc.IsMap() || !doc["page"]) continue;
            const int page = yaml_int(doc["page"]);
            std::vector<int> counts;
            const YAML::Node panels = doc["panels"];
            if (panels && !panels.IsNull()) {
                if (!panels.IsSequence()) return false;
                for (const YAML::Node& panel : panels) {
                    if (!panel.IsMap()) return false;
                    int chars = 0;
                    const YAML::Node dialogue = panel["dialogue"];
                    if (dialogue && dialogue.IsSequence())
                        for (const YAML::Node& d : dialogue)
                            if (d.IsMap()) chars += count_chars(scalar_text(d["text"]));
                    counts.push_back(chars);
                }
            }
            out[page] = std::move(counts);
        }
        return true;
    } catch (const std::exception&) {  // YAML errors and numbers that are not numbers
        return false;
    }
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines = base::split(text, "\n");
    for (std::string& l : lines)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// "page:", optional white space, digits: the number; nullopt for any other line.
std::optional<int> page_line(const std::string& line) {
    if (!starts_with(line, "page:")) return std::nullopt;
    const std::u32string rest = base::utf8_decode(std::string_view(line).substr(5));
    std::size_t i = 0;
    while (i < rest.size() && base::is_space(rest[i])) ++i;
    long long v = 0;
    std::size_t digits = 0;
    for (; i < rest.size() && base::is_decimal_digit(rest[i]); ++i, ++digits) {
        v = v * 10 + *base::decimal_value(rest[i]);
        if (v > INT32_MAX) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<int>(v);
}

// The characters a "text:" line contributes: what follows "text:" without white space and
// without the quote marks that enclose it.
std::optional<int> text_line(const std::string& line) {
    const std::string t = base::trim(line);
    if (!starts_with(t, "text:")) return std::nullopt;
    std::string value = base::trim(std::string_view(t).substr(5));
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.erase(0, 1);
    if (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
    return count_chars(value);
}

// The file as UTF-8 text, without the byte-order mark some editors put first (it would hide a
// "page:" on the first line from the line-by-line reading).
std::string read_utf8_file(const fs::path& path) {
    std::string text = base::read_file(path);
    if (!valid_utf8(text)) throw std::runtime_error("not UTF-8: " + path.string());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

// The folder itself, its parent and its grandparent (fewer at the top of the tree), made
// absolute first so that a relative folder such as "." climbs too.
std::vector<fs::path> up_two(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();  // "/a/b/" is "/a/b"
    std::vector<fs::path> out{p};
    for (int i = 0; i < 2; ++i) {
        const fs::path up = out.back().parent_path();
        if (up.empty() || up == out.back()) break;
        out.push_back(up);
    }
    return out;
}

// The typesetting readings: the dialogue of one page, with or without line breaks.
std::optional<std::vector<Dialogue>> read_dialogue(const fs::path& path, int page, bool typed) {
    std::vector<YAML::Node> docs;
    try {
        std::string text;
        for (const std::string& line : lines_of(read_utf8_file(path)))
            if (!starts_with(base::trim(line), "```")) text += line + "\n";
        docs = YAML::LoadAll(text);
    } catch (const std::exception& e) {
        throw base::InputError(e.what());
    }
    std::vector<YAML::Node> pages;
    for (const YAML::Node& doc : docs) {
        if (!doc.IsMap()) continue;
        if (const YAML::Node list = doc["pages"]; list && list.IsSequence())
            for (const YAML::Node& p : list)
                if (p.IsMap()) pages.push_back(p);
        if (doc["page"]) pages.push_back(doc);
    }
    for (const YAML::Node& p : pages) {
        try {
            if (yaml_int(p["page"]) != page) continue;
        } catch (const std::invalid_argument&) {
            continue;
        }
        std::vector<Dialogue> out;
        const YAML::Node panels = p["panels"];
        if (!panels || !panels.IsSequence()) return out;
        for (const YAML::Node& panel : panels) {
            if (!panel.IsMap()) continue;
            const YAML::Node dialogue = panel["dialogue"];
            if (!dialogue || !dialogue.IsSequence()) continue;
            std::optional<std::string> id;
            if (const YAML::Node pid = panel["panel_id"]; pid && pid.IsScalar()) id = pid.Scalar();
            for (const YAML::Node& d : dialogue) {
                if (!d.IsMap()) continue;
                std::string t = scalar_text(d["text"]);
                if (!typed) t = base::replace_all(base::replace_all(t, "\r", ""), "\n", "");
                t = base::trim(t);
                if (t.empty()) continue;
                Dialogue line{t, scalar_text(d["speaker"]), id};
                if (typed) {
                    const std::string kind = scalar_text(d["bubble_type"]);
                    if (!kind.empty()) line.bubble_type = kind;
                }
                out.push_back(std::move(line));
            }
        }
        return out;
    }
    return std::nullopt;
}

// A JSON page value: a number, its fraction dropped. Throws for anything else.
long long json_pages(const nlohmann::json& v) {
    if (!v.is_number()) throw std::invalid_argument("page value is not a number");
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::abs(d) > 1e9) throw std::invalid_argument("out of range");
    return v.is_number_float() ? static_cast<long long>(d) : v.get<long long>();
}

bool has_value(const nlohmann::json& entry, const char* key) {
    return entry.contains(key) && !entry[key].is_null();
}

std::string json_text(const nlohmann::json& v) {
    if (v.is_null()) return {};
    return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

ScriptMap _read_script_lines(const std::string& text) {
    std::vector<std::vector<std::string>> blocks(1);
    for (std::string& line : lines_of(text)) {
        if (starts_with(line, "---") && base::trim(std::string_view(line).substr(3)).empty())
            blocks.emplace_back();
        else
            blocks.back().push_back(std::move(line));
    }
    ScriptMap out;
    for (const auto& block : blocks) {
        std::optional<int> page;
        for (const std::string& line : block)
            if ((page = page_line(line))) break;
        if (!page) continue;
        std::vector<int> counts;
        bool in_panel = false;
        for (const std::string& line : block) {
            if (starts_with(line, "- panel_id:")) {
                counts.push_back(0);
                in_panel = true;
            } else if (in_panel) {
                if (const auto n = text_line(line)) counts.back() += *n;
            }
        }
        out[*page] = std::move(counts);
    }
    return out;
}

ScriptMap load_script(const fs::path& path) {
    std::string text;
    try {
        text = read_utf8_file(path);
    } catch (const std::exception&) {
        return {};
    }
    ScriptMap out;
    if (!read_structured(text, out)) {
        // Hand-edited scripts often break the YAML (a stray quote, a pasted code fence) while
        // keeping the usual layout, so their counts can still be read line by line.
        for (auto& [page, counts] : _read_script_lines(text)) out[page] = std::move(counts);
    }
    return out;
}

std::shared_ptr<const ScriptMap> load_script_cached(const fs::path& path) {
    static const auto EMPTY = std::make_shared<const ScriptMap>();
    // One script at a time: the video uses one, and a new file replaces the old reading.
    static base::GuardedCache<std::pair<std::string, std::int64_t>, ScriptMap> cache;
    if (path.empty()) return EMPTY;
    std::int64_t t = 0;
    try {
        t = base::mtime_ns(path);
    } catch (const fs::filesystem_error&) {
        return EMPTY;
    }
    const std::pair<std::string, std::int64_t> key{path.string(), t};
    if (auto hit = cache.get(key)) return hit;
    return cache.replace_all(key, load_script(path));
}

fs::path find_script(const fs::path& folder) {
    for (const fs::path& dir : up_two(folder))
        if (base::is_file(dir / "script.yaml")) return dir / "script.yaml";
    return {};
}

std::optional<std::vector<Dialogue>> load_dialogue(const fs::path& path, int page) {
    return read_dialogue(path, page, false);
}

std::optional<std::vector<Dialogue>> load_dialogue_typed(const fs::path& path, int page) {
    return read_dialogue(path, page, true);
}

fs::path find_chapter_file(const std::vector<fs::path>& places) {
    std::vector<fs::path> dirs;
    for (const fs::path& place : places) {
        if (place.empty()) continue;
        std::error_code ec;
        const fs::path start = fs::is_directory(place, ec) ? place : place.parent_path();
        for (const fs::path& d : up_two(start)) {
            bool seen = false;
            for (const fs::path& x : dirs) seen |= x == d;
            if (!seen) dirs.push_back(d);
        }
    }
    for (const char* name : {"pacing_plan.json", "chapters.json"})
        for (const fs::path& d : dirs)
            if (base::is_file(d / name)) return d / name;
    return {};
}

std::vector<Chapter> load_chapters(const fs::path& path, bool short_title) {
    std::vector<Chapter> out;
    try {
        const nlohmann::json data = nlohmann::json::parse(base::read_file(path));
        if (!data.is_object()) return {};
        const nlohmann::json chapters = data.value("chapters", nlohmann::json::array());
        if (!chapters.is_array()) return {};
        long long running = 1;
        for (const nlohmann::json& ch : chapters) {
            if (!ch.is_object()) return {};
            long long first = 0;
            if (has_value(ch, "start_page"))
                first = json_pages(ch["start_page"]);
            else if (has_value(ch, "fixed_pages"))
                first = running;
            else
                continue;
            long long length = 0;
            if (has_value(ch, "allocated_pages")) length = json_pages(ch["allocated_pages"]);
            if (length == 0 && has_value(ch, "fixed_pages")) length = json_pages(ch["fixed_pages"]);
            running = first + length;

            std::string title = base::trim(json_text(ch.value("title", nlohmann::json())));
            if (short_title) {
                const std::u32string cps = base::utf8_decode(title);
                std::size_t cut = 0;
                while (cut < cps.size() && !base::is_space(cps[cut])) ++cut;
                title = base::utf8_encode(std::u32string_view(cps).substr(0, cut));
            }
            if (!title.empty()) out.push_back({static_cast<int>(first), title});
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

}  // namespace koma_tour
