/*
 * Drives the self-test runner SelfTest through RunOptions and checks its ordered Result list, the
 * lines it prints, its log and the report file named by KOMA_SELFTEST_OUT. The SelftestRun fixture
 * points the working folder at a temporary directory and the output at a string stream, and its
 * helpers compare results with the fixed check names in NAMES and the pass details from
 * passing_detail. In results, index 0 is the temporary folder's check and 1 to 11 follow NAMES; a
 * window check, when run, comes last. Lower-level tests call _check, _say, _result_line and
 * _summary directly, while the program tests start the built program with controlled environment
 * variables.
 */
#include "koma_selftest/selftest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/program.hpp"
#include "fixtures/video_probe.hpp"
#include "koma_selftest/selftest_internal.hpp"
#include "page_flip_engine/cards.hpp"
#include "page_flip_video/ffmpeg.hpp"

namespace {

namespace fs = std::filesystem;
using koma_selftest::Result;
using koma_selftest::RunOptions;
using koma_selftest::SelfTest;

std::vector<std::string> lines_of(const std::string& text) {
    // A final newline leaves an empty last piece, which is dropped. Only one piece goes, so
    // "a\n\n" still yields "a" and an empty line.
    std::vector<std::string> lines = base::split(text, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The folders "koma_selftest_…" in `parent`.
std::vector<fs::path> work_dirs(const fs::path& parent) {
    std::vector<fs::path> found;
    // Only the direct children of parent are looked at; rfind at position 0 makes the name test a
    // prefix match.
    for (const auto& e : fs::directory_iterator(parent))
        if (e.is_directory() && e.path().filename().string().rfind("koma_selftest_", 0) == 0)
            found.push_back(e.path());
    return found;
}

// The shown name of the temporary-folder check, which is results[0] and the first result line.
const char* const TEMP_CHECK = "一時フォルダー（見本の素材を作る作業フォルダー）";
const char* const VIDEO_CHECK =
    "ffmpeg の検出と、ダミー素材での動画づくり（コマ・カード・切り替え）";

// The shown names of checks 1 to 11 in order, after the temporary folder's (the first, the
// library list, is matched by its fixed start).
const std::vector<std::string> NAMES = {"部品（OpenCV・PDF・",
                                        "同梱フォント（源暎アンチック）",
                                        "コマ検出",
                                        "コマの切り抜きと、切り替えの動き",
                                        "上下の文字（ヘッダー・フッター）",
                                        "スマホの枠",
                                        "縦書きのカード",
                                        "QRコード（文字カードの下）",
                                        VIDEO_CHECK,
                                        "声・BGM・効果音の足し算",
                                        "個別効果（揺れ・フラッシュ・色味）"};

// The details of the checks that need no ffmpeg when they pass, by check number (1-based).
std::string passing_detail(int check) {
    // An empty string means the detail is not compared. Check 2 expects the file name of the first
    // font path. Checks 1, 6, 9 and 10 are left out here; check 6 is matched by a pattern in
    // expect_passing.
    switch (check) {
        case 2:
            return fs::path(page_flip_engine::_first_font_path()).filename().string();
        case 3:
            return "検出3コマ OK";
        case 4:
            return "8種類の切り替え OK";
        case 5:
            return "ヘッダー・フッター OK";
        case 7:
            return "縦書きカード OK";
        case 8:
            return "QRコード OK";
        case 11:
            return "11種 OK";
        default:
            return "";
    }
}

class SelftestRun : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp creates the empty folder that later stands for a search location. Its UTF-8
        // console encoding means results are printed without conversion.
        ASSERT_TRUE(page_flip_video::find_ffmpeg()) << "the self-test's tests need ffmpeg";
        fs::create_directory(empty);
        options.work_parent = dir.path();
        options.out = &out;
        options.console_encoding = "UTF-8";
    }

    // Checks the results of checks 1 to 11 (results[1] to results[11]; results[0] is the
    // temporary folder's) except those named in `skip` against what a pass shows.
    void expect_passing(const std::vector<Result>& results, const std::vector<int>& skip) {
        // Runs without window_program give 12 results: the temporary folder's and the 11 checks.
        ASSERT_EQ(results.size(), NAMES.size() + 1);
        for (int i = 1; i <= 11; ++i) {
            // Every check's name is compared, including the skipped ones; the skip list only stops
            // the status and detail comparisons.
            EXPECT_EQ(results[static_cast<std::size_t>(i)].name.rfind(NAMES[i - 1], 0), 0u) << i;
            if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
            const Result& r = results[static_cast<std::size_t>(i)];
            EXPECT_EQ(r.status, "OK") << i << " " << r.detail;
            if (!passing_detail(i).empty()) {
                EXPECT_EQ(r.detail, passing_detail(i)) << i;
            }
        }
        // Check 6's detail is matched by pattern because the screen size it names depends on the
        // machine.
        if (std::find(skip.begin(), skip.end(), 6) == skip.end()) {
            EXPECT_TRUE(
                std::regex_match(results[6].detail, std::regex(R"(スマホの枠 OK（画面 \d+×\d+）)")))
                << results[6].detail;
        }
    }

    // The temporary folder's check passed and names the one working folder made in dir.
    void expect_work_dir(const Result& r) {
        const auto work = work_dirs(dir.path());
        ASSERT_EQ(work.size(), 1u);
        // The whole Result is compared: status OK, the check's name, the working folder's path as
        // its detail and no remedy.
        EXPECT_EQ(r, (Result{"OK", TEMP_CHECK, work[0].string(), ""}));
    }

    // dir is declared before empty because empty is built from dir's path.
    base::TempDir dir{"koma_selftest_test_"};
    fs::path empty = dir.path() / "empty";
    std::ostringstream out;
    RunOptions options;
};

TEST_F(SelftestRun, WithoutFfmpegTheVideoChecksWarnAndTheRunStillPasses) {
    // /usr/bin holds ffmpeg and the search always tries it, so hiding ffmpeg takes a search that
    // looks only in an empty folder; PATH names the same folder for anything run by name.
    std::vector<std::string> search_paths;  // PATH at each search
    // The hook records PATH at each search and looks only for empty/ffmpeg, which never exists.
    options.find_ffmpeg = [&]() -> std::optional<std::string> {
        search_paths.push_back(std::getenv("PATH"));
        const fs::path candidate = empty / "ffmpeg";
        if (fs::exists(candidate)) return candidate.string();
        return std::nullopt;
    };
    const fs::path report = dir.path() / "report.txt";
    base::ScopedEnv path("PATH", empty.string());
    base::ScopedEnv out_file("KOMA_SELFTEST_OUT", report.string());

    SelfTest t(options);
    // Warnings do not fail a run, so it returns 0 with both ffmpeg checks warning.
    EXPECT_EQ(t.run(), 0);

    // Checks 9 and 10 are the ffmpeg ones and are compared separately below.
    expect_passing(t.results(), {9, 10});
    expect_work_dir(t.results()[0]);
    // The advice names this system's way of installing ffmpeg.
    const std::string missing = std::string(
                                    "ffmpeg が見つかりません（動画の書き出しには、別途 ffmpeg "
                                    "が必要です。") +
                                page_flip_video::FFMPEG_INSTALL_COMMAND + "）";
#if defined(__linux__)
    EXPECT_NE(missing.find("sudo apt install ffmpeg"), std::string::npos);
#endif
    EXPECT_EQ(t.results()[9], (Result{"WARN", VIDEO_CHECK, missing, ""}));
    EXPECT_EQ(t.results()[10],
              (Result{"WARN", "声・BGM・効果音の足し算", "ffmpeg が見つかりません", ""}));

    const std::vector<std::string> lines = lines_of(out.str());
    // 14 lines: the header, 12 result lines and the summary.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_TRUE(lines[0].starts_with(std::string("自己診断: sorvane ") + base::version() + "  "))
        << lines[0];
    EXPECT_EQ(lines[1], "[OK  ] " + std::string(TEMP_CHECK) + " — " + t.results()[0].detail);
    EXPECT_EQ(lines[10], "[WARN] " + std::string(VIDEO_CHECK) + " — " + missing);
    // 10 of 12 are OK with 2 warnings, and the run still counts as a pass.
    EXPECT_EQ(lines[13], "SELFTEST: PASS（10/12 OK、警告 2）");
    // The log holds the printed lines, and the report file receives exactly what went to the
    // stream.
    EXPECT_EQ(lines, t.log());
    EXPECT_EQ(base::read_file(report), out.str());
    // The video check searches as a program started from a desktop launcher would, and puts
    // the search path back; the mix check searches with the path as it is.
    EXPECT_EQ(search_paths, (std::vector<std::string>{"/usr/bin:/bin", empty.string()}));
    EXPECT_EQ(std::string(std::getenv("PATH")), empty.string());

    // The working folder stays, with the page the cut-out check saved and no video.
    const auto work = work_dirs(dir.path());
    ASSERT_EQ(work.size(), 1u);
    // The cut-out check's page stays in the working folder; without ffmpeg no video is made.
    EXPECT_TRUE(fs::is_regular_file(work[0] / "P001.png"));
    EXPECT_FALSE(fs::exists(work[0] / "out.mp4"));
}

TEST_F(SelftestRun, AnUnusableTemporaryFolderIsOneLineAndTheChecksWritingThereAreLeftOut) {
    // Permissions do not stop root, so the folders are asked for under a regular file.
    const fs::path file = dir.path() / "not_a_folder", missing = dir.path() / "missing";
    fixtures::write_bytes(file, "x");
    struct Case {
        fs::path work_parent;
        std::optional<std::string> tmpdir;
        std::string problem;
    };
    // The first case gives a file as work_parent. The others leave work_parent empty, so TMPDIR
    // decides the folder: a missing path, then a file.
    const Case cases[] = {
        {file, std::nullopt,
         "一時フォルダー " + file.string() +
             " に作業フォルダーを作れません（フォルダではありません）"},
        {{},
         missing.string(),
         "一時フォルダー " + missing.string() + " を使えません（見つかりません）"},
        {{},
         file.string(),
         "一時フォルダー " + file.string() + " を使えません（フォルダではありません）"},
    };
    const std::string path_before = std::getenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        // The TMPDIR override lives only for one round and is set only when the case gives one.
        std::optional<base::ScopedEnv> tmpdir;
        if (c.tmpdir) tmpdir.emplace("TMPDIR", *c.tmpdir);
        options.work_parent = c.work_parent;
        // The stream is shared by all rounds, so it is emptied before each run.
        out.str("");
        SelfTest t(options);
        EXPECT_EQ(t.run(), 1);

        // A failing temporary folder fails the run (status 1) and turns checks 4, 9 and 10 into
        // SKIP; the rest must still pass.
        expect_passing(t.results(), {4, 9, 10});
        const Result& temp = t.results()[0];
        EXPECT_EQ(temp.status, "NG");
        EXPECT_EQ(temp.detail, c.problem);
        EXPECT_NE(temp.remedy.find("TMPDIR"), std::string::npos) << temp.remedy;
        for (int check : {4, 9, 10})
            EXPECT_EQ(t.results()[static_cast<std::size_t>(check)].status, "SKIP") << check;
        const std::vector<std::string> lines = lines_of(out.str());
        ASSERT_EQ(lines.size(), 14u);
        EXPECT_EQ(lines[1], "[NG  ] " + std::string(TEMP_CHECK) + " — " + c.problem +
                                "　→ 対処: " + temp.remedy);
        // 12 − 1 NG − 3 SKIP = 8 OK. Any NG makes the run FAIL.
        EXPECT_EQ(lines[13], "SELFTEST: FAIL（8/12 OK、失敗 1、省略 3）");
        EXPECT_EQ(std::string(std::getenv("PATH")), path_before);
    }
    // None of the failed rounds leaves a working folder behind.
    EXPECT_TRUE(work_dirs(dir.path()).empty());
}

TEST_F(SelftestRun, AReportFileThatCannotBeWrittenFailsARunThatPassed) {
    // With no ffmpeg the video checks only warn, which keeps the run short.
    options.find_ffmpeg = [] { return std::optional<std::string>(); };  // no video: quicker
    // The report's folder does not exist, so writing the report must fail.
    const fs::path report = dir.path() / "no_such_folder" / "report.txt";
    base::ScopedEnv out_file("KOMA_SELFTEST_OUT", report.string());
    SelfTest t(options);
    EXPECT_EQ(t.run(), 1);
    const std::vector<std::string> lines = lines_of(out.str());
    // A 15th line follows the summary: the report failure as an NG line with a remedy. The summary
    // itself still says PASS while run returns 1.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[13], "SELFTEST: PASS（10/12 OK、警告 2）");
    EXPECT_TRUE(lines[14].starts_with("[NG  ] 報告ファイル — KOMA_SELFTEST_OUT に書き込めません: " +
                                      report.string() + "　→ 対処: "))
        << lines[14];
}

TEST_F(SelftestRun, TheWindowCheckOpensTheWindowProgramOffscreenAndReportsAFailure) {
    options.find_ffmpeg = [] { return std::optional<std::string>(); };
    struct Case {
        std::string program;
        Result expected;
    };
    const std::string name = "ウィンドウの表示（Qt の表示部品、画面なしで試します）";
    // The built program must open offscreen. /bin/false stands for a start that fails with status
    // 1 and prints nothing.
    for (const Case& c :
         {Case{fixtures::program_path("sorvane"), {"OK", name, "offscreen で開けます", ""}},
          // A program that ends with status 1 and says nothing, as a crashed start would.
          Case{"/bin/false",
               {"NG", name,
                "RunFailure: 画面なし（offscreen）でもウィンドウを開けません: 終了コード 1",
                "Qt の表示部品を入れ直してください: sudo apt install --reinstall libqt6gui6"}}}) {
        SCOPED_TRACE(c.program);
        // The check must not depend on a display the test happens to have.
        base::ScopedEnv display("DISPLAY", std::nullopt);
        base::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        options.window_program = c.program;
        SelfTest t(options);
        t.run();
        // With window_program set there are 13 results, and the window check is the last one.
        ASSERT_EQ(t.results().size(), 13u);
        EXPECT_EQ(t.results()[12], c.expected);
        EXPECT_EQ(std::string(std::getenv("QT_QPA_PLATFORM")), "xcb");
    }
}

TEST(SelftestChecks, EveryOutcomeIsRecordedAndTheNextCheckStillRuns) {
    std::ostringstream out;
    SelfTest t(RunOptions{{}, {}, &out, "UTF-8", {}});
    // A remedy given to a passing check is not kept in its Result.
    t._check(
        "a", [] { return std::string("detail"); }, "使われない直し方");
    t._check("b", [] { return std::string(); });
    // A Warning gives WARN with its message as the detail. A RunFailure gives NG with its type as
    // a prefix and keeps the remedy.
    t._check("c", []() -> std::string { throw koma_selftest::Warning("外の事情"); });
    t._check(
        "d", []() -> std::string { throw base::RunFailure("壊れています"); }, "直し方");
    // A filesystem_error is shown as FileError with a message of its own, followed by the path.
    t._check("e", []() -> std::string {
        throw fs::filesystem_error("open", "/nowhere/x",
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    });
    // Other std::exceptions show as "Error: " plus what(). A throw of a non-exception such as 42
    // shows a fixed unknown-error text, and the next check still runs.
    t._check("f", []() -> std::string { throw std::logic_error("unexpected"); });
    t._check("g", []() -> std::string { throw 42; });
    t._check("h", [] { return std::string("最後"); });

    const std::vector<Result> expected = {
        {"OK", "a", "detail", ""},
        {"OK", "b", "", ""},
        {"WARN", "c", "外の事情", ""},
        {"NG", "d", "RunFailure: 壊れています", "直し方"},
        {"NG", "e", "FileError: 見つかりません: /nowhere/x", ""},
        {"NG", "f", "Error: unexpected", ""},
        {"NG", "g", "Error: 不明なエラー", ""},
        {"OK", "h", "最後", ""},
    };
    EXPECT_EQ(t.results(), expected);
    EXPECT_EQ(out.str(), "");  // results are printed only after the last check

    // The status is padded to four characters inside brackets, and " — detail" appears only when
    // the detail is not empty.
    EXPECT_EQ(koma_selftest::_result_line(expected[0]), "[OK  ] a — detail");
    EXPECT_EQ(koma_selftest::_result_line(expected[1]), "[OK  ] b");
    EXPECT_EQ(koma_selftest::_result_line(expected[2]), "[WARN] c — 外の事情");
    EXPECT_EQ(koma_selftest::_result_line(expected[3]),
              "[NG  ] d — RunFailure: 壊れています　→ 対処: 直し方");
    EXPECT_EQ(koma_selftest::_result_line(expected[4]),
              "[NG  ] e — FileError: 見つかりません: /nowhere/x");
    // The counts are 3 of 8 OK, 1 warning and 4 failures, and any NG makes it FAIL. Zero counts
    // are left out, and an empty list passes as 0/0.
    EXPECT_EQ(koma_selftest::_summary(expected), "SELFTEST: FAIL（3/8 OK、警告 1、失敗 4）");
    EXPECT_EQ(koma_selftest::_summary({{"OK", "a", "", ""}, {"SKIP", "b", "", ""}}),
              "SELFTEST: PASS（1/2 OK、省略 1）");
    EXPECT_EQ(koma_selftest::_summary({}), "SELFTEST: PASS（0/0 OK）");
}

TEST(SelftestConsole, CharactersTheConsoleCannotShowBecomeQuestionMarks) {
    const std::string line = "[OK  ] コマ検出 — café ✓";
    struct Case {
        const char* encoding;
        std::string printed;
    };
    const Case cases[] = {
        {"UTF-8", line},
        {"ASCII", "[OK  ] ???? ? caf? ?"},
        {"ISO-8859-1", "[OK  ] ???? ? caf\xE9 ?"},
        // EUC-JP holds the katakana, the kanji and (from JIS X 0212) the é, but neither this dash
        // (its own is U+2015) nor the check mark.
        {"EUC-JP", "[OK  ] \xA5\xB3\xA5\xDE\xB8\xA1\xBD\xD0 ? caf\x8F\xAB\xB1 ?"},
        // A character set nobody knows: printed as it is rather than not at all.
        {"NO-SUCH-CHARSET", line},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        SelfTest t(RunOptions{{}, {}, &out, c.encoding, {}});
        // _say prints the line converted to the console encoding, but the log keeps the original
        // UTF-8.
        t._say(line);
        EXPECT_EQ(out.str(), c.printed + "\n") << c.encoding;
        EXPECT_EQ(t.log(), std::vector<std::string>{line}) << c.encoding;
    }
}

TEST(SelftestProgram, ChecksTheBuildWithNoDisplayAndWritesTheSameReport) {
    ASSERT_TRUE(page_flip_video::find_ffmpeg()) << "the self-test's tests need ffmpeg";
    base::TempDir dir("koma_selftest_program_");
    const fs::path report = dir.path() / "report.txt";
    // The program runs with a 600-second limit. A nullopt value unsets that variable, so no
    // display is reachable.
    const auto r =
        fixtures::run_program("sorvane", {"--selftest"}, 600.0,
                              {{"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt},
                               {"LC_ALL", "C.UTF-8"},
                               {"TMPDIR", dir.path().string()},  // where the working folder goes
                               {"KOMA_SELFTEST_OUT", report.string()}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    const std::vector<std::string> lines = lines_of(r.out);
    // 15 lines: the header, the temporary folder, 12 checks including the window check, and the
    // summary.
    ASSERT_EQ(lines.size(), 15u) << r.out;
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex("自己診断: sorvane 0\\.2\\.0(\\+git\\d+\\.[0-9a-f]{7})?  frozen=false  "
                   "runtime=libstdc\\+\\+ \\d+ \\(\\d{8}\\) / glibc "
                   "[0-9.]+  素材の置き場=\\(ソース実行\\)")))
        << lines[0];
    const auto work = work_dirs(dir.path());
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(lines[1], "[OK  ] " + std::string(TEMP_CHECK) + " — " + work[0].string());
    // Status, name and detail of every check; the details that depend on the machine by pattern.
    const std::string details[] = {
        R"(OpenCV \d+\.\d+\.\d+ / MuPDF \d+\.\d+\.\d+ / FreeType \d+\.\d+\.\d+ / qrencode [0-9.]+ / libsndfile [0-9.]+ / ICU [0-9.]+ / Qt 6\.[0-9.]+)",
        R"(.+\.(ttf|ttc|otf))",
        "検出3コマ OK",
        "8種類の切り替え OK",
        "ヘッダー・フッター OK",
        R"(スマホの枠 OK（画面 \d+×\d+）)",
        "縦書きカード OK",
        "QRコード OK",
        R"(ffmpeg=/\S+/ffmpeg（外部） / 動画 \d+KB)",
        "声・BGM・効果音の足し算（ダッキング・リミッター）5通り OK",
        "11種 OK",
        "offscreen で開けます",
    };
    // Each line from 2 to 13 is split at the first " — ". The first check's head is matched by
    // prefix, the next ten by NAMES, and the last is the window check; every detail is matched by
    // the pattern at the same index.
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string& line = lines[i + 2];
        const std::string dash = " — ";
        const auto at = line.find(dash);
        ASSERT_NE(at, std::string::npos) << line;
        const std::string head = line.substr(0, at), detail = line.substr(at + dash.size());
        if (i == 0)
            EXPECT_EQ(head.rfind("[OK  ] 部品（OpenCV・PDF・FreeType・", 0), 0u) << line;
        else if (i < 11)
            EXPECT_EQ(head, "[OK  ] " + NAMES[i]);
        else
            EXPECT_EQ(head, "[OK  ] ウィンドウの表示（Qt の表示部品、画面なしで試します）");
        EXPECT_TRUE(std::regex_match(detail, std::regex(details[i]))) << line;
    }
    EXPECT_EQ(lines[14], "SELFTEST: PASS（13/13 OK）");
    EXPECT_EQ(base::read_file(report), r.out);

    // The working folder stays with the synthetic material: the pages moved into place and a
    // real 360 × 640 video.
    for (const char* name : {"P001.png", "P002.png", "v.wav", "b.wav", "s.wav", "mix.mp4"})
        EXPECT_TRUE(fs::is_regular_file(work[0] / name)) << name;
    // The Q-named pages are gone after being moved into place.
    EXPECT_FALSE(fs::exists(work[0] / "Q001.png"));
    EXPECT_FALSE(fs::exists(work[0] / "Q002.png"));
    // The video's frame size is probed from the file itself.
    EXPECT_EQ(video_probe::frame_size((work[0] / "out.mp4").string()), "360x640");
}

TEST(SelftestProgram, InAnInstalledTreeSaysSoAndFindsTheBundledFfmpeg) {
    ASSERT_TRUE(page_flip_video::find_ffmpeg()) << "the self-test's tests need ffmpeg";
    // <prefix>/bin/sorvane beside <prefix>/share/sorvane/, with ffmpeg bundled in the latter. The
    // program is linked, not symbolically (its own path would then lead back to the build).
    base::TempDir tree("koma_selftest_tree_");
    const fs::path bin = tree.path() / "bin", share = tree.path() / "share" / "sorvane";
    fs::create_directories(bin);
    fs::create_directories(share);
    std::error_code ec;
    // The error goes into ec instead of being thrown, and a failed hard link, for example across
    // file systems, falls back to a copy.
    fs::create_hard_link(fixtures::program_path("sorvane"), bin / "sorvane", ec);
    if (ec) fs::copy_file(fixtures::program_path("sorvane"), bin / "sorvane");
    // The bundled ffmpeg is a symbolic link to the one found on this machine, and the video check
    // must report it by the bundle's path as 同梱.
    fs::create_symlink(*page_flip_video::find_ffmpeg(), share / "ffmpeg");

    // Only TMPDIR and LC_ALL are set; the display variables are left as they are.
    const auto r = fixtures::run_program((bin / "sorvane").string(), {"--selftest"}, 600.0,
                                         {{"TMPDIR", tree.path().string()}, {"LC_ALL", "C.UTF-8"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 15u) << r.out;
    EXPECT_TRUE(lines[0].starts_with(std::string("自己診断: sorvane ") + base::version() +
                                     "  frozen=true  runtime="))
        << lines[0];
    // In an installed tree the header says frozen=true and names the share folder as the material
    // location.
    EXPECT_TRUE(lines[0].ends_with("  素材の置き場=" + share.string())) << lines[0];
    EXPECT_TRUE(lines[10].starts_with("[OK  ] " + std::string(VIDEO_CHECK) + " — ffmpeg=" +
                                      (share / "ffmpeg").string() + "（同梱） / 動画 "))
        << lines[10];
    EXPECT_EQ(lines[14], "SELFTEST: PASS（13/13 OK）");
}

}  // namespace

namespace {

TEST(WindowProgram, WithoutADisplaySaysSoInJapaneseAndEndsWithStatusOne) {
    struct Case {
        const char* what;
        std::optional<std::string> display;
    };
    // No display named at all, and one named that no server answers (Qt's own start fails).
    for (const Case& c : {Case{"none", std::nullopt}, Case{"unanswered", ":4242"}}) {
        SCOPED_TRACE(c.what);
        const auto r = fixtures::run_program("sorvane", {}, 60.0,
                                             {{"DISPLAY", c.display},
                                              {"WAYLAND_DISPLAY", std::nullopt},
                                              {"QT_QPA_PLATFORM", std::nullopt},
                                              {"LC_ALL", "C.UTF-8"}});
        // Both cases end with status 1 and an error message that points to --selftest, and nothing
        // is printed on standard output.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("画面（デスクトップのセッション）に接続できないため"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("sorvane --selftest"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(WindowProgram, PrintsItsVersionAndHelpWithoutADisplay) {
    const fixtures::ProgramEnv no_display = {{"DISPLAY", std::nullopt},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"QT_QPA_PLATFORM", std::nullopt}};
    const auto version = fixtures::run_program("sorvane", {"--version"}, 30.0, no_display);
    EXPECT_EQ(version.status, 0);
    // --version prints exactly one line, the program's name and version, and needs no display.
    EXPECT_EQ(version.out, std::string("sorvane ") + base::version() + "\n");
    const auto help = fixtures::run_program("sorvane", {"--help"}, 30.0, no_display);
    EXPECT_EQ(help.status, 0);
    // --help must mention every option it accepts.
    for (const char* option : {"--selftest", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << help.out;
}

}  // namespace
