/*
 * Checks the koma_video command line at two levels. parse_command_line is called directly to show
 * how argument texts become KomaOptions: percentages scaled, lists trimmed, ranges split, bad
 * values refused with cli::UsageError, and a reused CommandLineParser reading like a fresh one.
 * The KomaVideoCommand tests then run the built program on a temporary folder of sample pages and
 * a generated PDF. They check exit status (2 for usage errors, 1 for other failures, 0 otherwise),
 * exact stdout and stderr texts, the --plan listing, reading pace, hand-set panel files, and what
 * stays on disk after signals or concurrent builds.
 */
#include "koma_video/cli.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "cli/command.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/parser_reuse.hpp"
#include "fixtures/program.hpp"
#include "fixtures/video_probe.hpp"
#include "koma_tour/panels_file.hpp"
#include "page_flip_video/encode_run.hpp"

namespace {

using koma_video::parse_command_line;

TEST(CommandLineOptions, DefaultsMatchAPlainRecordApartFromTheCount) {
    // A single bare argument is taken as the image folder.
    const auto c = parse_command_line({"pages"});
    EXPECT_EQ(c.folder, "pages");
    // --count is 0 ("all") unless given; every other field keeps the record's default.
    EXPECT_EQ(c.options,
              koma_video::with_changes(koma_video::KomaOptions(), [](auto& o) { o.count = 0; }));
}

TEST(CommandLineOptions, ConvertTheirTexts) {
    const auto c = parse_command_line({"--pdf",
                                       "s.pdf",
                                       "--count",
                                       "5",
                                       "--random",
                                       "--seed",
                                       "7",
                                       "--total",
                                       "45",
                                       "--ltr",
                                       "--header",
                                       "上\\n下",
                                       "--footer",
                                       "12=第1章,45=第2=章,終",
                                       "--panel-zoom",
                                       "20",
                                       "--panel-max-h",
                                       "70",
                                       "--zoom",
                                       "4",
                                       "--size",
                                       "720X1280",
                                       "--voice-volume",
                                       "50",
                                       "--volume",
                                       "0.5",
                                       "--no-doors",
                                       "--skip",
                                       " P003, ,P005a\u3000",
                                       "--phone-bg",
                                       "black"});
    const auto& o = c.options;
    EXPECT_EQ(c.pdf, "s.pdf");
    EXPECT_EQ(o.select_mode, "count");
    EXPECT_EQ(o.count, 5);
    EXPECT_EQ(o.start_mode, "random");
    EXPECT_EQ(o.seed, 7);
    EXPECT_TRUE(o.total_mode);
    EXPECT_EQ(o.total_sec, 45.0);
    EXPECT_EQ(o.direction, "ltr");
    EXPECT_TRUE(o.header_on);
    // In the C++ source the argument holds a backslash and an n; the parser turns that pair into a
    // real line break.
    EXPECT_EQ(o.header_text, "上\n下");
    EXPECT_TRUE(o.footer_on);
    EXPECT_FALSE(o.footer_page);
    EXPECT_EQ(o.footer_chapters, "12 第1章\n45 第2=章\n終");  // only the first "=" of a piece
    // Percentage options are divided by 100: --panel-zoom 20 gives 0.20, --panel-max-h 70 gives
    // 0.70, --zoom 4 gives 0.04 and --voice-volume 50 gives 0.5.
    EXPECT_DOUBLE_EQ(o.panel_zoom, 0.20);
    EXPECT_DOUBLE_EQ(o.panel_max_h, 0.70);
    EXPECT_DOUBLE_EQ(o.zoom, 0.04);
    // The size separator is accepted as a capital letter, and 720X1280 splits into 720 and 1280.
    EXPECT_EQ(o.width, 720);
    EXPECT_EQ(o.height, 1280);
    EXPECT_DOUBLE_EQ(o.voice_volume, 0.5);
    EXPECT_DOUBLE_EQ(o.bgm_volume, 0.5);  // a gain, taken as it is
    EXPECT_FALSE(o.voice_doors);
    // Pieces are trimmed of ASCII and ideographic spaces, and empty pieces are dropped. " P003,
    // ,P005a" plus U+3000 yields P003 and P005a.
    EXPECT_EQ(o.skip_pages, (std::vector<std::string>{"P003", "P005a"}));
    EXPECT_EQ(o.phone_outside, "black");
    EXPECT_TRUE(o.keep_first);  // not settable here
}

TEST(CommandLineOptions, DetectionModeIsChosenByName) {
    // The detection mode defaults to standard, and a name outside the accepted set throws.
    EXPECT_EQ(parse_command_line({"F", "--detect", "precise"}).options.detect, "precise");
    EXPECT_EQ(parse_command_line({"F"}).options.detect, "standard");
    EXPECT_ANY_THROW(parse_command_line({"F", "--detect", "best"}));
}

TEST(CommandLineOptions, EdgeCasesOfTheConversions) {
    auto total0 = parse_command_line({"--total", "0"}).options;
    // A total of 0 switches total mode off, and total_sec keeps 60.
    EXPECT_FALSE(total0.total_mode);
    EXPECT_EQ(total0.total_sec, 60.0);

    auto page_only = parse_command_line({"--footer-page"}).options;
    // --footer-page alone turns the footer on with page numbers and no chapter text.
    EXPECT_TRUE(page_only.footer_on);
    EXPECT_TRUE(page_only.footer_page);
    EXPECT_EQ(page_only.footer_chapters, "");

    auto random_all = parse_command_line({"--random"}).options;
    EXPECT_EQ(random_all.select_mode, "all");  // --random alone changes nothing that is used

    struct Pages {
        const char* text;
        int from, to;
    } pages[] = {{"3-6", 3, 6}, {"3-", 3, 0}, {"-6", 0, 6}, {"5", 5, 5}, {"", 0, 0}};
    // A side left out of the range is stored as 0. "3-" gives 3 and 0, "-6" gives 0 and 6, a
    // single number fills both sides, and an empty text leaves both at 0.
    for (const auto& p : pages) {
        const auto o = parse_command_line({"--voice-pages", p.text}).options;
        EXPECT_EQ(o.voice_from, p.from) << p.text;
        EXPECT_EQ(o.voice_to, p.to) << p.text;
    }
    // A repeated option or flag is no mistake: the last value wins.
    const auto twice =
        parse_command_line({"--panel-sec", "1", "--ltr", "--panel-sec", "2.5", "--ltr"}).options;
    EXPECT_EQ(twice.panel_sec, 2.5);
    EXPECT_EQ(twice.direction, "ltr");

    const auto pace =
        parse_command_line({"--reading", "auto", "--read-speed", "6", "--read-max", "2.5"}).options;
    // --reading takes auto, and the speed and cap are plain numbers. An unknown mode name such as
    // on, and a speed of 0, are usage errors.
    EXPECT_TRUE(pace.reading_auto);
    EXPECT_EQ(pace.read_speed, 6.0);
    EXPECT_EQ(pace.read_max, 2.5);
    EXPECT_THROW(parse_command_line({"--reading", "on"}), cli::UsageError);
    EXPECT_THROW(parse_command_line({"--read-speed", "0"}), cli::UsageError);

    EXPECT_THROW(parse_command_line({"--voice-pages", "a-b"}), cli::UsageError);
    EXPECT_THROW(parse_command_line({"--size", "1080"}), cli::UsageError);
    // --outro-url given with --outro is kept and the intro link stays empty. --intro-url without
    // --intro throws the message below.
    const auto linked =
        parse_command_line({"--outro", "つづく", "--outro-url", "https://b.example/"}).options;
    EXPECT_EQ(linked.outro_url, "https://b.example/");
    EXPECT_EQ(linked.intro_url, "");
    try {
        parse_command_line({"--intro-url", "https://a.example/"});
        ADD_FAILURE() << "a link without its card was taken";
    } catch (const cli::UsageError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "--intro-url は --intro（冒頭カードの文字）と一緒に指定してください");
    }
    EXPECT_THROW(parse_command_line({"--size", "axb"}), cli::UsageError);
}

TEST(CommandLineOptions, AReusedParserStartsEachListFromTheDefaults) {
    // The lists mix successful parses, ones that fail (axb, best) and an empty list. A failure
    // part way must therefore not leave values behind for the next list the same parser reads.
    const std::vector<std::vector<std::string>> lists = {
        {"A", "--panel-sec", "2.5", "--ltr", "--footer", "3=序", "--plan", "--count", "4"},
        {"--pdf", "b.pdf"},
        {"C", "--size", "axb"},
        {"D", "--detect", "best"},
        {"--random", "--seed", "9", "E", "--bgm", "m.wav"},
        {},
    };
    koma_video::CommandLineParser parser;
    fixtures::expect_reuse_reads_like_fresh(parser, parse_command_line, lists);
}

// The real program, as a user runs it.
using fixtures::ProgramRun;
// Runs the built program by name and returns its exit status and captured stdout and stderr.
ProgramRun koma_video(const std::vector<std::string>& args) {
    return fixtures::run_program("koma_video", args);
}

class KomaVideoCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own temporary folder of 200 × 280 sample pages.
        folder = (dir.path() / "pages").string();
        fixtures::write_sample_pages(folder, 3, 200, 280);  // P001, P002, P002a, P003
    }
    base::TempDir dir;
    std::string folder;
};

TEST_F(KomaVideoCommand, UsageErrorsExitWithTwoAndSayWhy) {
    const std::vector<fixtures::UsageCase> cases = {
        {{}, "画像フォルダか --pdf を指定してください"},
        {{"F", "--page-action", "wipe"}, "次のどれかを指定してください"},
        {{"F", "--count", "many"}, "整数を指定してください"},
        {{"F", "--fps", "1.5"}, "整数を指定してください"},
        {{"F", "--skip", "P001,P002,P002a,P003"}, "全部のページが外れています"},
        {{"F", "--size", "big"}, "--size"},
        // Values that give no sensible video are refused before anything is read.
        {{"F", "--panel-sec", "1e8"}, "--panel-sec は 0〜86400 の数で指定してください（1e8）"},
        {{"F", "--panel-sec", "0x10"}, "（0x10）"},  // decimal only, never read as sixteen
        {{"F", "--total", "1e300"}, "--total は 0〜86400 の数で指定してください"},
        {{"F", "--fps", "0"}, "--fps は 1〜240 の整数で指定してください（0）"},
        {{"F", "--fps", "2147483647"}, "--fps は 1〜240 の整数で指定してください"},
        {{"F", "--count", "99999999999"}, "--count は 0〜1000000 の整数で指定してください"},
        {{"F", "--zoom", "inf"}, "--zoom: 数を指定してください（inf）"},
        {{"F", "--panel-max-h", "0"}, "--panel-max-h は 1〜1000 の数で指定してください（0）"},
        {{"F", "--panel-max-h", "0.5"}, "--panel-max-h は 1〜1000 の数で指定してください"},
        {{"F", "--human", "0"}, "知らない引数があります: --human 0"},
        {{"F", "--volume", "nan"}, "--volume: 数を指定してください（nan）"},
        {{"F", "--size", "1x1"}, "--size の幅と高さは 32〜8192 で指定してください（1x1）"},
        {{"F", "--size", "16384x16384"}, "--size の幅と高さは 32〜8192"},
        {{"F", "--panel-sec"}, "--panel-sec に値を指定してください"},
        {{"--pdf", "P", "--voice", "v.json"}, "画像フォルダを使ってください（PDFは対象外）"},
    };
    // A one-page PDF is written and passed, together with the page folder, to the helper that runs
    // the cases.
    const std::string pdf = (dir.path() / "s.pdf").string();
    fixtures::write_pdf(pdf, {{}});
    fixtures::expect_usage_errors("koma_video", cases, folder, pdf);
}

TEST_F(KomaVideoCommand, OtherFailuresExitWithOneAndPrintNothingMore) {
    const std::string broken = (dir.path() / "broken.pdf").string();
    // The bytes start like a PDF header but hold nothing more, which gives the broken-PDF message
    // rather than the missing-file one.
    fixtures::write_bytes(broken, "%PDF-1.4 not really");
    // Music that is a pipe would block ffmpeg for ever before it reads a frame.
    const std::string fifo = (dir.path() / "m.wav").string();
    // mkfifo returns 0 once the named pipe exists at the path later given as the BGM.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{(dir.path() / "none").string()},
         "画像フォルダを開けません: " + (dir.path() / "none").string()},
        {{"--pdf", broken}, "PDFを開けません（壊れているか、PDFではありません）: broken.pdf"},
        {{"--pdf", (dir.path() / "gone.pdf").string()}, "PDFを開けません: "},
    };
    // Each failure must exit with 1, print nothing on stdout, name the problem on stderr, and
    // leave out the usage text.
    for (const auto& c : cases) {
        const ProgramRun r = koma_video(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("使い方"), std::string::npos) << r.err;
    }
    // The build's own checks come after the summary.
    const ProgramRun r = koma_video({folder, "--bgm", fifo});
    EXPECT_EQ(r.status, 1);
    // The whole stderr is this one line, so no usage text or other output came with it.
    EXPECT_EQ(r.err, "BGMファイルがふつうのファイルではありません: " + fifo + "\n");
}

TEST_F(KomaVideoCommand, PrintsNotesWarningsAndTheLengthSummary) {
    const std::string pdf = (dir.path() / "s.pdf").string();
    fixtures::write_pdf(pdf, {{}, {}});
    // PDF pages are shown whole: 2 s each at the defaults.
    const std::string out = (dir.path() / "v.mp4").string();
    // These arguments are appended to each run below. The two PDF pages at 2 s each give about 4.0
    // s, and at 10 frames a second that is 40 frames, the count the progress line must finish on.
    const std::vector<std::string> small = {"--size", "180x320", "--fps", "10", "--out", out};
    auto with_small = [&](std::vector<std::string> args) {
        args.insert(args.end(), small.begin(), small.end());
        return args;
    };
    const ProgramRun whole = koma_video(with_small({"--pdf", pdf}));
    EXPECT_NE(whole.out.find("使うページ: 2枚（コマで見せるページ 0）\u3000動画の長さ: 約4.0秒\n"),
              std::string::npos)
        << whole.out;

    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("  40/40 コマ  完了\n出力: " + out + "\n"), std::string::npos)
        << whole.out;
    const ProgramRun fast =
        koma_video(with_small({"--pdf", pdf, "--panel-sec", "0.1", "--count", "5"}));
    EXPECT_EQ(fast.out.find("注意: 指定 5 枚に対し画像は 2 枚のため、全部を使います\n警告: "
                            "コマ1つ・1枚 0.20秒は、速すぎて読めません\n"
                            "使うページ: 2枚"),
              0u)
        << fast.out;

    // Two sources alternate; skipped pages are dropped after the selection.
    const ProgramRun both =
        koma_video(with_small({folder, "--pdf", pdf, "--count", "4", "--skip", "PDF p.2"}));
    EXPECT_NE(both.out.find("使うページ: 3枚"), std::string::npos) << both.out;
}

TEST_F(KomaVideoCommand, PlanPrintsHowEveryPageIsShownAndBuildsNothing) {
    const std::string pdf = (dir.path() / "s.pdf").string();
    fixtures::write_pdf(pdf, {{}});
    const std::string out = (dir.path() / "never.mp4").string();
    const ProgramRun r = koma_video({folder, "--pdf", pdf, "--plan", "--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
    // One line a page in video order, between the notes and the summary.
    const std::regex line(R"((P\d{3}a?|PDF p\.\d+): (コマ \d+|ページ全体（.+）)\n)");
    std::vector<std::string> shown;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
         it != std::sregex_iterator(); ++it)
        shown.push_back((*it)[1].str());
    EXPECT_EQ(shown, (std::vector<std::string>{"P001", "PDF p.1"})) << r.out;
    EXPECT_NE(r.out.find("PDF p.1: ページ全体（PDFのページ）\n使うページ: 2枚"), std::string::npos)
        << r.out;
    // With --plan, no output line is printed and no file is made at --out.
    EXPECT_EQ(r.out.find("出力:"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));

    // A page whose file was cut short is still used, with a warning naming it.
    const std::string p1 = folder + "/P001.jpg";
    const std::string bytes = base::read_file(p1);
    // The JPEG is cut to half its bytes, and the plan must still finish with status 0.
    fixtures::write_bytes(p1, bytes.substr(0, bytes.size() / 2));
    const ProgramRun cut = koma_video({folder, "--plan"});
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.out.find("警告: 画像が途中で切れています: " + p1 + "\n"), std::string::npos)
        << cut.out;

    // A PNG cut short is named in our words alone: the decoding library says nothing of its own.
    const std::string p9 = folder + "/P009.png";
    fixtures::write_image(p9, fixtures::solid_page(400, 560, cv::Scalar(200, 200, 200)));
    const std::string png = base::read_file(p9);
    // The PNG keeps two thirds of its bytes, and stderr must stay empty.
    fixtures::write_bytes(p9, png.substr(0, png.size() * 2 / 3));
    const ProgramRun cut_png = koma_video({folder, "--plan"});
    EXPECT_EQ(cut_png.status, 0) << cut_png.err;
    EXPECT_NE(cut_png.out.find("警告: 画像が途中で切れています: " + p9 + "\n"), std::string::npos)
        << cut_png.out;
    EXPECT_EQ(cut_png.err, "");
}

TEST_F(KomaVideoCommand, ReadingPaceLengthensPanelsByTheirWordsAndThePlanShowsThem) {
    // One page of four tiers with balloons of words in its panels.
    const std::string words = (dir.path() / "words").string();
    std::filesystem::create_directories(words);
    fixtures::write_image(
        words + "/P001.png",
        fixtures::draw_page(fixtures::manga_layout(1000, 1400, 0), 1, "今日は雨が降るらしいね"));
    // Without --reading no panel line carries a character count, so the search for "字 " must fail.
    const ProgramRun off = koma_video({words, "--plan"});
    const ProgramRun on = koma_video({words, "--plan", "--reading", "auto", "--read-speed", "4"});
    ASSERT_EQ(off.status, 0) << off.err;
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(off.out.find("字 "), std::string::npos) << off.out;
    // "P001: コマ n　c字 s秒 / …": each panel stays 1 s plus its characters ÷ 4, at most 4 s.
    const std::regex entry(R"((\d+)字 (\d+\.\d\d)秒)");
    int panels = 0, read = 0;
    for (auto it = std::sregex_iterator(on.out.begin(), on.out.end(), entry);
         it != std::sregex_iterator(); ++it, ++panels) {
        const int chars = std::stoi((*it)[1].str());
        // Worked case: 10 characters at --read-speed 4 give 1 + min(2.5, 4) = 3.5 s. From 16
        // characters on, the extra time is capped at 4, giving 5 s. The tolerance covers the two
        // printed decimals.
        EXPECT_NEAR(std::stod((*it)[2].str()), 1.0 + std::min(chars / 4.0, 4.0), 0.006) << on.out;
        read += chars;
    }
    EXPECT_GE(panels, 2) << on.out;
    EXPECT_GT(read, 0) << on.out;
    auto length = [](const std::string& out) {
        std::smatch m;
        return std::regex_search(out, m, std::regex(R"(動画の長さ: 約(\d+\.\d)秒)"))
                   ? std::stod(m[1].str())
                   : -1.0;
    };
    // The summary length with reading on must exceed the plain one by more than half a second.
    EXPECT_GT(length(on.out), length(off.out) + 0.5) << off.out << on.out;
}

TEST_F(KomaVideoCommand, PanelsSetByHandAreReadFromTheFolderOrTheFileNamed) {
    const std::string p1 = folder + "/P001.jpg", p3 = folder + "/P003.png";
    const std::string file = folder + "/koma_panels.json";
    // Entries are keyed by file name. Each holds the image size, the page_hash of the current
    // file, and either panel rectangles or whole. P009.jpg names no page in the folder.
    fixtures::write_bytes(
        file, R"({"version": 1, "pages": {
        "P001.jpg": {"size": [200, 280], "hash": ")" +
                  koma_tour::page_hash(p1) +
                  R"(", "panels": [[100, 0, 100, 140], [0, 0, 100, 140], [0, 140, 200, 140]]},
        "P003.png": {"size": [200, 280], "hash": ")" +
                  koma_tour::page_hash(p3) +
                  R"(", "whole": true},
        "P009.jpg": {"size": [200, 280], "hash": "1", "whole": true}}})");
    const ProgramRun r = koma_video({folder, "--plan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("注意: " + file + " の \"P009.jpg\" はページが見つからないので使いません\n"),
        std::string::npos)
        << r.out;
    // Three hand-set rectangles give three panels marked as manual, and the whole entry shows the
    // page as a manual whole page.
    EXPECT_NE(r.out.find("P001: コマ 3（手動）\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("P003: ページ全体（手動でページ全体）\n"), std::string::npos) << r.out;

    // --panels none ignores the folder's file, so neither the manual marks nor the note about P009
    // appear.
    const ProgramRun none = koma_video({folder, "--plan", "--panels", "none"});
    EXPECT_EQ(none.out.find("手動"), std::string::npos) << none.out;
    EXPECT_EQ(none.out.find("P009"), std::string::npos) << none.out;

    const std::string other = (dir.path() / "other.json").string();
    const ProgramRun missing = koma_video({folder, "--plan", "--panels", other});
    // A named panels file that is missing is a usage error with status 2. A broken entry in the
    // folder's own file, below, fails the run with status 1.
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--panels のファイルが見つかりません: " + other), std::string::npos);

    // This entry lacks hash, and the message names the missing key.
    fixtures::write_bytes(file, R"({"pages": {"P001.jpg": {"size": [200, 280]}}})");
    const ProgramRun bad = koma_video({folder, "--plan"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(
        bad.err.find("コマ割りファイル（" + file + "）の \"P001.jpg\" を読めません: \"hash\""),
        std::string::npos)
        << bad.err;
}

TEST_F(KomaVideoCommand, AnInterruptStopsTheBuildAndRemovesTheFile) {
    // SIGTERM as a system stopping us, SIGHUP as the terminal closing.
    for (const int sig : {SIGTERM, SIGHUP}) {
        const std::string out = (dir.path() / "stopped.mp4").string();
        // The program runs in the background so the test can signal it while it works.
        const auto child = fixtures::start_program("koma_video", {folder, "--out", out});
        // Interrupt once frames are being written, as a user pressing Ctrl-C would.
        ASSERT_TRUE(fixtures::wait_for_output(*child, "コマ  "));
        ::kill(child->pid(), sig);
        // Both signals end the run with status 1 and the stop message on stderr.
        EXPECT_EQ(child->wait(), 1) << sig;
        EXPECT_NE(child->stderr_text().find("中止しました"), std::string::npos)
            << child->stderr_text();
        // Neither the video nor its working file stays behind.
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, (std::vector<std::string>{"pages"})) << sig;
    }
}

// Working files of the video in a folder, by the prefix every one of them starts with.
int work_files(const std::filesystem::path& folder, const std::string& final_name) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        n += e.path().filename().string().rfind("." + final_name + ".sorvane-", 0) == 0;
    return n;
}

TEST_F(KomaVideoCommand, AKilledBuildLeavesNoFileUnderTheFinalName) {
    const std::string out = (dir.path() / "killed.mp4").string();
    const auto child = fixtures::start_program("koma_video", {folder, "--out", out});
    ASSERT_TRUE(fixtures::wait_for_output(*child, "コマ  "));
    // The encoder it started (its one child while frames are written).
    std::ifstream children("/proc/" + std::to_string(child->pid()) + "/task/" +
                           std::to_string(child->pid()) + "/children");
    pid_t encoder = 0;
    children >> encoder;
    ASSERT_GT(encoder, 0);
    ::kill(child->pid(), SIGKILL);
    child->wait();
    EXPECT_FALSE(std::filesystem::exists(out));
    // The encoder dies with it rather than staying behind as an orphan.
    bool encoder_gone = false;
    // Polls up to 100 times at 50 ms, about 5 s, for the encoder's stat file to vanish or to show
    // state Z after the closing parenthesis of its command name.
    for (int i = 0; i < 100 && !encoder_gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(encoder) + "/stat");
        std::string line;
        encoder_gone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
        if (!encoder_gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(encoder_gone);
    // The half video keeps its working name until the next build in the folder clears it.
    EXPECT_EQ(work_files(dir.path(), "killed.mp4"), 1);
    // remove_stale_work_files deletes the one leftover and returns how many files it removed.
    EXPECT_EQ(page_flip_video::remove_stale_work_files(dir.path()), 1);
    EXPECT_EQ(work_files(dir.path(), "killed.mp4"), 0);
}

TEST_F(KomaVideoCommand, TwoBuildsToOneOutputLeaveOneWholeVideo) {
    const std::string out = (dir.path() / "same.mp4").string();
    const std::vector<std::string> args = {folder, "--size", "180x320", "--fps",
                                           "10",   "--out",  out};
    const auto a = fixtures::start_program("koma_video", args);
    const auto b = fixtures::start_program("koma_video", args);
    // Both runs start before either is read, so they encode at the same time; reading all of
    // stdout drains each one.
    const std::string out_a = a->read_stdout_all(), out_b = b->read_stdout_all();
    EXPECT_EQ(a->wait(), 0) << a->stderr_text();
    EXPECT_EQ(b->wait(), 0) << b->stderr_text();
    // Both wrote a whole video; whichever finished last is the one under the name.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out_a, m, std::regex(R"(  (\d+)/\d+ コマ  完了)"))) << out_a;
    // Both runs use the same arguments and so the same frame count. That lets the count run a
    // reported stand for whichever file ended up under the name.
    EXPECT_EQ(video_probe::frame_count(out), std::stoll(m[1].str()));
    // No working file of either run is left.
    EXPECT_EQ(work_files(dir.path(), "same.mp4"), 0);
}

TEST_F(KomaVideoCommand, HelpListsTheOptionsWithTheirTexts) {
    const ProgramRun r = koma_video({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* text :
         {"コマ動画を作る（マンガをコマごとに見せる）", "--voice-volume", "読み上げ音声の音量（%）",
          "画面の上に入れる文字（タイトル）。\\n で改行", "--no-doors", "使い方: koma_video",
          "\nオプション:\n"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    // The English heading OPTIONS must not appear.
    EXPECT_EQ(r.out.find("OPTIONS"), std::string::npos) << r.out;
    // Descriptions line up on screen, whatever the width of the type words before them.
    std::set<std::size_t> columns;
    for (const char* help : {"PDF（コマ検出", "使う枚数", "左開き（洋書）", "1コマの基本の秒数"}) {
        const auto at = r.out.find(help);
        ASSERT_NE(at, std::string::npos) << help;
        // rfind of the newline before the help text, plus one, gives the start of its line. The
        // display width of the text in between is the column where the description starts, and all
        // four must give one value.
        const auto line = r.out.rfind('\n', at) + 1;
        columns.insert(base::display_width(r.out.substr(line, at - line)));
    }
    EXPECT_EQ(columns.size(), 1u) << r.out;
}

}  // namespace
