#include "page_flip_video/flip_cli.hpp"

#include <CLI/CLI.hpp>
#include <atomic>
#include <iostream>
#include <memory>

#include "base/errors.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "page_flip_video/cli_options.hpp"
#include "page_flip_video/cli_support.hpp"
#include "page_flip_video/flip_video.hpp"
#include "page_flip_video/sources.hpp"

namespace page_flip_video {

namespace {

using koma_video::Options;

// Option texts as typed; numbers are converted after parsing so their checks speak Japanese.
struct Raw {
    std::string folder, pdf, intro, outro, intro_image, outro_image, card_font,
        size = "1080x1920", bg = "blur", bgm, sfx, voice, voice_pages, out, style = "curl",
        card_style = "black", phone_bg = "white";
    std::string count = "0", start = "1", seed, sec = "1.0", total = "0", ratio = "0.4",
                human = "1.0", overhang = "6.0", shadow = "55.0", curl_radius = "9.0", zoom = "4.0",
                intro_sec = "2.0", outro_sec = "2.5", card_size = "0", fps = "30", volume = "0.8",
                fade = "1.5", sfx_volume = "0.7", voice_volume = "100.0", door_sec = "1.0";
    bool random = false, no_keep_first = false, no_flip = false, ltr = false, card_vertical = false,
         phone = false, no_doors = false, plan = false;
};

void add_options(CLI::App& app, Raw& r) {
    app.set_help_flag("-h,--help", "この説明を出して終わる");
    cli::OptionAdder add(app);
    add.path("folder", r.folder, "画像フォルダ");
    add.path("--pdf", r.pdf,
             "PDF（1ページずつ画像にして使う）。フォルダと両方指定すると、交互に選ぶ");
    add.integer("--count", r.count, "使う枚数（0で全部）");
    add.flag("--random", r.random, "枚数指定時にランダムで選ぶ");
    add.integer("--start", r.start, "連続のときの開始ページ番号");
    add.integer("--seed", r.seed);
    add.flag("--no-keep-first", r.no_keep_first);
    add.number("--sec", r.sec, "1枚あたりの秒数");
    add.number("--total", r.total, "全体で何秒に収めるか（指定すると --sec は無視）");
    add.number("--ratio", r.ratio);
    add.flag("--no-flip", r.no_flip);
    add.flag("--ltr", r.ltr);
    add.choice("--style", r.style, {"curl", "door"});
    add.number("--human", r.human);
    add.number("--overhang", r.overhang, "紙がページの外へはみ出す量（%）");
    add.number("--shadow", r.shadow, "めくりの影の濃さ（%）");
    add.number("--curl-radius", r.curl_radius, "巻きの大きさ（ページ幅に対する%）");
    add.number("--zoom", r.zoom, "静止中の拡大（％。0でなし）");
    add.text("--intro", r.intro, "冒頭カードの文字（\\n で改行）");
    add.number("--intro-sec", r.intro_sec);
    add.text("--outro", r.outro, "ラストカードの文字（\\n で改行）");
    add.number("--outro-sec", r.outro_sec);
    add.path("--intro-image", r.intro_image, "冒頭カードに使う画像（指定すると文字は使わない）");
    add.path("--outro-image", r.outro_image, "ラストカードに使う画像（指定すると文字は使わない）");
    add.choice("--card-style", r.card_style, {"black", "navy", "white"});
    add.path("--card-font", r.card_font, "カード文字のフォントファイル（空なら源暎アンチック）");
    add.number("--card-size", r.card_size, "カード文字の大きさ（画面の高さの％。0で自動）");
    add.flag("--card-vertical", r.card_vertical, "カード文字を縦書きにする");
    add.flag("--phone", r.phone, "スマホの枠の中に動画を描く（動画全体の大きさは変わらない）");
    add.choice("--phone-bg", r.phone_bg, {"white", "black"}, "スマホの枠の外の色");
    add.text("--size", r.size);
    add.integer("--fps", r.fps);
    add.choice("--bg", r.bg, {"blur", "black", "white"});
    add.path("--bgm", r.bgm);
    add.number("--volume", r.volume);
    add.number("--fade", r.fade);
    add.path("--sfx", r.sfx, "めくり効果音の素材");
    add.number("--sfx-volume", r.sfx_volume);
    add.path("--voice", r.voice,
             "読み上げ音声の時間割（*_timeline.json）。ページの秒数とめくりを音声に合わせる");
    add.number("--voice-volume", r.voice_volume, "読み上げ音声の音量（%）");
    add.flag("--no-doors", r.no_doors, "音声に合わせるとき、扉（P005a など）を入れない");
    add.number("--door-sec", r.door_sec, "扉を見せる秒数（音声に合わせるとき）");
    add.text("--voice-pages", r.voice_pages, "音声の中で使うページの範囲（例: 3-6）。省略で全部");
    add.path("--out", r.out);
    add.flag("--plan", r.plan, "ページごとの秒数とめくりの秒数を出して、動画は作らずに終わる");
}

FlipCommandLine to_command_line(const Raw& r) {
    FlipCommandLine c;
    Options& o = c.options;
    c.folder = r.folder;
    c.pdf = r.pdf;
    c.plan_only = r.plan;
    o.count = static_cast<int>(cli::integer_in(r.count, "--count", 0, cli::MAX_PAGES));
    o.select_mode = o.count != 0 ? koma_video::SEL_COUNT : koma_video::SEL_ALL;
    o.start_mode = r.random ? koma_video::START_RANDOM : koma_video::START_SEQ;
    o.start_page = static_cast<int>(cli::integer_in(r.start, "--start", 0, cli::MAX_PAGES));
    if (!r.seed.empty()) o.seed = cli::to_integer(r.seed);
    o.keep_first = !r.no_keep_first;
    o.sec_per_page = cli::seconds_in(r.sec, "--sec");
    const double total = cli::seconds_in(r.total, "--total");
    o.total_mode = total > 0;
    o.total_sec = total != 0 ? total : 60.0;
    o.flip_ratio = cli::decimal_in(r.ratio, "--ratio", 0, 1);
    o.flip_on = !r.no_flip;
    o.direction = r.ltr ? "ltr" : "rtl";
    o.style = r.style;
    o.human = cli::decimal_in(r.human, "--human", 0, 10);
    o.overhang = cli::percent_in(r.overhang, "--overhang") / 100;
    o.shadow = cli::percent_in(r.shadow, "--shadow") / 100;
    o.curl_radius = cli::percent_in(r.curl_radius, "--curl-radius") / 100;
    o.zoom = cli::percent_in(r.zoom, "--zoom") / 100;
    // A card is on as soon as it has something to show; an image wins over text.
    o.intro_text = cli::unescape_newlines(r.intro);
    o.intro_image = r.intro_image;
    o.intro_on = !base::trim(o.intro_text).empty() || !r.intro_image.empty();
    o.intro_kind = r.intro_image.empty() ? "text" : "image";
    o.intro_sec = cli::seconds_in(r.intro_sec, "--intro-sec");
    o.outro_text = cli::unescape_newlines(r.outro);
    o.outro_image = r.outro_image;
    o.outro_on = !base::trim(o.outro_text).empty() || !r.outro_image.empty();
    o.outro_kind = r.outro_image.empty() ? "text" : "image";
    o.outro_sec = cli::seconds_in(r.outro_sec, "--outro-sec");
    o.card_style = r.card_style;
    o.card_font = r.card_font;
    o.card_size = cli::decimal_in(r.card_size, "--card-size", 0, 100);
    o.card_vertical = r.card_vertical;
    o.phone_frame = r.phone;
    o.phone_outside = r.phone_bg;
    try {
        std::tie(o.width, o.height) = cli::parse_size(r.size);
    } catch (const cli::UsageError& e) {
        // This command counts a size it cannot use among the run's failures, not its usage.
        throw base::RunFailure(e.what());
    }
    o.fps = static_cast<int>(cli::integer_in(r.fps, "--fps", cli::MIN_FPS, cli::MAX_FPS));
    o.bg_mode = r.bg;
    o.bgm = r.bgm;
    o.bgm_volume = cli::gain_in(r.volume, "--volume");
    o.fade_out = cli::seconds_in(r.fade, "--fade");
    o.sfx = r.sfx;
    o.sfx_volume = cli::gain_in(r.sfx_volume, "--sfx-volume");
    o.voice_json = r.voice;
    o.voice_volume = cli::percent_in(r.voice_volume, "--voice-volume") / 100;
    o.voice_doors = !r.no_doors;
    o.door_sec = cli::seconds_in(r.door_sec, "--door-sec");
    std::tie(o.voice_from, o.voice_to) = cli::parse_voice_pages(r.voice_pages);
    o.out_path = r.out;
    return c;
}

std::unique_ptr<CLI::App> make_app(Raw& raw) {
    auto app = std::make_unique<CLI::App>("ページめくり動画を作る", "page_flip_video");
    add_options(*app, raw);
    return app;
}

int run(FlipCommandLine c) {
    // From here on Ctrl-C cancels the build cleanly instead of leaving a half-written file.
    const std::atomic<bool>* interrupted = cli::interrupt_flag();
    Options& o = c.options;
    if (c.folder.empty() && c.pdf.empty())
        throw cli::UsageError("画像フォルダか --pdf を指定してください");
    const SourceList sources = cli::list_sources(c.folder, c.pdf);

    PageList pages;
    Notes notes;
    try {
        std::tie(pages, notes) = select_pages_multi(sources, o);
    } catch (const base::InputError& e) {
        throw cli::UsageError(e.what());
    }
    for (const auto& note : notes) std::cout << "注意: " << note << "\n";

    const FlipPlan t = timing(static_cast<int>(pages.size()), o, &pages);
    for (const auto& w : truncated_page_warnings(pages)) std::cout << "警告: " << w << "\n";
    for (const auto& w : t.warnings) std::cout << "警告: " << w << "\n";
    if (c.plan_only) {
        // "P003: 1.00秒（めくり 0.40秒）", cards included, in video order.
        const std::vector<FlipItem> items = flip_items(pages, o);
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
    if (c.plan_only) return 0;

    cli::ProgressPrinter print("コマ");
    const std::string out = build_video(
        pages, o,
        [&](long long done, long long total, const std::string& msg) { print(done, total, msg); },
        interrupted);
    std::cout << "出力: " << out << std::endl;
    return 0;
}

}  // namespace

struct FlipCommandLineParser::State {
    Raw raw;
    std::unique_ptr<CLI::App> app = make_app(raw);
};

FlipCommandLineParser::FlipCommandLineParser() : state_(std::make_unique<State>()) {}
FlipCommandLineParser::~FlipCommandLineParser() = default;

FlipCommandLine FlipCommandLineParser::parse(const std::vector<std::string>& args) {
    // The options write into `raw` only when given; the parser forgets its last results itself.
    state_->raw = Raw{};
    cli::parse_args(*state_->app, args);
    return to_command_line(state_->raw);
}

FlipCommandLine parse_flip_command_line(const std::vector<std::string>& args) {
    return FlipCommandLineParser().parse(args);
}

int main(const std::vector<std::string>& args) {
    Raw raw;
    auto app = make_app(raw);
    return cli::run_command(*app, args, [&] { return run(to_command_line(raw)); });
}

}  // namespace page_flip_video
