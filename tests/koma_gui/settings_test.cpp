/*
 * Checks how the window's settings are turned into JSON, written, read back and located.
 * settings_json renders the controls plus the extra state (text boxes, per-panel effects, left-out
 * pages) as ordered, indented JSON. save_settings writes that text and gives up quietly when it
 * cannot. load_settings and apply_settings_json take each value on its own, dropping the wrong
 * type or anything outside a checked key's table, and change nothing when the text is not one
 * object. settings_path_for picks the folder from where the program runs and creates only that
 * folder.
 */
#include "koma_gui/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/env.hpp"
#include "base/files.hpp"
#include "fixtures/fifo.hpp"

namespace {

namespace fs = std::filesystem;
using koma_gui::ControlKind;
using koma_gui::Controls;
using koma_gui::SettingsExtra;
using koma_video::EffectEntry;
using koma_video::EffectSpec;

// Binary mode writes the bytes as given, with no newline translation.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The whole state a settings file can change, as one comparable text ("out" included).
std::string state_of(const Controls& v, const SettingsExtra& e) {
    // "out" is appended because settings_json leaves it out, so a change to it would otherwise go
    // unseen.
    return koma_gui::settings_json(v, e) + "out=" + v.text("out").get();
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(SettingsWrite, KeyOrderIndentAndUnescapedText) {
    const Controls v;
    SettingsExtra e;
    e.texts.intro = "第1話\n始まり";
    EffectSpec off_panel;
    off_panel.effect = "shuchu";
    off_panel.strength = 50;
    off_panel.off = true;
    EffectSpec cut;
    cut.action = "cut";
    // The first field of EffectEntry is the panel count written as "n"; the panels map is keyed by
    // index strings, as the expected text below shows.
    e.panel_fx["P003"] = EffectEntry{2, {{"0", off_panel}, {"1", cut}}};
    // skip_pages is a set, so it is written in byte order: "P010" comes before "PDF p.3" because
    // '0' is below 'D', and the UTF-8 bytes of the kanji sort after all ASCII.
    e.skip_pages = {"表紙", "PDF p.3", "P010", "P002"};

    const std::string text = koma_gui::settings_json(v, e);

    // One space per level of indent, each key on its own line.
    const std::string head = R"({
 "folder": "",
 "use_dir": true,
 "use_pdf": false,
 "pdf": "",
 "sel": "all",
)";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("\n \"size\": \"縦型 1080×1920（SNS）\",\n"), std::string::npos);
    EXPECT_EQ(text.find("\\u"), std::string::npos) << "non-ASCII text must not be escaped";

    // Everything after the last controls: the text boxes, the specs with every key written
    // ("off" only when set), and the left-out pages in character-code order.
    const std::string tail = R"( "fps": "30",
 "bg": "ぼかし",
 "detect": "standard",
 "reading_on": false,
 "read_speed": "8",
 "intro_text": "第1話\n始まり",
 "outro_text": "",
 "header_text": "",
 "footer_chapters": "",
 "panel_fx": {
  "P003": {
   "n": 2,
   "panels": {
    "0": {
     "action": null,
     "effect": "shuchu",
     "strength": 50,
     "color": "white",
     "dir": "lr",
     "sfx": "",
     "sfx_vol": 100,
     "sfx_at": "effect",
     "sfx_cut": true,
     "sfx_full": false,
     "off": true
    },
    "1": {
     "action": "cut",
     "effect": null,
     "strength": null,
     "color": "white",
     "dir": "lr",
     "sfx": "",
     "sfx_vol": 100,
     "sfx_at": "effect",
     "sfx_cut": true,
     "sfx_full": false
    }
   }
  }
 },
 "skip_pages": [
  "P002",
  "P010",
  "PDF p.3",
  "表紙"
 ]
}
)";
    // Checked first so that substr below cannot start before the beginning of the text.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    // In between, every control of the table in its order, "out" left out.
    std::vector<std::string> expected;
    // The control table alone decides the order of the control keys; the six extra keys always
    // follow it.
    for (const auto& d : koma_gui::control_table()) {
        if (std::string(d.key) != "out") expected.push_back(d.key);
    }
    for (const char* k :
         {"intro_text", "outro_text", "header_text", "footer_chapters", "panel_fx", "skip_pages"}) {
        expected.push_back(k);
    }
    std::vector<std::string> keys;
    // ordered_json keeps the keys in file order; plain json would sort them and hide an ordering
    // fault.
    const auto parsed = nlohmann::ordered_json::parse(text);
    for (const auto& [k, value] : parsed.items()) keys.push_back(k);
    EXPECT_EQ(keys, expected);
}

// A value for every control that differs from its default and that a checked key allows.
std::map<std::string, std::string> changed_texts() {
    // Checked keys accept only listed values, so each gets a listed alternative to its default.
    std::map<std::string, std::string> alt = {
        {"size", "横型 1920×1080"},
        {"bg", "白"},
        {"dir", "左開き（洋書）"},
        {"panel_action", "カット（パッと切り替え）"},
        {"page_action", "ページめくり（紙をめくる）"},
        {"phone_out", "黒"},
        {"header_align", "右"},
        {"footer_align", "左"},
        {"header_color", "灰"},
        {"footer_color", "黄"},
        {"card_style", "濃紺"},
        {"intro_kind", "image"},
        {"outro_kind", "video"},
        {"card_dir", "v"},
        {"card_size_mode", "manual"},
        {"len_mode", "total"},
        {"sel", "count"},
        {"start", "random"},
        {"detect", "precise"},
    };
    for (const auto& d : koma_gui::control_table()) {
        if (d.kind == ControlKind::text && !alt.count(d.key)) {
            // Every other text control gets its own key wrapped with a quote and a backslash, so
            // values differ per key and both JSON escapes are exercised on the way out and back.
            alt[d.key] = std::string("値 \"") + d.key + "\"\\";
        }
    }
    return alt;
}

TEST(SettingsFile, SaveThenLoadRestoresEveryValue) {
    const auto texts = changed_texts();
    Controls v;
    for (const auto& d : koma_gui::control_table()) {
        if (d.kind == ControlKind::flag) {
            // Every flag is flipped from its default `d.flag`, so a flag that failed to load would
            // show.
            v.flag(d.key).set(!d.flag);
        } else {
            v.text(d.key).set(texts.at(d.key));
        }
    }
    SettingsExtra e;
    e.texts = {"タイトル\n2行目", "おわり", "ヘッダー \"引用\"", "1 第1話\n5 第2話"};
    EffectSpec full;
    full.action = "fade";
    full.effect = "move";
    // Zero must come back as zero rather than as an unset strength.
    full.strength = 0;  // zero is a value, not "no strength"
    full.color = "red";
    full.dir = "ru_ld";
    full.sfx = "/音/ドン.wav";
    full.sfx_vol = 300;
    full.sfx_at = "trans";
    full.sfx_cut = false;
    full.sfx_full = true;
    full.off = true;
    // Panel keys need not be below n: "10" and "5" are kept as given for a six-panel page.
    e.panel_fx["P012"] = EffectEntry{6, {{"0", EffectSpec{}}, {"5", full}, {"10", full}}};
    e.panel_fx["タイトル"] = EffectEntry{1, {{"0", full}}};
    e.skip_pages = {"P001", "PDF p.2", "扉"};

    base::TempDir dir;
    const fs::path path = dir.path() / "koma_gui.json";
    koma_gui::save_settings(path, v, e);
    // The output path is never written to the file.
    EXPECT_FALSE(nlohmann::json::parse(base::read_file(path)).contains("out"));

    Controls w;
    SettingsExtra back;
    koma_gui::load_settings(path, w, back);
    for (const auto& d : koma_gui::control_table()) {
        if (std::string(d.key) == "out") continue;
        if (d.kind == ControlKind::flag) {
            EXPECT_EQ(w.flag(d.key).get(), !d.flag) << d.key;
        } else {
            EXPECT_EQ(w.text(d.key).get(), texts.at(d.key)) << d.key;
        }
    }
    // The output path typed in one run is empty in the next.
    EXPECT_EQ(w.text("out").get(), "");
    // `back` starts empty, so the loaded texts, which go in front of existing ones, must equal the
    // saved ones exactly.
    EXPECT_EQ(back.texts, e.texts);
    EXPECT_EQ(back.panel_fx, e.panel_fx);
    EXPECT_EQ(back.skip_pages, e.skip_pages);
}

TEST(SettingsFile, BrokenFileLoadsNothingAndTheNextSaveReplacesIt) {
    base::TempDir dir;
    const fs::path path = dir.path() / "koma_gui.json";
    Controls v;
    SettingsExtra e;
    // The untouched state every failed load must leave behind.
    const std::string fresh = state_of(v, e);

    koma_gui::load_settings(path, v, e);  // no file yet
    EXPECT_EQ(state_of(v, e), fresh);

    // The cut-short file holds a well-formed "fps", yet the whole file is refused, not half of it
    // taken.
    write_text(path, "{\"fps\": \"24\", \"adv_on\": true");  // cut short
    koma_gui::load_settings(path, v, e);
    EXPECT_EQ(state_of(v, e), fresh);

    v.text("fps").set("60");
    koma_gui::save_settings(path, v, e);
    // The file holds exactly the text settings_json returns, byte for byte, replacing the broken
    // one.
    EXPECT_EQ(base::read_file(path), koma_gui::settings_json(v, e));
    Controls w;
    SettingsExtra back;
    koma_gui::load_settings(path, w, back);
    EXPECT_EQ(w.text("fps").get(), "60");
    // The write went through a temporary file; nothing but the settings is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SettingsFile, DeepNestingOrAFifoLoadsNothing) {
    base::TempDir dir;
    Controls v;
    SettingsExtra e;
    const std::string fresh = state_of(v, e);
    // A value nested 100 000 deep beside a good one: the file is no settings file of ours.
    const fs::path deep = dir.path() / "deep.json";
    // The nesting sits beside a valid "fps" so that a partly applied file would show in the state.
    write_text(deep, "{\"fps\": \"24\", \"x\": " + std::string(100000, '[') +
                         std::string(100000, ']') + "}");
    koma_gui::load_settings(deep, v, e);
    EXPECT_EQ(state_of(v, e), fresh);
    // A FIFO is not opened to wait for a writer.
    const fixtures::Fifo fifo(dir.path() / "koma_gui.json");
    koma_gui::load_settings(fifo.path(), v, e);
    EXPECT_EQ(state_of(v, e), fresh);
}

TEST(SettingsFile, SaveThatCannotWriteIsSilent) {
    base::TempDir dir;
    write_text(dir.path() / "plain", "a file, not a folder");
    const Controls v;
    const SettingsExtra e;
    // Two ways a write cannot happen: the parent folder is missing, or the parent is a regular
    // file.
    for (const fs::path& path :
         {dir.path() / "missing" / "koma_gui.json", dir.path() / "plain" / "koma_gui.json"}) {
        EXPECT_NO_THROW(koma_gui::save_settings(path, v, e)) << path;
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    // The save creates no folder for itself.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_EQ(base::read_file(dir.path() / "plain"), "a file, not a folder");
}

TEST(SettingsFile, SaveIntoReadOnlyFolderKeepsTheOldFile) {
    base::TempDir dir;
    const fs::path ro = dir.path() / "ro";
    fs::create_directory(ro);
    const fs::path path = ro / "koma_gui.json";
    write_text(path, "{\"fps\": \"24\"}");
    // Read and search but no write: no new file, temporary or final, can be made in the folder.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    // On scope exit write permission is given back so TempDir can delete the tree; the error_code
    // overload keeps the destructor from throwing.
    struct Restore {
        fs::path p;
        ~Restore() {
            std::error_code ec;
            fs::permissions(p, fs::perms::owner_all, ec);
        }
    } restore{ro};
    {
        // Some users (such as root) can write whatever the permission bits say; a probe that
        // succeeds shows this, and the test is skipped rather than passing for the wrong reason.
        std::ofstream probe(ro / "probe");
        if (probe) {
            fs::remove(ro / "probe");
            GTEST_SKIP() << "folder permissions do not bind for this user";
        }
    }

    Controls v;
    v.text("fps").set("60");
    EXPECT_NO_THROW(koma_gui::save_settings(path, v, SettingsExtra{}));
    // The earlier file survives byte for byte even though the new save failed.
    EXPECT_EQ(base::read_file(path), "{\"fps\": \"24\"}");
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(SettingsLoad, EachValueIsTakenOrDroppedOnItsOwn) {
    struct Case {
        const char* key;
        const char* json;                        // the value as it stands in the file
        std::variant<std::string, bool> expect;  // what the control holds afterwards
    };
    // Each case applies a one-key object to fresh default controls, so the result depends on that
    // key alone.
    const Case cases[] = {
        // numbers given for texts read as typed
        {"fps", "24", std::string("24")},
        {"panel_sec", "1.5", std::string("1.5")},
        {"trans_sec", "0.1", std::string("0.1")},
        {"total", "90.0", std::string("90")},
        {"read_speed", "12", std::string("12")},
        {"reading_on", "true", true},
        {"seed", "-7", std::string("-7")},
        {"seed", "12345678901", std::string("12345678901")},
        // a text control takes no array, null or boolean
        {"folder", "[\"/manga\"]", std::string("")},
        {"folder", "null", std::string("")},
        {"pdf", "true", std::string("")},
        // a flag takes booleans only
        {"adv_on", "\"yes\"", false},
        {"adv_on", "1", false},
        {"adv_on", "true", true},
        {"use_dir", "false", false},
        {"use_dir", "null", true},
        // checked keys keep their default for anything not in their table
        {"size", "\"縦型 4K\"", std::string("縦型 1080×1920（SNS）")},
        {"size", "\"正方形 1080×1080\"", std::string("正方形 1080×1080")},
        {"bg", "1", std::string("ぼかし")},
        {"header_color", "\"赤\"", std::string("白")},  // a flash colour, not a band colour
        {"footer_color", "\"灰\"", std::string("灰")},
        {"page_action", "\"スライド\"", std::string("暗転（一瞬、黒を挟む）")},
        {"card_dir", "\"V\"", std::string("h")},
        {"intro_kind", "\"image\"", std::string("image")},
        {"len_mode", "\"total\"", std::string("total")},
        {"start", "\"shuffle\"", std::string("seq")},
        // unchecked texts are taken as they stand
        {"duck_lv", "\"ほぼ無音\"", std::string("ほぼ無音")},
        {"header_font", "\"無いフォント\"", std::string("無いフォント")},
        {"out", "\"/videos/a.mp4\"", std::string("/videos/a.mp4")},
    };
    for (const Case& c : cases) {
        Controls v;
        SettingsExtra e;
        // The key and the raw JSON value are pasted into an object such as {"fps": 24}.
        koma_gui::apply_settings_json(std::string("{\"") + c.key + "\": " + c.json + "}", v, e);
        if (const auto* text = std::get_if<std::string>(&c.expect)) {
            EXPECT_EQ(v.text(c.key).get(), *text) << c.key << " = " << c.json;
        } else {
            EXPECT_EQ(v.flag(c.key).get(), std::get<bool>(c.expect)) << c.key << " = " << c.json;
        }
    }
}

TEST(SettingsLoad, OneBadValueLeavesTheRestOfTheFileLoading) {
    Controls v;
    SettingsExtra e;
    e.skip_pages = {"P001"};
    e.texts.intro = "既存";
    e.texts.footer = "\n";
    // In this file only two values are refused on their own: the out-of-table size and the number
    // for the outro text; the unknown "theme" key is ignored.
    koma_gui::apply_settings_json(R"({
        "size": "縦型 4K",
        "fps": 60,
        "adv_on": true,
        "bg": "黒",
        "theme": "dark",
        "skip_pages": [1, "P003", null],
        "intro_text": "はじめ",
        "outro_text": 5,
        "footer_chapters": "1 第1話"
    })",
                                  v, e);
    EXPECT_EQ(v.text("size").get(), "縦型 1080×1920（SNS）");
    EXPECT_EQ(v.text("fps").get(), "60");
    EXPECT_TRUE(v.flag("adv_on").get());
    EXPECT_EQ(v.text("bg").get(), "黒");
    // The list replaces the existing one rather than merging, and only its string items are kept,
    // so P001 goes and 1 and null are dropped.
    EXPECT_EQ(e.skip_pages, (std::set<std::string>{"P003"}));
    // Saved texts go in front of what the boxes already hold.
    EXPECT_EQ(e.texts, (koma_gui::TextBoxes{"はじめ既存", "", "", "1 第1話\n"}));
}

TEST(SettingsLoad, TextThatIsNotAnObjectChangesNothing) {
    Controls v;
    v.text("fps").set("12");
    SettingsExtra e;
    e.texts.header = "見出し";
    e.skip_pages = {"P001"};
    e.panel_fx["P001"] = EffectEntry{1, {{"0", EffectSpec{}}}};
    const std::string before = state_of(v, e);
    // Input that is empty, cut short, an array, a string, null, single-quoted, followed by a
    // second value, or holding a byte that is not valid UTF-8 must all leave every part of the
    // state as it was.
    for (const char* text : {"", "{\"fps\": \"24\",", "[{\"fps\": \"24\"}]", "\"fps\"", "null",
                             "{'fps': '24'}", "{\"fps\": \"24\"} {}", "{\"folder\": \"\xff\"}"}) {
        koma_gui::apply_settings_json(text, v, e);
        EXPECT_EQ(state_of(v, e), before) << text;
    }
}

// P001 is replaced while P002, absent from the file, stays as it was.
TEST(SettingsLoad, PanelFxEntriesAndSkipPagesOfTheWrongShapeAreDropped) {
    SettingsExtra e;
    EffectSpec fade;
    fade.action = "fade";
    e.panel_fx["P001"] = EffectEntry{3, {{"0", fade}}};
    e.panel_fx["P002"] = EffectEntry{1, {{"0", fade}}};
    e.skip_pages = {"P009"};
    Controls v;

    // Entries replace those of the same label; mistyped spec fields keep their defaults.
    koma_gui::apply_settings_json(R"({"panel_fx": {
        "P001": {"n": 4, "panels": {
            "2": {"effect": "move", "strength": 10, "dir": "ud", "sfx_vol": "loud",
                  "sfx_cut": "no", "color": 5, "off": true, "later_key": 1},
            "3": "not a spec"}},
        "P005": {"n": "6", "panels": {
            "0": {"action": 3, "effect": null, "strength": 12.5, "sfx": "/s/ドン.wav",
                  "sfx_at": "trans", "sfx_full": true}}},
        "P006": {"n": 2},
        "P007": {"n": 2, "panels": [{"action": "cut"}]},
        "P008": ["n", 2]
    }, "skip_pages": "P003"})",
                                  v, e);

    EffectSpec moved;
    moved.effect = "move";
    moved.strength = 10;
    moved.dir = "ud";
    moved.off = true;
    EffectSpec sound;
    sound.sfx = "/s/ドン.wav";
    sound.sfx_at = "trans";
    sound.sfx_full = true;
    const koma_video::PanelFx expected = {
        {"P001", EffectEntry{4, {{"2", moved}}}},
        {"P002", EffectEntry{1, {{"0", fade}}}},
        {"P005", EffectEntry{0, {{"0", sound}}}},
    };
    EXPECT_EQ(e.panel_fx, expected);
    // A skip_pages that is a string rather than an array is ignored, so the old set stays.
    EXPECT_EQ(e.skip_pages, (std::set<std::string>{"P009"}));  // not an array: kept

    // A panel_fx array is ignored entirely, while an empty array for skip_pages does clear the
    // set.
    koma_gui::apply_settings_json(R"({"panel_fx": ["P001"], "skip_pages": []})", v, e);
    EXPECT_EQ(e.panel_fx, expected);
    EXPECT_TRUE(e.skip_pages.empty());
}

// ---------------------------------------------------------------------------------------------
// Location

TEST(SettingsPath, InstalledProgramUsesTheConfigFolderBuildTreeTheProgramFolder) {
    base::TempDir tmp;
    const fs::path bin = tmp.path() / "prefix" / "bin";
    fs::create_directories(bin);
    // A bin folder whose prefix holds this share folder stands for an installed program; the plain
    // build folder has no such sibling.
    fs::create_directories(tmp.path() / "prefix" / "share" / "sorvane");
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    const fs::path xdg = tmp.path() / "cfg" / "nested";  // made with its parents
    const fs::path plain = tmp.path() / "build";
    fs::create_directories(plain);

    struct Case {
        fs::path exe_dir;
        std::optional<std::string> xdg_config_home;
        fs::path expect;
    };
    // An absolute XDG_CONFIG_HOME is used; an empty, unset or relative one falls back to
    // HOME/.config; a build tree keeps the file beside the program whatever the variable says.
    const Case cases[] = {
        {bin, xdg.string(), xdg / "Veltorin" / "koma_settings.json"},
        {bin, "", home / ".config" / "Veltorin" / "koma_settings.json"},
        {bin, std::nullopt, home / ".config" / "Veltorin" / "koma_settings.json"},
        {bin, "relative/cfg", home / ".config" / "Veltorin" / "koma_settings.json"},
        {plain, xdg.string(), plain / "koma_gui.json"},
    };
    const base::ScopedEnv home_env("HOME", home.string());
    for (const Case& c : cases) {
        // Both config trees are removed each time, so every case must create its folder, with
        // parents, on its own.
        fs::remove_all(xdg.parent_path());
        fs::remove_all(home / ".config");
        // ScopedEnv sets the variable, or unsets it for nullopt, for one iteration only.
        const base::ScopedEnv xdg_env("XDG_CONFIG_HOME", c.xdg_config_home);
        const fs::path got = koma_gui::settings_path_for(c.exe_dir);
        EXPECT_EQ(got, c.expect) << c.exe_dir << " " << c.xdg_config_home.value_or("(unset)");
        EXPECT_TRUE(fs::is_directory(got.parent_path())) << got;
        EXPECT_FALSE(fs::exists(got)) << "only the folder is made";
    }
    // The last case, a build tree, left the XDG folder uncreated.
    EXPECT_FALSE(fs::exists(xdg)) << "a build tree makes no config folder";

    // The test program itself runs from a build tree; the location is fixed on first use.
    EXPECT_EQ(koma_gui::settings_path(), base::executable_dir() / "koma_gui.json");
    // Equal addresses show one stored path, so it is worked out once and kept for the process.
    EXPECT_EQ(&koma_gui::settings_path(), &koma_gui::settings_path());
}

}  // namespace
