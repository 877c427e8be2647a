/*
 * Turns the page-flip command's arguments into an Options record and runs the build. add_options
 * binds every option to a Raw record of texts, and to_command_line converts those texts, with
 * range checks, into a FlipCommandLine. run lists the pages, prints the warnings, the per-item
 * plan when only that is asked for, and the pages and length, then builds the video unless only
 * the plan was wanted. parse_flip_command_line, the reusable parser and main all pass through
 * to_command_line, so every path checks values the same way.
 */
#include "page_flip_video/flip_cli.hpp"

#include <atomic>
#include <iostream>
#include <memory>

#include "base/errors.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "cli/command.hpp"
#include "cli/values.hpp"
#include "cli/video_options.hpp"
#include "page_flip_video/command_pages.hpp"
#include "page_flip_video/flip_video.hpp"
#include "page_flip_video/sources.hpp"

namespace page_flip_video {

namespace {

using koma_video::Options;

// Option texts as typed; numbers are converted after parsing so their checks speak Japanese.
struct Raw {
    cli::VideoArgs video;
    std::string intro_image, outro_image, card_font, style = "curl", card_style = "black";
    // Percent options keep their typed text here; "6.0" for --overhang becomes 0.06 once
    // to_command_line divides it by 100.
    std::string sec = "1.0", ratio = "0.4", human = "1.0", overhang = "6.0", shadow = "55.0",
                curl_radius = "9.0", zoom = "4.0", intro_sec = "2.0", outro_sec = "2.5",
                card_size = "0";
    // These flags are negations, so leaving them out keeps the first page and the turns on.
    bool no_keep_first = false, no_flip = false, card_vertical = false;
};

void add_options(cli::Parser& p, Raw& r) {
    cli::VideoOptions video(p, r.video);
    video.sources("PDF（1ページずつ画像にして使う）。フォルダと両方指定すると、交互に選ぶ");
    video.selection();
    p.flag("--no-keep-first", r.no_keep_first);
    p.number("--sec", r.sec, "1枚あたりの秒数");
    video.total("全体で何秒に収めるか（指定すると --sec は無視）");
    p.number("--ratio", r.ratio);
    p.flag("--no-flip", r.no_flip);
    video.ltr();
    p.choice("--style", r.style, {"curl", "door"});
    p.number("--human", r.human);
    p.number("--overhang", r.overhang, "紙がページの外へはみ出す量（%）");
    p.number("--shadow", r.shadow, "めくりの影の濃さ（%）");
    p.number("--curl-radius", r.curl_radius, "巻きの大きさ（ページ幅に対する%）");
    p.number("--zoom", r.zoom, "静止中の拡大（％。0でなし）");
    video.intro();
    p.number("--intro-sec", r.intro_sec);
    video.outro();
    p.number("--outro-sec", r.outro_sec);
    p.path("--intro-image", r.intro_image, "冒頭カードに使う画像（指定すると文字は使わない）");
    p.path("--outro-image", r.outro_image, "ラストカードに使う画像（指定すると文字は使わない）");
    p.choice("--card-style", r.card_style, {"black", "navy", "white"});
    p.path("--card-font", r.card_font, "カード文字のフォントファイル（空なら源暎アンチック）");
    p.number("--card-size", r.card_size, "カード文字の大きさ（画面の高さの％。0で自動）");
    p.flag("--card-vertical", r.card_vertical, "カード文字を縦書きにする");
    video.output("めくり効果音の素材");
    video.voice("読み上げ音声の時間割（*_timeline.json）。ページの秒数とめくりを音声に合わせる",
                "音声に合わせるとき、扉（P005a など）を入れない",
                "扉を見せる秒数（音声に合わせるとき）");
    video.reading(
        "auto: ページから文字を読み取り、1枚を読めるだけの秒数以上見せる（--total では使わない）");
    video.out();
    video.plan("ページごとの秒数とめくりの秒数を出して、動画は作らずに終わる");
}

FlipCommandLine to_command_line(const Raw& r) {
    FlipCommandLine c;
    Options& o = c.options;
    c.folder = r.video.folder;
    c.pdf = r.video.pdf;
    c.plan_only = r.video.plan;
    // The shared video arguments are applied first; the fields set below overwrite any they share.
    cli::apply_video_args(r.video, o);
    o.keep_first = !r.no_keep_first;
    o.sec_per_page = cli::seconds_in(r.sec, "--sec");
    o.flip_ratio = cli::decimal_in(r.ratio, "--ratio", 0, 1);
    o.flip_on = !r.no_flip;
    o.style = r.style;
    o.human = cli::decimal_in(r.human, "--human", 0, 10);
    // Each percent is checked before it is scaled. For example, --curl-radius 9 gives 0.09 of the
    // page width.
    o.overhang = cli::percent_in(r.overhang, "--overhang") / 100;
    o.shadow = cli::percent_in(r.shadow, "--shadow") / 100;
    o.curl_radius = cli::percent_in(r.curl_radius, "--curl-radius") / 100;
    o.zoom = cli::percent_in(r.zoom, "--zoom") / 100;
    // A card is on as soon as it has something to show; an image wins over text.
    o.intro_text = cli::unescape_newlines(r.video.intro);
    o.intro_image = r.intro_image;
    // Text made only of spaces does not turn the card on. A given image makes the kind "image"
    // even when text is also given.
    o.intro_on = !base::trim(o.intro_text).empty() || !r.intro_image.empty();
    o.intro_kind = r.intro_image.empty() ? "text" : "image";
    o.intro_sec = cli::seconds_in(r.intro_sec, "--intro-sec");
    o.outro_text = cli::unescape_newlines(r.video.outro);
    o.outro_image = r.outro_image;
    o.outro_on = !base::trim(o.outro_text).empty() || !r.outro_image.empty();
    o.outro_kind = r.outro_image.empty() ? "text" : "image";
    o.outro_sec = cli::seconds_in(r.outro_sec, "--outro-sec");
    cli::apply_card_urls(r.video, o);
    o.card_style = r.card_style;
    o.card_font = r.card_font;
    // A value of 0 leaves the size to be chosen automatically, as the option's help says.
    o.card_size = cli::decimal_in(r.card_size, "--card-size", 0, 100);
    o.card_vertical = r.card_vertical;
    try {
        std::tie(o.width, o.height) = cli::parse_size(r.video.size);
    } catch (const cli::UsageError& e) {
        // This command counts a size it cannot use among the run's failures, not its usage.
        throw base::RunFailure(e.what());
    }
    return c;
}

std::shared_ptr<cli::Declared<Raw>> declare() {
    return std::make_shared<cli::Declared<Raw>>("page_flip_video", "ページめくり動画を作る",
                                                add_options);
}

int run(FlipCommandLine c) {
    // From here on Ctrl-C cancels the build cleanly instead of leaving a half-written file.
    const std::atomic<bool>* interrupted = cli::interrupt_flag();
    Options& o = c.options;
    // The page list has already been picked from the folder and PDF sources by the selection
    // options.
    const PageList pages = command_pages(command_sources(c.folder, c.pdf), o);

    // The page list is passed so that reading pace and per-page sounds can lengthen single pages.
    const FlipPlan t = timing(static_cast<int>(pages.size()), o, &pages);
    for (const auto& w : truncated_page_warnings(pages)) std::cout << "警告: " << w << "\n";
    for (const auto& w : t.warnings) std::cout << "警告: " << w << "\n";
    if (c.plan_only) {
        // "P003: 1.00秒（めくり 0.40秒）", cards included, in video order.
        const std::vector<FlipItem> items = flip_items(pages, o);
        // The loop is bounded by both lists, so a plan shorter than the items is never overrun.
        // For example, at 30 fps a hold of 30 and a flip of 12 print "1.40秒（めくり 0.40秒）".
        for (std::size_t i = 0; i < items.size() && i < t.plan.size(); ++i) {
            const auto [hold, flip] = t.plan[i];
            std::cout << items[i].label << ": " << base::fmt_fixed(double(hold + flip) / o.fps, 2)
                      << "秒（めくり " << base::fmt_fixed(double(flip) / o.fps, 2) << "秒）\n";
        }
    }
    std::vector<std::string> labels;
    for (const auto& e : pages) labels.push_back(page_label(e.n, e.src));
    std::cout << "使うページ: " << base::join(labels, ", ") << "\n"
              << "動画の長さ: 約" << base::fmt_fixed(t.total_sec, 1) << "秒（1枚 "
              << base::fmt_fixed(t.spp, 2) << "秒）" << std::endl;
    // A plan-only run ends here, before ffmpeg is looked for or any file is made.
    if (c.plan_only) return 0;

    // The interrupt flag is passed as the build's cancel flag.
    const std::string out = build_video(pages, o, cli::ProgressPrinter("コマ"), interrupted);
    std::cout << "出力: " << out << std::endl;
    return 0;
}

}  // namespace

}  // namespace page_flip_video

template <>
page_flip_video::FlipCommandLineParser::ReusableParser() {
    // The declared parser is made once and captured, so each parse reuses it and only runs the
    // conversion.
    parse_ = [declared = page_flip_video::declare()](const std::vector<std::string>& args) {
        return page_flip_video::to_command_line(declared->parse(args));
    };
}

namespace page_flip_video {

FlipCommandLine parse_flip_command_line(const std::vector<std::string>& args) {
    return FlipCommandLineParser().parse(args);
}

int main(const std::vector<std::string>& args) {
    // run receives the parsed Raw record and sees only the converted command line.
    return declare()->run(args, [](const Raw& raw) { return run(to_command_line(raw)); });
}

}  // namespace page_flip_video
