/*
 * Tests for the planning layer between the page list and the video timeline: dropping skipped
 * pages, turning pages into panel plans, choosing which panels are switched off, and loading the
 * narration's per-panel timing. `plan_pages` is exercised against a hand-set panels file, a YAML
 * script, PDF pages, cancellation and two planners running at once. Most planning tests go through
 * the `Planning` fixture, which empties the detection cache first and writes pages, scripts and
 * panels files into one temporary folder. The voice tests write timeline JSON files and check the
 * spans derived from them, the reload after a change and the exact error messages.
 */
#include "koma_video/planning.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_file.hpp"
#include "koma_tour/panels_internal.hpp"

namespace {

namespace fs = std::filesystem;
using koma_tour::PagePlan;
using page_flip_video::PageList;
using page_flip_video::PdfSrc;

// Pages are matched by label, not by number: both page-5 entries share a number, yet only "P005a"
// goes, and the PDF page is named by its "PDF p." label.
TEST(DropSkipped, RemovesByLabelAndKeepsOrder) {
    const PageList pages = {{3, std::string("/m/P003.jpg")},
                            {5, std::string("/m/P005.jpg")},
                            {5, std::string("/m/P005a.jpg")},
                            {2, PdfSrc{"/m/s.pdf", 1}}};
    koma_video::KomaOptions o;
    EXPECT_EQ(koma_video::drop_skipped(pages, o), pages);  // nothing to skip: same pages
    // "P999" names no page in the list and is dropped silently, with no error.
    o.skip_pages = {"P005a", "PDF p.2", "P999"};
    const PageList want = {{3, std::string("/m/P003.jpg")}, {5, std::string("/m/P005.jpg")}};
    EXPECT_EQ(koma_video::drop_skipped(pages, o), want);
}

class Planning : public ::testing::Test {
protected:
    // Clearing here makes progress reports and `is_cached` reflect only this test's planning,
    // since cached detections would otherwise suppress them.
    void SetUp() override { koma_tour::_clear_detect_cache(); }

    // A 600 × 840 manga page from the fixtures (three or four tiers by `variant`).
    std::string page(const std::string& name, int variant) {
        // The fixture image is written under the given name inside the temporary folder, and its
        // path string becomes a PageList source.
        const fs::path p = dir.path() / name;
        fixtures::write_image(
            p, fixtures::draw_page(fixtures::manga_layout(600, 840, variant), variant, "あ"));
        return p.string();
    }
    std::string file(const std::string& name, const std::string& text) {
        const fs::path p = dir.path() / name;
        fixtures::write_bytes(p, text);
        return p.string();
    }

    base::TempDir dir;
};

// One captured progress call; the defaulted equality lets a whole vector of reports be compared in
// one expectation.
struct Report {
    int done, total;
    std::string msg;
    bool operator==(const Report&) const = default;
};

TEST_F(Planning, HandSetPanelsReplaceDetectionWhileTheFileIsUnchanged) {
    const std::string p1 = page("P001.png", 1), p2 = page("P002.png", 2), p3 = page("P003.png", 0);
    const std::string p4 = page("P004.png", 1);
    // Top right, top left, then the bottom row, given in the order the tour should visit them.
    const std::vector<cv::Rect> three = {{300, 0, 300, 400}, {0, 0, 300, 400}, {0, 400, 600, 440}};
    koma_tour::PanelsFile f;
    // Each entry holds the page size, the image's hash, a whole-page flag and the boxes; P001's
    // hash matches its file, so its boxes are used as they stand.
    f.pages["P001.png"] = {{600, 840}, koma_tour::page_hash(p1), false, three};
    f.pages["P002.png"] = {{600, 840}, koma_tour::page_hash(p2), true, {}};
    f.pages["P003.png"] = {{600, 840}, "0000000000000000", false, three};  // set on another image
    f.pages["P004.png"] = {{600, 840}, koma_tour::page_hash(p4), false, {three[0]}};
    // P009 is not among the planned pages, so it only shows up in the notes.
    f.pages["P009.png"] = {{600, 840}, "1", true, {}};
    // Written into the pages' own folder; `plan_pages` picks it up without being told, as the
    // "none" case further down confirms by switching it off.
    koma_tour::write_panels_file(dir.path() / "koma_panels.json", f);

    const PageList pages = {{1, p1}, {2, p2}, {3, p3}, {4, p4}};
    koma_video::KomaOptions o;
    std::vector<Report> reports;
    const koma_video::Progress progress = [&](int done, int total, const std::string& msg) {
        reports.push_back({done, total, msg});
    };
    const std::vector<PagePlan> plans = koma_video::plan_pages(pages, o, progress);
    ASSERT_EQ(plans.size(), 4u);
    // Hand boxes become panels in the file's order, and the final `true` marks the plan as
    // hand-set.
    EXPECT_EQ(plans[0],
              (PagePlan{1, {{three[0], 0}, {three[1], 0}, {three[2], 0}}, "", {600, 840}, true}));
    EXPECT_EQ(plans[1], (PagePlan{2, {}, "手動でページ全体", {600, 840}, true}));
    // A stale hash falls back to detection, so the expectation is plain `plan_page` with no hand
    // mark.
    EXPECT_EQ(plans[2], koma_tour::plan_page(3, p3, nullptr));  // changed: detected again
    EXPECT_FALSE(plans[2].hand);
    // One hand box is too few to tour, as it is for detection.
    EXPECT_EQ(plans[3], (PagePlan{4, {}, koma_tour::REASON_ONE_PANEL, {600, 840}, true}));
    // Only the changed page was detected.
    EXPECT_EQ(reports, (std::vector<Report>{{0, 1, "コマを調べています（3/4）"}}));

    // The stale P003 entry and the entry for the absent P009 each produce one note, in that order.
    const std::vector<std::string> notes = koma_video::hand_panel_notes(pages, o);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("P003.png は手でコマ割りをしたあとで画像が変わった"),
              std::string::npos);
    EXPECT_NE(notes[1].find("\"P009.png\" はページが見つからない"), std::string::npos);

    // The script's panel count holds for hand boxes.
    o.script = file("script.yaml",
                    "page: 1\npanels: [{dialogue: [{text: abc}]}, {}, {}]\n---\n"
                    "page: 2\npanels: [{}, {}]\n");
    const std::vector<PagePlan> scripted = koma_video::plan_pages(pages, o);
    EXPECT_EQ(scripted[0].panels.at(0).chars, 3);
    EXPECT_EQ(scripted[1].reason, "手動でページ全体");
    // Two script panels against three hand boxes yields the mismatch reason, exactly as it would
    // for detected panels.
    o.script = file("script.yaml", "page: 1\npanels: [{}, {}]\n");
    EXPECT_EQ(koma_video::plan_pages(pages, o)[0].reason, "台本のコマ数（2）と検出（3）が違う");
    o.script.clear();

    // "none" ignores the file; a file named on its own replaces the folder's.
    o.panels_file = "none";
    EXPECT_EQ(koma_video::plan_pages(pages, o)[0], koma_tour::plan_page(1, p1, nullptr));
    EXPECT_TRUE(koma_video::hand_panel_notes(pages, o).empty());
    koma_tour::PanelsFile other;
    other.pages["P003.png"] = {{600, 840}, koma_tour::page_hash(p3), true, {}};
    // The named file holds only P003, so page 1 loses its hand boxes and P003 becomes a whole
    // page.
    o.panels_file = (dir.path() / "other.json").string();
    koma_tour::write_panels_file(o.panels_file, other);
    const std::vector<PagePlan> from_other = koma_video::plan_pages(pages, o);
    EXPECT_FALSE(from_other[0].hand);
    EXPECT_EQ(from_other[2].reason, "手動でページ全体");

    // A broken file stops planning with its message.
    fixtures::write_bytes(o.panels_file, "{\"pages\": {\"P003.png\": []}}");
    EXPECT_THROW(koma_video::plan_pages(pages, o), base::InputError);
}

TEST_F(Planning, PdfPagesAreNeverDetectedAndOnlyNewFilesReportProgress) {
    const PageList pages = {{1, page("P001.png", 1)},
                            {2, PdfSrc{(dir.path() / "book.pdf").string(), 1}},
                            {3, page("P003.jpg", 2)}};
    std::vector<Report> reports;
    const koma_video::Progress progress = [&](int done, int total, const std::string& msg) {
        reports.push_back({done, total, msg});
    };
    const koma_video::KomaOptions o;
    const std::vector<PagePlan> plans = koma_video::plan_pages(pages, o, progress);
    // Only the two image pages are detected and reported, each as 0 of 1, with its position among
    // the three pages.
    EXPECT_EQ(reports, (std::vector<Report>{{0, 1, "コマを調べています（1/3）"},
                                            {0, 1, "コマを調べています（3/3）"}}));
    ASSERT_EQ(plans.size(), 3u);
    // The PDF page gets a reason, no panels and an empty source size.
    EXPECT_EQ(plans[1], (PagePlan{2, {}, "PDFのページ", {}}));
    EXPECT_EQ(plans[0], koma_tour::plan_page(1, std::get<std::string>(pages[0].src), nullptr));
    EXPECT_EQ(plans[2], koma_tour::plan_page(3, std::get<std::string>(pages[2].src), nullptr));
    EXPECT_EQ(plans[0].panels.size(), 7u);  // variant 1: four tiers, one of them a single panel

    reports.clear();
    // The second call is answered entirely from the cache, giving equal plans and no progress.
    EXPECT_EQ(koma_video::plan_pages(pages, o, progress), plans);
    EXPECT_TRUE(reports.empty());  // everything is cached now
}

TEST_F(Planning, ScriptOnlyForPagesNamedPAndDigits) {
    // The script gives page 5 one panel while seven are found: a script-checked page shows the
    // mismatch, a page that skips the script is toured.
    koma_video::KomaOptions o;
    o.script = file("script.yaml", "page: 5\npanels:\n  - dialogue: [{text: あ}]\n");
    struct Case {
        const char* name;
        bool checked;
    };
    // Page 5 is detected as seven panels while the script gives it one; "P005" and lowercase
    // "p005" use the script and get the mismatch reason, while "P005a" and "P5x" are toured with
    // an empty reason.
    for (const Case& c : {Case{"P005.png", true}, Case{"p005.jpg", true}, Case{"P005a.png", false},
                          Case{"P5x.png", false}}) {
        const PageList pages = {{5, page(c.name, 1)}};
        const PagePlan plan = koma_video::plan_pages(pages, o).at(0);
        EXPECT_EQ(plan.reason, c.checked ? "台本のコマ数（1）と検出（7）が違う" : "") << c.name;
    }
    // An empty or unreadable script is no script.
    for (const std::string& script :
         {file("empty.yaml", ""), (dir.path() / "none.yaml").string()}) {
        // Both a zero-byte file and a path with no file behave as if no script were given, so all
        // seven detected panels stay.
        o.script = script;
        EXPECT_EQ(koma_video::plan_pages({{5, page("P005.png", 1)}}, o).at(0).panels.size(), 7u)
            << script;
    }
}

TEST_F(Planning, CancelStopsBeforeTheNextPage) {
    const PageList pages = {{1, page("P001.png", 0)}, {2, page("P002.png", 1)}};
    const koma_video::KomaOptions o;
    // Already cancelled: the throw comes before the first page, so the callback never runs.
    std::atomic<bool> cancel{true};
    int calls = 0;
    const koma_video::Progress count = [&](int, int, const std::string&) { ++calls; };
    EXPECT_THROW(koma_video::plan_pages(pages, o, count, &cancel), base::Cancelled);
    EXPECT_EQ(calls, 0);

    // Cancelled while page 1 is being planned: page 2 is never detected.
    cancel = false;
    // The only progress report comes while page 1 is being planned; raising cancel there leaves
    // page 1 cached and page 2 undetected.
    const koma_video::Progress stop = [&](int, int, const std::string&) { cancel = true; };
    EXPECT_THROW(koma_video::plan_pages(pages, o, stop, &cancel), base::Cancelled);
    EXPECT_TRUE(koma_tour::is_cached(std::get<std::string>(pages[0].src)));
    EXPECT_FALSE(koma_tour::is_cached(std::get<std::string>(pages[1].src)));
}

TEST_F(Planning, TwoThreadsPlanLikeOne) {
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(page("P00" + std::to_string(i + 1) + (i % 2 ? ".jpg" : ".png"), i));
    koma_video::KomaOptions o;
    // Page 2 (variant 1) has seven detected panels, so a seven-panel script is accepted and "ab"
    // gives 2 chars; page 3 gets one script panel and a mismatch reason.
    o.script = file("script.yaml",
                    "page: 2\npanels: [{dialogue: [{text: ab}]}, {}, {}, {}, {}, {}, {}]\n---\n"
                    "page: 3\npanels: [{}]\n");
    const PageList a = {{1, files[0]}, {2, files[1]}, {3, files[2]}, {4, files[3]}};
    // Pages 3 and 4 appear in both lists, so the two planners compete for the same cache entries.
    const PageList b = {{3, files[2]}, {4, files[3]}, {5, files[4]}, {6, files[5]}};
    const std::vector<PagePlan> want_a = koma_video::plan_pages(a, o);
    const std::vector<PagePlan> want_b = koma_video::plan_pages(b, o);
    ASSERT_EQ(want_a[1].panels.at(0).chars, 2);  // the script was used
    ASSERT_FALSE(want_a[2].reason.empty());

    // Each round starts from an empty cache and races both planners against the polling thread;
    // the results must equal the single-threaded plans computed above.
    for (int round = 0; round < 4; ++round) {
        koma_tour::_clear_detect_cache();
        std::vector<PagePlan> got_a, got_b;
        std::atomic<bool> done{false};
        // The window's thread asks `is_cached` while the planners fill the cache.
        std::thread poll([&] {
            while (!done)
                for (const std::string& f : files) koma_tour::is_cached(f);
        });
        std::thread ta([&] { got_a = koma_video::plan_pages(a, o); });
        std::thread tb([&] { got_b = koma_video::plan_pages(b, o); });
        ta.join();
        tb.join();
        done = true;
        poll.join();
        EXPECT_EQ(got_a, want_a) << "round " << round;
        EXPECT_EQ(got_b, want_b) << "round " << round;
    }
}

// Only specs with `off` set count, and only when the entry's stored `n` matches the panel count;
// index 7 lies beyond a five-panel page and is dropped.
TEST(PanelOffSet, OnlyForTheStoredPanelCount) {
    koma_video::KomaOptions o;
    koma_video::EffectEntry e;
    e.n = 5;
    e.panels["1"].off = true;
    e.panels["3"].off = true;
    e.panels["2"].effect = "shake";  // a spec without "off"
    e.panels["7"].off = true;        // not a panel of a five-panel page
    o.panel_fx["P004"] = e;
    EXPECT_EQ(koma_video::panel_off_set(o, "P004", 5), (std::set<int>{1, 3}));
    // The entry was written for five panels, so a four-panel detection ignores it completely.
    EXPECT_TRUE(koma_video::panel_off_set(o, "P004", 4).empty());  // written for another detection
    EXPECT_TRUE(koma_video::panel_off_set(o, "P005", 5).empty());
}

class PanelVoiceFile : public ::testing::Test {
protected:
    std::string write(const std::string& text) {
        // Each call gets a new name from the counter, so no file is reused, and each name ends in
        // the timeline suffix.
        const fs::path p = dir.path() / ("v" + std::to_string(count++) + "_panel_timeline.json");
        fixtures::write_bytes(p, text);
        return p.string();
    }
    base::TempDir dir;
    int count = 0;
};

TEST_F(PanelVoiceFile, ScenesTileTheNarration) {
    // Out of time order in the file; numbers also as text. Page 1's panels are 0.4 s apart;
    // the last panel ends at 6 s of a 10 s narration.
    const std::string path = write(R"({"duration": "10", "panels": [
        {"page": 2, "panel": 1, "start": "5.0", "end": 6},
        {"page": 1, "panel": 1, "start": 0.5, "end": 2.0, "kind": "narration"},
        {"page": "1", "panel": 2, "start": 2.4, "end": 4.0}]})");
    // Panels are sorted by time, and each scene starts where the previous voice ended: page 1 gets
    // 0.0–2.0 with tr 0.5 and pstart 0.5, then 2.0–4.0 with tr 2.4−2.0=0.4, and page 2 gets 4.0
    // through the 10 s duration with tr 1.0 and pstart 5.0.
    const auto v = koma_video::load_panel_voice(path);
    EXPECT_DOUBLE_EQ(v->duration, 10.0);
    ASSERT_EQ(v->pages.size(), 2u);
    const auto& p1 = v->pages.at(1);
    ASSERT_EQ(p1.size(), 2u);
    EXPECT_EQ(p1[0], (koma_video::PanelSpan{0.0, 2.0, 0.5, 0.5}));
    EXPECT_DOUBLE_EQ(p1[1].start, 2.0);
    EXPECT_DOUBLE_EQ(p1[1].end, 4.0);
    EXPECT_NEAR(p1[1].tr, 0.4, 1e-12);
    EXPECT_DOUBLE_EQ(p1[1].pstart, 2.4);
    EXPECT_EQ(v->pages.at(2), (std::vector<koma_video::PanelSpan>{{4.0, 10.0, 1.0, 5.0}}));

    // While the file is unchanged, a second load returns the same result.
    EXPECT_EQ(koma_video::load_panel_voice(path), v);  // cached
    fixtures::write_bytes(path,
                          R"({"duration": 3, "panels": [{"page": 1, "start": 1, "end": 2}]})");
    // The modification time is moved forward so the change is seen even if the rewrite falls
    // within the filesystem's time resolution.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
    EXPECT_EQ(*koma_video::load_panel_voice(path),
              (koma_video::PanelVoice{3.0, {{1, {{0.0, 3.0, 1.0, 1.0}}}}}));
}

TEST_F(PanelVoiceFile, RefusesWithTheUsersMessages) {
    const std::string unreadable = "音声の時間割（JSON）を読めません: ";
    struct Case {
        std::string json;
        std::string message;  // exact, or the start of it when it ends in ": "
    };
    // Only an empty panels list has a message of its own; a wrong key, a missing duration or end,
    // a boolean start, a fractional page, a non-object panel, a top-level array and truncated JSON
    // all get the unreadable prefix.
    const Case cases[] = {
        {R"({"duration": 3, "panels": []})",
         "音声の時間割にコマがありません（コマ用の *_panel_timeline.json を選んでください）"},
        {R"({"duration": 3, "pages": [{"page": 1, "start": 0}]})", unreadable},
        {R"({"panels": [{"page": 1, "start": 0, "end": 1}]})", unreadable},
        {R"({"duration": 3, "panels": [{"page": 1, "start": 0}]})", unreadable},
        {R"({"duration": 3, "panels": [{"page": 1, "start": true, "end": 1}]})", unreadable},
        {R"({"duration": 3, "panels": [{"page": "1.5", "start": 0, "end": 1}]})", unreadable},
        {R"({"duration": 3, "panels": [7]})", unreadable},
        {R"([1, 2])", unreadable},
        {R"({"duration": 3, "panels": [)", unreadable},
    };
    for (const Case& c : cases) {
        try {
            koma_video::load_panel_voice(write(c.json));
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const base::InputError& e) {
            const std::string got = e.what();
            if (c.message == unreadable)
                EXPECT_TRUE(got.rfind(unreadable, 0) == 0 && got.size() > unreadable.size()) << got;
            else
                EXPECT_EQ(got, c.message);
        }
    }
    // A missing file gets a separate not-found message ending in the path.
    const std::string missing = (dir.path() / "none_panel_timeline.json").string();
    try {
        koma_video::load_panel_voice(missing);
        ADD_FAILURE() << "accepted a missing file";
    } catch (const base::InputError& e) {
        EXPECT_EQ(std::string(e.what()), "音声の時間割（JSON）が見つかりません: " + missing);
    }
}

TEST_F(PanelVoiceFile, HugeNumbersDeepNestingAndFifosGiveTheUnreadableMessage) {
    const std::string unreadable = "音声の時間割（JSON）を読めません: ";
    const fixtures::Fifo fifo(dir.path() / "fifo_panel_timeline.json");
    // Each case expects the unreadable prefix followed by its exact reason: 1e400 overflows a
    // double, 100000 nested brackets pass the 64-level limit, and a FIFO is not a regular file.
    const std::pair<std::string, std::string> cases[] = {
        {write(R"({"duration": 3, "panels": [{"page": 1, "start": 0, "end": 1e400}]})"),
         "JSON として読めません（大きすぎる数があります）"},
        {write(R"({"duration": 3, "panels": [{"page": 1, "start": 0, "end": 1}], "x": )" +
               std::string(100000, '[') + std::string(100000, ']') + "}"),
         "入れ子が深すぎます（64 段まで）"},
        {fifo.path().string(), "普通のファイルではありません"},
    };
    for (const auto& [path, reason] : cases) {
        try {
            koma_video::load_panel_voice(path);
            ADD_FAILURE() << "accepted " << path;
        } catch (const base::InputError& e) {
            EXPECT_EQ(std::string(e.what()), unreadable + reason);
        }
    }
}

}  // namespace
