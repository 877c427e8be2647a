/*
 * Tests the main window by building an App with scripted dialogs and a settings file in a fresh
 * temporary folder, showing it, then reading its widgets through app.w and switching options
 * through app.v. Builds are started with start_build and run in the background. The tests follow
 * them by polling the status label through the event loop, with long timeouts. ScriptedDialogs
 * records every prompt as "title|text" and answers yes/no from one field, so tests can check
 * closing during a build without a modal loop blocking them. Afterwards they check whether the
 * output video exists.
 */
#include "koma_gui/app.hpp"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QLayout>
#include <QLineEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextLayout>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/version.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_gui/dialogs.hpp"
#include "page_flip_video/sources.hpp"

namespace {

namespace fs = std::filesystem;
using koma_gui::App;

// Dialogs that record what was asked and answer from a script, without a modal loop.
struct ScriptedDialogs {
    // Returned by every ask_yes_no; false, the default, stands for the "no" answer.
    bool answer = false;
    // Every prompt in the order shown; tests check both how many there were and their exact
    // wording.
    std::vector<std::string> shown;  // "title|text"

    // The lambdas capture this, so the ScriptedDialogs must outlive any App holding the returned
    // Dialogs. Warnings, errors and infos share one recorder, so shown does not tell which kind
    // each entry was.
    koma_gui::Dialogs make() {
        koma_gui::Dialogs d;
        d.ask_yes_no = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
            return answer;
        };
        auto note = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
        };
        d.warning = d.error = d.info = note;
        return d;
    }
};

std::string text_of(const QLabel* l) {
    return l->text().toStdString();
}

// Every window of the tests keeps its settings in a temporary folder of its own.
struct TestSettings {
    // Each test gets its own folder, so settings one window saves never become the starting values
    // of another test.
    base::TempDir dir;
    fs::path file() const { return dir.path() / "koma_gui.json"; }
};

// Both arguments must outlive the App: the dialogs through their captured this, the settings
// through the folder the path lies in.
koma_gui::AppSetup setup(ScriptedDialogs& d, const TestSettings& s) {
    return {d.make(), s.file()};
}

TEST(Window, FirstStartShowsTheFrameWithEveryDefault) {
    ScriptedDialogs dialogs;
    TestSettings settings;
    App app(setup(dialogs, settings));
    app.show();
    EXPECT_EQ(app.windowTitle().toStdString(), std::string("Sorvane ") + base::version());
    EXPECT_EQ(app.minimumSize(), QSize(1200, 780));
    EXPECT_EQ(app.size(), QSize(1240, 800));

    QTabWidget* nb = app.w.notebook;
    // ASSERT rather than EXPECT, because the loop below indexes eight tabs.
    ASSERT_EQ(nb->count(), 8);
    const char* titles[] = {"📁素材", "🎞切替", "✨個別",         "🎬カード",
                            "🔤上下", "🔊音",        "🎙声連動", "⚙出力"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(nb->tabText(i).toStdString(), titles[i]);
    // Index 6 is the voice tab; every other index must show.
    EXPECT_FALSE(nb->isTabVisible(6));  // the voice tab waits for the advanced switch
    for (int i : {0, 1, 2, 3, 4, 5, 7}) EXPECT_TRUE(nb->isTabVisible(i)) << i;

    EXPECT_EQ(text_of(app.w.length), "—");
    EXPECT_EQ(text_of(app.w.info), "画像フォルダを選んでください");
    EXPECT_EQ(text_of(app.w.warn), "");
    EXPECT_EQ(text_of(app.w.preview), "フォルダを選ぶと、\nここにプレビューが出ます");
    // Laid out at the label's width, no line of the placeholder holds a lone character.
    for (const QString& paragraph : app.w.preview->text().split('\n')) {
        // Lays each paragraph out line by line at the label's current width; a line of one
        // character would mean the placeholder wraps badly.
        QTextLayout layout(paragraph, app.w.preview->font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(app.w.preview->width());
            EXPECT_GE(line.textLength(), 2) << paragraph.toStdString();
        }
        layout.endLayout();
    }
    EXPECT_EQ(app.w.range->currentText().toStdString(), "3場面");
    EXPECT_EQ(app.w.range->count(), 4);
    EXPECT_GE(app.w.preview_box->width(), 270);
    EXPECT_GE(app.w.preview_box->height(), 360);

    EXPECT_EQ(text_of(app.w.status), "待機中");
    EXPECT_TRUE(app.w.run->isEnabled());
    EXPECT_FALSE(app.w.stop->isEnabled());
    EXPECT_FALSE(app.w.reveal->isEnabled());
    // The footer buttons, from the right edge inwards: run, stop, reveal.
    EXPECT_GT(app.w.run->x(), app.w.stop->x());
    EXPECT_GT(app.w.stop->x(), app.w.reveal->x());
    EXPECT_EQ(app.w.run->text().toStdString(), "🎬 動画を作る");
    EXPECT_EQ(app.w.stop->text().toStdString(), "■ 中止");
    EXPECT_EQ(app.w.reveal->text().toStdString(), "📂 保存先を開く");

    // The font list starts with exactly one entry, whose path is empty.
    ASSERT_EQ(app.font_map.size(), 1u);
    EXPECT_EQ(app.font_map[0].first, "標準（源暎アンチック）");
    EXPECT_TRUE(app.font_map[0].second.path.empty());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST(Window, AdvancedSwitchShowsAndHidesTheVoiceTab) {
    ScriptedDialogs dialogs;
    TestSettings settings;
    App app(setup(dialogs, settings));
    app.show();
    app.v.flag("adv_on").set(true);
    EXPECT_TRUE(app.w.notebook->isTabVisible(6));
    app.v.flag("adv_on").set(false);
    EXPECT_FALSE(app.w.notebook->isTabVisible(6));
}

TEST(Window, OpensCentredAndSlightlyHighOnAnyScreen) {
    struct Case {
        int sw, sh;
        QRect want;
    } cases[] = {
        {1920, 1080, {340, 100, 1240, 800}},
        {1280, 800, {20, 30, 1240, 800}},  // never above y = 30
        {1000, 700, {0, 30, 1240, 800}},   // never left of x = 0
        {2560, 1440, {660, 280, 1240, 800}},
    };
    // Worked case 1920 × 1080: x = (1920 − 1240) / 2 = 340, and y = (1080 − 800) / 2 − 40 = 100.
    // At 1280 × 800, y would be −40 and is raised to 30. At 1000 × 700, x would be −120 and is
    // raised to 0.
    for (const auto& c : cases) EXPECT_EQ(koma_gui::initial_geometry(c.sw, c.sh), c.want);
}

TEST(Window, NumberFieldsShowTheirWidestValueWholeAtTheSmallestSize) {
    ScriptedDialogs dialogs;
    TestSettings settings;
    App app(setup(dialogs, settings));
    app.show();
    app.resize(app.minimumSize());
    // Switching this on makes the voice tab's spin boxes visible, so they are measured too.
    app.v.flag("adv_on").set(true);  // the voice tab's fields too
    int checked = 0;
    for (int tab = 0; tab < app.w.notebook->count(); ++tab) {
        app.w.notebook->setCurrentIndex(tab);
        // Lets the newly current tab lay out and become visible before isVisible filters its
        // fields.
        QApplication::processEvents();
        for (QAbstractSpinBox* spin : app.w.tabs[tab]->findChildren<QAbstractSpinBox*>()) {
            if (!spin->isVisible()) continue;
            auto* edit = spin->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            // Both ends of the range, as the arrows write them.
            for (int steps : {-100000, 100000}) {
                // A step count this large drives each box to its minimum, then its maximum, the
                // values whose text is widest.
                spin->stepBy(steps);
                QApplication::processEvents();
                const QString text = edit->text();
                // The entry keeps two pixels a side and the cursor beside the text.
                EXPECT_LE(edit->fontMetrics().horizontalAdvance(text) + 5, edit->width())
                    << "tab " << tab << ": \"" << text.toStdString() << "\" in a field "
                    << edit->width() << " px wide";
            }
            ++checked;
        }
    }
    // Guards against the test passing with no field measured, for example if every box were
    // hidden.
    EXPECT_GE(checked, 10);
}

TEST(Window, ManyWarningsNeverPushThePreviewUnderTheRowsBelow) {
    ScriptedDialogs dialogs;
    TestSettings settings;
    App app(setup(dialogs, settings));
    app.show();
    struct Case {
        QSize size;
        int lines;
    } cases[] = {{app.minimumSize(), 4}, {app.minimumSize(), 14}, {QSize(1240, 800), 30}};
    for (const auto& c : cases) {
        app.resize(c.size);
        QString text;
        for (int i = 0; i < c.lines; ++i) text += QString("⚠ 警告 %1\n").arg(i + 1);
        // Up to thirty lines, far more than the column can show at the smallest size.
        app._set_warnings(text.trimmed());
        QTest::qWait(100);  // the column's layout runs from the event loop
        // The right column's rows, top to bottom, each below the one before and inside it.
        QWidget* col = app.w.preview_box->parentWidget();
        const QRect inside = col->contentsRect();
        // Starts one pixel above the contents, so the first row may sit right at the top.
        int bottom = inside.top() - 1;
        QLayout* l = col->layout();
        for (int i = 0; i < l->count(); ++i) {
            QWidget* wi = l->itemAt(i)->widget();
            // Hidden rows take no space, so they are left out of the ordering check.
            if (!wi || !wi->isVisible()) continue;
            EXPECT_GT(wi->geometry().top(), bottom) << c.lines << " lines, row " << i;
            bottom = wi->geometry().bottom();
        }
        EXPECT_LE(bottom, inside.bottom()) << c.lines << " lines";
        EXPECT_GE(app.w.preview_box->height(), koma_gui::PREVIEW_MIN_H) << c.lines << " lines";
        // The warnings take the room they need while there is room, and scroll beyond it.
        QWidget* area = app.w.warn_area;
        // With few lines the area must be tall enough to show the whole label at its width; with
        // many it only keeps at least four lines and scrolls the rest.
        if (c.lines == 4) {
            EXPECT_GE(area->height(), app.w.warn->heightForWidth(app.w.warn->width()));
        }
        EXPECT_GE(area->height(), 4 * app.w.warn->fontMetrics().lineSpacing()) << c.lines;
    }
}

TEST(Dialogs, QuestionsAndQtsOwnTextsSpeakJapanese) {
    // Qt's translations (its standard buttons, the text fields' menu, the file dialog).
    ASSERT_TRUE(koma_gui::load_qt_translations(*QCoreApplication::instance()))
        << "the setup installs qt6-translations-l10n";
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    EXPECT_NE(QCoreApplication::translate("QWidgetTextControl", "&Copy"), "&Copy");

    // The real question box, answered by a click on the button with our word.
    for (const auto& [button, answer] : {std::pair{"はい", true}, {"いいえ", false}}) {
        QWidget parent;
        parent.show();
        std::vector<std::string> texts;
        // A zero-delay timer fires only once ask_yes_no has entered the box's modal loop, so
        // activeModalWidget then returns the question box. The timer records the box's buttons,
        // checks "no" is the default, and clicks the button matching this round's answer.
        QTimer::singleShot(0, [&, button = QString::fromUtf8(button)] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* b : box->buttons()) texts.push_back(b->text().toStdString());
            EXPECT_EQ(box->defaultButton()->text().toStdString(), "いいえ");
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button) QTest::mouseClick(b, Qt::LeftButton);
        });
        EXPECT_EQ(koma_gui::real_dialogs(&parent).ask_yes_no("終了", "終了しますか？"), answer);
        // Sorted, so the check accepts the buttons in any order.
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, (std::vector<std::string>{"いいえ", "はい"}));
    }
}

TEST(Dialogs, TheFolderPickersToolbarKeepsItsButtons) {
    ScriptedDialogs dialogs;
    TestSettings settings;
    App app(setup(dialogs, settings));  // the window's style sheet
    app.show();
    QFileDialog picker(&app, "画像フォルダを選ぶ");
    // A non-native dialog is made of Qt widgets, so the window's style sheet reaches its toolbar
    // buttons and their sizes can be read.
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    picker.show();
    QApplication::processEvents();
    int seen = 0;
    for (QToolButton* b : picker.findChildren<QToolButton*>()) {
        // Only visible buttons with icons are counted; each must get at least the size its hint
        // asks for.
        if (!b->isVisible() || b->icon().isNull()) continue;
        ++seen;
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
        EXPECT_GE(b->height(), b->sizeHint().height()) << b->objectName().toStdString();
    }
    EXPECT_GE(seen, 3);
}

TEST(Window, ClosingWhileIdleAsksNothing) {
    ScriptedDialogs dialogs;
    TestSettings settings;
    App app(setup(dialogs, settings));
    app.show();
    EXPECT_TRUE(app.close());
    EXPECT_TRUE(app.closed());
    EXPECT_TRUE(dialogs.shown.empty());
}

// A build long enough to be caught running: 60 s of video at 10 fps from three sample pages.
class ClosingDuringBuild : public ::testing::Test {
protected:
    // A 60-second total at 10 fps asks for 600 frames, enough that the build is still running when
    // the test closes the window.
    void SetUp() override {
        const fs::path folder = dir.path() / "pages";
        fixtures::write_sample_pages(folder, 3, 400, 560);
        pages = page_flip_video::list_pages(folder);
        o.width = 360;
        o.height = 640;
        o.fps = 10;
        o.total_mode = true;
        o.total_sec = 60;
        o.out_path = (dir.path() / "out.mp4").string();
    }
    // Starts the build and waits until frames reach the encoder.
    void start(App& app) {
        // start_build returns at once; the wait ends when the status shows the frame count, a sign
        // that frames are being encoded.
        app.start_build(o, pages);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app.w.status->text().contains("コマ　"); }, 120000))
            << text_of(app.w.status);
        EXPECT_FALSE(app.w.run->isEnabled());
        EXPECT_TRUE(app.w.stop->isEnabled());
    }
    base::TempDir dir;
    TestSettings settings;
    page_flip_video::PageList pages;
    koma_video::KomaOptions o;
};

TEST_F(ClosingDuringBuild, AnsweringNoKeepsTheWindowAndTheBuild) {
    ScriptedDialogs dialogs;
    dialogs.answer = false;
    App app(setup(dialogs, settings));
    app.show();
    start(app);
    // Answering no refuses the close: the window stays, the worker keeps running, and no cancel is
    // requested.
    EXPECT_FALSE(app.close());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "終了|動画を作っている途中です。中止して終了しますか？");
    EXPECT_TRUE(app.isVisible());
    EXPECT_FALSE(app.closed());
    EXPECT_TRUE(app.worker->alive());
    EXPECT_FALSE(app.cancel->load());
    // The window still hears the build: stop it and see the outcome arrive.
    QTest::mouseClick(app.w.stop, Qt::LeftButton);
    EXPECT_EQ(text_of(app.w.status), "中止しています…");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text_of(app.w.status) == "中止しました（途中の動画は残していません）"; },
        60000));
    EXPECT_TRUE(app.w.run->isEnabled());
    EXPECT_FALSE(app.w.stop->isEnabled());
    EXPECT_FALSE(fs::exists(o.out_path));
}

TEST_F(ClosingDuringBuild, AnsweringYesCancelsAndLeavesNoHalfFile) {
    ScriptedDialogs dialogs;
    dialogs.answer = true;
    App app(setup(dialogs, settings));
    app.show();
    start(app);
    EXPECT_TRUE(app.close());
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(app.closed());
    // A yes answer sets the cancel flag, and by the time close returns the worker has stopped.
    EXPECT_TRUE(app.cancel->load());
    // Closing gave the build its moment: it has ended and removed the unfinished video.
    EXPECT_FALSE(app.worker->alive());
    EXPECT_FALSE(fs::exists(o.out_path));
    // No .mp4 of any name may remain, not only the requested output path.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_NE(e.path().extension(), ".mp4") << e.path();
    }
}

TEST(Window, AFinishedBuildEnablesRevealAndAFailureIsShown) {
    base::TempDir dir;
    const fs::path folder = dir.path() / "pages";
    fixtures::write_sample_pages(folder, 1, 400, 560);
    koma_video::KomaOptions o;
    o.width = 360;
    o.height = 640;
    o.fps = 10;
    // One page shown for half a second keeps this build short.
    o.panel_sec = 0.5;
    o.out_path = (dir.path() / "ok.mp4").string();
    ScriptedDialogs dialogs;
    TestSettings settings;
    App app(setup(dialogs, settings));
    app.show();
    app.start_build(o, page_flip_video::list_pages(folder));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(app.w.status) == "完了！"; }, 120000))
        << text_of(app.w.status);
    EXPECT_EQ(app.last_out, o.out_path);
    EXPECT_TRUE(fs::exists(o.out_path));
    EXPECT_TRUE(app.w.reveal->isEnabled());
    EXPECT_TRUE(app.w.run->isEnabled());
    EXPECT_EQ(app.w.progress->value(), app.w.progress->maximum());

    // A background music path that does not exist makes this second build fail.
    o.bgm = (dir.path() / "missing.mp3").string();
    o.out_path = (dir.path() / "bad.mp4").string();
    app.start_build(o, page_flip_video::list_pages(folder));
    // Checked right after the start: starting a build disables reveal before any result arrives.
    EXPECT_FALSE(app.w.reveal->isEnabled());  // only the next success enables it again
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(app.w.status) == "失敗しました"; }, 120000))
        << text_of(app.w.status);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // rfind from position 0 succeeds only at the start, so this checks the failure dialog's title.
    EXPECT_EQ(dialogs.shown[0].rfind("失敗|", 0), 0u) << dialogs.shown[0];
    EXPECT_TRUE(app.w.run->isEnabled());
    EXPECT_FALSE(fs::exists(o.out_path));
}

}  // namespace
