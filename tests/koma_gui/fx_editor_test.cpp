// The per-panel tab: the operations on a panel's effect settings on their own, then the list and
// fields of a real window on fixture pages, and last a video built from effect settings that
// were saved and reloaded.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/video_probe.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/fx_logic.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/timeline.hpp"

namespace {

namespace fs = std::filesystem;
using koma_gui::App;
using koma_gui::FxFields;
using koma_gui::FxRow;
using koma_video::EffectSpec;
using koma_video::PanelFx;

EffectSpec flash() {
    EffectSpec s;
    s.effect = "flash";
    s.strength = 100;
    return s;
}

TEST(FxLogic, FieldsBecomeASpecOnlyWhenTheyCarrySomething) {
    EXPECT_FALSE(koma_gui::fx_spec_from_fields(FxFields{}));
    struct Case {
        const char* strength;
        const char* vol;
        int want_strength, want_vol;
    } cases[] = {{"abc", "", 100, 100},
                 {"250", "400", 200, 300},
                 {"12.7", "-5", 12, 0},
                 {" ３０ ", "55", 30, 55}};
    for (const auto& c : cases) {
        FxFields f;
        f.effect = "フラッシュ（頭でパッと光る）";
        f.strength = c.strength;
        f.sfx_vol = c.vol;
        const auto s = koma_gui::fx_spec_from_fields(f);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->effect, "flash");
        EXPECT_FALSE(s->action);
        EXPECT_EQ(s->strength, c.want_strength) << c.strength;
        EXPECT_EQ(s->sfx_vol, c.want_vol) << c.vol;
    }
    FxFields f;
    f.sfx = "  /tmp/boom.wav ";
    const auto s = koma_gui::fx_spec_from_fields(f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sfx, "/tmp/boom.wav");
    EXPECT_FALSE(s->effect);
    // The fields show what an effect setting holds, and the defaults for values the tables do not
    // know.
    EffectSpec odd;
    odd.action = "warp";
    odd.effect = "sparkle";
    const FxFields shown = koma_gui::fx_fields_from_spec(odd);
    EXPECT_EQ(shown.action, "基本の動きに従う");
    EXPECT_EQ(shown.effect, "なし");
    PanelFx fx{{"P001", {2, {{"0", odd}}}}};
    EXPECT_EQ(koma_gui::fx_tail(fx, "P001", "0"), "");
}

TEST(FxLogic, LeavingOutKeepsSettingsAndPuttingBackTidiesUp) {
    PanelFx fx;
    koma_gui::fx_store(fx, "P001", "1", 3, flash());
    koma_gui::fx_set_panel_off(fx, "P001", 1, 3, true);
    ASSERT_TRUE(koma_gui::fx_spec(fx, "P001", "1"));
    EXPECT_TRUE(koma_gui::fx_spec(fx, "P001", "1")->off);
    EXPECT_EQ(koma_gui::fx_spec(fx, "P001", "1")->effect, "flash");  // kept while out
    koma_gui::fx_set_panel_off(fx, "P001", 1, 3, false);
    EXPECT_EQ(koma_gui::fx_spec(fx, "P001", "1")->effect, "flash");
    EXPECT_FALSE(koma_gui::fx_spec(fx, "P001", "1")->off);

    // An effect setting that held only the off mark goes, and with it the page's entry.
    koma_gui::fx_set_panel_off(fx, "P002", 0, 2, true);
    EXPECT_EQ(fx.at("P002").panels.at("0").strength, 100);
    koma_gui::fx_set_panel_off(fx, "P002", 0, 2, false);
    EXPECT_FALSE(fx.count("P002"));

    // The whole page: every panel but those left out.
    koma_gui::fx_set_panel_off(fx, "P001", 2, 3, true);
    EffectSpec fade;
    fade.action = "fade";
    fade.strength = 100;
    koma_gui::fx_page_all(fx, "P001", 3, fade);
    EXPECT_EQ(koma_gui::fx_spec(fx, "P001", "0")->action, "fade");
    EXPECT_EQ(koma_gui::fx_spec(fx, "P001", "1")->action, "fade");
    EXPECT_FALSE(koma_gui::fx_spec(fx, "P001", "1")->effect);  // overwritten by the fields
    EXPECT_FALSE(koma_gui::fx_spec(fx, "P001", "2")->action);  // left out: untouched
    EXPECT_EQ(koma_gui::fx_tail(fx, "P001", "0"), "　［次へ:クロスフェード］");
}

// A window on four sample pages (one of them a door page shown whole) with a title card.
class FxEditor : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() / "pages";
        fixtures::write_sample_pages(folder, 3, 500, 700);  // P001, P002, door P002a, P003
        make_app();
    }
    void make_app() {
        koma_gui::Dialogs d;
        d.ask_yes_no = [](const std::string&, const std::string&) { return true; };
        d.warning = d.error = d.info = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
        };
        app = std::make_unique<App>(koma_gui::AppSetup{d, dir.path() / "settings.json"});
        app->show();
        app->v.text("folder").set(folder.string());
        app->v.flag("intro_on").set(true);
        app->w.intro_text->setPlainText("はじまり");
        settle();
    }
    // Runs the pending refresh now and waits for background planning.
    void settle() {
        for (int i = 0; i < 100; ++i) {
            app->_refresh();
            if (!app->_plans_busy) break;
            ASSERT_TRUE(QTest::qWaitFor([&] { return !app->_plans_busy; }, 120000));
        }
        app->_refresh();
        ASSERT_TRUE(app->_tl) << app->w.warn->text().toStdString();
    }
    int row_of(const std::string& label, int panel) const {
        for (std::size_t i = 0; i < app->_fx_rows.size(); ++i) {
            if (app->_fx_rows[i].label == label && app->_fx_rows[i].panel == panel) return i;
        }
        return -1;
    }
    // Selects a row as a user would: a click on its text (not its tick box).
    void click_row(int i) {
        QListWidgetItem* item = app->fx_list->item(i);
        ASSERT_NE(item, nullptr);
        app->fx_list->scrollToItem(item);
        const QRect r = app->fx_list->visualItemRect(item);
        QTest::mouseClick(app->fx_list->viewport(), Qt::LeftButton, {},
                          QPoint(r.left() + 80, r.center().y()));
    }
    void click_tick(int i) {
        QListWidgetItem* item = app->fx_list->item(i);
        app->fx_list->scrollToItem(item);
        const QRect r = app->fx_list->visualItemRect(item);
        QTest::mouseClick(app->fx_list->viewport(), Qt::LeftButton, {}, QPoint(10, r.center().y()));
    }
    std::string row_text(int i) const { return app->fx_list->item(i)->text().toStdString(); }

    base::TempDir dir;
    fs::path folder;
    std::vector<std::string> shown;
    std::unique_ptr<App> app;
};

TEST_F(FxEditor, ListsCardsPanelsAndWholePagesInPlayingOrder) {
    ASSERT_GE(app->_fx_rows.size(), 4u);
    EXPECT_EQ(row_text(0), "🎴 冒頭カード");
    EXPECT_EQ(app->_fx_rows[0].seg, 0);
    EXPECT_EQ(row_text(1), "☑ P001 コマ1");
    const int door = row_of("P002a", -1);
    ASSERT_GE(door, 0);
    EXPECT_EQ(row_text(door), "☑ P002a（ページ全体）");
    // Rows follow the timeline: every row in the video has a later segment than the one before.
    for (std::size_t i = 1; i < app->_fx_rows.size(); ++i) {
        EXPECT_GT(app->_fx_rows[i].seg, app->_fx_rows[i - 1].seg) << i;
    }
}

TEST_F(FxEditor, EffectChoicesSetTheirStrengthAndColour) {
    click_row(row_of("P001", 0));
    EXPECT_TRUE(app->fx_box->findChild<QComboBox*>()->isEnabled());
    app->fx_effect.set("ズームイン（ゆっくり寄る）");
    EXPECT_EQ(app->fx_strength.get(), "30");
    app->fx_strength.set("45");
    app->fx_effect.set("ズームアウト（ゆっくり引く）");
    EXPECT_EQ(app->fx_strength.get(), "45");  // the same default: the typed text stays
    app->fx_effect.set("移動（大きさそのまま動く）");
    EXPECT_EQ(app->fx_strength.get(), "10");
    app->fx_effect.set("集中線（決めのコマに）");
    EXPECT_EQ(app->fx_color.get(), "黒");
    EXPECT_EQ(app->fx_strength.get(), "100");
    app->fx_effect.set("セピア");
    EXPECT_EQ(app->fx_color.get(), "白");
    const auto* spec = koma_gui::fx_spec(app->panel_fx, "P001", "0");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->effect, "sepia");
    EXPECT_EQ(row_text(row_of("P001", 0)), "☑ P001 コマ1　［効果:セピア］");
    app->_fx_clear();
    EXPECT_FALSE(app->panel_fx.count("P001"));
    EXPECT_EQ(app->fx_effect.get(), "なし");
}

TEST_F(FxEditor, UntickingAPanelKeepsItsEffectAndTheRowStays) {
    const int r = row_of("P001", 1);
    ASSERT_GE(r, 0);
    click_row(r);
    app->fx_effect.set("モノクロ");
    const int segs_before = static_cast<int>(app->_tl->segs.size());
    click_tick(r);  // out
    settle();
    const int r2 = row_of("P001", 1);
    ASSERT_GE(r2, 0);
    EXPECT_EQ(row_text(r2), "☐ P001 コマ2　［効果:モノクロ］");
    EXPECT_EQ(app->_fx_rows[r2].seg, -1);
    EXPECT_EQ(static_cast<int>(app->_tl->segs.size()), segs_before - 1);
    // Settings of a panel left out are shown but not edited.
    EXPECT_FALSE(app->fx_box->findChild<QComboBox*>()->isEnabled());
    EXPECT_EQ(app->fx_list->currentRow(), r2);     // the row stayed selected
    QTest::keyClick(app->fx_list, Qt::Key_Space);  // back in
    settle();
    EXPECT_EQ(row_text(row_of("P001", 1)), "☑ P001 コマ2　［効果:モノクロ］");
    EXPECT_FALSE(koma_gui::fx_spec(app->panel_fx, "P001", "1")->off);
}

TEST_F(FxEditor, PagesLeftOutStayListedAndCardsCannotBeLeftOut) {
    click_tick(row_of("P002a", -1));
    settle();
    EXPECT_TRUE(app->skip_pages.count("P002a"));
    EXPECT_EQ(row_text(row_of("P002a", -1)), "☐ P002a（ページ全体）");
    EXPECT_TRUE(app->_fx_rows[row_of("P002a", -1)].dimmed());

    // The tick box of another row selects it, shows its own settings and toggles it.
    koma_gui::fx_store(app->panel_fx, "P002", "0", app->_fx_rows[row_of("P002", 0)].count, flash());
    click_tick(row_of("P002", 0));
    EXPECT_EQ(app->fx_list->currentRow(), row_of("P002", 0));
    EXPECT_EQ(app->fx_effect.get(), "フラッシュ（頭でパッと光る）");
    EXPECT_TRUE(koma_gui::fx_spec(app->panel_fx, "P002", "0")->off);

    // Cards: neither the tick box, the space key nor the switch leaves them out.
    const auto fx_before = app->panel_fx;
    click_tick(0);
    QTest::keyClick(app->fx_list, Qt::Key_Space);
    EXPECT_FALSE(app->fx_on_switch->findChild<page_flip_theme::Toggle*>()->is_enabled());
    EXPECT_EQ(app->panel_fx, fx_before);
    settle();
    EXPECT_EQ(row_text(0), "🎴 冒頭カード");

    // Every page out: one dimmed row per page remains, so they can be put back.
    app->skip_pages = {"P001", "P002", "P002a", "P003"};
    app->_refresh();
    ASSERT_EQ(app->_fx_rows.size(), 4u);
    for (const FxRow& r : app->_fx_rows) EXPECT_EQ(r.kind, FxRow::Kind::page_off);
    click_tick(0);
    settle();
    EXPECT_FALSE(app->skip_pages.count("P001"));
}

TEST_F(FxEditor, ListeningWithoutASoundFileSaysWhatToDo) {
    click_row(row_of("P001", 0));
    for (const std::string path : {"", "  ", "/nonexistent/boom.wav"}) {
        shown.clear();
        app->fx_sfx.set(path);
        QPushButton* listen = nullptr;
        for (QPushButton* b : app->fx_box->findChildren<QPushButton*>()) {
            if (b->text() == "♪聴く") listen = b;
        }
        ASSERT_NE(listen, nullptr);
        QTest::mouseClick(listen, Qt::LeftButton);
        ASSERT_EQ(shown.size(), 1u) << path;
        EXPECT_EQ(shown[0], "試し聴き|効果音のファイルを選んでください。") << path;
    }
}

TEST_F(FxEditor, SpecsOfAPageWhosePanelCountChangedVanish) {
    const int n = app->_fx_rows[row_of("P001", 0)].count;
    app->panel_fx["P001"] = {n + 1, {{"0", flash()}}};
    app->panel_fx["P002"] = {app->_fx_rows[row_of("P002", 0)].count, {{"0", flash()}}};
    settle();
    EXPECT_FALSE(app->panel_fx.count("P001"));
    EXPECT_TRUE(app->panel_fx.count("P002"));
}

TEST_F(FxEditor, SpecsSurviveARestartAndReachTheVideo) {
    // A faint tone to hear where the sound starts.
    const fs::path boom = dir.path() / "boom.wav";
    fixtures::write_wav(boom, fixtures::tone(0.0, 0.4, 0.0, 12000), 1);
    app->v.text("fps").set("10");
    app->v.text("size").set("縦型 720×1280（軽い）");
    app->v.flag("intro_on").set(false);
    settle();
    click_row(row_of("P001", 1));
    app->fx_effect.set("フラッシュ（頭でパッと光る）");
    click_row(row_of("P002", 0));
    app->fx_sfx.set(boom.string());
    app->fx_sfx_at.set("trans");
    click_row(row_of("P001", 0));
    app->fx_action.set("カット（パッと切り替え）");
    click_tick(row_of("P001", 2));
    settle();
    const PanelFx want = app->panel_fx;
    ASSERT_EQ(want.size(), 2u);
    ASSERT_TRUE(app->close());  // saves the settings

    make_app();
    app->v.flag("intro_on").set(false);
    settle();
    EXPECT_EQ(app->panel_fx, want);
    app->v.text("out").set((dir.path() / "fx.mp4").string());
    QTest::mouseClick(app->w.run, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->w.status->text() == "完了！"; }, 180000))
        << app->w.status->text().toStdString() << (shown.empty() ? "" : shown.back());

    auto [o, pages] = app->_selected();
    const auto plans = koma_video::plan_pages(pages, o);
    const auto tl = koma_video::timeline(pages, o, &plans);
    koma_video::KomaOptions plain = o;
    plain.panel_fx.clear();
    const auto tl_plain = koma_video::timeline(pages, plain, &plans);
    EXPECT_EQ(tl.segs.size() + 1, tl_plain.segs.size());  // one panel fewer
    const std::string out = (dir.path() / "fx.mp4").string();
    EXPECT_EQ(video_probe::frame_count(out), tl.total_frames);

    // The flash: the first frame after the transition into P001 panel 2 is the brightest
    // moment of that scene.
    long long start = 0;
    int flash_seg = -1, sound_seg = -1;
    std::vector<long long> starts;
    for (std::size_t i = 0; i < tl.segs.size(); ++i) {
        starts.push_back(start);
        if (tl.segs[i].label == "P001 コマ2") flash_seg = i;
        if (tl.segs[i].label == "P002 コマ1") sound_seg = i;
        start += tl.segs[i].frames;
    }
    ASSERT_GE(flash_seg, 0);
    ASSERT_GE(sound_seg, 0);
    const std::string frames = video_probe::decoded_frames(out);
    const std::size_t fsize = 720 * 1280 * 3;
    auto mean = [&](long long f) {
        double sum = 0;
        for (std::size_t i = f * fsize; i < (f + 1) * fsize; i += 97) {
            sum += static_cast<unsigned char>(frames[i]);
        }
        return sum / (fsize / 97.0);
    };
    const auto& fs_ = tl.segs[flash_seg];
    const long long lit = starts[flash_seg] + fs_.tr;
    const long long later = starts[flash_seg] + fs_.frames - 1;
    EXPECT_GT(mean(lit), mean(later) + 20) << "flash frame " << lit;

    // The sound starts with the transition into P002 panel 1 ("trans"): the first loud sample.
    const auto pcm =
        base::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", out, "-map", "0:a",
                           "-ac", "1", "-ar", "8000", "-f", "s16le", "-"},
                          {}, 120.0);
    const auto* s = reinterpret_cast<const short*>(pcm.out.data());
    const std::size_t n = pcm.out.size() / 2;
    std::size_t onset = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(s[i]) > 1500) {
            onset = i;
            break;
        }
    }
    ASSERT_LT(onset, n);
    const double want_sec = static_cast<double>(starts[sound_seg]) / 10.0;
    EXPECT_NEAR(onset / 8000.0, want_sec, 0.06);
}

}  // namespace
