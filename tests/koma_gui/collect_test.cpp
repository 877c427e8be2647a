/*
 * Tests that turn the GUI's controls into a video options record and into the enabled and shown
 * state of its widgets. _num converts one text box to a number of a given kind, within optional
 * bounds, and throws base::InputError with a message naming the control. _collect reads every
 * control from Controls together with CollectInputs (texts, fonts, per-panel effects, skipped
 * pages) into a KomaOptions record and stops at the first control it refuses. sync_state derives
 * from the same controls which widgets are enabled or shown. message_of and num_message turn a
 * refusal into its message text, so most checks compare whole messages.
 */
#include "koma_gui/collect.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"

namespace koma_gui {

// Readable failures for the state comparisons below.
void PrintTo(const SyncState& s, std::ostream* os) {
    *os << "{folder " << s.folder_box << ", pdf " << s.pdf_box << ", count " << s.count_box
        << ", start_page " << s.start_page << ", random " << s.random_box << ", voice_tab "
        << s.voice_tab << ", voice_volume " << s.voice_volume << ", door " << s.door_row
        << ", length_rows " << s.length_rows << ", panel_sec " << s.panel_sec << ", total_sec "
        << s.total_sec << ", panel_zoom " << s.panel_zoom << ", script " << s.script_row
        << ", phone " << s.phone_box << ", page_seconds \"" << s.page_seconds << "\", page_action "
        << s.page_action << ", header " << s.header_box << ", footer " << s.footer_box << ", intro "
        << s.intro_box << ", outro " << s.outro_box << ", intro_file " << s.intro_file
        << ", outro_file " << s.outro_file << ", card_text " << s.card_text << ", card_size "
        << s.card_size << ", vertical " << s.vertical_seg << "}";
}

}  // namespace koma_gui

namespace {

using koma_gui::_collect;
using koma_gui::_num;
using koma_gui::CollectInputs;
using koma_gui::Controls;
using koma_gui::NumKind;
using koma_gui::sync_state;
using koma_gui::SyncState;
using koma_video::KomaOptions;

// The exact text _num and _collect throw for text that is not a number of the asked kind; the
// tests compare whole strings, so any change to this wording must be made here too.
std::string nan_message(const std::string& name) {
    return "「" + name + "」は数字で入力してください";
}
// lo and hi are inserted as the caller wrote them, not reformatted, so bounds "0.2" and "60"
// appear as "0.2〜60".
std::string range_message(const std::string& name, const std::string& lo, const std::string& hi) {
    return "「" + name + "」は " + lo + "〜" + hi + " の範囲で入力してください";
}

// The message _collect refuses the controls with, or empty when it accepts them.
std::string message_of(const Controls& v, const CollectInputs& in = {}) {
    // Only base::InputError is caught; any other exception leaves the test and fails it.
    try {
        _collect(v, in);
        return "";
    } catch (const base::InputError& e) {
        return e.what();
    }
}

// Always passes "n" as the control's name, so expected messages are built with nan_message("n")
// and range_message("n", ...); a null lo and hi mean no bounds.
std::string num_message(const std::string& text, NumKind kind, const char* lo = nullptr,
                        const char* hi = nullptr) {
    try {
        _num(text, "n", kind, lo, hi);
        return "";
    } catch (const base::InputError& e) {
        return e.what();
    }
}

// ---------------------------------------------------------------------------------------------
// Number conversion

TEST(NumConversion, ReadsTrimmedNumbersWithDigitsOfAnyScript) {
    // kind decides what is accepted: whole refuses a fraction or an exponent, decimal takes both.
    struct Case {
        const char* text;
        NumKind kind;
        double value;
    } cases[] = {
        {"30", NumKind::whole, 30},
        {" \t30\n", NumKind::whole, 30},
        {"\u3000３０\u3000", NumKind::whole, 30},  // typed with a Japanese input method
        {"٣", NumKind::whole, 3},                  // Arabic-Indic digit
        {"+7", NumKind::whole, 7},
        {"-5", NumKind::whole, -5},
        {"007", NumKind::whole, 7},
        {"1.5", NumKind::decimal, 1.5},
        {"１.２５", NumKind::decimal, 1.25},
        {".5", NumKind::decimal, 0.5},
        {"5.", NumKind::decimal, 5},
        {"-2.5e-1", NumKind::decimal, -0.25},
        {"1E2", NumKind::decimal, 100},
        {"30", NumKind::decimal, 30},
    };
    // EXPECT_DOUBLE_EQ allows the rounding of cases such as "-2.5e-1"; the streamed text names the
    // case that failed.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(_num(c.text, "n", c.kind), c.value) << c.text;
    }
}

// Every refusal gives the same message whatever the reason: empty or blank text, a fraction or
// exponent in a whole number, an inner space, a double sign, hex, infinities and NaN, a lone dot
// or exponent, or a decimal comma.
TEST(NumConversion, RefusesWhatIsNotANumberOfItsKind) {
    struct Case {
        const char* text;
        NumKind kind;
    } cases[] = {
        {"", NumKind::whole},       {"\u3000", NumKind::decimal},
        {"abc", NumKind::decimal},  {"30.0", NumKind::whole},
        {"1e3", NumKind::whole},    {"3 0", NumKind::whole},
        {"+-1", NumKind::whole},    {"0x10", NumKind::whole},
        {"inf", NumKind::decimal},  {"-Infinity", NumKind::decimal},
        {"nan", NumKind::decimal},  {"1.2.3", NumKind::decimal},
        {".", NumKind::decimal},    {"e5", NumKind::decimal},
        {"1e", NumKind::decimal},   {"1e+", NumKind::decimal},
        {"３０ｘ", NumKind::whole}, {"1,5", NumKind::decimal},
    };
    // The quotes make an empty or blank case visible in a failure.
    for (const auto& c : cases) {
        EXPECT_EQ(num_message(c.text, c.kind), nan_message("n")) << '"' << c.text << '"';
    }
}

TEST(NumConversion, BoundsAreInclusiveAndWrittenAsGiven) {
    // Both bounds are inclusive: 4 is below 5, and 0.1 below and 60.001 above 0.2〜60 fail, while
    // 0.2 and 60 themselves pass.
    EXPECT_EQ(num_message("4", NumKind::whole, "5", "60"), range_message("n", "5", "60"));
    EXPECT_EQ(num_message("0.1", NumKind::decimal, "0.2", "60"), range_message("n", "0.2", "60"));
    EXPECT_EQ(num_message("60.001", NumKind::decimal, "0.2", "60"),
              range_message("n", "0.2", "60"));
    EXPECT_EQ(num_message("0.2", NumKind::decimal, "0.2", "60"), "");
    EXPECT_EQ(num_message("60", NumKind::decimal, "0.2", "60"), "");
    // Beyond a double's range is still a number: too big for the bounds, or zero.
    EXPECT_EQ(num_message("1e999", NumKind::decimal, "0", "300"), range_message("n", "0", "300"));
    EXPECT_EQ(num_message("-1e999", NumKind::decimal, "0", "300"), range_message("n", "0", "300"));
    // 1e-999 underflows to 0.0, which lies inside 0〜300, so it is accepted rather than refused.
    EXPECT_EQ(_num("1e-999", "n", NumKind::decimal, "0", "300"), 0.0);
    // Thirty digits exceed any integer type, yet the refusal is the range message, not the
    // not-a-number one.
    EXPECT_EQ(num_message("123456789012345678901234567890", NumKind::whole, "1", "100000"),
              range_message("n", "1", "100000"));
    // Without bounds any number passes.
    EXPECT_EQ(_num("-1e300", "n", NumKind::decimal), -1e300);
}

// ---------------------------------------------------------------------------------------------
// Collecting the options

// Every numeric control in the order the record is filled, with its message name and bounds.
struct NumericControl {
    // The Controls text key of the control.
    const char* key;
    const char* name;
    NumKind kind;
    // With lo null, hi is null too, as for the seed row.
    const char* lo;  // null: no bounds
    const char* hi;
};
// The order of this table must match the order in which _collect reads the controls, because
// FirstBadControlInOrderWins mends them in this order; a numeric control added to _collect needs a
// row here at the same place.
const NumericControl NUMERIC_CONTROLS[] = {
    {"count", "枚数", NumKind::whole, "1", "100000"},
    {"start_page", "開始ページ", NumKind::whole, "0", "100000"},
    {"seed", "乱数の種", NumKind::whole, nullptr, nullptr},
    {"fps", "fps", NumKind::whole, "5", "60"},
    {"panel_sec", "1コマの秒数", NumKind::decimal, "0.2", "60"},
    {"page_factor", "1枚絵の係数", NumKind::decimal, "0.5", "10"},
    {"zoom", "拡大", NumKind::decimal, "0", "40"},
    {"panel_zoom", "コマのズーム", NumKind::decimal, "0", "40"},
    {"panel_max_h", "コマの最初の縦", NumKind::decimal, "40", "100"},
    {"total", "全体の秒数", NumKind::decimal, "1", "3600"},
    {"header_size", "上の文字の大きさ", NumKind::decimal, "0.8", "12"},
    {"header_pos", "上の文字の位置", NumKind::decimal, "0", "40"},
    {"footer_size", "下の文字の大きさ", NumKind::decimal, "0.8", "12"},
    {"footer_pos", "下の文字の位置", NumKind::decimal, "0", "40"},
    {"header_skip", "上のタイトルを出さないページ数", NumKind::whole, "0", "999"},
    {"footer_skip", "下のタイトルを出さないページ数", NumKind::whole, "0", "999"},
    {"trans_sec", "切り替えの長さ", NumKind::decimal, "0.1", "2"},
    {"intro_sec", "冒頭カードの秒数", NumKind::decimal, "0.3", "30"},
    {"outro_sec", "ラストカードの秒数", NumKind::decimal, "0.3", "30"},
    {"card_size", "文字の大きさ", NumKind::decimal, "2", "30"},
    {"volume", "BGMの音量", NumKind::decimal, "0", "300"},
    {"fade", "フェードアウト", NumKind::decimal, "0", "60"},
    {"sfx_volume", "効果音の音量", NumKind::decimal, "0", "300"},
    {"voice_volume", "読み上げ音声の音量", NumKind::decimal, "0", "300"},
    {"door_sec", "扉の秒数", NumKind::decimal, "0.3", "10"},
};

TEST(CollectOptions, DefaultControlsGiveTheDefaultRecord) {
    // The control defaults are the record's defaults seen through the conversions, so this
    // catches a percent control not divided (or divided inexactly) and a miswired field.
    const Controls v;
    EXPECT_TRUE(_collect(v, {}) == KomaOptions{});
}

// Each control is tested alone on fresh Controls, so every other control keeps a valid default and
// only this control's message can appear.
TEST(CollectOptions, NumericControlsCheckTheirKindNameAndBounds) {
    for (const auto& c : NUMERIC_CONTROLS) {
        SCOPED_TRACE(c.key);
        Controls v;
        v.text("card_size_mode").set("manual");  // otherwise the card size is not read
        // Each call overwrites only this control's text, so earlier bad text for the same key
        // never lingers.
        auto message = [&](const std::string& text) {
            v.text(c.key).set(text);
            return message_of(v);
        };
        EXPECT_EQ(message("abc"), nan_message(c.name));
        // "1e0"-style text is a decimal number but not a whole one.
        const std::string plain = c.lo ? c.lo : "1";
        EXPECT_EQ(message(plain + "e0"), c.kind == NumKind::whole ? nan_message(c.name) : "");
        // The seed has no bounds, so the range checks are skipped for it.
        if (!c.lo) continue;
        EXPECT_EQ(message(c.lo), "");
        EXPECT_EQ(message(c.hi), "");
        // -1 is below every lo in the table (the smallest is 0) and 1000000000 above every hi (the
        // largest is 100000), so both always give the range message.
        EXPECT_EQ(message("-1"), range_message(c.name, c.lo, c.hi));
        EXPECT_EQ(message("1000000000"), range_message(c.name, c.lo, c.hi));
    }
}

TEST(CollectOptions, FirstBadControlInOrderWins) {
    {
        // panel_sec 0.1 is below its 0.2 and fps 4 below its 5, but fps comes earlier in the
        // reading order, so its message wins.
        Controls v;
        v.text("panel_sec").set("0.1");
        v.text("fps").set("4");
        EXPECT_EQ(message_of(v), range_message("fps", "5", "60"));
    }
    // Every numeric control bad at once; mending them one by one reveals the order.
    Controls v;
    v.text("card_size_mode").set("manual");
    // All controls hold "x"; each pass expects the message of the first still bad control, then
    // mends it with its lower bound, or "1" for the seed, moving the first failure one row on.
    for (const auto& c : NUMERIC_CONTROLS) v.text(c.key).set("x");
    for (const auto& c : NUMERIC_CONTROLS) {
        EXPECT_EQ(message_of(v), nan_message(c.name));
        v.text(c.key).set(c.lo ? c.lo : "1");
    }
    // Once every control is mended, the record is accepted.
    EXPECT_EQ(message_of(v), "");
}

TEST(CollectOptions, SwitchedOffControlsAreReadOnlyWhereTheyCannotMatter) {
    Controls v;
    // A switched-off panel zoom and an automatic card size are not read at all.
    v.flag("zoom_on").set(false);
    v.text("panel_zoom").set("abc");
    v.text("card_size").set("abc");
    KomaOptions o = _collect(v, {});
    EXPECT_EQ(o.panel_zoom, 0.0);
    EXPECT_EQ(o.card_size, 0.0);

    // The reading speed is read only with the reading pace on, within its own range.
    v.text("read_speed").set("abc");
    // reading_on is off by default, so the bad speed text is ignored and reading_auto stays false.
    EXPECT_FALSE(_collect(v, {}).reading_auto);
    v.flag("reading_on").set(true);
    EXPECT_EQ(message_of(v), nan_message("読む速さ"));
    v.text("read_speed").set("0.1");
    // read_speed has its own bounds 0.5〜100 and is not in NUMERIC_CONTROLS because it is read only
    // when the reading pace is on.
    EXPECT_EQ(message_of(v), range_message("読む速さ", "0.5", "100"));
    v.text("read_speed").set("12");
    o = _collect(v, {});
    EXPECT_TRUE(o.reading_auto);
    EXPECT_EQ(o.read_speed, 12.0);
    v.flag("reading_on").set(false);

    // Switching to manual makes the card size read, so the "abc" set earlier is now refused.
    v.text("card_size_mode").set("manual");
    EXPECT_EQ(message_of(v), nan_message("文字の大きさ"));
    v.text("card_size").set("12.5");
    EXPECT_EQ(_collect(v, {}).card_size, 12.5);  // a percent of the height, kept as is

    // Every other control is checked whether or not its feature is on.
    v.flag("adv_on").set(false);
    // Even with adv_on off the voice volume is converted and can stop the whole record.
    v.text("voice_volume").set("abc");
    EXPECT_EQ(message_of(v), nan_message("読み上げ音声の音量"));
    v.text("voice_volume").set("100");
    v.text("len_mode").set("per");
    // With the length mode not "total" the total seconds are still checked: 0.5 is below 1.
    v.text("total").set("0.5");
    EXPECT_EQ(message_of(v), range_message("全体の秒数", "1", "3600"));
}

TEST(CollectOptions, SeedIsOptionalAndExact) {
    // ok false means _collect must refuse the text with the seed's message; otherwise seed is the
    // record's expected value.
    struct Case {
        const char* text;
        // std::nullopt stands for no seed, which empty or blank text gives.
        std::optional<long long> seed;
        bool ok;
    } cases[] = {
        {"", std::nullopt, true},
        {"\u3000 ", std::nullopt, true},
        {" 7 ", 7, true},
        {"-3", -3, true},
        {"９", 9, true},
        // A seed keeps every bit, beyond what a double holds.
        {"9223372036854775807", std::numeric_limits<long long>::max(), true},
        {"7.0", std::nullopt, false},
        {"99999999999999999999", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Controls v;
        v.text("seed").set(c.text);
        if (c.ok) {
            // The seed is compared as an optional, so "no seed" and a seed of 0 differ.
            EXPECT_EQ(_collect(v, {}).seed, c.seed);
        } else {
            EXPECT_EQ(message_of(v), nan_message("乱数の種"));
        }
    }
}

// Sets every control to a value other than its default and checks the field it lands in, including
// label-to-code mappings, percent division, path trimming and the CollectInputs passed alongside.
TEST(CollectOptions, EveryControlReachesItsField) {
    Controls v;
    // Writes a control's text by key; a key that is not a text control throws.
    auto set = [&](const char* key, const char* text) { v.text(key).set(text); };
    set("sel", "count");
    set("count", "３０");
    set("start", "random");
    set("start_page", "12");
    v.flag("keep_first").set(false);
    set("size", "縦型 720×1280（軽い）");
    set("fps", "24");
    set("panel_sec", "1.5");
    set("page_factor", "3");
    set("zoom", "20");
    set("panel_zoom", "12.5");
    set("panel_max_h", "60");
    set("len_mode", "total");
    set("total", "90");
    set("bg", "白");
    set("dir", "左開き（洋書）");
    v.flag("phone_on").set(true);
    set("phone_out", "黒");
    set("panel_action", "ズームパンチ（勢いよく収まる）");
    set("page_action", "カット（パッと切り替え）");
    v.flag("header_on").set(true);
    set("header_font", "明朝");
    set("header_size", "4");
    set("header_pos", "5");
    set("header_align", "左");
    set("header_color", "黄");
    v.flag("header_outline").set(false);
    v.flag("footer_on").set(true);
    set("footer_font", "ゴシック");
    set("footer_size", "2");
    set("footer_pos", "6");
    set("footer_align", "右");
    set("footer_color", "灰");
    v.flag("footer_outline").set(false);
    v.flag("footer_page").set(true);
    set("header_skip", "2");
    set("footer_skip", "3");
    set("trans_sec", "0.5");
    v.flag("intro_on").set(true);
    set("intro_sec", "3");
    set("intro_kind", "image");
    set("intro_image", " /x/title.png ");
    set("intro_url", " https://example.com/a ");
    set("outro_url", "\u3000https://example.com/b");
    v.flag("outro_on").set(true);
    set("outro_sec", "4");
    set("outro_kind", "video");
    set("outro_image", " /x/end.mp4");
    set("card_style", "濃紺");
    set("card_font", "明朝");
    set("card_size_mode", "manual");
    set("card_size", "9");
    set("card_dir", "v");
    set("bgm", " /m/song.mp3 ");
    set("volume", "150");
    set("fade", "0");
    set("sfx", " /m/swish.wav ");
    set("sfx_volume", "35");
    v.flag("adv_on").set(true);
    set("voice", " /v/timeline.json ");
    set("voice_volume", "250");
    set("duck_lv", "strong");
    v.flag("voice_doors").set(false);
    set("door_sec", "2");
    set("out", " /o/video.mp4 ");

    // texts fill, in this order, the intro text, the outro text, the header text and the footer
    // chapters, as the expectations below show.
    CollectInputs in;
    in.texts = {"  タイトル\n二行目 ", "おわり\n", " 見出し ", "1 第一話\n5 第二話"};
    // Each font label maps to a file path and a face index; the first label maps to an empty
    // entry.
    in.fonts = {{"標準（源暎アンチック）", {}},
                {"明朝", {"/f/mincho.ttc", 2}},
                {"ゴシック", {"/f/gothic.otf", 0}}};
    in.panel_fx["P003"].n = 4;
    in.panel_fx["P003"].panels["1"].effect = "shake";
    // Given out of order, the skipped pages come back sorted by byte order: "P002", "P010", "PDF
    // p.2".
    in.skip_pages = {"P010", "PDF p.2", "P002"};
    in.footer_total = 48;
    // Without this a "v" card direction would not give vertical cards.
    in.can_vertical = true;

    const KomaOptions o = _collect(v, in);
    EXPECT_EQ(o.select_mode, "count");
    EXPECT_EQ(o.count, 30);
    EXPECT_EQ(o.start_mode, "random");
    EXPECT_EQ(o.start_page, 12);
    EXPECT_FALSE(o.keep_first);
    // The size label is split into width 720 and height 1280.
    EXPECT_EQ(o.width, 720);
    EXPECT_EQ(o.height, 1280);
    EXPECT_EQ(o.fps, 24);
    EXPECT_EQ(o.panel_sec, 1.5);
    EXPECT_EQ(o.page_factor, 3.0);
    // Percent controls are divided by 100: 20 becomes 0.20, 12.5 becomes 0.125 and 60 becomes
    // 0.60, hence the double comparisons.
    EXPECT_DOUBLE_EQ(o.zoom, 0.20);
    EXPECT_DOUBLE_EQ(o.panel_zoom, 0.125);
    EXPECT_DOUBLE_EQ(o.panel_max_h, 0.60);
    EXPECT_TRUE(o.total_mode);
    EXPECT_EQ(o.total_sec, 90.0);
    EXPECT_EQ(o.bg_mode, "white");
    EXPECT_EQ(o.direction, "ltr");
    EXPECT_TRUE(o.phone_frame);
    EXPECT_EQ(o.phone_outside, "black");
    EXPECT_EQ(o.panel_action, "punch");
    EXPECT_EQ(o.page_action, "cut");
    EXPECT_TRUE(o.header_on);
    EXPECT_EQ(o.header_text, " 見出し ");  // text boxes are taken whole
    EXPECT_EQ(o.header_font, "/f/mincho.ttc");
    EXPECT_EQ(o.header_font_index, 2);
    EXPECT_EQ(o.header_size, 4.0);  // a percent of the height, kept as is
    EXPECT_EQ(o.header_pos, 5.0);
    EXPECT_EQ(o.header_align, "left");
    EXPECT_EQ(o.header_color, "yellow");
    EXPECT_FALSE(o.header_outline);
    EXPECT_TRUE(o.footer_on);
    EXPECT_EQ(o.footer_chapters, "1 第一話\n5 第二話");
    EXPECT_EQ(o.footer_font, "/f/gothic.otf");
    EXPECT_EQ(o.footer_font_index, 0);
    EXPECT_EQ(o.footer_size, 2.0);
    EXPECT_EQ(o.footer_pos, 6.0);
    EXPECT_EQ(o.footer_align, "right");
    EXPECT_EQ(o.footer_color, "gray");
    EXPECT_FALSE(o.footer_outline);
    EXPECT_TRUE(o.footer_page);
    EXPECT_EQ(o.header_skip, 2);
    EXPECT_EQ(o.footer_skip, 3);
    EXPECT_EQ(o.footer_total, 48);
    EXPECT_EQ(o.trans_sec, 0.5);
    EXPECT_TRUE(o.panel_fx == in.panel_fx);
    // The record holds the sorted list, not the order given.
    EXPECT_EQ(o.skip_pages, (std::vector<std::string>{"P002", "P010", "PDF p.2"}));
    EXPECT_TRUE(o.intro_on);
    EXPECT_EQ(o.intro_text, "  タイトル\n二行目 ");
    EXPECT_EQ(o.intro_sec, 3.0);
    EXPECT_EQ(o.intro_kind, "image");
    // File paths and QR texts are trimmed of surrounding spaces, unlike the text boxes, which are
    // taken whole.
    EXPECT_EQ(o.intro_image, "/x/title.png");
    EXPECT_EQ(o.intro_url, "https://example.com/a");
    // The leading ideographic space is trimmed as well.
    EXPECT_EQ(o.outro_url, "https://example.com/b");
    EXPECT_TRUE(o.outro_on);
    EXPECT_EQ(o.outro_text, "おわり\n");
    EXPECT_EQ(o.outro_sec, 4.0);
    EXPECT_EQ(o.outro_kind, "video");
    EXPECT_EQ(o.outro_image, "/x/end.mp4");
    EXPECT_EQ(o.card_style, "navy");
    EXPECT_EQ(o.card_font, "/f/mincho.ttc");
    EXPECT_EQ(o.card_font_index, 2);
    EXPECT_EQ(o.card_size, 9.0);
    EXPECT_TRUE(o.card_vertical);
    EXPECT_EQ(o.bgm, "/m/song.mp3");
    // Volumes are percents too: 150 gives 1.5, 35 gives 0.35 and 250 gives 2.5.
    EXPECT_DOUBLE_EQ(o.bgm_volume, 1.5);
    EXPECT_EQ(o.fade_out, 0.0);
    EXPECT_EQ(o.sfx, "/m/swish.wav");
    EXPECT_DOUBLE_EQ(o.sfx_volume, 0.35);
    EXPECT_EQ(o.voice_json, "/v/timeline.json");
    EXPECT_DOUBLE_EQ(o.voice_volume, 2.5);
    EXPECT_EQ(o.duck, "strong");
    EXPECT_FALSE(o.voice_doors);
    EXPECT_EQ(o.door_sec, 2.0);
    EXPECT_EQ(o.out_path, "/o/video.mp4");
}

// Each switch overrides what its controls hold: same_action copies the panel action to the page,
// adv_on off drops the voice file, duck_on off drops the duck level, and can_vertical false keeps
// cards horizontal.
TEST(CollectOptions, SwitchesDecideTransitionVoiceDuckAndVerticalCards) {
    Controls v;
    v.text("panel_action").set("フラッシュ（一瞬、白を挟む）");
    v.text("page_action").set("カット（パッと切り替え）");
    v.flag("same_action").set(true);
    v.text("voice").set("/v/timeline.json");
    v.flag("adv_on").set(false);  // the voice tab is hidden: no narration
    v.flag("duck_on").set(false);
    v.text("duck_lv").set("strong");
    v.text("card_dir").set("v");
    CollectInputs in;
    in.can_vertical = false;
    KomaOptions o = _collect(v, in);
    // The page action set to cut is ignored; the panel's flash action is used instead.
    EXPECT_EQ(o.page_action, "dip_white");
    EXPECT_EQ(o.voice_json, "");
    EXPECT_EQ(o.duck, "");
    EXPECT_FALSE(o.card_vertical);

    // With every switch reversed the controls' own values come through, and card_dir "h" keeps
    // cards horizontal even where vertical text is possible.
    v.flag("same_action").set(false);
    v.flag("adv_on").set(true);
    v.flag("duck_on").set(true);
    v.text("card_dir").set("h");
    in.can_vertical = true;
    o = _collect(v, in);
    EXPECT_EQ(o.page_action, "cut");
    EXPECT_EQ(o.voice_json, "/v/timeline.json");
    EXPECT_EQ(o.duck, "strong");
    EXPECT_FALSE(o.card_vertical);
}

// Labels that match no known choice and fonts missing from CollectInputs give the default values
// rather than a refusal, so the whole record equals the default.
TEST(CollectOptions, UnknownLabelsAndFontsFallBackToDefaults) {
    Controls v;
    for (const char* key :
         {"size", "bg", "dir", "phone_out", "panel_action", "page_action", "header_align",
          "header_color", "footer_align", "footer_color", "card_style"}) {
        v.text(key).set("？？");
    }
    v.text("header_font").set("消えたフォント");
    v.text("footer_font").set("消えたフォント");
    v.text("card_font").set("消えたフォント");
    CollectInputs in;
    // The font list lacks the unknown name, so all three font lookups miss.
    in.fonts = {{"標準（源暎アンチック）", {}}, {"明朝", {"/f/mincho.ttc", 2}}};
    EXPECT_TRUE(_collect(v, in) == KomaOptions{});
}

TEST(CollectOptions, ScriptOnlyWhenSwitchedOnAndAnExistingFile) {
    const base::TempDir dir;
    const std::string file = (dir.path() / "台本.txt").string();
    // The stream is a temporary, closed at the end of this statement, so the file exists before
    // _collect runs.
    std::ofstream(file) << "P001\n";
    struct Case {
        bool on;
        std::string text;
        std::string script;
    } cases[] = {
        {true, "  " + file + "\u3000", file},
        {true, (dir.path() / "missing.txt").string(), ""},  // not reported either
        {true, dir.path().string(), ""},                    // a folder is no script
        {false, file, ""},
        {true, "", ""},
    };
    // Fresh controls each case, so only script_on and script differ from the defaults.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Controls v;
        v.flag("script_on").set(c.on);
        v.text("script").set(c.text);
        // A script that is missing, a folder or switched off gives an empty path without a
        // refusal.
        EXPECT_EQ(_collect(v, {}).script, c.script);
    }
}

// ---------------------------------------------------------------------------------------------
// Enabled and shown states

TEST(SyncState, DefaultControls) {
    // Every field keeps SyncState's default except page_seconds, the panel seconds times the page
    // factor shown with one decimal place.
    const Controls v;
    SyncState expected;
    expected.page_seconds = "＝ 2.0秒";
    EXPECT_EQ(sync_state(v, true), expected);
}

// Each case applies its setup to default controls and lists only the fields that change from the
// default state.
TEST(SyncState, RulesFollowTheControls) {
    using Setup = std::function<void(Controls&)>;
    using Change = std::function<void(SyncState&)>;
    struct Case {
        const char* what;
        Setup setup;
        bool can_vertical;
        Change change;  // from the default controls' state
    };
    // Builds a Setup that writes one text control.
    auto text = [](const char* key, const char* value) {
        return [=](Controls& v) { v.text(key).set(value); };
    };
    // Builds a Setup that runs the given steps in order.
    auto all = [](std::vector<Setup> steps) {
        return [=](Controls& v) {
            for (const auto& s : steps) s(v);
        };
    };
    // Builds a Setup that writes one switch.
    auto flag = [](const char* key, bool value) {
        return [=](Controls& v) { v.flag(key).set(value); };
    };
    const Case cases[] = {
        {"sources", all({flag("use_dir", false), flag("use_pdf", true)}), true,
         [](SyncState& s) {
             s.folder_box = false;
             s.pdf_box = true;
         }},
        {"count, consecutive", text("sel", "count"), true,
         [](SyncState& s) {
             s.count_box = true;
             s.start_page = true;
         }},
        {"count, random", all({text("sel", "count"), text("start", "random")}), true,
         [](SyncState& s) {
             s.count_box = true;
             s.random_box = true;
         }},
        {"all pages, random", text("start", "random"), true, [](SyncState&) {}},
        {"advanced without voice", all({flag("adv_on", true), text("voice", "\u3000")}), true,
         [](SyncState& s) { s.voice_tab = true; }},
        {"voice in use", all({flag("adv_on", true), text("voice", "/v/t.json")}), true,
         [](SyncState& s) {
             s.voice_tab = true;
             s.voice_volume = true;
             s.door_row = true;
             s.length_rows = false;
             s.panel_sec = false;
         }},
        {"voice in use, total mode",
         all({flag("adv_on", true), text("voice", "/v/t.json"), text("len_mode", "total")}), true,
         [](SyncState& s) {
             s.voice_tab = true;
             s.voice_volume = true;
             s.door_row = true;
             s.length_rows = false;
             s.panel_sec = false;
         }},
        {"voice chosen, advanced off", text("voice", "/v/t.json"), true, [](SyncState&) {}},
        {"total mode", text("len_mode", "total"), true,
         [](SyncState& s) {
             s.panel_sec = false;
             s.total_sec = true;
         }},
        {"switches",
         all({flag("zoom_on", false), flag("script_on", false), flag("phone_on", true),
              flag("same_action", true), flag("header_on", true), flag("footer_on", true)}),
         true,
         [](SyncState& s) {
             s.panel_zoom = false;
             s.script_row = false;
             s.phone_box = true;
             s.page_action = false;
             s.header_box = true;
             s.footer_box = true;
         }},
        {"page seconds", all({text("panel_sec", "1.5"), text("page_factor", "３")}), true,
         [](SyncState& s) { s.page_seconds = "＝ 4.5秒"; }},
        {"page seconds, letters", text("panel_sec", "1.5s"), true,
         [](SyncState& s) { s.page_seconds = ""; }},
        {"page seconds, empty factor", text("page_factor", ""), true,
         [](SyncState& s) { s.page_seconds = ""; }},
        {"text title card", flag("intro_on", true), true,
         [](SyncState& s) {
             s.intro_box = true;
             s.card_text = true;
             s.vertical_seg = true;
         }},
        {"text title card, no vertical text", flag("intro_on", true), false,
         [](SyncState& s) {
             s.intro_box = true;
             s.card_text = true;
         }},
        {"image title card, manual size",
         all({flag("intro_on", true), text("intro_kind", "image"),
              text("card_size_mode", "manual")}),
         true,
         [](SyncState& s) {
             s.intro_box = true;
             s.intro_file = true;
         }},
        {"video last card switched off", text("outro_kind", "video"), true,
         [](SyncState& s) { s.outro_file = true; }},
        {"image title card and text last card, manual size",
         all({flag("intro_on", true), text("intro_kind", "image"), flag("outro_on", true),
              text("card_size_mode", "manual")}),
         true,
         [](SyncState& s) {
             s.intro_box = true;
             s.intro_file = true;
             s.outro_box = true;
             s.card_text = true;
             s.card_size = true;
             s.vertical_seg = true;
         }},
        {"manual size without a card", text("card_size_mode", "manual"), true, [](SyncState&) {}},
    };
    // Fresh controls and a fresh expected state each case, so cases do not leak into each other;
    // PrintTo names the differing fields on failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Controls v;
        c.setup(v);
        SyncState expected;
        expected.page_seconds = "＝ 2.0秒";
        c.change(expected);
        EXPECT_EQ(sync_state(v, c.can_vertical), expected);
    }
}

}  // namespace
