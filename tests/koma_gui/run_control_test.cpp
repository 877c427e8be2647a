// The run button end to end: the window reads its controls, prepares on a thread, checks and
// asks, saves its settings and builds a real video with the real ffmpeg.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/video_probe.hpp"
#include "koma_gui/app.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/timeline.hpp"

namespace {

namespace fs = std::filesystem;
using koma_gui::App;

// Each test gets a fresh temporary folder with two sample pages, a window whose dialogs only
// record "title|text" into `shown`, and a settings file inside that folder. Whether that file
// exists afterwards tells whether a run got past its checks and started a build.
class RunControl : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() / "pages";
        // Two small pages keep a real ffmpeg build short while still producing a timeline.
        fixtures::write_sample_pages(folder, 2, 400, 560);
        koma_gui::Dialogs d;
        // The yes/no box returns `answer`, so a test declines a question by setting `answer =
        // false` before clicking.
        d.ask_yes_no = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
            return answer;
        };
        // The three one-button boxes share one recorder; they return nothing, so only their text
        // is kept.
        d.warning = d.error = d.info = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
        };
        app = std::make_unique<App>(koma_gui::AppSetup{d, settings_file()});
        app->show();
        // The lightest size the window offers, at the lowest frame rate it accepts.
        app->v.text("folder").set(folder.string());
        app->v.text("size").set("縦型 720×1280（軽い）");
        app->v.text("fps").set("10");
        app->v.text("panel_sec").set("0.5");
        app->v.text("out").set(out().string());
    }
    fs::path settings_file() const { return dir.path() / "settings.json"; }
    fs::path out() const { return dir.path() / "video.mp4"; }
    // Status messages are compared as exact strings, so the label text is converted once here.
    std::string status() const { return app->w.status->text().toStdString(); }
    // Clicks the run button and waits until the status reads `want`.
    bool run_until(const std::string& want, int ms = 120000) {
        // qWaitFor keeps processing events while it polls, which lets the worker's progress
        // signals reach the label; it returns false on timeout, and callers print the last status.
        QTest::mouseClick(app->w.run, Qt::LeftButton);
        return QTest::qWaitFor([&] { return status() == want; }, ms);
    }

    base::TempDir dir;
    fs::path folder;
    std::vector<std::string> shown;
    bool answer = true;
    std::unique_ptr<App> app;
};

TEST_F(RunControl, ARealBuildReportsProgressAndWritesEveryFrame) {
    ASSERT_TRUE(run_until("完了！")) << status();
    // A clean build raises no dialog of any kind.
    EXPECT_TRUE(shown.empty()) << shown.front();
    EXPECT_EQ(app->last_out, out().string());
    EXPECT_TRUE(app->w.reveal->isEnabled());
    EXPECT_TRUE(app->w.run->isEnabled());
    EXPECT_FALSE(app->w.stop->isEnabled());

    // The file holds exactly the frames of the timeline, and the progress messages carried
    // that total to the bar, which shows full.
    auto [o, pages] = app->_selected();
    const auto plans = koma_video::plan_pages(pages, o);
    const auto tl = koma_video::timeline(pages, o, &plans);
    EXPECT_EQ(video_probe::frame_count(out().string()), tl.total_frames);
    // The size choice made in SetUp decides the frame size.
    EXPECT_EQ(video_probe::frame_size(out().string()), "720x1280");
    EXPECT_EQ(app->w.progress->maximum(), tl.total_frames);
    EXPECT_EQ(app->w.progress->value(), app->w.progress->maximum());
    // The build start saved the settings.
    EXPECT_TRUE(fs::exists(settings_file()));
}

TEST_F(RunControl, StoppingLeavesNoFile) {
    // A 120-second total makes the build long enough for the stop to land while frames are still
    // being written.
    app->v.text("len_mode").set("total");
    app->v.text("total").set("120");
    QTest::mouseClick(app->w.run, Qt::LeftButton);
    // A status containing this frame marker means encoding has begun, which is the moment the stop
    // is meant to interrupt.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status().find("コマ　") != std::string::npos; }, 120000))
        << status();
    QTest::mouseClick(app->w.stop, Qt::LeftButton);
    // Checked right after the click, without waiting: the stop shows this intermediate status at
    // once, before the worker has ended.
    EXPECT_EQ(status(), "中止しています…");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status() == "中止しました（途中の動画は残していません）"; }, 60000))
        << status();
    // The partly written video is removed, so a stopped run leaves no output at all.
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_TRUE(app->w.run->isEnabled());
    EXPECT_FALSE(app->w.stop->isEnabled());
    EXPECT_FALSE(app->w.reveal->isEnabled());
}

// Each case points one optional input at a file that does not exist; the question about it must
// come before any worker starts and before settings are saved.
TEST_F(RunControl, ChecksStopTheStartBeforeAnythingIsSaved) {
    struct Case {
        const char* what;
        std::function<void(App&)> set;
        bool answer;
        std::string box;
    };
    const Case cases[] = {
        {"missing music", [&](App& a) { a.v.text("bgm").set((dir.path() / "gone.mp3").string()); },
         true, "確認|BGMファイルが見つかりません"},
        {"missing sound", [&](App& a) { a.v.text("sfx").set((dir.path() / "gone.wav").string()); },
         true, "確認|効果音ファイルが見つかりません"},
        {"missing title image",
         [&](App& a) {
             a.v.flag("intro_on").set(true);
             a.v.text("intro_kind").set("image");
             a.v.text("intro_image").set((dir.path() / "gone.png").string());
         },
         true, "確認|冒頭カードの画像が見つかりません"},
    };
    for (const Case& c : cases) {
        // reset throws away what SetUp and the previous case entered, so the folder and frame rate
        // are entered again before each case's own change.
        app->v.reset();
        app->v.text("folder").set(folder.string());
        app->v.text("fps").set("10");
        c.set(*app);
        shown.clear();
        answer = c.answer;
        QTest::mouseClick(app->w.run, Qt::LeftButton);
        // The wait is needed because the question comes out of the preparation step rather than
        // straight from the click.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 60000)) << c.what;
        // back() is used so that the missing file's box must be the last one raised.
        EXPECT_EQ(shown.back(), c.box) << c.what;
        EXPECT_EQ(status(), "待機中") << c.what;
        EXPECT_TRUE(app->w.run->isEnabled()) << c.what;
        EXPECT_FALSE(app->worker) << c.what;
        EXPECT_FALSE(fs::exists(settings_file())) << c.what;
    }
}

TEST_F(RunControl, ATimelineWarningAnsweredNoBuildsNothing) {
    app->v.text("len_mode").set("total");
    // One second for the whole video gives each panel far too little time, which triggers the
    // reading-speed question.
    app->v.text("total").set("1");  // far too short to read the panels
    answer = false;
    QTest::mouseClick(app->w.run, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 60000));
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 is a starts-with test: the message must come from the yes/no box.
    EXPECT_EQ(shown[0].rfind("確認|", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("速すぎて読めません\n\nこのまま作りますか？"), std::string::npos)
        << shown[0];
    EXPECT_EQ(status(), "待機中");
    EXPECT_FALSE(app->worker);
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_FALSE(fs::exists(out()));
}

// Unlike the cases above, these must be reported inside the click handler itself: `shown` is
// checked right after the click with no wait.
TEST_F(RunControl, NothingToBuildIsToldBeforeAnyThreadStarts) {
    struct Case {
        bool use_dir, use_pdf;
        std::string folder, pdf, fps;
        std::string message;
    } cases[] = {
        {false, false, "", "", "30", "素材（画像フォルダかPDF）をONにしてください"},
        {true, false, "/nonexistent/pages", "", "30", "画像フォルダを選んでください"},
        {false, true, "", "/nonexistent/book.pdf", "30", "PDFを選んでください"},
        {true, false, "", "", "4", ""},  // the folder is filled in below; fps is out of range
    };
    // Taken by value so that filling in the last case does not touch the table.
    for (auto c : cases) {
        // An empty message marks the frame-rate case: a real folder is used so that the source
        // checks pass and the range check 5–60 is reached, with 4 just below it.
        if (c.message.empty()) {
            c.folder = folder.string();
            c.message = "「fps」は 5〜60 の範囲で入力してください";
        }
        app->v.flag("use_dir").set(c.use_dir);
        app->v.flag("use_pdf").set(c.use_pdf);
        app->v.text("folder").set(c.folder);
        app->v.text("pdf").set(c.pdf);
        app->v.text("fps").set(c.fps);
        shown.clear();
        QTest::mouseClick(app->w.run, Qt::LeftButton);
        ASSERT_EQ(shown.size(), 1u) << c.message;
        EXPECT_EQ(shown[0], "確認|" + c.message);
        EXPECT_EQ(status(), "待機中");
        EXPECT_TRUE(app->w.run->isEnabled());
        EXPECT_FALSE(app->worker);
    }
}

}  // namespace

namespace {

TEST_F(RunControl, ACharacterNoFontDrawsIsAskedAboutBeforeTheBuild) {
    const std::string ipaex = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
    // The test needs this font at a fixed system path and fails, rather than skips, when it is
    // absent.
    ASSERT_TRUE(fs::exists(ipaex)) << "the setup installs IPAex Gothic";
    // The window's font map ties a display name to a font file and face index, so the card font
    // control can select this file by name.
    app->font_map.emplace_back("IPAexゴシック", koma_gui::FontChoice{ipaex, 0});
    app->v.text("card_font").set("IPAexゴシック");
    app->v.flag("intro_on").set(true);
    // Only the last character cannot be drawn, and the message must name that character alone.
    app->w.intro_text->setPlainText("第1話 한");  // IPAex Gothic has no Hangul
    answer = false;
    QTest::mouseClick(app->w.run, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 60000));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("「한」を表示できません"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("\n\nこのまま作りますか？"), std::string::npos) << shown[0];
    EXPECT_FALSE(app->worker);
}

TEST_F(RunControl, AVerticalTitleCardWithAQrCodeAndBandsReachTheVideo) {
    const std::string url = "https://example.com/sorvane/1";
    app->v.flag("intro_on").set(true);
    // With a one-second intro at 10 fps the card spans ten frames, so frame index 5 picked below
    // falls in its middle when the card opens the video.
    app->v.text("intro_sec").set("1.0");
    app->v.text("card_dir").set("v");
    app->v.text("intro_url").set(url);
    app->w.intro_text->setPlainText("第1話\nはじまり");
    app->v.flag("header_on").set(true);
    app->w.header_text->setPlainText("見本のマンガ");
    app->v.flag("footer_on").set(true);
    app->w.footer_text->setPlainText("1 第1章");
    ASSERT_TRUE(run_until("完了！")) << status() << (shown.empty() ? "" : shown.back());

    // The QR code of a card frame is readable by an ordinary decoder.
    const fs::path png = dir.path() / "card.png";
    // select=eq(n\,5) keeps only the frame with index 5; the comma is escaped because a bare comma
    // separates filters in an ffmpeg filter graph.
    const auto grab =
        base::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", out().string(),
                           "-vf", "select=eq(n\\,5)", "-frames:v", "1", png.string()},
                          {}, 60.0);
    ASSERT_EQ(grab.status, 0) << grab.err;
    // zbarimg prints each symbol as "QR-Code:" followed by its data, so finding the whole URL
    // proves the code decodes exactly.
    const auto zbar = base::run_process({"zbarimg", "--quiet", png.string()}, {}, 60.0);
    EXPECT_NE(zbar.out.find("QR-Code:" + url), std::string::npos) << zbar.out << zbar.err;
}

}  // namespace
