/*
 * Finds Japanese fonts in two ways. find_font returns one usable file path, trying an explicit
 * path, then a fixed candidate list, then fc-list. The listing walks a set of font folders with
 * one FreeType library per call and opens each face, every face of a collection. It keeps the
 * faces whose Unicode map covers both あ and 漢 and names them from the face's name table. Entries
 * are deduplicated by canonical file and by trimmed name, sorted without regard to case, and
 * optionally led by the bundled font's faces.
 */
#include "typeset_bubbles/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace typeset_bubbles {

namespace fs = std::filesystem;

namespace {

constexpr const char* BUNDLED_NAME = "GenEiAntiqueNv6-M.ttf";

// fc-list is a last resort; a font cache being rebuilt must not stall the tool for long.
constexpr double FC_LIST_TIMEOUT_SEC = 10.0;

// Returns an empty path when neither variable is set to a non-empty value; callers test for empty
// before joining subfolders, so a missing home never becomes a relative path such as
// Library/Fonts.
fs::path home_dir() {
    for (const char* var : {"HOME", "USERPROFILE"}) {
        const char* v = std::getenv(var);
        if (v && *v) return fs::path(v);
    }
    return {};
}

// The error_code overload keeps a permission or I/O error from throwing, and such a path counts as
// absent; an empty path is absent without any filesystem call.
bool file_exists(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// Compares the lower-cased extension, dot included, so "Font.TTF" matches ".ttf"; a name without
// an extension gives "" and matches nothing.
bool has_suffix(const fs::path& p, std::initializer_list<const char*> suffixes) {
    const std::string ext = base::ascii_lower(p.extension().string());
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const char* s) { return ext == s; });
}

// A font folder and whether its fonts sit in subfolders (the Linux layout:
// /usr/share/fonts/opentype/noto/…), which the listing then walks too.
struct FontDir {
    fs::path path;
    bool tree = false;
};

// The order built here is the search order; only existing folders are kept, each once by its
// lexically normalised path, with the first occurrence and its tree flag winning.
std::vector<FontDir> font_dir_list() {
    const fs::path home = home_dir();
    std::vector<FontDir> dirs = {
        {_resource_dir() / "fonts"},
        {"/System/Library/Fonts"},
        {"/System/Library/Fonts/Supplemental"},
        {"/Library/Fonts"},
        {home.empty() ? fs::path() : home / "Library" / "Fonts"},
        {"C:\\Windows\\Fonts"},
    };
    // The if-initialiser adds the per-user Windows folder only when LOCALAPPDATA is set and
    // non-empty.
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local)
        dirs.push_back({fs::path(local) / "Microsoft" / "Windows" / "Fonts"});
#if defined(__linux__)
    // Where fontconfig looks on Linux, the user's own folders first.
    for (const fs::path& p : {home.empty() ? fs::path() : home / ".local" / "share" / "fonts",
                              home.empty() ? fs::path() : home / ".fonts",
                              fs::path("/usr/local/share/fonts"), fs::path("/usr/share/fonts")})
        dirs.push_back({p, true});
#else
    // Outside Linux these folders are read flat, without their subfolders.
    dirs.push_back({"/usr/share/fonts"});
    dirs.push_back({home.empty() ? fs::path() : home / ".fonts"});
#endif
    std::vector<FontDir> out;
    std::set<fs::path> seen;
    for (auto& d : dirs) {
        // lexically_normal folds "a/./b" and trailing separators, so one folder written two ways
        // is kept once; symlinks are not resolved here but per file by the listing.
        if (!base::is_dir(d.path) || !seen.insert(d.path.lexically_normal()).second) continue;
        out.push_back(d);
    }
    return out;
}

// Font files of one folder in code-point order of their names (of their paths below the folder
// for a tree).
std::vector<fs::path> font_files(const fs::path& dir, bool tree) {
    // Each path is paired with its path relative to dir in generic form, so sorting orders files
    // by name and, in a tree, by subfolder then name, whatever order the directory iterator gives.
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    auto take = [&](const fs::directory_entry& e, const fs::path& rel) {
        if (has_suffix(e.path(), {".ttf", ".otf", ".ttc", ".otc"}))
            found.emplace_back(rel.generic_string(), e.path());
    };
    if (tree) {
        // skip_permission_denied and the error_code overloads keep an unreadable subfolder from
        // throwing; the loop stops at the first iteration error and keeps the files already found.
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
            end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code fec;
            // Only regular files are taken in a tree, since the iterator also yields the
            // subfolders it descends into.
            if (it->is_regular_file(fec)) take(*it, it->path().lexically_relative(dir));
        }
    } else {
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) take(*it, it->path().filename());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

// The 128 upper characters of the Mac Roman encoding, which old Macintosh name records use.
constexpr char16_t MAC_ROMAN_HIGH[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// A name record's text, or nullopt when its encoding is one we cannot read (or the bytes are
// not valid in it): UTF-16 big-endian for the Unicode and Windows platforms, Mac Roman for
// Macintosh Roman records.
std::optional<std::string> decode_name(const FT_SfntName& sn) {
    std::u32string out;
    if (sn.platform_id == TT_PLATFORM_APPLE_UNICODE ||
        (sn.platform_id == TT_PLATFORM_MICROSOFT &&
         (sn.encoding_id == TT_MS_ID_SYMBOL_CS || sn.encoding_id == TT_MS_ID_UNICODE_CS ||
          sn.encoding_id == TT_MS_ID_UCS_4))) {
        // An odd byte count cannot be whole UTF-16 units, so the record is rejected.
        if (sn.string_len % 2) return std::nullopt;
        for (FT_UInt i = 0; i < sn.string_len; i += 2) {
            char32_t u = static_cast<char32_t>(sn.string[i] << 8 | sn.string[i + 1]);
            if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
            // A high surrogate must be followed by a low one; for example D83D DE00 gives 0x10000
            // + (0x3D << 10) + 0x200 = 0x1F600.
            if (u >= 0xD800 && u <= 0xDBFF) {
                // Both bytes of the second unit, i + 2 and i + 3, must lie inside the string.
                if (i + 3 >= sn.string_len) return std::nullopt;
                const char32_t lo = static_cast<char32_t>(sn.string[i + 2] << 8 | sn.string[i + 3]);
                if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                // Together with the loop's own step of 2, this moves past both units of the pair.
                i += 2;
            }
            out.push_back(u);
        }
    } else if (sn.platform_id == TT_PLATFORM_MACINTOSH && sn.encoding_id == TT_MAC_ID_ROMAN) {
        for (FT_UInt i = 0; i < sn.string_len; ++i) {
            const unsigned char b = sn.string[i];
            // Bytes below 0x80 are ASCII as they stand; the others index the 128-entry table at b
            // − 0x80.
            out.push_back(b < 0x80 ? char32_t(b) : char32_t(MAC_ROMAN_HIGH[b - 0x80]));
        }
    } else {
        return std::nullopt;
    }
    return base::utf8_encode(out);
}

// The face's name for `name_id`: the English record (Macintosh English or Windows US English)
// when there is one, else the first record that decodes.
std::optional<std::string> face_name(FT_Face face, FT_UShort name_id) {
    std::optional<std::string> any;
    // Records that fail to load, have another name_id, do not decode or are empty are skipped; an
    // English record returns at once, else the first usable one in table order is kept.
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt k = 0; k < count; ++k) {
        FT_SfntName sn;
        if (FT_Get_Sfnt_Name(face, k, &sn) || sn.name_id != name_id) continue;
        auto text = decode_name(sn);
        if (!text || text->empty()) continue;
        const bool english =
            (sn.platform_id == TT_PLATFORM_MACINTOSH && sn.language_id == TT_MAC_LANGID_ENGLISH) ||
            (sn.platform_id == TT_PLATFORM_MICROSOFT &&
             sn.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES);
        if (english) return text;
        if (!any) any = std::move(text);
    }
    return any;
}

// The display name of face `index` of `file` when it can set Japanese (maps both あ and 漢 in
// its Unicode character map), else nullopt.
std::optional<std::string> japanese_face_name(FT_Library lib, const fs::path& file, int index) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib, file.c_str(), index, &face)) return std::nullopt;
    std::optional<std::string> name;
    // FreeType selects the best Unicode map on opening (a full-range one before a BMP one).
    if (face->charmap && face->charmap->encoding == FT_ENCODING_UNICODE &&
        FT_Get_Char_Index(face, 0x3042) != 0 && FT_Get_Char_Index(face, 0x6F22) != 0) {
        // The full name is preferred, then the family name, then the file name without its
        // extension, so every accepted face gets a name.
        name = face_name(face, TT_NAME_ID_FULL_NAME);
        if (!name) name = face_name(face, TT_NAME_ID_FONT_FAMILY);
        if (!name) name = file.stem().string();
    }
    // The face is freed on both paths; the returned string does not refer to it.
    FT_Done_Face(face);
    return name;
}

// Lower-cases code point by code point with ICU's simple mapping; the result is only a sort key,
// and the entry keeps its original spelling.
std::string lower(const std::string& s) {
    std::u32string u = base::utf8_decode(s);
    for (auto& c : u) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    return base::utf8_encode(u);
}

// When the path cannot be made absolute it is normalised as given; the comparison stays lexical,
// so a symlink and its target differ.
fs::path absolute_normal(const fs::path& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal();
}

// A FreeType library for one listing; each listing has its own, so listings on several threads
// never share one.
struct FreeTypeLib {
    // lib stays null when initialisation fails; callers check it, and the destructor frees only a
    // library that was made. Copying is deleted so one library never has two owners.
    FT_Library lib = nullptr;
    FreeTypeLib() {
        if (FT_Init_FreeType(&lib)) lib = nullptr;
    }
    ~FreeTypeLib() {
        if (lib) FT_Done_FreeType(lib);
    }
    FreeTypeLib(const FreeTypeLib&) = delete;
    FreeTypeLib& operator=(const FreeTypeLib&) = delete;
};

}  // namespace

// Objects in one file are initialised in definition order, so FONT_CANDIDATES, defined below, sees
// this already built.
const fs::path BUNDLED_FONT = _resource_dir() / "fonts" / BUNDLED_NAME;

const std::vector<fs::path> FONT_CANDIDATES = [] {
    // A missing home puts an empty path in the list, which file_exists treats as absent.
    const fs::path home = home_dir();
    return std::vector<fs::path>{
        BUNDLED_FONT,
        home.empty() ? fs::path() : home / "Library" / "Fonts" / BUNDLED_NAME,
        "C:\\Windows\\Fonts\\GenEiAntiqueNv6-M.ttf",
        "/System/Library/AssetsV2/com_apple_MobileAsset_Font8/"
        "c6dd5dda81ed310c2248630a4e62f4fd71316d91.asset/AssetData/"
        "ToppanBunkyuMidashiGothicStdN-ExtraBold.otf",
        "/System/Library/Fonts/Hiragino Sans GB.ttc",
        "C:\\Windows\\Fonts\\YuGothM.ttc",
        "C:\\Windows\\Fonts\\meiryo.ttc",
        "/System/Library/Fonts/Supplemental/Osaka.ttf",
        "/Library/Fonts/Arial Unicode.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
        "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf",
    };
}();

std::optional<std::string> _fc_list_font() {
    try {
        // A timeout yields nothing rather than a partial listing.
        const auto r = base::run_process({"fc-list", ":lang=ja", "file"}, {}, FC_LIST_TIMEOUT_SEC);
        if (r.timed_out) return std::nullopt;
        for (const auto& line : base::split(r.out, "\n")) {
            // Each line starts with the file path followed by a colon; without a colon, find gives
            // npos and the whole line is taken.
            const std::string file = base::trim(line.substr(0, line.find(':')));
            if (has_suffix(file, {".otf", ".ttf", ".ttc"}) && file_exists(file)) return file;
        }
    } catch (const std::exception&) {
        // No fc-list here, or it failed: there is simply nothing more to try.
    }
    return std::nullopt;
}

std::string find_font(const std::optional<std::string>& explicit_path) {
    if (explicit_path) {
        // The existence check gives the "not found" message; a path that exists but is not a
        // regular file gets its own message with the system's error text.
        if (!file_exists(*explicit_path))
            throw base::RunFailure("指定フォントが見つかりません: " + *explicit_path);
        // A FIFO or a device named as the font would block FreeType for ever.
        try {
            base::require_regular_file(*explicit_path);
        } catch (const fs::filesystem_error& e) {
            throw base::RunFailure("指定フォントを使えません: " + *explicit_path + "（" +
                                   base::describe_error(e.code()) + "）");
        }
        return *explicit_path;
    }
    // Candidates are tried in list order, and fc-list runs only when none of them exists.
    for (const auto& p : FONT_CANDIDATES)
        if (file_exists(p)) return p.string();
    if (auto listed = _fc_list_font()) return *listed;
    throw base::RunFailure(
        "日本語フォントが見つかりませんでした。\n"
        "  scripts/fonts/GenEiAntiqueNv6-M.ttf が存在するか確認するか、--font "
        "でパスを指定してください。");
}

// The folder paths without their tree flags.
std::vector<fs::path> _font_dirs() {
    std::vector<fs::path> out;
    for (const auto& d : font_dir_list()) out.push_back(d.path);
    return out;
}

std::vector<FontEntry> _list_japanese_fonts_in(const std::vector<fs::path>& dirs,
                                               const fs::path& bundled, bool bundled_first,
                                               const std::vector<fs::path>& tree_dirs) {
    std::vector<FontEntry> entries;
    FreeTypeLib ft;
    // Without a FreeType library the listing is empty rather than an error.
    if (!ft.lib) return entries;
    std::set<fs::path> seen_files;
    std::set<std::string> seen_names;
    for (const auto& dir : dirs) {
        // A folder is walked with its subfolders only when it equals an entry of tree_dirs
        // exactly.
        const bool tree = std::find(tree_dirs.begin(), tree_dirs.end(), dir) != tree_dirs.end();
        for (const auto& file : font_files(dir, tree)) {
            std::error_code ec;
            // canonical resolves symlinks, so a file reached through two folders or a link is
            // listed once, the first folder in dirs order winning; a file it fails on is skipped.
            const fs::path real = fs::canonical(file, ec);
            if (ec || !seen_files.insert(real).second) continue;
            int faces = 1;
            // Opening a collection with face index −1 only reads its face count; a collection that
            // cannot be probed is skipped whole, and other files count as one face.
            if (has_suffix(file, {".ttc", ".otc"})) {
                FT_Face probe = nullptr;
                if (FT_New_Face(ft.lib, file.c_str(), -1, &probe)) continue;
                faces = static_cast<int>(probe->num_faces);
                FT_Done_Face(probe);
            }
            for (int i = 0; i < faces; ++i) {
                auto name = japanese_face_name(ft.lib, file, i);
                if (!name) continue;
                const std::string trimmed = base::trim(*name);
                // Names that trim to empty or start with '.' are dropped; after that the first
                // face in folder and file order keeps a name, and later faces with the same
                // trimmed name are dropped.
                if (trimmed.empty() || trimmed.front() == '.') continue;
                if (!seen_names.insert(trimmed).second) continue;
                entries.push_back({trimmed, file.string(), i});
            }
        }
    }
    std::vector<std::pair<std::string, FontEntry>> keyed;
    for (auto& e : entries) keyed.emplace_back(lower(e.name), std::move(e));
    // stable_sort keeps folder and file order among names equal after lowering, such as two that
    // differ only in case.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.clear();
    for (auto& k : keyed) entries.push_back(std::move(k.second));
    if (bundled_first) {
        // Entry paths and the bundled path are compared once both are absolute and normalised;
        // stable_partition moves every face of the bundled file to the front, each group keeping
        // its sorted order.
        const fs::path own = absolute_normal(bundled);
        std::stable_partition(entries.begin(), entries.end(),
                              [&](const FontEntry& e) { return absolute_normal(e.path) == own; });
    }
    return entries;
}

FontSearch font_search() {
    // Copies the current folders and tree flags into a plain value; the listing over it reads no
    // global.
    FontSearch where;
    for (const auto& d : font_dir_list()) {
        where.dirs.push_back(d.path);
        if (d.tree) where.tree_dirs.push_back(d.path);
    }
    where.bundled = BUNDLED_FONT;
    return where;
}

std::vector<FontEntry> list_japanese_fonts(const FontSearch& where, bool bundled_first) {
    return _list_japanese_fonts_in(where.dirs, where.bundled, bundled_first, where.tree_dirs);
}

// Recomputes the folder set at every call.
std::vector<FontEntry> list_japanese_fonts(bool bundled_first) {
    return list_japanese_fonts(font_search(), bundled_first);
}

}  // namespace typeset_bubbles
