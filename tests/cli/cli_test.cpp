/*
 * Tests the command-line layer: a parser holding one option of every kind, run_command's exit
 * statuses and which stream each message reaches, the range, size and page-range checkers, the
 * shared video options as they land in koma_video::Options, and the progress printer's throttling.
 * Capture swaps a stream's buffer for one scope, so a test can read what cout and cerr received.
 * Declared gives each case a fresh parser bound to its own fields, so no value carries over from
 * one case to the next. Most messages are checked as Japanese fragments; the version line and the
 * progress output are compared whole.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors.hpp"
#include "base/version.hpp"
#include "cli/command.hpp"
#include "cli/values.hpp"
#include "cli/video_options.hpp"

namespace {

// Captures what a stream receives while it lives.
class Capture {
public:
    // Members are built in declaration order (stream_, buf_, old_), so buf_ already exists when
    // its buffer is handed to the stream and the old buffer is kept in old_.
    explicit Capture(std::ostream& s) : stream_(s), old_(s.rdbuf(buf_.rdbuf())) {}
    // Putting the old buffer back keeps the stream from pointing into buf_ once buf_ is destroyed.
    ~Capture() { stream_.rdbuf(old_); }
    std::string text() const { return buf_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream buf_;
    std::streambuf* old_;
};

// One parser with one option of every kind; each parse starts from the same values.
struct Declared {
    // These defaults ("1", "0.5", "a") are what a parse that never names an option leaves behind,
    // and the repeated-option test checks that they survive.
    std::string file, name, whole = "1", number = "0.5", pick = "a", odd, must;
    std::vector<std::string> rest;
    bool on = false;
    cli::Parser p{"tool", "試しの道具"};

    Declared() {
        p.path("--file,-f", file);
        p.text("--name", name);
        p.integer("--whole", whole);
        p.number("--number", number);
        p.choice("--pick", pick, {"a", "b"});
        // The checker accepts by returning an empty string and refuses by returning the message:
        // "3" gives '3' - '0' = 3, and 3 % 2 = 1, so it passes; "4" gives 0 and the message
        // "奇数を指定してください（4）".
        p.checked("--odd", odd, "奇数", [](const std::string& v) {
            return !v.empty() && (v.back() - '0') % 2 == 1 ? ""
                                                           : "奇数を指定してください（" + v + "）";
        });
        p.flag("--on", on);
        // Because of required(), a parse without --must fails, so every case but the last passes
        // "--must m".
        p.text("--must", must).required();
        // A name without dashes is positional: "p1" and "p2" are collected into rest.
        p.paths("rest", rest);
    }
};

TEST(CliParser, ReadsEveryKindOfOptionAndRefusesBadTextsInJapanese) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: parses
    };
    // The first case sets every option at once. The error cases show what is refused: a fraction
    // or a 20-digit value for an integer, "inf" and "nan" for a number, a value outside the
    // choices, an even value for --odd, a missing value, unknown arguments and a missing --must.
    const std::vector<Case> cases = {
        {{"--must", "m", "--whole", " 7 ", "--number", "-2.5e1", "--pick", "b", "--odd", "3",
          "--on", "-f", "x.pdf", "--name", "名前", "p1", "p2"},
         ""},
        {{"--must", "m", "--whole", "1.5"}, "整数を指定してください（1.5）"},
        {{"--must", "m", "--whole", "99999999999999999999"}, "整数を指定してください"},
        {{"--must", "m", "--number", "inf"}, "数を指定してください（inf）"},
        {{"--must", "m", "--number", "nan"}, "数を指定してください（nan）"},
        {{"--must", "m", "--pick", "c"}, "次のどれかを指定してください: a, b（c は使えません）"},
        {{"--must", "m", "--odd", "4"}, "奇数を指定してください（4）"},
        {{"--must", "m", "--whole"}, "--whole に値を指定してください"},
        {{"--must", "m", "--bogus"}, "知らない引数があります"},
        // Named in the order they were typed.
        {{"--must", "m", "--bogus", "--other", "-z"}, "知らない引数があります: --bogus --other -z"},
        {{"--whole", "2"}, "--must を指定してください"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Declared d;
        // On success the fields hold the texts as typed, so --whole keeps " 7 " with its spaces
        // and --number keeps "-2.5e1".
        if (c.error.empty()) {
            ASSERT_NO_THROW(d.p.parse(c.args));
            EXPECT_EQ(d.whole, " 7 ");
            EXPECT_EQ(d.number, "-2.5e1");
            EXPECT_EQ(d.pick, "b");
            EXPECT_EQ(d.odd, "3");
            EXPECT_TRUE(d.on);
            EXPECT_EQ(d.file, "x.pdf");
            EXPECT_EQ(d.name, "名前");
            EXPECT_EQ(d.rest, (std::vector<std::string>{"p1", "p2"}));
            continue;
        }
        try {
            d.p.parse(c.args);
            ADD_FAILURE() << "parsed";
        } catch (const cli::UsageError& e) {
            // A fragment is matched rather than the whole text, because the message also names the
            // option, as run_command's "--whole: …" shows.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(CliParser, TheLastOfARepeatedOptionWinsAndUntouchedOptionsKeepTheirValues) {
    Declared d;
    // Both --whole (3, then 4) and --must (1, then 2) are repeated here.
    d.p.parse({"--must", "1", "--whole", "3", "--whole", "4", "--must", "2"});
    EXPECT_EQ(d.whole, "4");
    EXPECT_EQ(d.must, "2");
    EXPECT_EQ(d.number, "0.5");
    EXPECT_EQ(d.pick, "a");
    EXPECT_FALSE(d.on);
}

TEST(CliParser, HelpIsJapaneseAndLinesUpJapaneseTypeWords) {
    Declared d;
    EXPECT_THROW(d.p.parse({"--help"}), cli::HelpRequested);
    // Help wins even when an unknown argument follows it.
    EXPECT_THROW(d.p.parse({"-h", "--bogus"}), cli::HelpRequested);
    const std::string help = d.p.help();
    // The help names each kind in Japanese: 整数 for an integer, 文字 for text and 必須 for a required
    // option. Choices are shown as {a,b}.
    for (const char* word : {"使い方", "オプション", "この説明を出して終わる", "--whole 整数",
                             "--pick {a,b}", "--odd 奇数", "--must 文字 必須"})
        EXPECT_NE(help.find(word), std::string::npos) << word << "\n" << help;
    EXPECT_EQ(d.p.usage_line(), "使い方: tool [オプション…]（詳しくは tool --help）");
}

TEST(CliRunCommand, ExitStatusAndWhereEachMessageGoes) {
    struct Case {
        std::vector<std::string> args;
        std::function<int()> body;
        int status;
        std::string out, err;  // expected fragments; empty: the stream stays empty
        bool usage_line;
    };
    // Usage errors give status 2 and add the usage line on stderr. RunFailure and Cancelled give 1
    // without it. --help and --version give 0 and never run the body, so its 9 is never returned.
    const std::vector<Case> cases = {
        {{"--must", "m"}, [] { return 0; }, 0, "", "", false},
        {{"--must", "m"}, [] { return 3; }, 3, "", "", false},
        {{"--help"}, [] { return 9; }, 0, "使い方", "", false},
        // The version line alone, even without the options a run needs.
        {{"--version"},
         [] { return 9; },
         0,
         std::string("tool ") + base::version() + "\n",
         "",
         false},
        {{"--whole", "x", "--must", "m"},
         [] { return 0; },
         2,
         "",
         "tool: エラー: --whole: 整数を指定してください（x）",
         true},
        {{"--must", "m"},
         []() -> int { throw cli::UsageError("画像フォルダか --pdf を指定してください"); },
         2,
         "",
         "tool: エラー: 画像フォルダか --pdf を指定してください",
         true},
        {{"--must", "m"},
         []() -> int { throw base::RunFailure("ファイルを読めません: a.jpg"); },
         1,
         "",
         "ファイルを読めません: a.jpg\n",
         false},
        {{"--must", "m"}, []() -> int { throw base::Cancelled(); }, 1, "", "中止しました", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Declared d;
        int status = -1;
        std::string out, err;
        {
            // The captures sit in an inner block, so cout and cerr are restored before any EXPECT
            // prints a failure.
            Capture o(std::cout), e(std::cerr);
            status = cli::run_command(d.p, c.args, c.body);
            out = o.text();
            err = e.text();
        }
        EXPECT_EQ(status, c.status);
        if (c.out.empty())
            EXPECT_EQ(out, "");
        else
            EXPECT_NE(out.find(c.out), std::string::npos) << out;
        if (c.err.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        // The usage line appears only where the case says so, which here is just the two usage
        // errors.
        EXPECT_EQ(err.find("使い方: tool") != std::string::npos, c.usage_line) << err;
    }
}

TEST(CliValues, RangesSizesAndPageRanges) {
    // Bounds are inclusive: 240 passes for 1..240 and 86400 passes as a total.
    EXPECT_EQ(cli::integer_in("240", "--fps", 1, 240), 240);
    EXPECT_DOUBLE_EQ(cli::seconds_in("86400", "--total"), 86400);
    // A leading space is accepted here too.
    EXPECT_DOUBLE_EQ(cli::percent_in(" 15.5", "--zoom"), 15.5);
    struct Bad {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {[] { cli::integer_in("241", "--fps", 1, 240); },
         "--fps は 1〜240 の整数で指定してください（241）"},
        {[] { cli::seconds_in("86400.5", "--total"); },
         "--total は 0〜86400 の数で指定してください（86400.5）"},
        {[] { cli::decimal_in("-0.1", "--ratio", 0, 0.5); },
         "--ratio は 0〜0.5 の数で指定してください（-0.1）"},
        {[] { cli::gain_in("1e400", "--volume"); }, "数を指定してください（1e400）"},
        {[] { cli::parse_size("1080"); },
         "--size は「1080x1920」のように 幅x高さ で指定してください（1080）"},
        {[] { cli::parse_size("31x100"); },
         "--size の幅と高さは 32〜8192 で指定してください（31x100）"},
        {[] { cli::parse_size("100x8193"); }, "（100x8193）"},
        {[] { cli::parse_voice_pages("a-3"); }, "--voice-pages は「3-6」のように"},
        {[] { cli::parse_voice_pages("3-2000000"); }, "--voice-pages は「3-6」のように"},
    };
    for (const auto& b : bad) {
        try {
            b.call();
            ADD_FAILURE() << "accepted: " << b.message;
        } catch (const cli::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
    // The separator may be an upper-case X; 31 and 8193 above are refused because each side must
    // lie in 32..8192.
    EXPECT_EQ(cli::parse_size("720X1280"), std::make_pair(720, 1280));
    const std::vector<std::pair<std::string, std::pair<int, int>>> ranges = {
        {"3-6", {3, 6}}, {"3-", {3, 0}}, {"-6", {0, 6}}, {"5", {5, 5}}, {"", {0, 0}}};
    for (const auto& [text, range] : ranges) EXPECT_EQ(cli::parse_voice_pages(text), range) << text;
    EXPECT_EQ(cli::unescape_newlines("上\\n下\\n"), "上\n下\n");
}

TEST(CliVideoOptions, SharedOptionsLandInTheRecordAndNameTheOptionTheyRefuse) {
    cli::VideoArgs args;
    cli::Parser p("video", "");
    cli::VideoOptions video(p, args);
    video.sources("");
    video.selection();
    video.total("");
    video.ltr();
    video.output("");
    video.voice("", "", "");
    video.out();
    // --voice-volume 50 arrives as 0.5, --no-doors turns voice_doors off, and --count together
    // with --random selects SEL_COUNT and START_RANDOM.
    p.parse({"pages", "--count",        "4",          "--random",   "--total",
             "30",    "--ltr",          "--fps",      "24",         "--volume",
             "0",     "--voice-volume", "50",         "--no-doors", "--voice-pages",
             "2-",    "--phone",        "--phone-bg", "black",      "--out",
             "o.mp4"});
    koma_video::Options o;
    cli::apply_video_args(args, o);
    EXPECT_EQ(args.folder, "pages");
    EXPECT_EQ(o.count, 4);
    EXPECT_EQ(o.select_mode, koma_video::SEL_COUNT);
    EXPECT_EQ(o.start_mode, koma_video::START_RANDOM);
    EXPECT_TRUE(o.total_mode);
    EXPECT_DOUBLE_EQ(o.total_sec, 30);
    EXPECT_EQ(o.direction, "ltr");
    EXPECT_EQ(o.fps, 24);
    EXPECT_DOUBLE_EQ(o.bgm_volume, 0);
    EXPECT_DOUBLE_EQ(o.voice_volume, 0.5);
    EXPECT_FALSE(o.voice_doors);
    EXPECT_EQ(std::make_pair(o.voice_from, o.voice_to), std::make_pair(2, 0));
    EXPECT_TRUE(o.phone_frame);
    EXPECT_EQ(o.phone_outside, "black");
    EXPECT_EQ(o.out_path, "o.mp4");

    // Each row puts one bad value into a fresh VideoArgs through a member pointer, and expects the
    // refusal to begin with that option's name followed by " は ".
    for (const auto& [field, value, option] :
         std::vector<std::tuple<std::string cli::VideoArgs::*, std::string, std::string>>{
             {&cli::VideoArgs::fps, "0", "--fps"},
             {&cli::VideoArgs::count, "-1", "--count"},
             {&cli::VideoArgs::door_sec, "1e9", "--door-sec"},
             {&cli::VideoArgs::sfx_volume, "101", "--sfx-volume"}}) {
        cli::VideoArgs a;
        a.*field = value;
        try {
            cli::apply_video_args(a, o);
            ADD_FAILURE() << option << " " << value << " accepted";
        } catch (const cli::UsageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(option + " は ", 0), 0u) << e.what();
        }
    }
}

TEST(CliProgressPrinter, PrintsTheFirstLineThenAtMostOneAnIntervalAndAlwaysTheLast) {
    std::string out;
    {
        Capture o(std::cout);
        // With 3600 as the interval, the call for 2 of 10 comes too soon after the first line and
        // is dropped. The call for 10 of 10 is printed anyway because it is the last, in the form
        // "  n/total label  text".
        cli::ProgressPrinter print("コマ", 3600);
        print(1, 10, "P001");
        print(2, 10, "P002");  // within the interval: dropped
        print(10, 10, "完了");
        out = o.text();
    }
    EXPECT_EQ(out, "  1/10 コマ  P001\n  10/10 コマ  完了\n");
}

}  // namespace
