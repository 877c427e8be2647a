#include "koma_video/cli.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "cli/command.hpp"
#include "cli/values.hpp"
#include "cli/video_options.hpp"
#include "koma_tour/script.hpp"
#include "koma_video/build.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_video/command_pages.hpp"
#include "page_flip_video/sources.hpp"

namespace koma_video {

namespace {

namespace pfv = page_flip_video;

// Option texts as typed; numbers are converted after parsing so their checks speak Japanese.
struct Raw {
    cli::VideoArgs video;
    std::string script, header, footer, skip, panel_action = "slide", page_action = "dip_black",
                                              detect = "standard";
    std::string panel_sec = "1.0", page_factor = "2.0", trans_sec = "0.35", panel_zoom = "15.0",
                panel_max_h = "80.0", zoom = "15.0";
    bool footer_page = false;
};

void add_options(cli::Parser& p, Raw& r) {
    cli::VideoOptions video(p, r.video);
    video.sources("PDF（コマ検出はせず、1ページ全体を見せる）");
    video.selection();
    p.path("--script", r.script,
           "台本 script.yaml（コマ数の検算・セリフ量で秒数。読めない台本では止まります）");
    p.number("--panel-sec", r.panel_sec, "1コマの基本の秒数");
    p.number("--page-factor", r.page_factor,
             "1枚絵（扉絵・表紙など）の秒数＝1コマの基本秒数×この係数");
    video.total("全体で何秒に収めるか");
    video.reading(
        "auto: ページから文字を読み取り、台本の無いコマを文字の量だけ長く見せる（1枚絵は読める"
        "だけの秒数以上）");
    p.choice("--panel-action", r.panel_action, TRANSITION_KINDS, "コマ→コマの切り替え");
    p.choice("--page-action", r.page_action, TRANSITION_KINDS, "ページ→ページの切り替え");
    p.number("--trans-sec", r.trans_sec);
    video.ltr("左開き（洋書）");
    p.choice(
        "--detect", r.detect, {"standard", "precise"},
        "コマ検出の方式。precise は裁ち切りや吹き出しでつながったコマも分け、--ltr では左から読む");
    video.panels();
    p.text("--header", r.header, "画面の上に入れる文字（タイトル）。\\n で改行");
    p.flag("--footer-page", r.footer_page, "下に「12 / 128」のページ番号を添える");
    p.text(
        "--footer", r.footer,
        "画面の下に入れるタイトル。「12=第1章,45=第2章」のようにページ番号=文字をカンマで並べる");
    p.number("--panel-zoom", r.panel_zoom, "コマを見せている間の拡大（％。縦長のコマで効く）");
    p.number("--panel-max-h", r.panel_max_h, "コマの最初の高さの上限（画面の高さの％）");
    p.number("--zoom", r.zoom, "コマが見つからないページの拡大（％）");
    video.output("切り替えの効果音の素材");
    video.voice(
        "読み上げ音声のコマ用の時間割（*_panel_timeline."
        "json）。コマの秒数と切り替えを音声に合わせる",
        "音声に合わせるとき、扉（P005a など）・声の無いページを入れない",
        "扉・声の無いページを見せる秒数（音声に合わせるとき）");
    p.text("--skip", r.skip,
           "動画に入れないページ（例: P003,P005a）。使うページを選んだあとに外す");
    video.out();
    // Title and last text cards, as the page-flip command offers them.
    video.intro();
    video.outro();
    video.plan(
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
    c.folder = r.video.folder;
    c.pdf = r.video.pdf;
    c.plan_only = r.video.plan;
    cli::apply_video_args(r.video, o);
    o.script = r.script;
    o.panel_sec = cli::seconds_in(r.panel_sec, "--panel-sec");
    o.page_factor = cli::decimal_in(r.page_factor, "--page-factor", 0, cli::MAX_PERCENT);
    o.panel_action = r.panel_action;
    o.page_action = r.page_action;
    o.trans_sec = cli::seconds_in(r.trans_sec, "--trans-sec");
    o.detect = r.detect;
    o.panels_file = r.video.panels;
    o.header_on = !r.header.empty();
    o.header_text = cli::unescape_newlines(r.header);
    o.footer_page = r.footer_page;
    o.footer_chapters = footer_chapters(r.footer);
    o.footer_on = !r.footer.empty() || r.footer_page;
    o.panel_zoom = cli::percent_in(r.panel_zoom, "--panel-zoom") / 100;
    // A panel's first height is a share of the screen: 0 would leave no picture at all.
    o.panel_max_h = cli::decimal_in(r.panel_max_h, "--panel-max-h", 1, cli::MAX_PERCENT) / 100;
    o.zoom = cli::percent_in(r.zoom, "--zoom") / 100;
    std::tie(o.width, o.height) = cli::parse_size(r.video.size);
    o.skip_pages = skip_labels(r.skip);
    o.intro_on = !r.video.intro.empty();
    o.intro_text = cli::unescape_newlines(r.video.intro);
    o.outro_on = !r.video.outro.empty();
    o.outro_text = cli::unescape_newlines(r.video.outro);
    cli::apply_card_urls(r.video, o);
    return c;
}

// A script named on the command line is meant to be used: one that cannot be read, or holds no
// page, ends the run with the reason rather than making a video without it.
void check_named_script(const std::string& path) {
    const std::string head = "台本を読めません: " + path + "（";
    std::string bytes;
    try {
        bytes = base::read_data_file(path);
    } catch (const std::filesystem::filesystem_error& e) {
        throw base::InputError(head + base::describe_error(e.code()) + "）");
    }
    // UTF-16 keeps a zero byte beside every ASCII character, which UTF-8 text never has.
    if (base::utf8_sanitize(bytes) != bytes || bytes.find('\0') != std::string::npos)
        throw base::InputError(head +
                               "UTF-8 のテキストではありません。Shift-JIS や UTF-16 の台本は "
                               "UTF-8 で保存し直してください）");
    if (koma_tour::load_script(path).empty())
        throw base::InputError(head + "ページが一つも見つかりません。書き方を確かめてください）");
}

// What the build does with the page at `index` of the used list, from the timeline: "P003:
// コマ 5" for a page toured panel by panel ("P003: コマ 5（手動）" when set by hand), "P004:
// ページ全体（{why}）" for a page shown whole (no panels found, or the narration's own reason),
// or "P005: 使わない（…）" when every panel is switched off. With the reading pace on, each
// panel's (or the page's) characters and seconds follow: "　12字 2.50秒 / 0字 1.00秒", "台本"
// before them when the script gave the counts.
std::string plan_line(const pfv::PageEntry& page, const koma_tour::PagePlan& plan,
                      const Timeline& t, int index, const KomaOptions& o) {
    const std::string label = pfv::page_label(page.n, page.src);
    const bool by_script = !o.script.empty() && plan.scripted;
    int panels = 0;
    bool whole = false;
    std::vector<std::string> read;
    auto entry = [](int chars, double sec) {
        return std::to_string(chars) + "字 " + base::fmt_fixed(sec, 2) + "秒";
    };
    for (const Seg& s : t.segs) {
        if (s.page_idx != index) continue;
        panels += s.kind == "panel";
        whole |= s.kind == "page";
        if (s.kind == "panel" && s.panel >= 0 && s.panel < static_cast<int>(plan.panels.size())) {
            const koma_tour::PanelInfo& p = plan.panels[s.panel];
            read.push_back(entry(by_script ? p.chars : p.read_chars, s.base));
        } else if (s.kind == "page") {
            read.push_back(entry(plan.read_chars, s.base));
        }
    }
    const std::string pace = o.reading_auto && !read.empty()
                                 ? (by_script ? "\u3000台本 " : "\u3000") + base::join(read, " / ")
                                 : "";
    if (panels > 0)
        return label + ": コマ " + std::to_string(panels) + (plan.hand ? "（手動）" : "") + pace;
    if (!whole) return label + ": 使わない（コマを全部外しています）";
    const auto why = t.whole_reasons.find(index);
    return label + ": ページ全体（" + (why != t.whole_reasons.end() ? why->second : plan.reason) +
           "）" + pace;
}

std::shared_ptr<cli::Declared<Raw>> declare() {
    return std::make_shared<cli::Declared<Raw>>(
        "koma_video", "コマ動画を作る（マンガをコマごとに見せる）", add_options);
}

int run(CommandLine c) {
    // From here on Ctrl-C cancels the build cleanly instead of leaving a half-written file.
    const std::atomic<bool>* interrupted = cli::interrupt_flag();
    KomaOptions& o = c.options;
    if (!o.script.empty()) check_named_script(o.script);
    const pfv::SourceList sources = pfv::command_sources(c.folder, c.pdf);
    if (!o.panels_file.empty() && o.panels_file != "none" && !base::is_file(o.panels_file))
        throw cli::UsageError("--panels のファイルが見つかりません: " + o.panels_file);

    o.footer_total = 0;
    for (const auto& [name, pages] : sources)
        for (const auto& e : pages) o.footer_total = std::max(o.footer_total, e.n);

    // Skipped pages are dropped after selection, so the selection sees the whole source.
    const std::vector<std::string> skip = o.skip_pages;
    o.skip_pages.clear();
    pfv::PageList pages = pfv::command_pages(sources, o);
    if (pages.empty()) throw cli::UsageError("使えるページがありません");

    o.skip_pages = skip;
    pages = drop_skipped(pages, o);
    if (pages.empty()) throw cli::UsageError("全部のページが外れています");

    const auto plans = plan_pages(pages, o, {}, interrupted);
    const Timeline t = timeline(pages, o, &plans);
    for (const auto& w : pfv::truncated_page_warnings(pages)) std::cout << "警告: " << w << "\n";
    for (const auto& w : t.warnings) std::cout << "警告: " << w << "\n";
    for (const auto& w : hand_panel_notes(pages, o)) std::cout << "注意: " << w << "\n";
    if (c.plan_only) {
        for (std::size_t i = 0; i < pages.size(); ++i)
            std::cout << plan_line(pages[i], plans[i], t, static_cast<int>(i), o)
                      << "\n";
    }
    std::cout << "使うページ: " << pages.size() << "枚（コマで見せるページ " << t.tour_pages
              << "）\u3000動画の長さ: 約" << base::fmt_fixed(t.total_sec, 1) << "秒\n";
    std::cout.flush();
    if (c.plan_only) return 0;

    const std::string out = build_video(pages, o, cli::ProgressPrinter("コマ"), interrupted);
    std::cout << "出力: " << out << std::endl;
    return 0;
}

}  // namespace

}  // namespace koma_video

template <>
koma_video::CommandLineParser::ReusableParser() {
    parse_ = [declared = koma_video::declare()](const std::vector<std::string>& args) {
        return koma_video::to_command_line(declared->parse(args));
    };
}

namespace koma_video {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    return CommandLineParser().parse(args);
}

int main(const std::vector<std::string>& args) {
    return declare()->run(args, [](const Raw& raw) { return run(to_command_line(raw)); });
}

}  // namespace koma_video
