// The form tabs (timing, voice, sound, output, cards, bands) driven through their widgets, the
// font list, the two warnings of the cards and bands and the chapter auto-fill.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/collect.hpp"
#include "page_flip_engine/cards.hpp"
#include "page_flip_video/voice.hpp"

namespace {

namespace fs = std::filesystem;
using koma_gui::App;

// Dialogs that record what was shown, without a modal loop.
struct ScriptedDialogs {
    // Each entry is a dialog's title and text joined by "|", kept in call order, so tests can
    // compare whole entries and count them.
    std::vector<std::string> shown;  // "title|text"

    // Every callback captures this, so the ScriptedDialogs must outlive the Dialogs it returns. In
    // Window this holds because dialogs is declared before app and is destroyed after it.
    koma_gui::Dialogs make() {
        koma_gui::Dialogs d;
        // Every yes/no question is answered no, so any code path that asks for a confirmation
        // takes its declining branch in these tests.
        d.ask_yes_no = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
            return false;
        };
        // Warnings, errors and infos share one recorder, so a test can check the title and text of
        // what was shown but cannot tell which of the three kinds it was.
        d.warning = d.error = d.info = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
        };
        // The file and folder pickers return an empty string whatever they are asked; no test here
        // picks a path through a dialog.
        d.open_file = [](const std::string&, const koma_gui::Dialogs::Filters&) {
            return std::string();
        };
        d.choose_folder = [](const std::string&, const std::string&) { return std::string(); };
        d.save_file = [](const std::string&, const koma_gui::Dialogs::Filters&,
                         const std::string&) { return std::string(); };
        return d;
    }
};

// A window with its settings in a temporary folder, shown on the given tab.
struct Window {
    // Member order matters: dialogs and dir are built before app, whose setup calls dialogs.make()
    // and places the settings file inside dir.
    ScriptedDialogs dialogs;
    base::TempDir dir;
    // The settings file lies in a new temporary folder, so settings saved by an earlier test
    // cannot reach this window.
    App app{koma_gui::AppSetup{dialogs.make(), dir.path() / "koma_gui.json"}};

    // The window is shown before its tab is chosen. Qt's isVisible is false for any widget whose
    // window is hidden, so the visibility checks below depend on this show().
    explicit Window(int tab = 0) {
        app.show();
        app.w.notebook->setCurrentIndex(tab);
    }
    // Takes the page at index i of app.w.tabs, using the same indices as the tab constants below.
    QWidget* tab(int i) const { return app.w.tabs[i]; }
};

// These are indices into the notebook and into app.w.tabs. They must match the order in which the
// app adds its tabs, and each Window is opened on one of them.
constexpr int TIMING = 1, CARDS = 3, BANDS = 4, AUDIO = 5, VOICE = 6, OUTPUT = 7;

std::string text_of(const QLabel* l) {
    return l->text().toStdString();
}

// Reads the widget's style-name dynamic property rather than a stylesheet, which is how the tests
// tell an OK label from a warning one.
std::string style_of(const QWidget* w) {
    return w->property("sorvaneStyle").toString().toStdString();
}

template <class W>
W* find_text(const QWidget* in, const QString& text) {
    // Returns the first child of type W with exactly this text, or nullptr. Callers rely on the
    // text being unique among such widgets inside `in`, and texts with leading spaces must be
    // given with those spaces.
    for (W* w : in->findChildren<W*>())
        if (w->text() == text) return w;
    return nullptr;
}

// The entries of a tab that are not the inner editors of spin boxes.
std::vector<QLineEdit*> entries(const QWidget* in) {
    std::vector<QLineEdit*> out;
    // Every QAbstractSpinBox holds a QLineEdit of its own. Skipping the line edits whose parent is
    // a spin box leaves only the real text fields, so the voice tab yields one entry rather than
    // one per spin box.
    for (QLineEdit* e : in->findChildren<QLineEdit*>())
        if (!qobject_cast<QAbstractSpinBox*>(e->parentWidget())) out.push_back(e);
    return out;
}

// The spin box whose variable holds `key`'s text: found by the text it shows.
QAbstractSpinBox* spin_showing(const QWidget* in, const std::string& text) {
    // Matches the exact shown text, so it depends on each spin box's default value and format
    // ("2.0" is not "2"). If two spin boxes show the same text, the first one found is returned.
    for (QAbstractSpinBox* s : in->findChildren<QAbstractSpinBox*>())
        if (s->text().toStdString() == text) return s;
    return nullptr;
}

// Whether the controls inside a group are enabled: plain containers keep their own state when
// a group is switched, so the group is judged by what it holds (and must not be mixed).
bool enabled(const QWidget* group) {
    int on = 0, off = 0;
    for (QWidget* w : group->findChildren<QWidget*>()) {
        bool state;
        // A Toggle is judged by its own is_enabled rather than by QWidget::isEnabled, and it is
        // tested before the generic button types.
        if (auto* t = qobject_cast<page_flip_theme::Toggle*>(w)) {
            state = t->is_enabled();
        } else if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                   qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                   qobject_cast<QPlainTextEdit*>(w)) {
            state = w->isEnabled();
        } else {
            // Labels and plain containers are skipped because they keep their own enabled state
            // when the group is switched.
            continue;
        }
        ++(state ? on : off);
    }
    // A mixed group is reported as a test failure here, yet still returns false to the caller.
    EXPECT_TRUE(on == 0 || off == 0) << on << " enabled and " << off << " disabled";
    // Three enabled and none disabled gives true. None enabled and two disabled gives false. Two
    // enabled and one disabled fails the check above and gives false. A group with no controls at
    // all also gives false.
    return on > 0 && off == 0;
}

void type_into(QWidget* w, const QString& text) {
    // Ctrl+A first selects the text already there, so the typed text replaces it. A spin box
    // showing "2.0" and given "3" ends up with "3", not "2.03".
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, text);
}

void click(QWidget* w) {
    // ASSERT_NE inside a void helper ends only this helper, not the test that called it. A missing
    // widget is then reported once and never clicked, but the test itself continues.
    ASSERT_NE(w, nullptr);
    // The click lands in the widget's centre, in its own coordinates.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

// A narration timing file with one page every 3 seconds.
fs::path write_timing(const fs::path& dir, int first, int last, double duration) {
    // std::to_string on a double prints six decimals, for example 9.000000, which is still a valid
    // JSON number.
    std::string json = "{\"duration\": " + std::to_string(duration) + ", \"pages\": [";
    for (int p = first; p <= last; ++p) {
        if (p > first) json += ", ";
        // Page p starts (p - first) × 3 seconds in. For pages 1 to 3 that gives starts of 0, 3 and
        // 6, whatever duration is given.
        json += "{\"page\": " + std::to_string(p) +
                ", \"start\": " + std::to_string((p - first) * 3.0) + "}";
    }
    json += "]}";
    // The file name is always the same, so a second call on the same folder overwrites the first
    // file; the text-box test relies on this.
    const fs::path path = dir / "story_panel_timeline.json";
    fixtures::write_bytes(path, json);
    return path;
}

// ---------------------------------------------------------------------------------------------
// Timing tab

TEST(TabsTiming, PresetChipsChooseTheTotalLength) {
    Window win(TIMING);
    App& app = win.app;
    for (int n : {15, 30, 60, 90}) {
        // len_mode is put back to "per" before each chip, so every chip has to switch it to
        // "total" again. The two ASSERTs confirm that per mode enables only the per-panel length.
        app.v.text("len_mode").set("per");
        ASSERT_TRUE(app.g.panel_sec->isEnabled());
        ASSERT_FALSE(app.g.total_sec->isEnabled());
        // The chip's text is the number followed by 秒, for example "15秒" for 15.
        click(find_text<QPushButton>(win.tab(TIMING), QString("%1秒").arg(n)));
        EXPECT_EQ(app.v.text("len_mode").get(), "total") << n;
        EXPECT_EQ(app.v.text("total").get(), std::to_string(n));
        // Reads the spin box's own shown text, so the value must reach the widget and not only the
        // variable.
        EXPECT_EQ(static_cast<QAbstractSpinBox*>(app.g.total_sec)->text().toStdString(),
                  std::to_string(n));
        EXPECT_TRUE(app.g.total_sec->isEnabled()) << n;
        EXPECT_FALSE(app.g.panel_sec->isEnabled()) << n;
    }
}

TEST(TabsTiming, NarrationTakesOverTheLengthRows) {
    Window win(TIMING);
    App& app = win.app;
    base::TempDir dir;
    // Narration needs both the advanced switch and a valid timing file, here for pages 1 to 3,
    // before the length rows are taken over.
    app.v.flag("adv_on").set(true);
    app.v.text("voice").set(write_timing(dir.path(), 1, 3, 9.0).string());
    QPushButton* chip = find_text<QPushButton>(win.tab(TIMING), "30秒");
    ASSERT_NE(chip, nullptr);
    // While narration sets the length, the preset chips are disabled and clicking one must leave
    // len_mode as it was.
    EXPECT_FALSE(chip->isEnabled());
    click(chip);
    EXPECT_EQ(app.v.text("len_mode").get(), "per");  // a disabled chip changes nothing
    EXPECT_FALSE(app.g.panel_sec->isEnabled());
    // The door row and the voice volume are the groups that narration turns on; each must be
    // wholly enabled, not mixed.
    EXPECT_TRUE(enabled(app.g.door_row));
    EXPECT_TRUE(enabled(app.g.voice_volume));
}

TEST(TabsTiming, PageSecondsAndSwitchesFollowTheControls) {
    Window win(TIMING);
    App& app = win.app;
    // The factor is found by its default text "2.0". Typing 3 must update the seconds label right
    // away, without the field losing focus.
    QAbstractSpinBox* factor = spin_showing(win.tab(TIMING), "2.0");
    ASSERT_NE(factor, nullptr);
    type_into(factor, "3");
    EXPECT_EQ(text_of(app.g.page_seconds), "＝ 3.0秒");

    // The label text includes its two leading spaces. The click turns script_on off, so its
    // default is on.
    click(find_text<QLabel>(win.tab(TIMING), "  台本を使う"));  // the label flips the switch
    EXPECT_FALSE(app.v.flag("script_on").get());
    EXPECT_FALSE(enabled(app.g.script_row));

    // These switches are set through the variables, not the widgets, so the dependent controls
    // must react to variable writes too.
    app.v.flag("same_action").set(true);
    EXPECT_FALSE(app.g.page_action->isEnabled());
    app.v.flag("zoom_on").set(false);
    EXPECT_FALSE(app.g.panel_zoom->isEnabled());

    // The reading pace: off at first with its speed greyed, on by its label, speed typed in.
    EXPECT_FALSE(app.g.read_speed->isEnabled());
    // Clicking the label turns reading_on on and enables the speed field; typing 12 must then
    // reach the read_speed variable as the text "12".
    click(find_text<QLabel>(win.tab(TIMING), "  文字の量で長さを決める（台本の無いコマ）"));
    EXPECT_TRUE(app.v.flag("reading_on").get());
    ASSERT_TRUE(app.g.read_speed->isEnabled());
    type_into(qobject_cast<QAbstractSpinBox*>(app.g.read_speed), "12");
    EXPECT_EQ(app.v.text("read_speed").get(), "12");
}

// ---------------------------------------------------------------------------------------------
// Voice tab and the advanced switch

TEST(TabsVoice, SummaryNamesThePagesAndTheLength) {
    base::TempDir dir;
    // Page numbers are padded to three digits, yet 1001 keeps all four. The count is last − first
    // + 1, so 41 − 3 + 1 = 39. The length drops fractions: 125.7 s is 2 min 5.7 s and shows 2分05秒,
    // 59.99 shows 0分59秒, and 3600 shows 60分00秒 with no hours.
    struct Case {
        int first, last;
        double duration;
        std::string want;
    } cases[] = {
        {3, 41, 125.7,
         "🎙 "
         "この音声に入っているページ：P003〜P041（39ページ・約2分05秒）"},
        {998, 1001, 59.99,
         "🎙 "
         "この音声に入っているページ：P998〜P1001（4ページ・約0分59秒）"},
        {1, 1, 3600.0,
         "🎙 "
         "この音声に入っているページ：P001〜P001（1ページ・約60分00秒）"},
    };
    for (const Case& c : cases) {
        // A new window for each case, so every summary starts from an empty voice path.
        Window win(VOICE);
        App& app = win.app;
        app.v.flag("adv_on").set(true);
        // Each case gets its own subfolder because write_timing always writes the same file name.
        const fs::path sub = dir.path() / std::to_string(c.first);
        fs::create_directories(sub);
        const std::vector<QLineEdit*> path_entry = entries(win.tab(VOICE));
        // Exactly one plain entry is on the voice tab once spin-box editors are left out, and that
        // entry is the path field.
        ASSERT_EQ(path_entry.size(), 1u);
        // The path is typed key by key, so the summary is recomputed on every partial path. Only
        // the final text, the whole path, is checked.
        QTest::keyClicks(path_entry[0],
                         QString::fromStdString(write_timing(sub, c.first, c.last, c.duration)));
        EXPECT_EQ(text_of(app.g.voice_info), c.want);
        EXPECT_EQ(style_of(app.g.voice_info), "Ok.TLabel");
    }
}

TEST(TabsVoice, AFileThatCannotBeUsedShowsItsReasonCut) {
    base::TempDir dir;
    Window win(VOICE);
    App& app = win.app;
    app.v.flag("adv_on").set(true);

    const fs::path empty = dir.path() / "empty_timeline.json";
    // A timeline that parses but lists no pages gives its own warning in the warning style.
    fixtures::write_bytes(empty, R"({"duration": 9, "pages": []})");
    app.v.text("voice").set(empty.string());
    EXPECT_EQ(text_of(app.g.voice_info), "⚠ 音声の時間割にページがありません");
    EXPECT_EQ(style_of(app.g.voice_info), "Warn.TLabel");

    // A missing file's message names its path, far beyond 80 characters here.
    const std::string missing = (dir.path() / std::string(120, 'x')).string() + "_timeline.json";
    app.v.text("voice").set(missing);
    std::string reason;
    // The expected reason comes from load_voice itself, so the test does not repeat its wording.
    // If load_voice did not throw base::InputError, reason would stay empty.
    try {
        page_flip_video::load_voice(missing);
    } catch (const base::InputError& e) {
        reason = e.what();
    }
    // The message is decoded to code points before it is cut, so the limit counts characters
    // rather than bytes and never splits a multibyte UTF-8 sequence.
    const std::u32string cut = base::utf8_decode(reason).substr(0, 80);
    EXPECT_EQ(text_of(app.g.voice_info), "⚠ " + base::utf8_encode(cut));
    EXPECT_EQ(style_of(app.g.voice_info), "Warn.TLabel");
}

TEST(TabsVoice, AdvancedSwitchHidesTheTabAndKeepsThePath) {
    base::TempDir dir;
    Window win(OUTPUT);
    App& app = win.app;
    // The advanced switch is found by its label on the output tab. The first click must turn it
    // on, so it starts off.
    QLabel* adv = find_text<QLabel>(win.tab(OUTPUT), "  上級者向けのタブを表示");
    click(adv);
    ASSERT_TRUE(app.v.flag("adv_on").get());
    EXPECT_TRUE(app.w.notebook->isTabVisible(VOICE));
    const std::string path = write_timing(dir.path(), 3, 5, 9.0).string();
    app.v.text("voice").set(path);
    const std::string summary = text_of(app.g.voice_info);
    // rfind with position 0 returns 0 only on a match at the start, so this is a starts-with test.
    EXPECT_EQ(summary.rfind("🎙 ", 0), 0u) << summary;

    // Switching off hides the voice tab and clears the summary but keeps the stored path. With no
    // narration, the per-panel row is enabled again.
    click(adv);
    EXPECT_FALSE(app.w.notebook->isTabVisible(VOICE));
    EXPECT_EQ(text_of(app.g.voice_info), "");
    EXPECT_EQ(app.v.text("voice").get(), path);
    EXPECT_TRUE(enabled(app.g.per_row));  // no narration: the lengths are the user's again

    // Switching back on must rebuild the same summary from the kept path and again hand the length
    // rows to narration.
    click(adv);
    EXPECT_TRUE(app.w.notebook->isTabVisible(VOICE));
    EXPECT_EQ(text_of(app.g.voice_info), summary);
    EXPECT_FALSE(enabled(app.g.per_row));
}

// ---------------------------------------------------------------------------------------------
// Spin boxes: the arrows keep to their range, typed text is left to the option checks.

TEST(TabsSpins, TypedValuesPassTheArrowsButStepsStayInRange) {
    // Each row gives a value typed outside the arrows' range and the value one arrow press then
    // gives. The press lands on the range's nearest end even when the arrow points away from it:
    // fps 5 with Down gives 10, and volume 500 with Up gives 300.
    struct Case {
        int tab;
        const char* key;
        const char* start;    // the text the spin box shows by default
        const char* typed;    // outside the arrows' range
        const char* stepped;  // what one arrow press from `typed` gives
        Qt::Key arrow;
    } cases[] = {
        {OUTPUT, "fps", "30", "5", "10", Qt::Key_Down},
        {TIMING, "trans_sec", "0.35", "3", "2.00", Qt::Key_Up},
        {TIMING, "panel_sec", "1.0", "0.1", "0.2", Qt::Key_Down},
        {AUDIO, "volume", "80", "500", "300", Qt::Key_Up},
    };
    for (const Case& c : cases) {
        // A new window for each case, so each spin box shows its default start text.
        Window win(c.tab);
        App& app = win.app;
        QAbstractSpinBox* spin = spin_showing(win.tab(c.tab), c.start);
        ASSERT_NE(spin, nullptr) << c.key;
        type_into(spin, c.typed);
        // A typed value outside the arrows' range reaches the variable unchanged; only the option
        // checks judge it later.
        EXPECT_EQ(app.v.text(c.key).get(), c.typed);
        QTest::keyClick(spin, c.arrow);
        EXPECT_EQ(app.v.text(c.key).get(), c.stepped) << c.key;
    }
    // A typed frame rate of 5 is a valid video although the arrows start at 10.
    Window win(OUTPUT);
    type_into(spin_showing(win.tab(OUTPUT), "30"), "5");
    // _collect turns the variables into options, and the typed 5 arrives as the frame rate instead
    // of being raised to the arrows' minimum.
    EXPECT_EQ(koma_gui::_collect(win.app.v, koma_gui::CollectInputs{}).fps, 5);
}

// ---------------------------------------------------------------------------------------------
// Cards tab

TEST(TabsCards, KindShowsTheTextOrTheFileGroup) {
    Window win(CARDS);
    App& app = win.app;
    // The intro box starts disabled and is enabled as a whole by clicking the intro switch's
    // label.
    EXPECT_FALSE(enabled(app.g.intro_box));
    click(find_text<QLabel>(win.tab(CARDS), "  冒頭カード：動画の最初にタイトルを出す"));
    ASSERT_TRUE(app.v.flag("intro_on").get());
    EXPECT_TRUE(enabled(app.g.intro_box));
    EXPECT_TRUE(app.card_font_combo->isEnabled());

    struct Case {
        const char* segment;
        bool file;
    } cases[] = {{"画像", true}, {"動画", true}, {"文字", false}};
    for (const Case& c : cases) {
        // The search is limited to intro_box, so a button with the same text elsewhere on the tab
        // cannot be picked.
        click(find_text<QToolButton>(app.g.intro_box, c.segment));
        // The image and video kinds show the file group and the text kinds show the text group.
        // Visibility is only meaningful because Window showed the window.
        EXPECT_EQ(app.g.intro_file_group->isVisible(), c.file) << c.segment;
        EXPECT_EQ(app.g.intro_text_group->isVisible(), !c.file) << c.segment;
        EXPECT_EQ(app.w.intro_text->isVisible(), !c.file) << c.segment;
        // The look of text cards matters only while a text card is on.
        EXPECT_EQ(app.card_font_combo->isEnabled(), !c.file) << c.segment;
        // The other card keeps its own kind.
        EXPECT_TRUE(app.g.outro_text_group->isVisible());
    }
    // In the text look, 指定 enables the size field and 自動 disables it again.
    click(find_text<QToolButton>(app.g.card_text, "指定"));
    EXPECT_TRUE(app.g.card_size->isEnabled());
    click(find_text<QToolButton>(app.g.card_text, "自動"));
    EXPECT_FALSE(app.g.card_size->isEnabled());
}

TEST(TabsCards, QrEntryEditsItsCardsControl) {
    Window win(CARDS);
    App& app = win.app;
    // The outro switch is turned on first; its text group must then hold exactly one plain entry,
    // the URL field.
    app.v.flag("outro_on").set(true);
    const std::vector<QLineEdit*> outro = entries(app.g.outro_text_group);
    ASSERT_EQ(outro.size(), 1u);
    // Typing there writes outro_url only; intro_url stays empty.
    QTest::keyClicks(outro[0], "https://example.com/next");
    EXPECT_EQ(app.v.text("outro_url").get(), "https://example.com/next");
    EXPECT_EQ(app.v.text("intro_url").get(), "");
}

TEST(TabsCards, VerticalTextImpossibleDisablesTheSegment) {
    for (bool can_v : {true, false}) {
        Window win(CARDS);
        App& app = win.app;
        // The check is made once before the tab is built; build a cards tab under the answer.
        app._can_v = can_v;
        QWidget page;
        app._tab_cards(&page);
        app.v.text("card_dir").set("v");
        app.v.flag("intro_on").set(true);
        // The "（縦書き不可）" label appears only when vertical text is impossible, and the vertical
        // segment is enabled only when it is possible.
        EXPECT_EQ(find_text<QLabel>(&page, "（縦書き不可）") != nullptr, !can_v);
        EXPECT_EQ(app.g.vertical_seg->isEnabled(), can_v);
        EXPECT_TRUE(app.card_font_combo->isEnabled());
        koma_gui::CollectInputs in;
        // Although card_dir is "v", card_vertical comes out true only when can_vertical is set, so
        // an impossible choice never reaches the options.
        in.can_vertical = app._can_v;
        EXPECT_EQ(koma_gui::_collect(app.v, in).card_vertical, can_v);
    }
}

TEST(TabsCards, KeysInTheTextBoxesRunTheChangeReaction) {
    // Typing in a text box writes no control, so its key releases must run the change reaction
    // themselves; the narration summary, recomputed by every reaction, shows whether it ran.
    base::TempDir dir;
    Window win(CARDS);
    App& app = win.app;
    // All four text boxes are switched on so that each one can take keys, and adv_on so that the
    // narration summary is shown.
    for (const char* key : {"intro_on", "outro_on", "header_on", "footer_on", "adv_on"})
        app.v.flag(key).set(true);
    const fs::path timing = write_timing(dir.path(), 1, 2, 9.0);
    app.v.text("voice").set(timing.string());
    // last is the highest page in the timing file; it starts at 2 and grows by one for each text
    // box.
    int last = 2;
    for (QPlainTextEdit* box :
         {app.w.intro_text, app.w.outro_text, app.w.header_text, app.w.footer_text}) {
        ++last;
        // The same timing file is rewritten with one more page. Its modification time is then
        // moved forward by `last` seconds, so it differs in time as well as content even when two
        // writes land within one clock tick.
        write_timing(dir.path(), 1, last, 9.0);
        fs::last_write_time(timing, fs::last_write_time(timing) + std::chrono::seconds(last));
        // One key in the box must make the summary name the new last page. The "P00" prefix fits
        // only because last stays between 3 and 6.
        QTest::keyClick(box, Qt::Key_A);
        EXPECT_NE(text_of(app.g.voice_info).find("P001〜P00" + std::to_string(last)),
                  std::string::npos)
            << text_of(app.g.voice_info);
    }
}

// ---------------------------------------------------------------------------------------------
// Fonts

TEST(TabsFonts, ScanResultKeepsInstalledNamesOnly) {
    Window win(CARDS);
    App& app = win.app;
    // card_font is set to a name the scan will find; header_font is set to one it will not find.
    app.v.text("card_font").set("Noto Sans CJK JP Bold");  // installed
    app.v.text("header_font").set("Hiragino Sans W6");     // saved elsewhere, not installed
    // The scan result has four entries. The first has the same name as the standard entry, and the
    // last repeats a name already listed with another path.
    const std::vector<typeset_bubbles::FontEntry> found = {
        {"源暎アンチック", "/opt/sorvane/fonts/GenEiAntiqueNv6-M.ttf", 0},
        {"IPAexGothic", "/usr/share/fonts/ipaexg.ttf", 0},
        {"Noto Sans CJK JP Bold", "/usr/share/fonts/NotoSansCJK-Bold.ttc", 0},
        {"Noto Sans CJK JP Bold", "/elsewhere/NotoSansCJK-Bold.ttc", 0},
    };
    app._set_fonts(found);

    // Expected map: the standard entry first with an empty font, and no separate entry for the
    // found font of the same name. The repeated name keeps the path found first. Order follows the
    // scan, giving 3 entries.
    const koma_gui::FontMap want = {
        {"標準（源暎アンチック）", {}},
        {"IPAexGothic", {"/usr/share/fonts/ipaexg.ttf", 0}},
        {"Noto Sans CJK JP Bold", {"/usr/share/fonts/NotoSansCJK-Bold.ttc", 0}},
    };
    EXPECT_EQ(app.font_map, want);
    EXPECT_EQ(text_of(app.font_count_label), "3種類");
    for (QComboBox* c : {app.card_font_combo, app.header_font_combo, app.footer_font_combo}) {
        ASSERT_EQ(c->count(), 3);
        EXPECT_EQ(c->itemText(0).toStdString(), "標準（源暎アンチック）");
        EXPECT_EQ(c->itemText(2).toStdString(), "Noto Sans CJK JP Bold");
    }
    // A saved name that is installed is kept in both the variable and the combo. One that is not
    // installed falls back to the standard entry in both.
    EXPECT_EQ(app.v.text("card_font").get(), "Noto Sans CJK JP Bold");
    EXPECT_EQ(app.card_font_combo->currentText().toStdString(), "Noto Sans CJK JP Bold");
    EXPECT_EQ(app.v.text("header_font").get(), "標準（源暎アンチック）");
    EXPECT_EQ(app.header_font_combo->currentText().toStdString(), "標準（源暎アンチック）");

    // A failed scan leaves the standard font alone.
    app._set_fonts({});
    EXPECT_EQ(app.font_map.size(), 1u);
    EXPECT_EQ(text_of(app.font_count_label), "1種類");
    EXPECT_EQ(app.v.text("card_font").get(), "標準（源暎アンチック）");
}

TEST(TabsFonts, StartUpScanReportsTheInstalledFontsThroughTheQueue) {
    Window win(CARDS);
    App& app = win.app;
    // The startup scan must exist and end within two minutes. Its result reaches font_map only
    // when _poll runs, which the test calls directly.
    ASSERT_NE(app.font_scan, nullptr);
    ASSERT_TRUE(app.font_scan->wait_for(std::chrono::minutes(2)));
    app._poll();
    // The setup installs Noto Sans CJK and IPAex Gothic.
    EXPECT_GT(app.font_map.size(), 2u);
    EXPECT_EQ(app.font_map.front().first, "標準（源暎アンチック）");
    EXPECT_EQ(text_of(app.font_count_label), std::to_string(app.font_map.size()) + "種類");
    EXPECT_EQ(app.card_font_combo->count(), static_cast<int>(app.font_map.size()));
    // Each listed font with a path must exist on disk; the standard entry has an empty path and is
    // skipped.
    for (const auto& [name, font] : app.font_map) {
        if (!font.path.empty()) {
            EXPECT_TRUE(fs::exists(font.path)) << name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Warnings

page_flip_video::PageList pages_numbered(int first, int last) {
    page_flip_video::PageList out;
    // Each page gets number n and a default second member; the list is empty when first > last.
    for (int n = first; n <= last; ++n) out.push_back({n, {}});
    return out;
}

TEST(TabsWarnings, BandsThatWouldShowNothing) {
    Window win;
    const std::string header_empty = "上のタイトルがONですが、文字が空です（何も出ません）";
    const std::string footer_empty = "下のタイトルがONですが、文字が空です（何も出ません）";
    const std::string no_hit =
        "下のタイトル：選んだページのどれにも当たりません（ページ番号を確認）";
    struct Case {
        const char* name;
        bool header_on;
        std::string header;
        bool footer_on;
        std::string footer;
        bool page_numbers;
        int first, last;
        std::vector<std::string> want;
    } cases[] = {
        {"header of spaces", true, "  　\n", false, "", false, 1, 3, {header_empty}},
        {"header with text", true, "題", false, "", false, 1, 3, {}},
        {"header off", false, "", false, "", false, 1, 3, {}},
        {"footer empty", false, "", true, "", false, 1, 3, {footer_empty}},
        {"footer empty, numbers", false, "", true, "", true, 1, 3, {}},
        {"chapter after the pages", false, "", true, "12 第1章", false, 1, 11, {no_hit}},
        {"chapter after, numbers", false, "", true, "12 第1章", true, 1, 11, {}},
        {"chapter reached", false, "", true, "12 第1章", false, 10, 12, {}},
        {"no page numbers in lines", false, "", true, "第1章\n出会い", false, 1, 3, {}},
        {"both", true, " ", true, "", false, 1, 3, {header_empty, footer_empty}},
    };
    for (const Case& c : cases) {
        // Each case builds fresh options; the window only supplies _band_warnings.
        koma_video::KomaOptions o;
        o.header_on = c.header_on;
        o.header_text = c.header;
        o.footer_on = c.footer_on;
        o.footer_chapters = c.footer;
        o.footer_page = c.page_numbers;
        // The whole vector is compared, so the count and the order of the warnings both matter.
        EXPECT_EQ(win.app._band_warnings(o, pages_numbered(c.first, c.last)), c.want) << c.name;
    }
}

TEST(TabsWarnings, MissingCharactersNamedOnceInCodeOrder) {
    Window win;
    const std::string font = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
    ASSERT_TRUE(fs::exists(font)) << "the setup installs IPAex Gothic";
    // IPAex Gothic has no Hangul.
    ASSERT_EQ(page_flip_engine::missing_glyphs("題한가", font), "가한");
    auto warning = [](const std::string& chars) {
        return "このフォントでは「" + chars +
               "」を表示できません（□になります）。別のフォントを選んでください";
    };
    struct Case {
        const char* name;
        bool intro;  // the timeline has a title card
        std::string intro_kind, intro_text, header, footer;
        std::string want;
    } cases[] = {
        {"title card", true, "text", "題한", "", "", warning("한")},
        {"image card never checked", true, "image", "題한", "", "", ""},
        {"card not in the video", false, "text", "題한", "", "", ""},
        {"card and header share one", true, "text", "한", "한가", "", warning("가한")},
        {"footer chapter texts", false, "text", "", "", "12 第1章가\n30 終한", warning("가한")},
        {"all drawable", true, "text", "題", "上", "1 第1章", ""},
    };
    for (const Case& c : cases) {
        koma_video::KomaOptions o;
        // intro_on is always true; whether the card is in the video is decided by tl.intro alone.
        o.intro_on = true;
        o.intro_kind = c.intro_kind;
        o.intro_text = c.intro_text;
        // One font serves the card, the header and the footer, so each text part is checked
        // against the same glyph set.
        o.card_font = o.header_font = o.footer_font = font;
        o.header_on = !c.header.empty();
        o.header_text = c.header;
        o.footer_on = !c.footer.empty();
        o.footer_chapters = c.footer;
        koma_video::Timeline tl;
        tl.intro = c.intro;
        EXPECT_EQ(win.app._glyph_warning(o, tl), c.want) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Chapter auto-fill

TEST(TabsChapters, AutoFillFromTheChapterFileBesideTheScript) {
    base::TempDir dir;
    const fs::path work = dir.path() / "work";
    fs::create_directories(work / "pages");
    fixtures::write_bytes(work / "script.yaml", "");
    // The chapter file lies beside the script. The title "第一章 出会い" is filled in as "第一章", so the
    // text after its space is not used.
    fixtures::write_bytes(work / "pacing_plan.json", R"({"chapters": [
        {"start_page": 1, "title": "第一章 出会い"},
        {"start_page": 12, "title": "第二章"}]})");

    Window win(BANDS);
    App& app = win.app;
    app.v.text("script").set((work / "script.yaml").string());
    // The fill button lies in the footer's box, so the footer is switched on before it is clicked.
    app.v.flag("footer_on").set(true);  // the button sits in the footer's box
    click(find_text<QPushButton>(win.tab(BANDS), "📖 章を自動で入れる"));
    EXPECT_EQ(app.w.footer_text->toPlainText().toStdString(), "1 第一章\n12 第二章");
    EXPECT_EQ(text_of(app.w.status), "章を 2 件入れました（pacing_plan.json）");
    // A successful fill reports through the status line, with the count and the file name, and
    // opens no dialog.
    EXPECT_TRUE(win.dialogs.shown.empty());

    // Filling the lines also turns the footer on.
    app.v.flag("footer_on").set(false);
    app.w.footer_text->setPlainText("");
    // The second fill calls _auto_chapters directly, with the footer off and its text emptied
    // beforehand.
    app._auto_chapters();
    EXPECT_EQ(app.w.footer_text->toPlainText().toStdString(), "1 第一章\n12 第二章");
    EXPECT_TRUE(app.v.flag("footer_on").get());
    EXPECT_TRUE(enabled(app.g.footer_box));
}

TEST(TabsChapters, NoChapterFileLeavesTheFooterAlone) {
    base::TempDir dir;
    // Only chapters.json is present and its list is empty, so no chapters are found.
    fixtures::write_bytes(dir.path() / "chapters.json", R"({"chapters": []})");  // no chapters
    Window win(BANDS);
    App& app = win.app;
    // The search folder comes from the image folder setting here, not from a script.
    app.v.text("folder").set(dir.path().string());
    app.w.footer_text->setPlainText("5 手書き");
    app.v.flag("footer_on").set(true);
    click(find_text<QPushButton>(win.tab(BANDS), "📖 章を自動で入れる"));
    // Exactly one dialog, recorded as title|text, and the hand-written footer line is left
    // untouched.
    ASSERT_EQ(win.dialogs.shown.size(), 1u);
    EXPECT_EQ(win.dialogs.shown[0],
              "章の自動入力|章の情報（pacing_plan.json か chapters.json）が見つかりませんでした。\n"
              "台本や画像フォルダの近くに置くか、手で「12 第1章」のように書いてください。");
    EXPECT_EQ(app.w.footer_text->toPlainText().toStdString(), "5 手書き");
}

}  // namespace
