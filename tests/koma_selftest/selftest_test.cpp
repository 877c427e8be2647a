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
    std::vector<std::string> lines = base::split(text, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The folders "koma_selftest_…" in `parent`.
std::vector<fs::path> work_dirs(const fs::path& parent) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(parent))
        if (e.is_directory() && e.path().filename().string().rfind("koma_selftest_", 0) == 0)
            found.push_back(e.path());
    return found;
}

const char* const VIDEO_CHECK =
    "ffmpeg の検出と、ダミー素材での動画づくり（コマ・カード・切り替え）";

// The shown names in order (the first, the library list, is matched by its fixed start).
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
        ASSERT_TRUE(page_flip_video::find_ffmpeg()) << "the self-test's tests need ffmpeg";
        fs::create_directory(empty);
        options.work_parent = dir.path();
        options.out = &out;
        options.console_encoding = "UTF-8";
    }

    // Checks every result except those named in `skip` (1-based) against what a pass shows.
    void expect_passing(const std::vector<Result>& results, const std::vector<int>& skip) {
        ASSERT_EQ(results.size(), NAMES.size());
        for (int i = 1; i <= 11; ++i) {
            if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
            const Result& r = results[static_cast<std::size_t>(i - 1)];
            EXPECT_EQ(r.status, "OK") << i << " " << r.detail;
            if (!passing_detail(i).empty()) {
                EXPECT_EQ(r.detail, passing_detail(i)) << i;
            }
        }
        EXPECT_EQ(results[0].name.rfind(NAMES[0], 0), 0u) << results[0].name;
        EXPECT_TRUE(
            std::regex_match(results[5].detail, std::regex(R"(スマホの枠 OK（画面 \d+×\d+）)")))
            << results[5].detail;
    }

    base::TempDir dir{"koma_selftest_test_"};
    fs::path empty = dir.path() / "empty";
    std::ostringstream out;
    RunOptions options;
};

TEST_F(SelftestRun, WithoutFfmpegTheVideoChecksWarnAndTheRunStillPasses) {
    // /usr/bin holds ffmpeg and the search always tries it, so hiding ffmpeg takes a search that
    // looks only in an empty folder; PATH names the same folder for anything run by name.
    std::vector<std::string> search_paths;  // PATH at each search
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
    EXPECT_EQ(t.run(), 0);

    expect_passing(t.results(), {9, 10});
    EXPECT_EQ(t.results()[8],
              (Result{"WARN", VIDEO_CHECK,
                      "ffmpeg が見つかりません（動画の書き出しには、別途 ffmpeg が必要です。brew "
                      "install ffmpeg）"}));
    EXPECT_EQ(t.results()[9],
              (Result{"WARN", "声・BGM・効果音の足し算", "ffmpeg が見つかりません"}));

    const std::vector<std::string> lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[9],
              "[WARN] " + std::string(VIDEO_CHECK) +
                  " — ffmpeg が見つかりません（動画の書き出しには、別途 ffmpeg が必要です。brew "
                  "install ffmpeg）");
    EXPECT_EQ(lines[12], "SELFTEST: PASS（9/11 OK、警告 2）");
    EXPECT_EQ(lines, t.log());
    EXPECT_EQ(base::read_file(report), out.str());
    // The video check searches as a program started from a desktop launcher would, and puts
    // the search path back; the mix check searches with the path as it is.
    EXPECT_EQ(search_paths, (std::vector<std::string>{"/usr/bin:/bin", empty.string()}));
    EXPECT_EQ(std::string(std::getenv("PATH")), empty.string());

    // The working folder stays, with the page the cut-out check saved and no video.
    const auto work = work_dirs(dir.path());
    ASSERT_EQ(work.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(work[0] / "P001.png"));
    EXPECT_FALSE(fs::exists(work[0] / "out.mp4"));
}

TEST_F(SelftestRun, AWorkingFolderThatCannotBeMadeFailsOnlyTheChecksWritingThere) {
    // Permissions do not stop root, so the folder is asked for under a regular file.
    const fs::path file = dir.path() / "not_a_folder";
    fixtures::write_bytes(file, "x");
    options.work_parent = file;
    const std::string path_before = std::getenv("PATH");

    SelfTest t(options);
    EXPECT_EQ(t.run(), 1);

    expect_passing(t.results(), {4, 9, 10});
    const std::string work = (file / "koma_selftest_").string();
    struct Failed {
        int check;
        std::string detail;
    };
    for (const Failed& f :
         {Failed{4, "ImageError: 画像ファイルを書き込めません: " + work + "/P001.png"},
          Failed{9, "ImageError: 画像ファイルを書き込めません: " + work + "/Q001.png"},
          Failed{10, "RunFailure: 見本の音を書き出せません: " + work + "/v.wav"}}) {
        const Result& r = t.results()[static_cast<std::size_t>(f.check - 1)];
        EXPECT_EQ(r.status, "NG") << f.check;
        EXPECT_EQ(r.detail, f.detail) << f.check;
    }
    const std::vector<std::string> lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[4], "[NG  ] コマの切り抜きと、切り替えの動き — " + t.results()[3].detail);
    EXPECT_EQ(lines[12], "SELFTEST: FAIL（8/11 OK、失敗 3）");
    EXPECT_EQ(std::string(std::getenv("PATH")), path_before);
}

TEST(SelftestChecks, EveryOutcomeIsRecordedAndTheNextCheckStillRuns) {
    std::ostringstream out;
    SelfTest t(RunOptions{{}, {}, &out, "UTF-8"});
    t._check("a", [] { return std::string("detail"); });
    t._check("b", [] { return std::string(); });
    t._check("c", []() -> std::string { throw koma_selftest::Warning("外の事情"); });
    t._check("d", []() -> std::string { throw base::RunFailure("壊れています"); });
    t._check("e", []() -> std::string {
        throw fs::filesystem_error("open", "/nowhere/x",
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    });
    t._check("f", []() -> std::string { throw std::logic_error("unexpected"); });
    t._check("g", []() -> std::string { throw 42; });
    t._check("h", [] { return std::string("最後"); });

    const std::vector<Result> expected = {
        {"OK", "a", "detail"},
        {"OK", "b", ""},
        {"WARN", "c", "外の事情"},
        {"NG", "d", "RunFailure: 壊れています"},
        {"NG", "e", "FileError: 見つかりません: /nowhere/x"},
        {"NG", "f", "Error: unexpected"},
        {"NG", "g", "Error: 不明なエラー"},
        {"OK", "h", "最後"},
    };
    EXPECT_EQ(t.results(), expected);
    EXPECT_EQ(out.str(), "");  // results are printed only after the last check

    EXPECT_EQ(koma_selftest::_result_line(expected[0]), "[OK  ] a — detail");
    EXPECT_EQ(koma_selftest::_result_line(expected[1]), "[OK  ] b");
    EXPECT_EQ(koma_selftest::_result_line(expected[2]), "[WARN] c — 外の事情");
    EXPECT_EQ(koma_selftest::_result_line(expected[3]), "[NG  ] d — RunFailure: 壊れています");
    EXPECT_EQ(koma_selftest::_summary(expected), "SELFTEST: FAIL（3/8 OK、警告 1、失敗 4）");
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
        SelfTest t(RunOptions{{}, {}, &out, c.encoding});
        t._say(line);
        EXPECT_EQ(out.str(), c.printed + "\n") << c.encoding;
        EXPECT_EQ(t.log(), std::vector<std::string>{line}) << c.encoding;
    }
}

TEST(SelftestProgram, ChecksTheBuildWithNoDisplayAndWritesTheSameReport) {
    ASSERT_TRUE(page_flip_video::find_ffmpeg()) << "the self-test's tests need ffmpeg";
    base::TempDir dir("koma_selftest_program_");
    const fs::path report = dir.path() / "report.txt";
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
    ASSERT_EQ(lines.size(), 13u) << r.out;
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex("自己診断: frozen=false  runtime=libstdc\\+\\+ \\d+ \\(\\d{8}\\) / glibc "
                   "[0-9.]+  素材の置き場=\\(ソース実行\\)")))
        << lines[0];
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
    };
    for (std::size_t i = 0; i < 11; ++i) {
        const std::string& line = lines[i + 1];
        const std::string dash = " — ";
        const auto at = line.find(dash);
        ASSERT_NE(at, std::string::npos) << line;
        const std::string head = line.substr(0, at), detail = line.substr(at + dash.size());
        if (i == 0)
            EXPECT_EQ(head.rfind("[OK  ] 部品（OpenCV・PDF・FreeType・", 0), 0u) << line;
        else
            EXPECT_EQ(head, "[OK  ] " + NAMES[i]);
        EXPECT_TRUE(std::regex_match(detail, std::regex(details[i]))) << line;
    }
    EXPECT_EQ(lines[12], "SELFTEST: PASS（11/11 OK）");
    EXPECT_EQ(base::read_file(report), r.out);

    // The working folder stays with the synthetic material: the pages moved into place and a
    // real 360 × 640 video.
    const auto work = work_dirs(dir.path());
    ASSERT_EQ(work.size(), 1u);
    for (const char* name : {"P001.png", "P002.png", "v.wav", "b.wav", "s.wav", "mix.mp4"})
        EXPECT_TRUE(fs::is_regular_file(work[0] / name)) << name;
    EXPECT_FALSE(fs::exists(work[0] / "Q001.png"));
    EXPECT_FALSE(fs::exists(work[0] / "Q002.png"));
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
    fs::create_hard_link(fixtures::program_path("sorvane"), bin / "sorvane", ec);
    if (ec) fs::copy_file(fixtures::program_path("sorvane"), bin / "sorvane");
    fs::create_symlink(*page_flip_video::find_ffmpeg(), share / "ffmpeg");

    const auto r = fixtures::run_program((bin / "sorvane").string(), {"--selftest"}, 600.0,
                                         {{"TMPDIR", tree.path().string()}, {"LC_ALL", "C.UTF-8"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 13u) << r.out;
    EXPECT_TRUE(lines[0].starts_with("自己診断: frozen=true  runtime=")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("  素材の置き場=" + share.string())) << lines[0];
    EXPECT_TRUE(lines[9].starts_with("[OK  ] " + std::string(VIDEO_CHECK) + " — ffmpeg=" +
                                     (share / "ffmpeg").string() + "（同梱） / 動画 "))
        << lines[9];
    EXPECT_EQ(lines[12], "SELFTEST: PASS（11/11 OK）");
}

}  // namespace
