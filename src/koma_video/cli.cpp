#include "koma_video/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>

#include "base/errors.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "koma_video/build.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_video/cli_options.hpp"
#include "page_flip_video/cli_support.hpp"
#include "page_flip_video/sources.hpp"

namespace koma_video {

namespace {

namespace cli = page_flip_video::cli;
namespace pfv = page_flip_video;

// Option texts as typed; numbers are converted after parsing so their checks speak Japanese.
struct Raw {
    std::string folder, pdf, script, header, footer, intro, outro,
        size = "1080x1920", bg = "blur", bgm, sfx, voice, voice_pages, skip, out,
        phone_bg = "white", panel_action = "slide", page_action = "dip_black",
        detect = "standard";
    std::string count = "0", start = "1", seed, panel_sec = "1.0", page_factor = "2.0", total = "0",
                trans_sec = "0.35", panel_zoom = "15.0", panel_max_h = "80.0", zoom = "15.0",
                fps = "30", volume = "0.8", fade = "1.5", sfx_volume = "0.7",
                voice_volume = "100.0", door_sec = "1.0";
    bool random = false, ltr = false, footer_page = false, phone = false, no_doors = false,
         plan = false;
};

void add_options(CLI::App& app, Raw& r) {
    app.set_help_flag("-h,--help", "この説明を出して終わる");
    cli::OptionAdder add(app);
    auto path = [&](const char* n, std::string& v, const char* h = "") { add.path(n, v, h); };
    auto text = [&](const char* n, std::string& v, const char* h = "") { add.text(n, v, h); };
    auto integer = [&](const char* n, std::string& v, const char* h = "") { add.integer(n, v, h); };
    auto number = [&](const char* n, std::string& v, const char* h = "") { add.number(n, v, h); };
    auto choice = [&](const char* n, std::string& v, const std::vector<std::string>& c,
                      const char* h = "") { add.choice(n, v, c, h); };
    path("folder", r.folder, "画像フォルダ");
    path("--pdf", r.pdf, "PDF（コマ検出はせず、1ページ全体を見せる）");
    integer("--count", r.count, "使う枚数（0で全部）");
    add.flag("--random", r.random);
    integer("--start", r.start);
    integer("--seed", r.seed);
    path("--script", r.script, "台本 script.yaml（コマ数の検算・セリフ量で秒数）");
    number("--panel-sec", r.panel_sec, "1コマの基本の秒数");
    number("--page-factor", r.page_factor,
           "1枚絵（扉絵・表紙など）の秒数＝1コマの基本秒数×この係数");
    number("--total", r.total, "全体で何秒に収めるか");
    choice("--panel-action", r.panel_action, TRANSITION_KINDS, "コマ→コマの切り替え");
    choice("--page-action", r.page_action, TRANSITION_KINDS, "ページ→ページの切り替え");
    number("--trans-sec", r.trans_sec);
    add.flag("--ltr", r.ltr, "左開き（洋書）");
    choice("--detect", r.detect, {"standard", "precise"},
           "コマ検出の方式。precise は裁ち切りや吹き出しでつながったコマも分け、--ltr では左から読む");
    text("--header", r.header, "画面の上に入れる文字（タイトル）。\\n で改行");
    add.flag("--footer-page", r.footer_page, "下に「12 / 128」のページ番号を添える");
    text("--footer", r.footer,
         "画面の下に入れるタイトル。「12=第1章,45=第2章」のようにページ番号=文字をカンマで並べる");
    number("--panel-zoom", r.panel_zoom, "コマを見せている間の拡大（％。縦長のコマで効く）");
    number("--panel-max-h", r.panel_max_h, "コマの最初の高さの上限（画面の高さの％）");
    number("--zoom", r.zoom, "コマが見つからないページの拡大（％）");
    add.flag("--phone", r.phone, "スマホの枠の中に動画を描く（動画全体の大きさは変わらない）");
    choice("--phone-bg", r.phone_bg, {"white", "black"}, "スマホの枠の外の色");
    text("--size", r.size);
    integer("--fps", r.fps);
    choice("--bg", r.bg, {"blur", "black", "white"});
    path("--bgm", r.bgm);
    number("--volume", r.volume);
    number("--fade", r.fade);
    path("--sfx", r.sfx, "切り替えの効果音の素材");
    number("--sfx-volume", r.sfx_volume);
    path("--voice", r.voice,
         "読み上げ音声のコマ用の時間割（*_panel_timeline."
         "json）。コマの秒数と切り替えを音声に合わせる");
    number("--voice-volume", r.voice_volume, "読み上げ音声の音量（%）");
    add.flag("--no-doors", r.no_doors,
             "音声に合わせるとき、扉（P005a など）・声の無いページを入れない");
    number("--door-sec", r.door_sec, "扉・声の無いページを見せる秒数（音声に合わせるとき）");
    text("--voice-pages", r.voice_pages, "音声の中で使うページの範囲（例: 3-6）。省略で全部");
    text("--skip", r.skip, "動画に入れないページ（例: P003,P005a）。使うページを選んだあとに外す");
    path("--out", r.out);
    // Title and last text cards, as the page-flip command offers them.
    text("--intro", r.intro, "冒頭カードの文字（\\n で改行）");
    text("--outro", r.outro, "ラストカードの文字（\\n で改行）");
    add.flag(
        "--plan", r.plan,
        "ページごとの見せ方（コマの数、ページ全体ならそのわけ）を出して、動画は作らずに終わる");
}

// "12=第1章,45=第2章" → two chapter lines "12 第1章" and "45 第2章".
std::string footer_chapters(const std::string& text) {
    std::vector<std::string> lines;
    for (std::string piece : base::split(text, ",")) {
        const auto eq = piece.find('=');
        if (eq != std::string::npos) piece[eq] = ' ';
        lines.push_back(piece);
    }
    return base::join(lines, "\n");
}

std::vector<std::string> skip_labels(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& piece : base::split(text, ",")) {
        std::string label = base::trim(piece);
        if (!label.empty()) out.push_back(label);
    }
    return out;
}

CommandLine to_command_line(const Raw& r) {
    CommandLine c;
    KomaOptions& o = c.options;
    c.folder = r.folder;
    c.pdf = r.pdf;
    c.plan_only = r.plan;
    o.count = static_cast<int>(cli::integer_in(r.count, "--count", 0, cli::MAX_PAGES));
    o.select_mode = o.count != 0 ? SEL_COUNT : SEL_ALL;
    o.start_mode = r.random ? START_RANDOM : START_SEQ;
    o.start_page = static_cast<int>(cli::integer_in(r.start, "--start", 0, cli::MAX_PAGES));
    if (!r.seed.empty()) o.seed = cli::to_integer(r.seed);
    o.script = r.script;
    o.panel_sec = cli::seconds_in(r.panel_sec, "--panel-sec");
    o.page_factor = cli::decimal_in(r.page_factor, "--page-factor", 0, cli::MAX_PERCENT);
    const double total = cli::seconds_in(r.total, "--total");
    o.total_mode = total > 0;
    o.total_sec = total != 0 ? total : 60.0;
    o.panel_action = r.panel_action;
    o.page_action = r.page_action;
    o.trans_sec = cli::seconds_in(r.trans_sec, "--trans-sec");
    o.direction = r.ltr ? "ltr" : "rtl";
    o.detect = r.detect;
    o.header_on = !r.header.empty();
    o.header_text = cli::unescape_newlines(r.header);
    o.footer_page = r.footer_page;
    o.footer_chapters = footer_chapters(r.footer);
    o.footer_on = !r.footer.empty() || r.footer_page;
    o.panel_zoom = cli::percent_in(r.panel_zoom, "--panel-zoom") / 100;
    o.panel_max_h = cli::percent_in(r.panel_max_h, "--panel-max-h") / 100;
    o.zoom = cli::percent_in(r.zoom, "--zoom") / 100;
    o.phone_frame = r.phone;
    o.phone_outside = r.phone_bg;
    std::tie(o.width, o.height) = cli::parse_size(r.size);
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
    o.skip_pages = skip_labels(r.skip);
    o.out_path = r.out;
    o.intro_on = !r.intro.empty();
    o.intro_text = cli::unescape_newlines(r.intro);
    o.outro_on = !r.outro.empty();
    o.outro_text = cli::unescape_newlines(r.outro);
    return c;
}

// "P003: コマ 5", or "P004: ページ全体（{why}）" for a page shown whole.
std::string plan_line(const pfv::PageEntry& page, const koma_tour::PagePlan& plan) {
    const std::string label = pfv::page_label(page.n, page.src);
    if (!plan.panels.empty()) return label + ": コマ " + std::to_string(plan.panels.size());
    return label + ": ページ全体（" + plan.reason + "）";
}

std::unique_ptr<CLI::App> make_app(Raw& raw) {
    auto app =
        std::make_unique<CLI::App>("コマ動画を作る（マンガをコマごとに見せる）", "koma_video");
    add_options(*app, raw);
    return app;
}

int run(CommandLine c) {
    // From here on Ctrl-C cancels the build cleanly instead of leaving a half-written file.
    const std::atomic<bool>* interrupted = cli::interrupt_flag();
    KomaOptions& o = c.options;
    if (c.folder.empty() && c.pdf.empty())
        throw cli::UsageError("画像フォルダか --pdf を指定してください");
    const pfv::SourceList sources = cli::list_sources(c.folder, c.pdf);

    o.footer_total = 0;
    for (const auto& [name, pages] : sources)
        for (const auto& e : pages) o.footer_total = std::max(o.footer_total, e.n);

    // Skipped pages are dropped after selection, so the selection sees the whole source.
    const std::vector<std::string> skip = o.skip_pages;
    o.skip_pages.clear();
    pfv::PageList pages;
    pfv::Notes notes;
    try {
        std::tie(pages, notes) = pfv::select_pages_multi(sources, o);
    } catch (const base::InputError& e) {
        throw cli::UsageError(e.what());
    }
    for (const auto& note : notes) std::cout << "注意: " << note << "\n";
    std::cout.flush();
    if (pages.empty()) throw cli::UsageError("使えるページがありません");

    o.skip_pages = skip;
    pages = drop_skipped(pages, o);
    if (pages.empty()) throw cli::UsageError("全部のページが外れています");

    const auto plans = plan_pages(pages, o, {}, interrupted);
    const Timeline t = timeline(pages, o, &plans);
    for (const auto& w : pfv::truncated_page_warnings(pages)) std::cout << "警告: " << w << "\n";
    for (const auto& w : t.warnings) std::cout << "警告: " << w << "\n";
    if (c.plan_only) {
        for (std::size_t i = 0; i < pages.size(); ++i)
            std::cout << plan_line(pages[i], plans[i]) << "\n";
    }
    std::cout << "使うページ: " << pages.size() << "枚（コマで見せるページ " << t.tour_pages
              << "）\u3000動画の長さ: 約" << base::fmt_fixed(t.total_sec, 1) << "秒\n";
    std::cout.flush();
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

struct CommandLineParser::State {
    Raw raw;
    std::unique_ptr<CLI::App> app = make_app(raw);
};

CommandLineParser::CommandLineParser() : state_(std::make_unique<State>()) {}
CommandLineParser::~CommandLineParser() = default;

CommandLine CommandLineParser::parse(const std::vector<std::string>& args) {
    // The options write into `raw` only when given; the parser forgets its last results itself.
    state_->raw = Raw{};
    cli::parse_args(*state_->app, args);
    return to_command_line(state_->raw);
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    return CommandLineParser().parse(args);
}

int main(const std::vector<std::string>& args) {
    Raw raw;
    auto app = make_app(raw);
    return cli::run_command(*app, args, [&] { return run(to_command_line(raw)); });
}

}  // namespace koma_video
