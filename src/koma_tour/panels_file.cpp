/*
 * Reads, checks and writes a folder's hand-made panel file. The file is a JSON object with an
 * optional "version", which must be 1, and a "pages" object that maps page file names to entries
 * holding a size, a hash, and either boxes or "whole". parse_panels_file turns each entry into
 * HandPanels through parse_entry, collects notes about boxes that were clipped or dropped, and
 * wraps any BadEntry in an InputError that names the file and the key. hand_panels finds the file
 * through panels_file_for, loads it through a cache, and returns a page's entry only when its hash
 * equals page_hash of the page's current bytes. panels_file_text writes the document back, keeping
 * unknown keys and the order of existing entries.
 */
#include "koma_tour/panels_file.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "base/cache.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"

namespace koma_tour {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// A problem with one entry; turned into the user's message with the file's name.
struct BadEntry : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// A whole number of pixels: a JSON number, rounded when it has a fraction.
int pixels(const json& v, const std::string& what) {
    if (!v.is_number()) throw BadEntry(what + " が数ではありません");
    const double d = v.get<double>();
    // Values beyond 1e7 in either direction, and NaN or infinity, are refused here so that the
    // cast to int below cannot overflow. Rounding is half to even, so 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(d) || std::abs(d) > 1e7) throw BadEntry(what + " が大きすぎます");
    return static_cast<int>(base::round_half_even(d));
}

HandPanels parse_entry(const json& e, const std::string& page, const std::string& name,
                       std::vector<std::string>& notes) {
    if (!e.is_object()) throw BadEntry("オブジェクト {…} ではありません");
    HandPanels h;
    const auto size = e.find("size");
    if (size == e.end()) throw BadEntry("\"size\" がありません");
    if (!size->is_array() || size->size() != 2)
        throw BadEntry("\"size\" が [幅, 高さ] ではありません");
    h.size = {pixels((*size)[0], "\"size\" の幅"), pixels((*size)[1], "\"size\" の高さ")};
    // The check runs after rounding, so a width of 0.4 rounds to 0 and is refused.
    if (h.size.width <= 0 || h.size.height <= 0)
        throw BadEntry("\"size\" の幅と高さは 1 以上にしてください");
    const auto hash = e.find("hash");
    // The hash must be non-empty. page_hash returns an empty string for an unreadable page, so
    // such a page can never match an entry.
    if (hash == e.end() || !hash->is_string() || hash->get<std::string>().empty())
        throw BadEntry("\"hash\"（画像の確認用の文字）がありません");
    h.hash = hash->get<std::string>();
    const auto whole = e.find("whole");
    if (whole != e.end()) {
        if (!whole->is_boolean()) throw BadEntry("\"whole\" は true か false にしてください");
        h.whole = whole->get<bool>();
    }
    const auto panels = e.find("panels");
    if (h.whole) return h;  // a page shown whole needs no boxes; any left are ignored
    if (panels == e.end()) throw BadEntry("\"panels\" も \"whole\": true もありません");
    if (!panels->is_array())
        throw BadEntry("\"panels\" がリスト [[x, y, 幅, 高さ], …] ではありません");
    const cv::Rect page_rect({0, 0}, h.size);
    for (std::size_t i = 0; i < panels->size(); ++i) {
        const json& b = (*panels)[i];
        const std::string which = "\"panels\" の " + std::to_string(i + 1) + " 番目";
        if (!b.is_array() || b.size() != 4)
            throw BadEntry(which + " が [x, y, 幅, 高さ] ではありません");
        const cv::Rect r(pixels(b[0], which + " の x"), pixels(b[1], which + " の y"),
                         pixels(b[2], which + " の幅"), pixels(b[3], which + " の高さ"));
        // A box with zero or negative width or height becomes empty; any other box is intersected
        // with the page. On a 100×100 page, [90, 0, 20, 50] becomes [90, 0, 10, 50] with a note,
        // and [120, 0, 10, 10] leaves nothing and is dropped with a note.
        const cv::Rect in = r.width > 0 && r.height > 0 ? (r & page_rect) : cv::Rect();
        if (in.empty()) {
            notes.push_back(name + " の " + quoted(page) + ": " + which +
                            " の枠はページの中に何もないので外しました");
            continue;
        }
        if (in != r)
            notes.push_back(name + " の " + quoted(page) + ": " + which +
                            " の枠がページからはみ出していたので、ページの中に切り詰めました");
        h.panels.push_back(in);
    }
    return h;
}

json size_json(const cv::Size& s) {
    return json::array({s.width, s.height});
}

// The entry `h` written over `old`, whose other keys stay where they were.
json entry_json(const HandPanels& h, json old) {
    // "whole" and "panels" exclude each other: writing one erases the other, so reading the entry
    // back gives the same mode.
    if (!old.is_object()) old = json::object();
    old["size"] = size_json(h.size);
    old["hash"] = h.hash;
    if (h.whole) {
        old.erase("panels");
        old["whole"] = true;
    } else {
        old.erase("whole");
        json boxes = json::array();
        for (const cv::Rect& r : h.panels) boxes.push_back({r.x, r.y, r.width, r.height});
        old["panels"] = std::move(boxes);
    }
    return old;
}

// JSON with two-space indents, except that an array of plain values stays on one line: a box
// reads as "[x, y, w, h]", which keeps the file easy to edit by hand.
void write_json(const json& v, int indent, std::string& out) {
    const auto flat = [](const json& a) {
        for (const json& x : a)
            if (x.is_structured()) return false;
        return true;
    };
    const std::string pad(indent + 2, ' ');
    if (v.is_object() && !v.empty()) {
        out += "{\n";
        std::size_t i = 0;
        for (auto it = v.begin(); it != v.end(); ++it, ++i) {
            // Dumping the key through json quotes it and escapes it as a JSON string.
            out += pad + json(it.key()).dump() + ": ";
            write_json(it.value(), indent + 2, out);
            out += i + 1 < v.size() ? ",\n" : "\n";
        }
        out += std::string(indent, ' ') + "}";
    } else if (v.is_array() && !v.empty() && !flat(v)) {
        out += "[\n";
        for (std::size_t i = 0; i < v.size(); ++i) {
            out += pad;
            write_json(v[i], indent + 2, out);
            out += i + 1 < v.size() ? ",\n" : "\n";
        }
        out += std::string(indent, ' ') + "]";
    } else if (v.is_array()) {
        out += "[";
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i].dump();
        out += "]";
    } else {
        // With the replace handler, invalid UTF-8 in a string is replaced instead of making dump
        // throw.
        out += v.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

}  // namespace

fs::path panels_file_path(const fs::path& page) {
    return page.parent_path() / PANELS_FILE_NAME;
}

fs::path panels_file_for(const fs::path& page, const std::string& choice) {
    // "none" turns hand panels off. Any other non-empty choice names one file used for every page.
    // Empty means the default file in the page's own folder.
    if (choice == "none") return {};
    if (!choice.empty()) return choice;
    return panels_file_path(page);
}

std::optional<HandPanels> hand_panels(const fs::path& page, const std::string& choice) {
    const fs::path where = panels_file_for(page, choice);
    if (where.empty()) return std::nullopt;
    const auto file = load_panels_file(where);
    if (!file) return std::nullopt;
    const auto it = file->pages.find(page.filename().string());
    // A hash that differs from the page's bytes means the image changed after the boxes were
    // drawn, so the entry is ignored.
    if (it == file->pages.end() || it->second.hash != page_hash(page)) return std::nullopt;
    return it->second;
}

PanelsFile parse_panels_file(const std::string& bytes, const std::string& name) {
    const std::string head = "コマ割りファイル（" + name + "）";
    PanelsFile f;
    try {
        f.doc = json::parse(bytes);
    } catch (const json::parse_error& e) {
        // e.byte points the user at roughly where parsing stopped.
        throw base::InputError(head + "を読めません: JSON として正しくありません（" +
                               std::to_string(e.byte) +
                               " 文字目あたり）。直すか、ファイルを消してください");
    }
    if (!f.doc.is_object())
        throw base::InputError(head + "を読めません: 全体が {…} ではありません。" +
                               "直すか、ファイルを消してください");
    const auto version = f.doc.find("version");
    // A missing "version" is accepted; a present one must be the integer 1, so 1.0 or "1" is
    // refused.
    if (version != f.doc.end() && !(version->is_number_integer() && version->get<int>() == 1))
        throw base::InputError(head +
                               "は、この版では読めない形式です（\"version\" が 1 ではありません）");
    const auto pages = f.doc.find("pages");
    // Without "pages" the file is valid but holds no entries.
    if (pages == f.doc.end()) return f;
    if (!pages->is_object())
        throw base::InputError(head + "を読めません: \"pages\" が {…} ではありません。" +
                               "直すか、ファイルを消してください");
    for (auto it = pages->begin(); it != pages->end(); ++it) {
        try {
            // Only the first bad entry is reported, because the exception ends the parse.
            f.pages[it.key()] = parse_entry(it.value(), it.key(), name, f.notes);
        } catch (const BadEntry& e) {
            throw base::InputError(head + "の " + quoted(it.key()) + " を読めません: " + e.what() +
                                   "。直すか、この項目を消してください");
        }
    }
    return f;
}

PanelsFile read_panels_file(const fs::path& path) {
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, reads as an empty PanelsFile
    // rather than an error.
    if (!fs::exists(path, ec)) return {};
    std::string bytes;
    try {
        bytes = base::read_file(path);
    } catch (const fs::filesystem_error& e) {
        throw base::InputError("コマ割りファイル（" + path.string() +
                               "）を読めません: " + base::describe_error(e.code()));
    }
    return parse_panels_file(bytes, path.string());
}

std::shared_ptr<const PanelsFile> load_panels_file(const fs::path& path) {
    // A few folders at most are in use at once; a bad file is read again each time, so its
    // message keeps showing until it is fixed.
    static base::FileCache<PanelsFile> cache(16);
    return cache.get_or_load(path, [&] { return read_panels_file(path); });
}

std::string panels_file_text(const PanelsFile& file) {
    json doc = file.doc.is_object() ? file.doc : json::object();
    // "version" is put first by rebuilding the object, since ordered_json keeps keys in insertion
    // order.
    if (!doc.contains("version")) {
        json head = json::object();
        head["version"] = 1;
        for (auto it = doc.begin(); it != doc.end(); ++it) head[it.key()] = it.value();
        doc = std::move(head);
    }
    json old = doc.contains("pages") && doc["pages"].is_object() ? doc["pages"] : json::object();
    json pages = json::object();
    // Entries that are already in the document keep their position and extra keys. Pages no longer
    // in file.pages are dropped. New pages are appended afterwards by the next loop.
    for (auto it = old.begin(); it != old.end(); ++it) {
        const auto h = file.pages.find(it.key());
        if (h != file.pages.end()) pages[it.key()] = entry_json(h->second, it.value());
    }
    for (const auto& [name, h] : file.pages)
        if (!pages.contains(name)) pages[name] = entry_json(h, json::object());
    doc["pages"] = std::move(pages);
    std::string out;
    write_json(doc, 0, out);
    return out + "\n";
}

void write_panels_file(const fs::path& path, const PanelsFile& file) {
    try {
        // Only filesystem errors become a RunFailure carrying the system's reason; other
        // exceptions pass through unchanged.
        base::write_file_atomic(path, panels_file_text(file));
    } catch (const fs::filesystem_error& e) {
        throw base::RunFailure("コマ割りファイル（" + path.string() +
                               "）を書けません: " + base::describe_error(e.code()) +
                               "。フォルダに書き込めるか確かめてください");
    }
}

std::string bytes_hash(const std::string& bytes) {
    // A 64-bit xor-then-multiply hash over every byte, so changing any byte of the page almost
    // always changes the result.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    char hex[17];
    // Sixteen zero-padded hex digits plus the terminator fill the buffer exactly, so every hash
    // has the same length.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

std::string page_hash(const fs::path& page) {
    static base::FileCache<std::string> cache(1000);
    const auto h = cache.get_or_load(page, [&] {
        try {
            return bytes_hash(base::read_file(page));
        } catch (const fs::filesystem_error&) {
            // A read failure is remembered as the empty hash, which never equals a stored entry's
            // hash.
            return std::string();
        }
    });
    // When the cache gives no result, the hash is empty as well.
    return h ? *h : std::string();
}

}  // namespace koma_tour
