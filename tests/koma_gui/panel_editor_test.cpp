// The panel editor: its box operations on their own, then a real window edited through mouse and
// keys ending in the panels file, the summary and a video built from it.
#include "koma_gui/panel_editor.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/video_probe.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/panel_edit_logic.hpp"
#include "koma_tour/panels_file.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/timeline.hpp"

namespace {

namespace fs = std::filesystem;
using koma_gui::App;
using koma_gui::EditBox;
using koma_gui::Grip;

// Cases on a 150×200 box at (100,100), with frame lines at x 20 and 300 and at y 20 and 400. An
// edge dragged to 3 pixels from a line lands on it, but at 290 it is 10 from 300 and stays. A move
// by (-500,900) is clamped: x goes to 0 and y to 840 - 200 = 640. Dragging the top past the bottom
// at 300 leaves an 8-pixel box ending there.
TEST(PanelEditLogic, DragsKeepBoxesOnThePageAndSnapOnlyTheMovedEdges) {
    const cv::Size page(600, 840);
    const koma_gui::FrameLines lines{{20, 300}, {20, 400}};
    const cv::Rect box(100, 100, 150, 200);
    struct Case {
        Grip grip;
        cv::Point d;
        bool snap;
        cv::Rect want;
    } cases[] = {
        {Grip::inside, {10, -5}, false, {110, 95, 150, 200}},
        {Grip::inside, {-500, 900}, false, {0, 640, 150, 200}},  // kept on the page
        {Grip::inside, {-76, 0}, true, {20, 100, 150, 200}},     // left edge pulled to x = 20
        {Grip::right, {47, 0}, true, {100, 100, 200, 200}},      // 297 → 300
        {Grip::right, {40, 0}, true, {100, 100, 190, 200}},      // 290: too far to snap
        {Grip::bottom_left, {-78, 97}, true, {20, 100, 230, 300}},
        {Grip::top, {0, 300}, false, {100, 292, 150, 8}},  // never thinner than MIN_BOX
        {Grip::top_left, {-200, -200}, false, {0, 0, 250, 300}},
        {Grip::none, {5, 5}, true, box},
    };
    for (const Case& c : cases)
        EXPECT_EQ(koma_gui::drag_box(box, c.grip, c.d, page, c.snap ? &lines : nullptr, 6), c.want)
            << static_cast<int>(c.grip) << " " << c.d;
    // A box drawn from (297,404) back to (22,60) is normalised corner to corner. 297, 404 and 22
    // snap to 300, 400 and 20, while 60 has no line near it and stays.
    EXPECT_EQ(koma_gui::drawn_box({297, 404}, {22, 60}, page, &lines, 6),
              cv::Rect(cv::Point(20, 60), cv::Point(300, 400)));

    // Points 2 or 3 pixels from an edge grip that edge, and near two edges they grip the corner. A
    // point well inside grips the whole box, and one 20 below it grips nothing.
    EXPECT_EQ(koma_gui::grip_at(box, {102, 150}, 4), Grip::left);
    EXPECT_EQ(koma_gui::grip_at(box, {252, 303}, 4), Grip::bottom_right);
    EXPECT_EQ(koma_gui::grip_at(box, {170, 200}, 4), Grip::inside);
    EXPECT_EQ(koma_gui::grip_at(box, {170, 320}, 4), Grip::none);
}

// The 3-pixel line covers rows 49 to 51 and is reported once, at its middle row 50. The 21-pixel
// line is too short, and the one drawn at 200 is too light. Positions are divided by the scale, so
// at 0.5 they become 500 and 100.
TEST(PanelEditLogic, FrameLinesAreLongDarkRunsAtTheirMiddle) {
    cv::Mat grey(200, 300, CV_8UC1, cv::Scalar(255));
    cv::line(grey, {10, 50}, {200, 50}, 0, 3);      // rows 49–51, long: a line at 50
    cv::line(grey, {0, 120}, {20, 120}, 0, 1);      // too short
    cv::line(grey, {250, 10}, {250, 190}, 90, 1);   // column 250, dark enough
    cv::line(grey, {100, 10}, {100, 190}, 200, 1);  // too light
    EXPECT_EQ(koma_gui::frame_lines(grey, 1.0), (koma_gui::FrameLines{{250}, {50}}));
    EXPECT_EQ(koma_gui::frame_lines(grey, 0.5), (koma_gui::FrameLines{{500}, {100}}));
}

// Ids stay with their boxes when the order changes: after renumbering by {2, 0}, the ids read 2,
// 0, 1 by position. begin_edit runs before each change. Two undos return to the first state and a
// third finds nothing. Redo still reaches the final state, although that state was never passed to
// begin_edit.
TEST(PanelEditLogic, UndoRedoRenumberAndEffectsFollowTheirPanels) {
    koma_gui::EditPage p;
    p.state.boxes = {{{0, 0, 10, 10}, 0}, {{20, 0, 10, 10}, 1}, {{40, 0, 10, 10}, 2}};
    p.start_n = 3;
    const koma_gui::EditState first = p.state;
    koma_gui::begin_edit(p);
    p.state.boxes = koma_gui::renumbered(p.state.boxes, {2, 0});
    EXPECT_EQ(p.state.boxes[0].id, 2);
    EXPECT_EQ(p.state.boxes[2].id, 1);
    koma_gui::begin_edit(p);
    p.state.boxes.erase(p.state.boxes.begin() + 1);  // panel 0 goes
    // The added box has id -1 and receives no effect below.
    p.state.boxes.push_back({{60, 0, 10, 10}, -1});
    const koma_gui::EditState last = p.state;
    EXPECT_TRUE(koma_gui::undo(p));
    EXPECT_TRUE(koma_gui::undo(p));
    EXPECT_EQ(p.state, first);
    EXPECT_FALSE(koma_gui::undo(p));
    EXPECT_TRUE(koma_gui::redo(p));
    EXPECT_TRUE(koma_gui::redo(p));
    EXPECT_FALSE(koma_gui::redo(p));
    EXPECT_EQ(p.state, last);

    // Effects written for the three panels follow them: old 2 → 0, old 1 → 1, old 0 dropped.
    koma_video::PanelFx fx;
    fx["P001"].n = 3;
    fx["P001"].panels["0"].effect = "flash";
    fx["P001"].panels["1"].off = true;
    fx["P001"].panels["2"].color = "red";
    fx["P002"].n = 2;
    // The expected map differs only in P001's panels; its n and the whole P002 entry stay as they
    // were.
    koma_video::PanelFx want = fx;
    want["P001"].panels = {{"0", fx["P001"].panels["2"]}, {"1", fx["P001"].panels["1"]}};
    koma_gui::carry_panel_fx(fx, "P001", p);
    EXPECT_EQ(fx, want);
    // Written for another count: left to the count check.
    p.start_n = 5;
    // start_n 5 no longer matches the stored n of 3, so this call changes nothing.
    koma_gui::carry_panel_fx(fx, "P001", p);
    EXPECT_EQ(fx, want);
}

// Page 2: three light panels with thin black frames on grey paper bled to every edge, so
// detection sees one blob and shows the page whole.
const cv::Rect PANEL_A(310, 20, 270, 380), PANEL_B(20, 20, 270, 380), PANEL_C(20, 420, 560, 400);

cv::Mat bled_page() {
    // Grey 170 reaches every edge, and each panel gets a one-pixel black outline over its fill.
    // The fills are given as RGB, which makes A pink, the colour the video check looks for.
    cv::Mat page(840, 600, CV_8UC3, cv::Scalar(170, 170, 170));
    const cv::Scalar fills[] = {{255, 170, 170}, {170, 255, 170}, {170, 170, 255}};  // RGB
    const cv::Rect rects[] = {PANEL_A, PANEL_B, PANEL_C};
    for (int i = 0; i < 3; ++i) {
        cv::rectangle(page, rects[i], fills[i], cv::FILLED);
        cv::rectangle(page, rects[i], cv::Scalar(0, 0, 0), 1);
    }
    return page;
}

class PanelEditorWindow : public ::testing::Test {
protected:
    // Each test gets a temporary folder with two pages and an App whose yes/no questions are
    // always answered yes. Its messages are collected in shown as "title|text", so a failure can
    // print the last one. The intro card is switched off before the first settle.
    void SetUp() override {
        folder = dir.path() / "pages";
        fs::create_directories(folder);
        fixtures::write_image(folder / "P001.png",
                              fixtures::draw_page(fixtures::manga_layout(600, 840, 1), 1));
        fixtures::write_image(folder / "P002.png", bled_page());
        koma_gui::Dialogs d;
        d.ask_yes_no = [](const std::string&, const std::string&) { return true; };
        d.warning = d.error = d.info = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
        };
        app = std::make_unique<App>(koma_gui::AppSetup{d, dir.path() / "settings.json"});
        app->show();
        app->v.text("folder").set(folder.string());
        app->v.flag("intro_on").set(false);
        settle();
    }
    // Refreshes until background planning is no longer busy, waiting up to 120 s per round for at
    // most 100 rounds. A final refresh then uses the finished plans, and the test fails with the
    // window's warning text if no timeline was built.
    void settle() {
        for (int i = 0; i < 100; ++i) {
            app->_refresh();
            if (!app->_plans_busy) break;
            ASSERT_TRUE(QTest::qWaitFor([&] { return !app->_plans_busy; }, 120000));
        }
        app->_refresh();
        ASSERT_TRUE(app->_tl) << app->w.warn->text().toStdString();
    }
    // Returns the first push button under in whose text matches exactly, or null.
    QPushButton* button(QWidget* in, const QString& text) {
        for (auto* b : in->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Waits until the editor shows a prepared page.
    void wait_page() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return ed()->current() != nullptr; }, 60000));
    }
    koma_gui::PanelEditor* ed() { return app->panel_editor.data(); }
    // Maps a page point to a widget point through the view, so the drags below are written in page
    // pixels.
    QPoint at(cv::Point p) { return ed()->view->to_widget(p); }
    // The midpoint move gives the view a motion event between press and release; the modifiers go
    // with the press and the release only.
    void drag(cv::Point a, cv::Point b, Qt::KeyboardModifiers mods = {}) {
        QWidget* v = ed()->view;
        QTest::mousePress(v, Qt::LeftButton, mods, at(a));
        QTest::mouseMove(v, at((a + b) / 2));
        QTest::mouseMove(v, at(b));
        QTest::mouseRelease(v, Qt::LeftButton, mods, at(b));
    }
    std::vector<cv::Rect> boxes() {
        std::vector<cv::Rect> out;
        for (const EditBox& b : ed()->current()->state.boxes) out.push_back(b.r);
        return out;
    }

    // Draws page 2's panels in the editor opened from the sources tab and closes it.
    void edit_page_two() {
        QPushButton* open = button(app->w.tabs[0], "✂ コマ割りを直す");
        ASSERT_NE(open, nullptr);
        QTest::mouseClick(open, Qt::LeftButton);
        ASSERT_NE(ed(), nullptr);
        wait_page();
        // One page pixel per view pixel, so that free placements land exactly.
        ed()->view->setFixedSize(600, 840);
        // Waits for the fixed size to take effect before any point is mapped.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ed()->view->size() == QSize(600, 840); }, 5000));
        ASSERT_EQ(ed()->list->count(), 2);
        ASSERT_EQ(ed()->current()->path, (folder / "P001.png").string());

        // Page 1 whole, then back to detection: nothing is kept for it.
        const std::vector<cv::Rect> detected = boxes();
        QTest::mouseClick(ed()->whole_button, Qt::LeftButton);
        EXPECT_TRUE(ed()->current()->state.whole);
        QTest::mouseClick(ed()->detect_button, Qt::LeftButton);
        wait_page();
        EXPECT_FALSE(ed()->current()->state.whole);
        EXPECT_EQ(boxes(), detected);

        QListWidget* list = ed()->list;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(1)).center());
        wait_page();
        ASSERT_EQ(ed()->current()->path, (folder / "P002.png").string());
        QWidget* v = ed()->view;
        // Detection's boxes go (click to select, Delete).
        while (!boxes().empty()) {
            const cv::Rect r = boxes().back();
            QTest::mouseClick(v, Qt::LeftButton, {}, at((r.tl() + r.br()) / 2));
            QTest::keyClick(v, Qt::Key_Delete);
        }
        // B then A near their frames (snapped onto them), C placed freely with Alt.
        drag({23, 24}, {286, 396});
        drag({314, 17}, {576, 402});
        drag({30, 430}, {570, 810}, Qt::AltModifier);
        // Snapping pulls B's drag ends 23, 24, 286 and 396 onto its frame lines at 20, 20, 289 and
        // 399, giving 269×379. C, placed with Alt, keeps its drawn 540×380.
        EXPECT_EQ(boxes(), (std::vector<cv::Rect>{
                               {20, 20, 269, 379}, {310, 20, 269, 379}, {30, 430, 540, 380}}));
        // Renumber: A first, then B; C keeps the last place.
        QTest::mouseClick(ed()->renumber_button, Qt::LeftButton);
        // A, clicked first, takes the first place and renumbering is still going on; the click on
        // B ends it.
        QTest::mouseClick(v, Qt::LeftButton, {}, at({400, 200}));
        EXPECT_TRUE(ed()->renumbering());
        QTest::mouseClick(v, Qt::LeftButton, {}, at({100, 200}));
        EXPECT_FALSE(ed()->renumbering());
        // Move C freely, then resize it by its corner onto the frame lines.
        drag({300, 600}, {305, 604}, Qt::AltModifier);
        drag({575, 814}, {581, 821});
        // The Alt move shifts C by (5,4) to (35,434). The corner dragged to (581,821) then snaps
        // to C's frame at x 579 and y 819, giving 544×385.
        EXPECT_EQ(boxes().back(), cv::Rect(35, 434, 544, 385));
        // Nudge 10 px left; undo and redo it.
        QTest::keyClick(v, Qt::Key_Left, Qt::ShiftModifier);
        EXPECT_EQ(boxes().back(), cv::Rect(25, 434, 544, 385));
        QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(boxes().back(), cv::Rect(35, 434, 544, 385));
        QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(boxes().back(), cv::Rect(25, 434, 544, 385));
        // The caller checks the panels file only after this close.
        QTest::mouseClick(ed()->close_button, Qt::LeftButton);
    }

    base::TempDir dir;
    fs::path folder;
    std::unique_ptr<App> app;
    std::vector<std::string> shown;
};

TEST_F(PanelEditorWindow, EditsEndInThePanelsFileAndTheVideo) {
    // Before any edit, page 2 is planned as a single panel, the info line counts one page shown by
    // panels, and the tour note points to the editor button.
    ASSERT_EQ(app->_plans.size(), 2u);
    ASSERT_EQ(app->_plans[1].reason, koma_tour::REASON_ONE_PANEL);
    EXPECT_NE(app->w.info->text().toStdString().find("コマで見せる 1ページ"), std::string::npos);
    EXPECT_NE(app->tour_note_label->text().toStdString().find("✂ コマ割りを直す"),
              std::string::npos);

    edit_page_two();
    // Only P002 is stored, with its size, its hash and its panels in the renumbered order A, B,
    // then the nudged C. Page 1 was set back to detection and leaves no entry.
    const fs::path file = folder / "koma_panels.json";
    ASSERT_TRUE(fs::exists(file)) << (shown.empty() ? "" : shown.back());
    EXPECT_EQ(base::read_file(file), R"({
  "version": 1,
  "pages": {
    "P002.png": {
      "size": [600, 840],
      "hash": ")" + koma_tour::page_hash(folder / "P002.png") +
                                         R"(",
      "panels": [
        [310, 20, 269, 379],
        [20, 20, 269, 379],
        [25, 434, 544, 385]
      ]
    }
  }
}
)");

    // The refresh plans again: page 2 is toured by its hand-set panels.
    settle();
    EXPECT_NE(app->w.info->text().toStdString().find("コマで見せる 2ページ"), std::string::npos)
        << app->w.info->text().toStdString();
    ASSERT_EQ(app->_plans[1].panels.size(), 3u);
    EXPECT_TRUE(app->_plans[1].hand);

    // A small video from the window.
    app->v.text("fps").set("10");
    app->v.text("size").set("縦型 720×1280（軽い）");
    app->v.text("out").set((dir.path() / "hand.mp4").string());
    // Settles again so the timeline follows the new frame rate, size and output path before the
    // run button is clicked.
    settle();
    QTest::mouseClick(app->w.run, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->w.status->text() == "完了！"; }, 180000))
        << app->w.status->text().toStdString() << (shown.empty() ? "" : shown.back());
    // The frame count is compared with a timeline rebuilt from the window's selected options and
    // pages.
    auto [o, pages] = app->_selected();
    const auto plans = koma_video::plan_pages(pages, o);
    const auto tl = koma_video::timeline(pages, o, &plans);
    const std::string out = (dir.path() / "hand.mp4").string();
    EXPECT_EQ(video_probe::frame_count(out), tl.total_frames);

    // The middle frame of page 2's first scene is panel A, pink.
    long long start = 0;
    int seg = -1;
    // Adds up the frames of every segment before the first one for page 2, panel 0, which gives
    // that segment's start frame.
    for (std::size_t i = 0; i < tl.segs.size(); ++i) {
        if (tl.segs[i].page_no == 2 && tl.segs[i].panel == 0) {
            seg = static_cast<int>(i);
            break;
        }
        start += tl.segs[i].frames;
    }
    ASSERT_GE(seg, 0);
    const long long g = start + tl.segs[seg].frames / 2;
    const std::string frames = video_probe::decoded_frames(out);
    // The decoded frames are read as raw 3-byte pixels at 720×1280, row after row. Pixel (x,y) of
    // frame g therefore starts at g × frame_bytes + (y × 720 + x) × 3.
    const std::size_t frame_bytes = 720 * 1280 * 3;
    ASSERT_GE(frames.size(), (g + 1) * frame_bytes);
    const auto px = [&](int x, int y) {
        const std::size_t i = g * frame_bytes + (static_cast<std::size_t>(y) * 720 + x) * 3;
        return cv::Vec3i(static_cast<unsigned char>(frames[i]),
                         static_cast<unsigned char>(frames[i + 1]),
                         static_cast<unsigned char>(frames[i + 2]));
    };
    // The centre pixel must be bright in the first channel and lower in the other two, matching
    // panel A's fill of 255, 170, 170.
    const cv::Vec3i c = px(360, 640);
    EXPECT_GT(c[0], 225) << c;
    EXPECT_LT(c[1], 200) << c;
    EXPECT_LT(c[2], 200) << c;
}

}  // namespace
