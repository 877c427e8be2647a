/*
 * Tests the page-flip command in two layers. First parse_flip_command_line, which turns an
 * argument list into a folder, a PDF path and Options. Then the built page_flip_video program, run
 * as a child process. Parser tests compare Options fields, such as percent texts turned into
 * fractions and an escaped "\n" turned into a line break. The PageFlipCommand fixture writes
 * sample page images and a two-page PDF into a fresh TempDir in SetUp. Program tests check the
 * exit status, the exact stdout or stderr texts and the video made. The last test recomputes
 * timing from the same parsed arguments, so its expected frame count follows the timing rules.
 */
#include "page_flip_video/flip_cli.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "cli/command.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/parser_reuse.hpp"
#include "fixtures/program.hpp"
#include "fixtures/video_probe.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/encoder_internal.hpp"
#include "page_flip_video/flip_video.hpp"

namespace {

using page_flip_video::parse_flip_command_line;

// With only a folder, every option equals a default Options except count, which the command sets
// to 0.
TEST(FlipCommandLineOptions, DefaultsMatchAPlainRecordApartFromTheCount) {
    const auto c = parse_flip_command_line({"pages"});
    EXPECT_EQ(c.folder, "pages");
    EXPECT_EQ(c.pdf, "");
    EXPECT_EQ(c.options,
              koma_video::with_changes(koma_video::Options(), [](auto& o) { o.count = 0; }));
}

TEST(FlipCommandLineOptions, ConvertTheirTexts) {
    const auto c = parse_flip_command_line({"--pdf",
                                            "s.pdf",
                                            "--count",
                                            "5",
                                            "--random",
                                            "--seed",
                                            "7",
                                            "--no-keep-first",
                                            "--sec",
                                            "0.5",
                                            "--total",
                                            "45",
                                            "--ratio",
                                            "0.3",
                                            "--no-flip",
                                            "--ltr",
                                            "--style",
                                            "door",
                                            "--human",
                                            "0.5",
                                            "--overhang",
                                            "10",
                                            "--shadow",
                                            "40",
                                            "--curl-radius",
                                            "12",
                                            "--zoom",
                                            "0",
                                            "--intro",
                                            "第1話\\n始まり",
                                            "--outro-image",
                                            "end.png",
                                            "--card-style",
                                            "navy",
                                            "--card-size",
                                            "5",
                                            "--card-vertical",
                                            "--phone",
                                            "--phone-bg",
                                            "black",
                                            "--size",
                                            "720X1280",
                                            "--fps",
                                            "24",
                                            "--bg",
                                            "white",
                                            "--volume",
                                            "0.5",
                                            "--sfx-volume",
                                            "0.2",
                                            "--voice-volume",
                                            "50",
                                            "--no-doors",
                                            "--door-sec",
                                            "2",
                                            "--out",
                                            "o.mp4"});
    // Percent options are divided by 100: --overhang 10 → 0.10, --shadow 40 → 0.40, --curl-radius
    // 12 → 0.12, --voice-volume 50 → 0.5. --volume and --sfx-volume keep their values.
    const auto& o = c.options;
    EXPECT_EQ(c.folder, "");
    EXPECT_EQ(c.pdf, "s.pdf");
    // --count also sets select_mode to "count", --random sets start_mode, and --total 45 switches
    // total_mode on.
    EXPECT_EQ(o.select_mode, "count");
    EXPECT_EQ(o.count, 5);
    EXPECT_EQ(o.start_mode, "random");
    EXPECT_EQ(o.seed, 7);
    EXPECT_FALSE(o.keep_first);
    EXPECT_EQ(o.sec_per_page, 0.5);
    EXPECT_TRUE(o.total_mode);
    EXPECT_EQ(o.total_sec, 45.0);
    EXPECT_EQ(o.flip_ratio, 0.3);
    EXPECT_FALSE(o.flip_on);
    EXPECT_EQ(o.direction, "ltr");
    EXPECT_EQ(o.style, "door");
    EXPECT_EQ(o.human, 0.5);
    EXPECT_DOUBLE_EQ(o.overhang, 0.10);
    EXPECT_DOUBLE_EQ(o.shadow, 0.40);
    EXPECT_DOUBLE_EQ(o.curl_radius, 0.12);
    EXPECT_EQ(o.zoom, 0.0);
    // --intro switches the card on as kind "text", with the escaped \n made a real line break.
    // --outro-image switches the outro on as kind "image".
    EXPECT_TRUE(o.intro_on);
    EXPECT_EQ(o.intro_kind, "text");
    EXPECT_EQ(o.intro_text, "第1話\n始まり");
    EXPECT_TRUE(o.outro_on);
    EXPECT_EQ(o.outro_kind, "image");
    EXPECT_EQ(o.outro_image, "end.png");
    EXPECT_EQ(o.card_style, "navy");
    EXPECT_EQ(o.card_size, 5.0);
    EXPECT_TRUE(o.card_vertical);
    EXPECT_TRUE(o.phone_frame);
    EXPECT_EQ(o.phone_outside, "black");
    // --size accepts an upper-case X: "720X1280" → 720 and 1280.
    EXPECT_EQ(o.width, 720);
    EXPECT_EQ(o.height, 1280);
    EXPECT_EQ(o.fps, 24);
    EXPECT_EQ(o.bg_mode, "white");
    EXPECT_EQ(o.bgm_volume, 0.5);  // the gains are taken as they are
    EXPECT_EQ(o.sfx_volume, 0.2);
    EXPECT_DOUBLE_EQ(o.voice_volume, 0.5);
    EXPECT_FALSE(o.voice_doors);
    EXPECT_EQ(o.door_sec, 2.0);
    EXPECT_EQ(o.out_path, "o.mp4");
}

TEST(FlipCommandLineOptions, EdgeCasesOfTheConversions) {
    // --total 0 leaves total_mode off with total_sec at its 60 s default, while --sec still
    // applies.
    const auto total0 = parse_flip_command_line({"--total", "0", "--sec", "3"}).options;
    EXPECT_FALSE(total0.total_mode);
    EXPECT_EQ(total0.total_sec, 60.0);
    EXPECT_EQ(total0.sec_per_page, 3.0);

    // Texts of only blanks, including the ideographic space U+3000, or only an escaped line break,
    // switch no card on.
    const auto blank = parse_flip_command_line({"--intro", " \u3000 ", "--outro", "\\n"}).options;
    EXPECT_FALSE(blank.intro_on);  // only blanks: no card
    EXPECT_FALSE(blank.outro_on);
    const auto image =
        parse_flip_command_line({"--intro", "文字", "--intro-image", "a.png"}).options;
    EXPECT_TRUE(image.intro_on);
    EXPECT_EQ(image.intro_kind, "image");  // the image wins over the text

    // The cards' QR links, on text cards only.
    const auto linked =
        parse_flip_command_line({"--intro", "第1話", "--intro-url", " https://a.example/1 ",
                                 "--outro", "つづく", "--outro-url", "https://b.example/"})
            .options;
    // URLs lose their outer blanks.
    EXPECT_EQ(linked.intro_url, "https://a.example/1");
    EXPECT_EQ(linked.outro_url, "https://b.example/");
    // A card URL without a text card is a UsageError in each case: no intro at all, an outro that
    // is only a line break, or an intro that became an image card.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--intro-url", "https://a.example/"},
          {"--outro", "\\n", "--outro-url", "https://a.example/"},
          {"--intro", "文字", "--intro-image", "a.png", "--intro-url", "https://a.example/"}})
        EXPECT_THROW(parse_flip_command_line(args), cli::UsageError) << args.back();

    // Page ranges: a missing side becomes 0, a single number gives the same first and last page,
    // and an empty text gives 0–0.
    struct Pages {
        const char* text;
        int from, to;
    } pages[] = {{"3-6", 3, 6}, {"3", 3, 3}, {"3-", 3, 0}, {"-6", 0, 6}, {"", 0, 0}};
    for (const auto& p : pages) {
        const auto o = parse_flip_command_line({"--voice-pages", p.text}).options;
        EXPECT_EQ(o.voice_from, p.from) << p.text;
        EXPECT_EQ(o.voice_to, p.to) << p.text;
    }
    // Non-numeric sides are rejected as a usage error rather than read as 0.
    EXPECT_THROW(parse_flip_command_line({"--voice-pages", "a-b"}), cli::UsageError);
    // A size this command cannot use is a failure of the run, not of its usage.
    EXPECT_THROW(parse_flip_command_line({"--size", "1080"}), base::RunFailure);
}

// All lists go through one parser object and are compared with fresh parses. Values from an
// earlier list, like --ltr or --seed, must not carry into later ones, and this includes lists with
// bad values ("axb", "best") and the empty list.
TEST(FlipCommandLineOptions, AReusedParserStartsEachListFromTheDefaults) {
    const std::vector<std::vector<std::string>> lists = {
        {"A", "--sec", "2.5", "--ltr", "--no-flip", "--intro", "x", "--plan", "--count", "4"},
        {"--pdf", "b.pdf"},
        {"C", "--size", "axb"},
        {"D", "--style", "best"},
        {"--random", "--seed", "9", "E", "--bgm", "m.wav"},
        {},
    };
    page_flip_video::FlipCommandLineParser parser;
    fixtures::expect_reuse_reads_like_fresh(parser, parse_flip_command_line, lists);
}

// The real program, as a user runs it.
using fixtures::ProgramRun;
// Runs the built program with a 180 s limit and returns its status, stdout and stderr.
ProgramRun page_flip_video_run(const std::vector<std::string>& args) {
    return fixtures::run_program("page_flip_video", args, 180.0);
}

class PageFlipCommand : public ::testing::Test {
protected:
    // Runs before each test: three sample pages of 300x420 and a two-page PDF in this test's own
    // TempDir.
    void SetUp() override {
        folder = (dir.path() / "pages").string();
        fixtures::write_sample_pages(folder, 3, 300, 420);  // P001, P002, P002a, P003
        pdf = (dir.path() / "s.pdf").string();
        fixtures::write_pdf(pdf, {{}, {}});
    }
    base::TempDir dir;
    std::string folder, pdf;
};

// --help exits 0 and shows help texts as written. The literal "\n" stays two characters, and the
// style choices are listed as {curl,door}.
TEST_F(PageFlipCommand, HelpShowsTheTextsAsWritten) {
    const ProgramRun r = page_flip_video_run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"ページめくり動画を作る", "冒頭カードの文字（\\n で改行）",
                             "めくりの影の濃さ（%）", "--no-keep-first", "{curl,door}"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// --plan prints a line per entry and the total, exits 0 and writes no video. Worked: title 2.00 s
// + two pages of 1.50 s gives about 5.0 s. The last page turns for 0.00 s while the earlier
// entries turn for 0.60 s.
TEST_F(PageFlipCommand, PlanPrintsEachPagesTimeAndBuildsNothing) {
    const std::string out = (dir.path() / "never.mp4").string();
    const ProgramRun r = page_flip_video_run(
        {"--pdf", pdf, "--sec", "1.5", "--intro", "第1話", "--plan", "--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "タイトル: 2.00秒（めくり 0.60秒）\n"
              "PDF p.1: 1.50秒（めくり 0.60秒）\n"
              "PDF p.2: 1.50秒（めくり 0.00秒）\n"
              "使うページ: PDF p.1, PDF p.2\n"
              "動画の長さ: 約5.0秒（1枚 1.50秒）\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Each case pairs arguments with a text the error must contain. Range failures echo the rejected
// value, e.g. --fps 0 against 1–240 and --sec 1e8 against 0–86400.
TEST_F(PageFlipCommand, UsageErrorsExitWithTwoAndSayWhy) {
    const std::vector<fixtures::UsageCase> cases = {
        {{}, "画像フォルダか --pdf を指定してください"},
        {{"F", "--style", "fold"}, "次のどれかを指定してください"},
        {{"F", "--count", "many"}, "整数を指定してください"},
        {{"F", "--voice-pages", "x-"}, "--voice-pages"},
        {{"F", "--outro-sec", "nan"}, "--outro-sec: 数を指定してください（nan）"},
        {{"F", "--ratio", "2"}, "--ratio は 0〜1 の数で指定してください（2）"},
        {{"F", "--fps", "0"}, "--fps は 1〜240 の整数で指定してください（0）"},
        {{"F", "--sec", "1e8"}, "--sec は 0〜86400 の数で指定してください（1e8）"},
        // The narration route's refusal is a usage error with its own text.
        {{"--pdf", "P", "--voice", "v.json"}, "画像フォルダを使ってください（PDFは対象外）"},
    };
    fixtures::expect_usage_errors("page_flip_video", cases, folder, pdf, 180.0);
}

// Failures that are not about usage exit 1 and carry their message on stderr without the usage
// text. A bad --size is one of them because its check is a RunFailure.
TEST_F(PageFlipCommand, OtherFailuresExitWithOne) {
    const std::string broken = (dir.path() / "broken.pdf").string();
    fixtures::write_bytes(broken, "%PDF-1.4 not really");
    const std::string none = (dir.path() / "none").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{none}, "画像フォルダを開けません: " + none},
        {{"--pdf", broken}, "PDFを開けません（壊れているか、PDFではありません）: broken.pdf"},
        {{folder, "--bgm", none + ".mp3", "--size", "180x320"},
         "BGMファイルが見つかりません: " + none + ".mp3"},
        {{folder, "--size", "big"},
         "--size は「1080x1920」のように 幅x高さ で指定してください（big）"},
        {{folder, "--size", "8x8"}, "--size の幅と高さは 32〜8192 で指定してください（8x8）"},
    };
    // An empty folder with a narration: the empty-source note, then nothing to build.
    const std::string empty = (dir.path() / "empty").string();
    // An empty folder with a narration timing file: stdout must begin with the no-source note,
    // stderr holds only the no-pages message, and the status is 1.
    std::filesystem::create_directory(empty);
    const std::string timing = (dir.path() / "v_timeline.json").string();
    fixtures::write_bytes(timing, R"({"duration": 1.0, "pages": [{"page": 1, "start": 0}]})");
    const ProgramRun narrated = page_flip_video_run({empty, "--voice", timing});
    EXPECT_EQ(narrated.status, 1);
    EXPECT_EQ(narrated.out.rfind("注意: 使える素材（画像フォルダかPDF）がありません\n", 0), 0u)
        << narrated.out;
    EXPECT_EQ(narrated.err, "使うページがありません\n");

    for (const auto& c : cases) {
        const ProgramRun r = page_flip_video_run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("使い方"), std::string::npos) << r.err;
    }
}

// 0.2 s per page at 10 fps is 2 frames a page, so 2 pages give 4 frames and 0.4 s. Asking for 5
// pages from a 2-page PDF prints the note that all pages are used, and 0.2 s prints the too-fast
// warning.
TEST_F(PageFlipCommand, PrintsNotesWarningsThePagesAndTheLength) {
    const std::string out = (dir.path() / "v.mp4").string();
    const ProgramRun r = page_flip_video_run({"--pdf", pdf, "--count", "5", "--sec", "0.2",
                                              "--size", "180x320", "--fps", "10", "--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
    // 2 frames a page; the one-frame turn of the first page. Progress lines in between depend
    // on the clock, the first and the last do not.
    const std::string head =
        "注意: 指定 5 枚に対し画像は 2 枚のため、全部を使います\n"
        "警告: 1枚 0.20秒は、速すぎて読めません\n"
        "使うページ: PDF p.1, PDF p.2\n"
        "動画の長さ: 約0.4秒（1枚 0.20秒）\n"
        "  0/4 コマ  PDF p.1（1/2）\n";
    const std::string tail = "  4/4 コマ  完了\n出力: " + out + "\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    // This size check must come first, because size() - tail.size() would wrap around on a shorter
    // output. substr(0, head.size()) needs no such check.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(video_probe::frame_count(out), 4);
}

// SIGTERM is sent only after a progress line shows frames are being written. The program must exit
// 1, report the stop on stderr and leave no partial output file.
TEST_F(PageFlipCommand, AnInterruptStopsTheBuildAndRemovesTheFile) {
    const std::string out = (dir.path() / "stopped.mp4").string();
    const auto child =
        fixtures::start_program("page_flip_video", {folder, "--sec", "3", "--out", out});
    // Interrupt once frames are being written, as a user pressing Ctrl-C would.
    ASSERT_TRUE(fixtures::wait_for_output(*child, "コマ  "));
    ::kill(child->pid(), SIGTERM);
    EXPECT_EQ(child->wait(), 1);
    EXPECT_NE(child->stderr_text().find("中止しました"), std::string::npos) << child->stderr_text();
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The whole program at 360 × 640 with both cards, music and a turn sound, in both turn styles.
TEST_F(PageFlipCommand, MakesTheVideoItPlanned) {
    const std::string bgm = (dir.path() / "music.wav").string();
    fixtures::write_wav(bgm, fixtures::tone(0.0, 8.0, 330, 6000));
    const std::string swish = (dir.path() / "swish.wav").string();
    fixtures::write_wav(swish, fixtures::tone(0.01, 0.2, 880, 12000));
    const std::string end_image = (dir.path() / "end.png").string();
    fixtures::write_image(end_image, fixtures::solid_page(90, 160, {200, 40, 40}));
    struct Case {
        std::vector<std::string> extra;
    } cases[] = {
        {{"--style", "curl", "--outro", "つづく\\nまた来週", "--card-style", "white"}},
        {{"--style", "door", "--outro-image", end_image, "--ltr", "--phone"}},
    };
    // Both cases write to the same flip.mp4, so each run replaces the previous one.
    for (const auto& c : cases) {
        const std::string out = (dir.path() / "flip.mp4").string();
        std::vector<std::string> args = {folder,
                                         "--intro",
                                         "第1話\\nはじまり",
                                         "--card-vertical",
                                         "--intro-sec",
                                         "1.0",
                                         "--outro-sec",
                                         "1.0",
                                         "--sec",
                                         "0.8",
                                         "--size",
                                         "360x640",
                                         "--fps",
                                         "10",
                                         "--bgm",
                                         bgm,
                                         "--sfx",
                                         swish,
                                         "--seed",
                                         "3",
                                         "--out",
                                         out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramRun r = page_flip_video_run(args);
        ASSERT_EQ(r.status, 0) << r.err;

        // The expected length and frame count come from timing on the same parsed arguments and
        // the listed pages. The length line is rounded to one decimal with fmt_fixed.
        const auto command = parse_flip_command_line(args);
        const auto pages = page_flip_video::list_pages(folder);
        const auto t =
            page_flip_video::timing(static_cast<int>(pages.size()), command.options, &pages);
        EXPECT_NE(r.out.find("使うページ: P001, P002, P002a, P003\n動画の長さ: 約" +
                             base::fmt_fixed(t.total_sec, 1) + "秒（1枚 0.80秒）\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("出力: " + out + "\n"), std::string::npos) << r.out;
        // The frame count must match exactly, the size must be 360x640, and _probe's second value
        // must show an audio track from the music and turn sound.
        EXPECT_EQ(video_probe::frame_count(out), t.total_frames);
        EXPECT_EQ(video_probe::frame_size(out), "360x640");
        EXPECT_TRUE(page_flip_video::_probe("ffmpeg", out).second);
    }
}

}  // namespace
