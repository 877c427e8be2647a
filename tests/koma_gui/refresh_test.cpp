// The sources tab and the refresh: scanning, the right column's texts, background planning,
// and one refresh for a burst of changes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_gui/app.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_internal.hpp"

namespace {

namespace fs = std::filesystem;
using koma_gui::App;

// Fixture that gives each test a fresh App whose settings file lives in its own temporary folder,
// so no test sees another's saved values.
class Refresh : public ::testing::Test {
protected:
    void SetUp() override {
        koma_gui::Dialogs d;
        // Every yes/no question is answered no and the warning, error and info dialogs do nothing,
        // so no modal box can block a test while it waits.
        d.ask_yes_no = [](const std::string&, const std::string&) { return false; };
        d.warning = d.error = d.info = [](const std::string&, const std::string&) {};
        app = std::make_unique<App>(koma_gui::AppSetup{d, dir.path() / "settings.json"});
        app->show();
    }
    // Turns a label's text into a std::string so it can be compared with the expected UTF-8
    // strings below.
    std::string text(const QLabel* l) const { return l->text().toStdString(); }
    // Sets the folder and waits until a refresh has reached its end (or stopped at a problem).
    void use_folder(const fs::path& folder) {
        app->v.text("folder").set(folder.string());
        // Waits up to 120 s for either a timeline in _tl or a non-empty warning line; if neither
        // appears, the ASSERT ends the calling test.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return app->_tl.has_value() || !app->w.warn->text().isEmpty(); }, 120000));
    }

    // Declared before app, so the folder is created first and removed only after the App that
    // writes settings.json into it is destroyed.
    base::TempDir dir;
    std::unique_ptr<App> app;
};

// Length texts shown here: 4.26 gives one decimal ("4.3"), while 61.7 and 10.0 give whole seconds
// ("62", "10"). Eleven page labels show the first eight, an ellipsis and the last; ten are listed
// in full.
TEST(RefreshTexts, LengthAndPagesLabels) {
    EXPECT_EQ(koma_gui::length_text(4.26), "約 4.3 秒");
    EXPECT_EQ(koma_gui::length_text(61.7), "約 62 秒");
    EXPECT_EQ(koma_gui::length_text(10.0), "約 10 秒");
    std::vector<std::string> labels;
    // Builds P101 through P111, eleven labels.
    for (int i = 1; i <= 11; ++i) labels.push_back("P" + std::to_string(100 + i));
    EXPECT_EQ(koma_gui::pages_text(labels),
              "使うページ: P101, P102, P103, P104, P105, P106, P107, P108 … P111");
    labels.pop_back();
    EXPECT_EQ(koma_gui::pages_text(labels),
              "使うページ: P101, P102, P103, P104, P105, P106, P107, P108, P109, P110");
}

TEST_F(Refresh, WithoutASourceTheColumnAsksForOne) {
    // The counter is reset so the single expected refresh can be counted from zero after _changed.
    app->refreshes = 0;
    app->_changed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->refreshes == 1; }, 5000));
    EXPECT_EQ(text(app->w.info), "素材（画像フォルダかPDF）を選んでください");
    EXPECT_EQ(text(app->w.length), "—");
    EXPECT_EQ(app->w.trans->count(), 0);
    EXPECT_EQ(text(app->w.preview), "フォルダを選ぶと、\nここにプレビューが出ます");
}

TEST_F(Refresh, ABurstOfKeystrokesGivesOneRefresh) {
    // Relies on the folder entry being the first QLineEdit found on the first tab.
    auto* edit = app->w.tabs[0]->findChild<QLineEdit*>();  // the folder entry comes first
    ASSERT_NE(edit, nullptr);
    // Lets the start-up refresh finish first, so it is not counted as one of the burst's
    // refreshes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->refreshes > 0; }, 5000));  // start-up
    const int before = app->refreshes;
    edit->setFocus();
    QTest::keyClicks(edit, "abcde");  // five quick changes, well inside 220 ms of each other
    EXPECT_EQ(app->v.text("folder").get(), "abcde");
    // Right after typing, the value is already stored but no refresh has run: the refresh is
    // deferred rather than run on each change.
    EXPECT_EQ(app->refreshes, before);  // nothing yet
    // 600 ms is well past the quiet period, so the one delayed refresh for all five changes has
    // run by now.
    QTest::qWait(600);
    EXPECT_EQ(app->refreshes, before + 1);
}

// _scan is called directly and updates the labels at once, without waiting for a refresh.
TEST_F(Refresh, ScanningLabelsTheFolderAndThePdf) {
    // Names alone decide what a folder holds; the files need not be real pages to be found.
    const fs::path many = dir.path() / "many";
    fs::create_directories(many);
    for (int i = 1; i <= 120; ++i) {
        char name[16];
        // Zero-padded names P001 to P120; the 8x8 images are too small to be real pages.
        std::snprintf(name, sizeof name, "P%03d.png", i);
        fixtures::write_image(many / name, fixtures::solid_page(8, 8, {255, 255, 255}));
    }
    app->v.text("folder").set(many.string());
    app->_scan();
    EXPECT_EQ(text(app->g.found_label), "P001〜P120　120枚の画像が見つかりました");
    // Success is also marked through the "sorvaneStyle" property, not only through the text.
    EXPECT_EQ(app->g.found_label->property("sorvaneStyle").toString().toStdString(), "Ok.TLabel");

    const fs::path big = dir.path() / "big";
    fs::create_directories(big);
    // A four-digit page number is still found; with one file, the first and last of the range are
    // the same.
    fixtures::write_image(big / "P1000.png", fixtures::solid_page(8, 8, {255, 255, 255}));
    app->v.text("folder").set(big.string());
    app->_scan();
    EXPECT_EQ(text(app->g.found_label), "P1000〜P1000　1枚の画像が見つかりました");

    // A missing path and a file with bad content must give different warnings, both beginning with
    // "⚠ ".
    app->v.text("pdf").set((dir.path() / "missing.pdf").string());
    app->_scan();
    EXPECT_EQ(text(app->g.pdf_label), "⚠ PDFが見つかりません");
    fixtures::write_bytes(dir.path() / "broken.pdf", "not a pdf at all");
    app->v.text("pdf").set((dir.path() / "broken.pdf").string());
    app->_scan();
    // rfind with position 0 is a prefix test: it returns 0 only if the text starts with "⚠ ".
    EXPECT_EQ(text(app->g.pdf_label).rfind("⚠ ", 0), 0u);
    EXPECT_NE(text(app->g.pdf_label), "⚠ PDFが見つかりません");
}

// The script beside the pages folder, in its parent, fills the empty script field.
TEST_F(Refresh, ANewFolderBringsTheScriptBesideIt) {
    const fs::path book = dir.path() / "book";
    const fs::path pages = book / "pages";
    fixtures::write_sample_pages(pages, 1, 300, 420);
    fixtures::write_bytes(book / "script.yaml", "pages: []\n");
    app->v.text("folder").set(pages.string());
    app->_scan();
    EXPECT_EQ(app->v.text("script").get(), (book / "script.yaml").string());

    // A script that exists is kept when the folder changes.
    const fs::path other = dir.path() / "other" / "pages";
    fixtures::write_sample_pages(other, 1, 300, 420);
    fixtures::write_bytes(dir.path() / "other" / "script.yaml", "pages: []\n");
    app->v.text("folder").set(other.string());
    app->_scan();
    // The second folder also has a script beside it, but the field keeps the first one because
    // that file exists.
    EXPECT_EQ(app->v.text("script").get(), (book / "script.yaml").string());
}

TEST_F(Refresh, FirstLookAtAFolderPlansInTheBackgroundThenShowsTheSummary) {
    const fs::path pages = dir.path() / "pages";
    fixtures::write_sample_pages(pages, 3, 500, 700);
    // With the detection cache emptied, planning cannot reuse earlier results, so it must run in
    // the background and show the "first time" message.
    koma_tour::_clear_detect_cache();
    app->v.text("folder").set(pages.string());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text(app->w.info) == "コマを調べています…（初回だけ少しかかります）"; },
        10000))
        << text(app->w.info);
    // _plans_busy stays true while the background planning runs and is false again once its end
    // has refreshed the column.
    EXPECT_TRUE(app->_plans_busy);
    // No user action: the planning's end refreshes again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(app->w.length).rfind("約 ", 0) == 0; }, 120000))
        << text(app->w.info);
    EXPECT_FALSE(app->_plans_busy);
    EXPECT_NE(text(app->w.info).find("4枚　・　コマで見せる "), std::string::npos)
        << text(app->w.info);  // three pages and the inserted door page
    EXPECT_EQ(text(app->w.pages), "使うページ: P001, P002, P002a, P003");
    ASSERT_GT(app->w.trans->count(), 1);
    EXPECT_NE(app->w.trans->itemText(0).toStdString().find(" → "), std::string::npos);
    // The transition's name leads, so the selector's edge never cuts it; the tooltip keeps
    // the whole entry.
    const QString entry = app->w.trans->itemText(0);
    EXPECT_EQ(entry.toStdString().rfind("［スライド］ P001", 0), 0u) << entry.toStdString();
    EXPECT_EQ(app->w.trans->itemData(0, Qt::ToolTipRole).toString(), entry);
    // The transition name takes less than half the selector's width, so it stays visible.
    EXPECT_LT(app->w.trans->fontMetrics().horizontalAdvance("［スライド］"),
              app->w.trans->width() / 2);
    // _trans holds one entry per selector item in the same order; here the first entry's second
    // value is 1, against 0 for the single-scene case.
    EXPECT_EQ(app->_trans.size(), static_cast<size_t>(app->w.trans->count()));
    EXPECT_EQ(app->_trans[0].second, 1);
}

TEST_F(Refresh, AnEmptyFolderClearsWhatThePreviousOneShowed) {
    const fs::path pages = dir.path() / "pages";
    fixtures::write_sample_pages(pages, 2, 500, 700);
    use_folder(pages);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->w.position->text().isEmpty(); }, 60000));
    ASSERT_GT(app->fx_list->count(), 0);
    ASSERT_FALSE(app->_strip_cells.empty());

    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty);
    app->v.text("folder").set(empty.string());
    // Waits until the timeline is gone; every part of the column checked below must then be back
    // to its empty state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->_tl.has_value(); }, 10000));
    EXPECT_EQ(text(app->w.position), "");
    EXPECT_EQ(text(app->w.length), "—");
    EXPECT_EQ(text(app->w.info), "素材（画像フォルダかPDF）を選んでください");
    EXPECT_EQ(text(app->w.pages), "");
    EXPECT_EQ(app->w.trans->count(), 0);
    EXPECT_TRUE(app->_strip_cells.empty());
    EXPECT_EQ(app->fx_list->count(), 0);
    EXPECT_FALSE(app->fx_box->findChild<QComboBox*>()->isEnabled());  // nothing left to edit
}

TEST_F(Refresh, AnUnreadablePageIsNamedAmongTheWarnings) {
    const fs::path pages = dir.path() / "pages";
    fixtures::write_sample_pages(pages, 2, 500, 700);
    // An empty P006.jpg sits among readable pages; its warning names the page, the reason and the
    // file.
    fixtures::write_bytes(pages / "P006.jpg", "");
    use_folder(pages);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->_tl.has_value(); }, 60000));
    EXPECT_NE(text(app->w.warn).find("P006 の画像を読めません: 空のファイルです（P006.jpg）"),
              std::string::npos)
        << text(app->w.warn);
}

// Skipping every page gives one warning line, while the length text from the last good refresh
// stays as it was.
TEST_F(Refresh, ProblemsBecomeOneWarningLineAndKeepTheRest) {
    const fs::path pages = dir.path() / "pages";
    fixtures::write_sample_pages(pages, 1, 500, 700);
    use_folder(pages);
    ASSERT_EQ(text(app->w.length).rfind("約 ", 0), 0u) << text(app->w.info);
    const std::string length = text(app->w.length);

    app->skip_pages = {"P001"};
    app->_refresh();
    EXPECT_EQ(text(app->w.warn),
              "⚠ 全部のページが外れています。✨個別タブで、ページを入れてください");
    EXPECT_EQ(text(app->w.length), length);  // the rest of the column keeps what it showed

    app->skip_pages.clear();
    // 4 is below the allowed 5 to 60, so the refresh stops at the fps check and shows that
    // warning.
    app->v.text("fps").set("4");
    app->_refresh();
    EXPECT_EQ(text(app->w.warn), "⚠ 「fps」は 5〜60 の範囲で入力してください");
}

TEST_F(Refresh, ASingleSceneIsTheOnlyEntry) {
    // A blank page has no panels: one page shown whole is the whole video.
    const fs::path pages = dir.path() / "blank";
    fs::create_directories(pages);
    // A plain white page has no panels, so the whole video is that one page, with one selector
    // entry whose second value is 0.
    fixtures::write_image(pages / "P001.png", fixtures::solid_page(300, 420, {255, 255, 255}));
    use_folder(pages);
    ASSERT_EQ(app->w.trans->count(), 1) << text(app->w.warn);
    EXPECT_EQ(app->w.trans->itemText(0).toStdString(), "P001（1場面のみ）");
    EXPECT_EQ(app->_trans[0].second, 0);
}

}  // namespace
