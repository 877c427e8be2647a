#include "koma_tour/script.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/cache.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/text.hpp"
#include "koma_tour/script_internal.hpp"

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

// A script refused as a whole: the line-by-line reading is not tried on it either.
class ScriptRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// More nodes than the largest real script holds (a 300-page script has well under 100 000); a
// node costs a few hundred bytes, so this bounds the reading's memory too.
constexpr int MAX_SCRIPT_NODES = 400'000;

// Builds one YAML document from the parser's events as plain data. An alias (a reference to an
// anchored node) is refused: a few of them, each naming a list of the one before, stand for
// more nodes than memory holds, and no script needs them. Nesting beyond base::DATA_MAX_DEPTH
// and more than MAX_SCRIPT_NODES nodes are refused too; since the parser reports a list or map
// before its contents, the refusal comes before the parser goes any deeper.
class PlainBuilder : public YAML::EventHandler {
public:
    // The document's top node; a null node for an empty document.
    YAML::Node root() const { return root_ ? *root_ : YAML::Node(); }
    // Where the document begins in the text.
    const YAML::Mark& start() const { return start_; }

    void OnDocumentStart(const YAML::Mark& mark) override { start_ = mark; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override { add(YAML::Node()); }
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {
        throw ScriptRefused("別名（*名前）は使えません");
    }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string& value) override {
        add(YAML::Node(value));
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {
        open(YAML::Node(YAML::NodeType::Sequence));
    }
    void OnSequenceEnd() override { open_.pop_back(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {
        open(YAML::Node(YAML::NodeType::Map));
    }
    void OnMapEnd() override { open_.pop_back(); }

private:
    struct Open {
        YAML::Node node;
        std::optional<YAML::Node> key;  // in a map, the key waiting for its value
    };

    // Nodes are handles: a list or map is filled after it has been placed in its parent.
    void add(const YAML::Node& n) {
        if (++count_ > MAX_SCRIPT_NODES) throw ScriptRefused("大きすぎます");
        if (open_.empty()) {
            root_ = n;
        } else if (Open& top = open_.back(); top.node.IsSequence()) {
            top.node.push_back(n);
        } else if (!top.key) {
            top.key = n;
        } else {
            top.node.force_insert(*top.key, n);  // a repeated key is kept; the first one wins
            top.key.reset();
        }
    }
    void open(const YAML::Node& n) {
        add(n);
        if (static_cast<int>(open_.size()) >= base::DATA_MAX_DEPTH)
            throw ScriptRefused(base::make_error_code(base::DataFileError::too_deep).message());
        open_.push_back({n, std::nullopt});
    }

    YAML::Mark start_ = YAML::Mark::null_mark();
    std::optional<YAML::Node> root_;
    std::vector<Open> open_;
    int count_ = 0;
};

// Calls `use` with each document of the YAML stream in turn, so the documents before a syntax
// error have been used when the YAML::Exception for it is thrown. Throws ScriptRefused as the
// builder does.
template <class Use>
void for_each_document(const std::string& text, Use&& use) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    int last_start = -1;
    for (;;) {
        PlainBuilder builder;
        if (!parser.HandleNextDocument(builder)) return;
        // The parser reads a "," outside brackets as an empty document without moving past
        // it, and so would hand out empty documents for ever: a document must move on.
        if (builder.start().pos == last_start)
            throw YAML::ParserException(builder.start(), "unexpected ','");
        last_start = builder.start().pos;
        use(builder.root());
    }
}

// The structured reading into `out`; stops at the first document it cannot use and returns
// false, keeping the pages read before it. Throws ScriptRefused.
bool read_structured(const std::string& text, ScriptMap& out) {
    try {
        for_each_document(text, [&](const YAML::Node& doc) {
            if (!doc.IsMap() || !doc["page"]) return;
            const int page = yaml_int(doc["page"]);
            std::vector<int> counts;
            const YAML::Node panels = doc["panels"];
            if (panels && !panels.IsNull()) {
                if (!panels.IsSequence()) throw std::invalid_argument("panels is not a list");
                for (const YAML::Node& panel : panels) {
                    if (!panel.IsMap()) throw std::invalid_argument("a panel is not a map");
                    int chars = 0;
                    const YAML::Node dialogue = panel["dialogue"];
                    if (dialogue && dialogue.IsSequence())
                        for (const YAML::Node& d : dialogue)
                            if (d.IsMap()) chars += count_chars(scalar_text(d["text"]));
                    counts.push_back(chars);
                }
            }
            out[page] = std::move(counts);
        });
        return true;
    } catch (const ScriptRefused&) {
        throw;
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

// The bytes as UTF-8 text, without the byte-order mark some editors put first (it would hide a
// "page:" on the first line from the line-by-line reading). Throws ScriptRefused.
std::string utf8_text(std::string bytes) {
    if (!valid_utf8(bytes)) throw ScriptRefused("UTF-8 のテキストではありません");
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    return bytes;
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

[[noreturn]] void unreadable_script(const std::string& reason) {
    throw base::InputError("台本（YAML）を読めません: " + reason);
}

// The typesetting readings: the dialogue of one page, with or without line breaks.
std::optional<std::vector<Dialogue>> read_dialogue(const std::string& bytes, int page, bool typed) {
    std::vector<YAML::Node> docs;
    try {
        std::string text;
        for (const std::string& line : lines_of(utf8_text(bytes)))
            if (!starts_with(base::trim(line), "```")) text += line + "\n";
        for_each_document(text, [&](const YAML::Node& doc) { docs.push_back(doc); });
    } catch (const ScriptRefused& e) {
        unreadable_script(e.what());
    } catch (const YAML::Exception& e) {
        unreadable_script("YAML の書き方に誤りがあります（" + std::to_string(e.mark.line + 1) +
                          " 行目）");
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

ScriptMap _read_script(const std::string& bytes) {
    ScriptMap out;
    try {
        const std::string text = utf8_text(bytes);
        if (!read_structured(text, out)) {
            // Hand-edited scripts often break the YAML (a stray quote, a pasted code fence)
            // while keeping the usual layout, so their counts can still be read line by line.
            for (auto& [page, counts] : _read_script_lines(text)) out[page] = std::move(counts);
        }
    } catch (const ScriptRefused&) {
        return {};
    }
    return out;
}

ScriptMap load_script(const fs::path& path) {
    std::string bytes;
    try {
        bytes = base::read_data_file(path);
    } catch (const fs::filesystem_error&) {
        return {};
    }
    return _read_script(bytes);
}

std::shared_ptr<const ScriptMap> load_script_cached(const fs::path& path) {
    static const auto EMPTY = std::make_shared<const ScriptMap>();
    // One script at a time: the video uses one, and a new file replaces the old reading.
    static base::FileCache<ScriptMap> cache(1);
    if (path.empty()) return EMPTY;
    auto script = cache.get_or_load(path, [&] { return load_script(path); });
    return script ? script : EMPTY;
}

fs::path find_script(const fs::path& folder) {
    for (const fs::path& dir : up_two(folder))
        if (base::is_file(dir / "script.yaml")) return dir / "script.yaml";
    return {};
}

std::optional<std::vector<Dialogue>> _read_dialogue(const std::string& bytes, int page,
                                                    bool typed) {
    return read_dialogue(bytes, page, typed);
}

namespace {

std::string script_bytes(const fs::path& path) {
    try {
        return base::read_data_file(path);
    } catch (const fs::filesystem_error& e) {
        unreadable_script(base::describe_error(e.code()) + ": " + path.string());
    }
}

}  // namespace

std::optional<std::vector<Dialogue>> load_dialogue(const fs::path& path, int page) {
    return read_dialogue(script_bytes(path), page, false);
}

std::optional<std::vector<Dialogue>> load_dialogue_typed(const fs::path& path, int page) {
    return read_dialogue(script_bytes(path), page, true);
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
    try {
        return _read_chapters(base::read_data_file(path), short_title);
    } catch (const fs::filesystem_error&) {
        return {};
    }
}

std::vector<Chapter> _read_chapters(const std::string& bytes, bool short_title) {
    std::vector<Chapter> out;
    try {
        if (!base::json_depth_within(bytes)) return {};
        const nlohmann::json data = nlohmann::json::parse(bytes);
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
