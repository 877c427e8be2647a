/*
 * Tests for listing Japanese-capable fonts and for choosing a font file. Tiny TrueType files are
 * built in memory: put16 and put32 write big-endian fields, name_table and cmap_table build single
 * tables, face_bytes assembles one face, and collection_bytes packs several faces. write_font then
 * puts these bytes into temporary folders, and list_in runs _list_japanese_fonts_in over those
 * folders so its FontEntry results (name, path, face index) can be compared exactly. The last
 * tests read the installed system fonts and the source tree, and change HOME or PATH only around a
 * single call, restoring each right after.
 */
#include "typeset_bubbles/fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace {

namespace fs = std::filesystem;
using typeset_bubbles::FontEntry;

// Tiny TrueType fonts written byte by byte: a character map and a name table are all the
// listing reads, so each face maps the chosen characters to empty glyphs and carries the chosen
// name records. This lets a test make a kana-only face, a hidden face or a four-face
// collection that no installed font provides.

struct NameRecord {
    // The defaults are the usual Windows Unicode, US-English full-name record (name ID 4). Name ID
    // 1 is the family name and 2 the subfamily.
    std::uint16_t platform = 3, encoding = 1, language = 0x409, id = 4;
    std::string text;  // UTF-8; written as UTF-16BE on platforms 0 and 3, as bytes on 1
};

// One face: the characters its cmap maps and the name records it carries. Characters must fit in
// 16 bits, because cmap_table writes each one with put16.
struct TinyFace {
    std::vector<char32_t> chars;  // BMP code points
    std::vector<NameRecord> names;
};

// Builds a Windows Unicode record. Passing lang 0x411 gives the Japanese-language record that the
// preference test sets against the English one.
NameRecord win(std::uint16_t id, const std::string& text, std::uint16_t lang = 0x409) {
    return {3, 1, lang, id, text};
}
// Builds a Macintosh record, whose text name_table stores as its raw UTF-8 bytes, so only ASCII
// text keeps its meaning.
NameRecord mac(std::uint16_t id, const std::string& text) {
    return {1, 0, 0, id, text};
}

// The kanji is what separates these sets: the collection test expects JAPANESE faces to be listed,
// and KANA_ONLY and LATIN faces to be left out.
const std::vector<char32_t> JAPANESE = {U'A', U'\u3042', U'\u6F22'};  // A, あ, 漢
const std::vector<char32_t> KANA_ONLY = {U'A', U'\u3042'};
const std::vector<char32_t> LATIN = {U'A', U'B'};

// Writes the high byte first, and bits above 16 are dropped. For example, 0x3042 becomes the bytes
// 0x30 and 0x42.
void put16(std::string& b, std::uint32_t v) {
    b.push_back(static_cast<char>(v >> 8 & 0xFF));
    b.push_back(static_cast<char>(v & 0xFF));
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// Format-0 name table: a header, then 12 bytes per record, then the string storage. Each record's
// offset counts from the start of that storage, so with two records the storage starts at 6 + 24 =
// 30.
std::string name_table(const std::vector<NameRecord>& records) {
    std::string strings, b;
    put16(b, 0);
    put16(b, static_cast<std::uint32_t>(records.size()));
    put16(b, static_cast<std::uint32_t>(6 + 12 * records.size()));
    for (const auto& r : records) {
        std::string enc;
        if (r.platform == 1) {
            enc = r.text;
        } else {
            // Each code point becomes one 16-bit unit, which is enough for the BMP text these
            // tests use.
            for (char32_t c : base::utf8_decode(r.text)) put16(enc, c);
        }
        put16(b, r.platform);
        put16(b, r.encoding);
        put16(b, r.language);
        put16(b, r.id);
        put16(b, static_cast<std::uint32_t>(enc.size()));
        put16(b, static_cast<std::uint32_t>(strings.size()));
        strings += enc;
    }
    return b + strings;
}

// Format 4 (Windows Unicode BMP): one segment per character, glyphs 1, 2, …
std::string cmap_table(std::vector<char32_t> chars) {
    std::sort(chars.begin(), chars.end());
    // The extra segment is the 0xFFFF terminator that format 4 requires. For JAPANESE, segs is 4,
    // so search is 4 and selector is 2, which gives a searchRange of 8 and a rangeShift of 0.
    const std::uint32_t segs = static_cast<std::uint32_t>(chars.size()) + 1;
    std::uint32_t search = 1, selector = 0;
    while (search * 2 <= segs) search *= 2, ++selector;
    std::string sub;
    put16(sub, 4);
    // The length is the 14-byte header, the 2-byte pad, and four arrays of segs 16-bit values
    // each.
    put16(sub, 16 + 8 * segs);
    put16(sub, 0);
    put16(sub, segs * 2);
    put16(sub, search * 2);
    put16(sub, selector);
    put16(sub, segs * 2 - search * 2);
    // End codes equal the start codes written below, so each segment covers exactly one character.
    for (char32_t c : chars) put16(sub, c);
    put16(sub, 0xFFFF);
    put16(sub, 0);
    for (char32_t c : chars) put16(sub, c);
    put16(sub, 0xFFFF);
    // The delta is chosen so that the character plus the delta, modulo 65536, gives glyph i+1. For
    // 'A' (0x41) at i=0, the delta is 0xFFC0, and 0x41 + 0xFFC0 wraps to 1.
    for (std::size_t i = 0; i < chars.size(); ++i)
        put16(sub, static_cast<std::uint32_t>(i + 1 - chars[i]) & 0xFFFF);
    // A delta of 1 sends 0xFFFF to glyph 0. The all-zero idRangeOffsets that follow make every
    // delta apply directly.
    put16(sub, 1);
    for (std::uint32_t i = 0; i < segs; ++i) put16(sub, 0);
    // The cmap header holds one encoding record (platform 3, encoding 1), and its subtable begins
    // 12 bytes in: 4 header bytes plus 8 record bytes.
    std::string b;
    put16(b, 0);
    put16(b, 1);
    put16(b, 3);
    put16(b, 1);
    put32(b, 12);
    return b + sub;
}

// The table directory and tables of one face, table offsets counted from `base`.
std::string face_bytes(const TinyFace& f, std::uint32_t base) {
    // Glyph 0 is the missing-glyph slot, so mapped characters take glyphs 1 to n.
    const std::uint32_t glyphs = static_cast<std::uint32_t>(f.chars.size()) + 1;
    // With these eight tables, the directory's searchRange of 128, entrySelector of 3 and
    // rangeShift of 0 below are correct.
    std::map<std::string, std::string> tables;  // sorted by tag, as the directory wants
    std::string head;
    // The head table needs a version, a revision, a checksum adjustment left at 0, and the table's
    // fixed magic number.
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    put32(head, 0);
    put32(head, 0x5F0F3CF5);
    put16(head, 0);
    put16(head, 1000);
    head.append(16, '\0');  // created, modified
    for (int i = 0; i < 4; ++i) put16(head, 0);
    put16(head, 0);
    put16(head, 8);
    put16(head, 2);
    put16(head, 0);  // short offsets in loca
    put16(head, 0);
    tables["head"] = head;
    std::string hhea;
    put32(hhea, 0x00010000);
    put16(hhea, 800);
    put16(hhea, 0xFF38);  // -200
    put16(hhea, 0);
    put16(hhea, 1000);
    for (int i = 0; i < 3; ++i) put16(hhea, 0);
    put16(hhea, 1);
    for (int i = 0; i < 7; ++i) put16(hhea, 0);
    put16(hhea, 0);
    put16(hhea, glyphs);
    tables["hhea"] = hhea;
    std::string maxp;
    put32(maxp, 0x00010000);
    put16(maxp, glyphs);
    put16(maxp, 0);
    put16(maxp, 0);
    put16(maxp, 0);
    put16(maxp, 0);
    put16(maxp, 2);
    for (int i = 0; i < 8; ++i) put16(maxp, 0);
    tables["maxp"] = maxp;
    std::string hmtx, loca;
    // Every glyph gets a 1000-unit advance and a zero side bearing.
    for (std::uint32_t i = 0; i < glyphs; ++i) put16(hmtx, 1000), put16(hmtx, 0);
    // With all loca offsets zero, every glyph has zero length, so glyf holds no outline data.
    for (std::uint32_t i = 0; i <= glyphs; ++i) put16(loca, 0);  // every glyph empty
    tables["hmtx"] = hmtx;
    tables["loca"] = loca;
    tables["glyf"] = std::string(4, '\0');
    tables["cmap"] = cmap_table(f.chars);
    tables["name"] = name_table(f.names);

    std::string dir;
    const std::uint32_t n = static_cast<std::uint32_t>(tables.size());
    put32(dir, 0x00010000);
    put16(dir, n);
    put16(dir, 128);
    put16(dir, 3);
    put16(dir, n * 16 - 128);
    std::string body;
    // Table offsets in sfnt files count from the start of the file. A lone face (base 0) with
    // eight tables therefore puts its first table at 12 + 128 = 140.
    std::uint32_t offset = base + 12 + 16 * n;
    for (const auto& [tag, data] : tables) {
        dir += tag;
        // The checksum is left at zero.
        put32(dir, 0);
        put32(dir, offset);
        put32(dir, static_cast<std::uint32_t>(data.size()));
        std::string padded = data;
        // Tables are padded to 4-byte boundaries, but the directory records the unpadded length.
        // For example, the 54-byte head table is stored as 56 bytes.
        padded.resize((data.size() + 3) / 4 * 4, '\0');
        body += padded;
        offset += static_cast<std::uint32_t>(padded.size());
    }
    return dir + body;
}

std::string collection_bytes(const std::vector<TinyFace>& faces) {
    // The collection header is the tag, the version, the count, and one 32-bit offset per face, so
    // four faces start at 28.
    const std::uint32_t header = 12 + 4 * static_cast<std::uint32_t>(faces.size());
    std::string b = "ttcf", body;
    put32(b, 0x00010000);
    put32(b, static_cast<std::uint32_t>(faces.size()));
    for (const auto& f : faces) {
        const std::uint32_t at = header + static_cast<std::uint32_t>(body.size());
        put32(b, at);
        // Each face is built with its absolute position, so its table offsets point into the whole
        // collection file.
        body += face_bytes(f, at);
    }
    return b + body;
}

fs::path write_font(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

fs::path write_face(const fs::path& path, const std::vector<char32_t>& chars,
                    const std::string& full_name) {
    // The face carries both a family record and a full-name record. The listing is expected to
    // show the full name.
    return write_font(path, face_bytes({chars, {win(1, "Family"), win(4, full_name)}}, 0));
}

std::vector<std::string> names_of(const std::vector<FontEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

std::vector<FontEntry> list_in(const std::vector<fs::path>& dirs, bool bundled_first = true,
                               const fs::path& bundled = "/nonexistent/own.ttf") {
    return typeset_bubbles::_list_japanese_fonts_in(dirs, bundled, bundled_first);
}

TEST(FontListing, CollectionListsOnlyItsJapaneseFacesWithTheirNumbers) {
    base::TempDir tmp;
    const fs::path ttc = write_font(tmp.path() / "family.ttc",
                                    collection_bytes({{JAPANESE, {win(4, "Tiny Regular")}},
                                                      {LATIN, {win(4, "Tiny Latin")}},
                                                      {JAPANESE, {win(4, "Tiny Bold")}},
                                                      {KANA_ONLY, {win(4, "Tiny Kana")}}}));
    write_face(tmp.path() / "kana.ttf", KANA_ONLY, "Kana Only");
    write_font(tmp.path() / "broken.otf", "not a font at all");
    write_face(tmp.path() / "notes.txt", JAPANESE, "Not A Font File");
    // Only faces 0 and 2 have the kanji, and they come back sorted by name with their collection
    // indexes. The kana-only file, the non-font bytes and the font stored as .txt are all absent.
    EXPECT_EQ(list_in({tmp.path()}), (std::vector<FontEntry>{{"Tiny Bold", ttc.string(), 2},
                                                             {"Tiny Regular", ttc.string(), 0}}));
}

TEST(FontListing, NamesComeFromTheNameTableByPreference) {
    struct Case {
        const char* file;
        std::vector<NameRecord> records;
        const char* expected;  // nullptr: not listed
    };
    // Expected order of preference: full name, then family name, then the file stem. English beats
    // other languages, a Mac record is accepted, whitespace is trimmed, and blank names or names
    // starting with '.' are left out.
    const std::vector<Case> cases = {
        {"full.ttf", {win(1, "Fam A"), win(4, "Full A")}, "Full A"},
        {"family.ttf", {win(1, "Fam B")}, "Fam B"},
        {"Stem Name.ttf", {win(2, "Regular")}, "Stem Name"},
        // The English record wins over one in another language, whatever their order.
        {"english.ttf", {win(4, "和文名", 0x411), win(4, "English C")}, "English C"},
        {"japanese.ttf", {win(4, "和文だけ", 0x411)}, "和文だけ"},
        {"mac.ttf", {mac(4, "Mac Roman D")}, "Mac Roman D"},
        {"padded.ttf", {win(4, "  Padded E \t")}, "Padded E"},
        {"hidden.ttf", {win(4, ".Hidden Face")}, nullptr},
        {"blank.ttf", {win(4, "   ")}, nullptr},
    };
    base::TempDir tmp;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        write_font(tmp.path() / c.file, face_bytes({JAPANESE, c.records}, 0));
        if (c.expected) expected.push_back(c.expected);
    }
    // The listing sorts without regard to ASCII case, so the expectations are sorted the same way.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return base::ascii_lower(a) < base::ascii_lower(b);
    });
    EXPECT_EQ(names_of(list_in({tmp.path()})), expected);
}

TEST(FontListing, FirstFolderWinsForANameAndALinkedFileIsListedOnce) {
    base::TempDir tmp;
    const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
    const fs::path first = write_face(a / "z_shared.ttf", JAPANESE, "Shared Name");
    // This file name sorts before z_shared.ttf, yet the entry from folder a is expected, so folder
    // order decides, not file names.
    write_face(b / "a_shared.ttf", JAPANESE, "Shared Name");
    const fs::path linked = write_face(a / "linked.otf", JAPANESE, "Linked Face");
    // The link's name sorts first in b, so when b is searched first the link is the first path met
    // for that file.
    fs::create_symlink(linked, b / "0_link_to_linked.otf");
    const auto entries = list_in({a, b});
    EXPECT_EQ(entries, (std::vector<FontEntry>{{"Linked Face", linked.string(), 0},
                                               {"Shared Name", first.string(), 0}}));
    // From the other side the link is met first and keeps its own path.
    const auto reversed = list_in({b, a});
    ASSERT_EQ(reversed.size(), 2u);
    EXPECT_EQ(reversed[0].path, (b / "0_link_to_linked.otf").string());
    EXPECT_EQ(reversed[1].path, (b / "a_shared.ttf").string());
}

TEST(FontListing, SortsByLoweredNameStablyWithTheOwnFontFirst) {
    base::TempDir tmp;
    write_face(tmp.path() / "1.ttf", JAPANESE, "beta");
    write_face(tmp.path() / "2.ttf", JAPANESE, "alpha");
    write_face(tmp.path() / "3.ttf", JAPANESE, "Alpha");  // same lowered name: found later
    const fs::path own = write_face(tmp.path() / "own.ttf", JAPANESE, "Zeta Own");
    // The own font goes first only when bundled_first is true. Otherwise it sorts by name like the
    // rest. The two spellings of "alpha" keep the order in which they were found.
    EXPECT_EQ(names_of(list_in({tmp.path()}, true, own)),
              (std::vector<std::string>{"Zeta Own", "alpha", "Alpha", "beta"}));
    EXPECT_EQ(names_of(list_in({tmp.path()}, false, own)),
              (std::vector<std::string>{"alpha", "Alpha", "beta", "Zeta Own"}));
}

TEST(FontListing, OnlyTreeFoldersAreSearchedBelowTheirTop) {
    base::TempDir tmp;
    const fs::path nested =
        write_face(tmp.path() / "opentype" / "x" / "deep.ttf", JAPANESE, "Deep");
    // Plain folders are searched only at their top level. The fourth argument names folders that
    // are searched all the way down.
    EXPECT_TRUE(list_in({tmp.path()}).empty());
    EXPECT_EQ(typeset_bubbles::_list_japanese_fonts_in({tmp.path()}, "", true, {tmp.path()}),
              (std::vector<FontEntry>{{"Deep", nested.string(), 0}}));
}

TEST(FontListing, FindsTheInstalledNotoAndIpaexFacesAndTheUsersOwnFolder) {
    base::TempDir home;
    const fs::path mine =
        write_face(home.path() / ".local/share/fonts/mine.ttf", JAPANESE, "My Own");
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    // HOME is redirected so that the user's font folder under it resolves to the temporary home.
    // It is restored before any check can fail.
    setenv("HOME", home.path().c_str(), 1);
    const auto entries = typeset_bubbles::list_japanese_fonts();
    setenv("HOME", saved.c_str(), 1);

    auto find = [&](const std::string& name) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const FontEntry& e) { return e.name == name; });
    };
    ASSERT_NE(find("My Own"), entries.end());
    EXPECT_EQ(find("My Own")->path, mine.string());
    const auto noto = find("Noto Sans CJK JP");
    ASSERT_NE(noto, entries.end());
    // This test depends on the Noto CJK collection and IPAex fonts being installed at these system
    // paths.
    EXPECT_EQ(noto->path, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    EXPECT_EQ(noto->index, 0);
    const auto kr = find("Noto Sans CJK KR");
    ASSERT_NE(kr, entries.end());
    EXPECT_EQ(kr->index, 1);
    // IPAex Gothic is also reachable through the fonts-japanese-gothic.ttf link: listed once,
    // under its English name, from where it is found first.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const FontEntry& e) { return e.name.find("IPAex") == 0; }),
              1);
    ASSERT_NE(find("IPAexGothic"), entries.end());
    EXPECT_EQ(find("IPAexGothic")->path, "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf");
    // The whole list must be in non-decreasing order of lowered names.
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_LE(base::ascii_lower(entries[i - 1].name), base::ascii_lower(entries[i].name));
}

TEST(FontDiscovery, ResourceFolderAndFontFolders) {
    // SORVANE_SOURCE_DIR comes from the build. The resource folder is expected to be its canonical
    // form, with the bundled font inside.
    const fs::path source = fs::canonical(SORVANE_SOURCE_DIR);
    EXPECT_EQ(typeset_bubbles::_resource_dir(), source);
    EXPECT_EQ(typeset_bubbles::BUNDLED_FONT, source / "fonts" / "GenEiAntiqueNv6-M.ttf");
    const auto dirs = typeset_bubbles::_font_dirs();
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs.front(), source / "fonts");
    // Every folder listed must exist and appear only once, with the program's own fonts folder
    // first.
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), fs::path("/usr/share/fonts")), dirs.end());
    for (const auto& d : dirs) {
        EXPECT_TRUE(fs::is_directory(d)) << d;
        EXPECT_EQ(std::count(dirs.begin(), dirs.end(), d), 1) << d;
    }
}

TEST(FontDiscovery, FindFont) {
    // An explicit path that does not exist fails even though other fonts are installed.
    try {
        typeset_bubbles::find_font(std::string("/no/such/font.ttf"));
        ADD_FAILURE() << "no failure";
    } catch (const base::RunFailure& e) {
        EXPECT_STREQ(e.what(), "指定フォントが見つかりません: /no/such/font.ttf");
    }
    base::TempDir tmp;
    const fs::path mine = write_face(tmp.path() / "mine.ttf", JAPANESE, "Mine");
    EXPECT_EQ(typeset_bubbles::find_font(mine.string()), mine.string());
    // The last resort asks fontconfig; without the command it finds nothing and says so quietly.
    const auto listed = typeset_bubbles::_fc_list_font();
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(fs::is_regular_file(*listed)) << *listed;
    const std::string path = std::getenv("PATH");
    // PATH is set to a folder holding no executables, so the lookup cannot run its command and
    // must return nothing.
    setenv("PATH", tmp.path().c_str(), 1);
    const auto none = typeset_bubbles::_fc_list_font();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(none, std::nullopt);

    // Without one: the program's own font when it is there, else (on Linux) the Noto
    // collection the setup installs.
    EXPECT_EQ(typeset_bubbles::find_font(),
              fs::exists(typeset_bubbles::BUNDLED_FONT)
                  ? typeset_bubbles::BUNDLED_FONT.string()
                  : "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
}

}  // namespace
