// The plain form tabs: "🎞切替" (script, lengths, zoom, transitions), "🎙声連動"
// (narration), "🔊音" (music and transition sound) and "⚙出力" (size, frame rate, background, phone
// frame, output path, advanced mode), and the narration summary of the voice tab.
#include <QAbstractSpinBox>
#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/errors.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/labels.hpp"
#include "koma_gui/layout.hpp"
#include "koma_gui/tabs_internal.hpp"
#include "page_flip_video/voice.hpp"

namespace koma_gui {

namespace {

using page_flip_theme::use_style;
namespace t = tabs;

// The style name of the dimmer explanatory labels; `_voice_info` compares a label's current style
// property with it, so an unchanged style is not applied again.
constexpr const char* SUB = "Sub.TLabel";

// Preset labels in `SIZE_PRESETS` order, so the index of a choice in the size combobox is the
// index of its preset.
std::vector<QString> size_labels() {
    std::vector<QString> out;
    for (const SizePreset& p : SIZE_PRESETS) out.push_back(QString::fromUtf8(p.label));
    return out;
}

}  // namespace

// Builds the cut tab: script, lengths, zoom of whole pages and panels, and transitions. Switches
// that change which other rows matter call `_sync`, and every row label added to `col` gets its
// shared width only at the end.
void App::_tab_timing(QWidget* page) {
    auto sync = [this] { _sync(); };
    // Row labels of this tab are at least 14 characters wide; a longer label widens all of them.
    t::Column col(14);

    _sec(page, "台本（script.yaml）");
    QWidget* r = _switch(page, v.flag("script_on"), "台本を使う", sync);
    // The note beside the script switch starts empty; it sits in the switch's row so it lines up
    // with the switch.
    tour_note_label = t::label(r, "", SUB, 12);
    // Kept in `g` with the other rows and spinboxes that the window reaches after the tab is
    // built.
    g.script_row = _row(page, 4);
    t::entry(g.script_row, v.text("script"));
    t::button(
        g.script_row, "選ぶ…", [this] { _pick_script(); }, 6);

    _sec(page, "長さ");
    g.per_row = _row(page);
    // This segment and the "全体で" one below share `len_mode` with different values (`LEN_PER`,
    // `LEN_TOTAL`), so choosing one deselects the other.
    _seg(g.per_row, "1コマあたり", v.text("len_mode"), LEN_PER, {}, 11);
    t::gap(g.per_row, 10);
    g.panel_sec = _spin(g.per_row, v.text("panel_sec"), 0.2, 30, 0.1, 5);
    t::gap(g.per_row, 4);
    t::label(g.per_row, "秒（台本があれば、セリフが多いコマは長く）", SUB);

    // Without a script, the words found on each page decide how long it stays.
    r = _switch(page, v.flag("reading_on"), "文字の量で長さを決める（台本の無いコマ）", sync);
    t::gap(r, 8);
    // Reading pace in characters a second, 0.5 to 100 in steps of 1.
    g.read_speed = _spin(r, v.text("read_speed"), 0.5, 100, 1, 4);
    t::gap(r, 2);
    t::label(r, "字/秒で読む", SUB);

    g.total_row = _row(page);
    _seg(g.total_row, "全体で", v.text("len_mode"), LEN_TOTAL, {}, 11);
    t::gap(g.total_row, 10);
    // Total length from 3 to 600 seconds in steps of 5; it only applies while `len_mode` is
    // `LEN_TOTAL`.
    g.total_sec = _spin(g.total_row, v.text("total"), 3, 600, 5, 5);
    t::gap(g.total_row, 4);
    t::label(g.total_row, "秒に収める");
    // Only the first chip gets an 8-pixel gap from the label; the others sit 2 pixels apart.
    bool first = true;
    // A chip sets both variables at once, so it also switches the mode: the 30 chip sets
    // `len_mode` to `LEN_TOTAL` and `total` to "30".
    for (int n : TOTAL_PRESETS) {
        QPushButton* chip = t::button(
            g.total_row, QString("%1秒").arg(n),
            [this, n] {
                v.text("len_mode").set(LEN_TOTAL);
                v.text("total").set(std::to_string(n));
            },
            first ? 8 : 2, "Chip.TButton");
        // Polishing first applies the chip style's font, so `char_px` measures with the font the
        // chip is drawn in.
        chip->ensurePolished();
        chip->setMinimumWidth(char_px(chip, 4) + 20);  // text and the chip's padding
        first = false;
    }

    r = _row(page);
    col.add(r, "1枚絵（扉絵など）");
    t::label(r, "基本秒数 ×");
    t::gap(r, 6);
    _spin(r, v.text("page_factor"), 0.5, 10, 0.5, 4);
    t::gap(r, 2);
    // Starts empty, after the page factor and before the zoom; it is kept in `g` so its text can
    // be set later.
    g.page_seconds = t::label(r, "", SUB);
    t::label(r, "　拡大");
    t::gap(r, 6);
    _spin(r, v.text("zoom"), 0, 40, 1, 5);
    t::gap(r, 2);
    t::label(r, "%", SUB);

    r = _row(page);
    col.add(r, "コマの大きさ");
    t::label(r, "最初の縦");
    t::gap(r, 6);
    _spin(r, v.text("panel_max_h"), 40, 100, 5, 4);
    t::gap(r, 2);
    t::label(r, "%まで");

    r = _row(page);
    // An empty column label indents the toggle to the same start as the labelled rows above.
    col.add(r, "");
    t::toggle(r, v.flag("zoom_on"), sync);
    t::label(r, "  全コマにズーム");
    t::gap(r, 8);
    g.panel_zoom = _spin(r, v.text("panel_zoom"), 0, 40, 1, 4);
    t::gap(r, 2);
    t::label(r, "%（OFF＝個別のズームだけ）", SUB);

    _sec(page, "切り替えの動き");
    // Both transition combos take this one list, so the same index means the same kind in either.
    const std::vector<QString> actions = t::labels_of(ACTION_LABELS);
    r = _row(page);
    col.add(r, "コマ → コマ");
    t::combo(r, v.text("panel_action"), actions, 30);

    r = _row(page);
    col.add(r, "ページ → ページ");
    g.page_action = t::combo(r, v.text("page_action"), actions, 30);
    // The "コマと同じ" switch calls `_sync` because it decides whether the page transition combo above
    // is in use.
    t::toggle(r, v.flag("same_action"), sync, 12);
    t::label(r, "  コマと同じ");

    r = _row(page);
    col.add(r, "長さ");
    _spin(r, v.text("trans_sec"), 0.1, 2, 0.05, 5);
    t::label(r, " 秒　　ページの向き");
    t::combo(r, v.text("dir"), t::labels_of(DIR_LABELS), 16, 6);

    // Runs after every `col.add` of the tab, because `align` only sizes the labels it holds at
    // that moment.
    col.align();
}

// Builds the narration tab: the timing file and its summary line, voice volume, silent door pages,
// and ducking of music and sounds under the voice.
void App::_tab_voice(QWidget* page) {
    auto sync = [this] { _sync(); };
    auto changed = [this] { _changed(); };

    _sec(page, "読み上げ音声（コマ用の *_panel_timeline.json を選ぶと、声に合わせて切り替える）");
    _picker(page, v.text("voice"), [this] { _pick_voice(); });
    // Empty until `_voice_info` fills it with the summary or an error.
    g.voice_info = t::label(_row(page), "", SUB);

    g.voice_volume = _row(page);
    t::label(g.voice_volume, "音量");
    t::gap(g.voice_volume, 6);
    _spin(g.voice_volume, v.text("voice_volume"), 0, 300, 5, 5);
    t::gap(g.voice_volume, 2);
    t::label(g.voice_volume, "%");
    t::label(g.voice_volume, "　使うページは「素材」タブで選びます", SUB);

    g.door_row = _switch(page, v.flag("voice_doors"), "扉・表紙を入れる（P005a・P000 など）", sync);
    t::label(g.door_row, "　無音で");
    t::gap(g.door_row, 4);
    _spin(g.door_row, v.text("door_sec"), 0.3, 10, 0.1, 5);
    t::gap(g.door_row, 2);
    t::label(g.door_row, "秒");

    // Ducking calls `_changed` rather than `_sync`: it shows or hides no rows.
    _switch(page, v.flag("duck_on"),
            "声のあいだ、BGMと効果音を自動で下げる（声が聞き取りやすくなる）", changed);
    // The level stays choosable with ducking off, so turning it on again keeps the choice.
    QWidget* r = _row(page, 4);
    t::label(r, "下げる強さ");
    // The three segments share `duck_lv`; their values "weak", "mid" and "strong" are the ducking
    // levels that `Options::duck` takes.
    _seg(r, "弱（約5dB）", v.text("duck_lv"), "weak", changed, 10, 8);
    _seg(r, "標準（約7dB）", v.text("duck_lv"), "mid", changed, 11, 4);
    _seg(r, "強（約9dB）", v.text("duck_lv"), "strong", changed, 10, 4);
}

// Shows the page range and length of the chosen narration file, or the reason it cannot be read.
// The label stays blank while advanced mode is off or no file is given.
void App::_voice_info() {
    QLabel* label = g.voice_info;
    // The label does not exist before the voice tab is built.
    if (!label) return;
    // Only in advanced mode is a path read, with surrounding spaces trimmed; otherwise the path is
    // empty and the label is cleared.
    const std::string path = v.flag("adv_on").get() ? base::trim(v.text("voice").get()) : "";
    auto show = [label](const std::string& text, const char* style) {
        if (label->property("sorvaneStyle").toString() != style) use_style(label, style);
        label->setText(QString::fromStdString(text));
    };
    // Clearing also puts back the plain style, so a past warning or success colour does not stay
    // on.
    if (path.empty()) {
        show("", SUB);
        return;
    }
    try {
        // The reading is cached while the file is unchanged, so this runs on every change.
        const auto voice = page_flip_video::load_voice(path);
        const auto& pages = voice->pages;
        // A timeline with no pages is reported through the same warning path as a file that fails
        // to load.
        if (pages.empty()) throw base::InputError("音声の時間割にページがありません");
        // The length is rounded down to whole seconds: 125.7 s becomes 125, shown as 2分05秒 through
        // `/ 60`, `% 60` and the `%02lld` padding.
        const auto secs = static_cast<long long>(std::floor(voice->duration));
        char tail[64];
        std::snprintf(tail, sizeof tail, "（%zuページ・約%lld分%02lld秒）", pages.size(), secs / 60,
                      secs % 60);
        // The range runs from the first to the last entry of the timeline's page list.
        show("🎙 この音声に入っているページ：" +
                 base::page_tag(pages.front().page) + "〜" + base::page_tag(pages.back().page) +
                 tail,
             "Ok.TLabel");
    } catch (const std::exception& e) {
        // Every load or format failure lands here; its text is shortened by `base::utf8_head` to a
        // head of 80.
        show("⚠ " + base::utf8_head(e.what(), 80), "Warn.TLabel");
    }
}

// Builds the sound tab: background music with its volume and final fade-out, and one transition
// sound with its volume.
void App::_tab_audio(QWidget* page) {
    _sec(page, "BGM");
    _picker(page, v.text("bgm"), [this] { _pick_bgm(); });
    QWidget* r = _row(page);
    t::label(r, "音量");
    t::gap(r, 6);
    _spin(r, v.text("volume"), 0, 300, 5, 5);
    t::gap(r, 2);
    t::label(r, "%　　最後のフェードアウト");
    t::gap(r, 6);
    _spin(r, v.text("fade"), 0, 30, 0.5, 5);
    t::gap(r, 2);
    t::label(r, "秒");

    _sec(page, "切り替えの効果音");
    // The transition sound's picker, volume row and hint go in one box under the section title.
    QWidget* sound = t::box(page);
    _picker(sound, v.text("sfx"), [this] { _pick_sfx(); });
    r = _row(sound);
    t::label(r, "音量");
    t::gap(r, 6);
    _spin(r, v.text("sfx_volume"), 0, 300, 5, 5);
    t::gap(r, 2);
    t::label(r, "%");
    _hint(sound, "短い音の素材を選ぶと、切り替わる瞬間に鳴ります。");
}

// Builds the output tab: frame size, frame rate, margin fill, phone frame, output path and the
// advanced-mode switch.
void App::_tab_output(QWidget* page) {
    auto sync = [this] { _sync(); };
    // Output row labels need only 8 characters of width.
    t::Column col(8);

    _sec(page, "動画");
    QWidget* r = _row(page);
    col.add(r, "サイズ");
    t::combo(r, v.text("size"), size_labels(), 24);
    r = _row(page);
    col.add(r, "fps");
    _spin(r, v.text("fps"), 10, 60, 5, 5);
    r = _row(page);
    col.add(r, "余白");
    t::combo(r, v.text("bg"), t::labels_of(BG_LABELS), 10);
    t::label(r, "ぼかし = ページを拡大してぼかした背景", SUB, 8);

    _sec(page, "スマホの枠");
    _switch(page, v.flag("phone_on"), "スマホの枠の中に、動画を描く（動画全体の大きさは同じ）",
            sync);
    // Kept in `g`; the row holds the choice of colour outside the phone frame.
    g.phone_box = _row(page, 4);
    col.add(g.phone_box, "枠の外");
    t::combo(g.phone_box, v.text("phone_out"), t::labels_of(PHONE_OUT_LABELS), 6);
    t::label(g.phone_box, "枠は細く、画面は小さくなりすぎません", SUB, 8);

    _sec(page, "保存先");
    r = _row(page);
    t::entry(r, v.text("out"));
    t::button(
        r, "選ぶ…", [this] { _pick_out(); }, 6);
    _hint(page, "空欄なら、素材と同じ場所に koma_日時.mp4 で保存します。");

    _sec(page, "上級者向け");
    // Besides showing the advanced tabs, `adv_on` decides whether `_voice_info` reads the
    // narration file at all.
    _switch(page, v.flag("adv_on"), "上級者向けのタブを表示", sync);
    _hint(page, "ふだんは、OFFのままで構いません。");

    // Called after the last `col.add` of this tab.
    col.align();
}

}  // namespace koma_gui
