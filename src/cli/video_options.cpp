/*
 * Groups the option declarations the video programs share, so each program registers only the
 * groups it uses and passes its own help texts where they differ. The groups bind options through
 * p_ to the text and flag fields of a_, keeping the typed texts. apply_video_args then converts
 * those texts with the helpers in values.hpp, checking ranges and filling koma_video::Options.
 * apply_card_urls checks the QR links against card settings already in the options. Declarations
 * must come before parsing, and conversion after it.
 */
#include "cli/video_options.hpp"

#include <tuple>

#include "base/text.hpp"
#include "cli/values.hpp"

namespace cli {

// The folder is positional, having no dash; the PDF source is an option.
void VideoOptions::sources(const char* pdf_help) {
    p_.path("folder", a_.folder, "画像フォルダ");
    p_.path("--pdf", a_.pdf, pdf_help);
}

void VideoOptions::selection() {
    p_.integer("--count", a_.count, "使う枚数（0で全部）");
    p_.flag("--random", a_.random, "枚数指定時にランダムで選ぶ");
    p_.integer("--start", a_.start, "連続のときの開始ページ番号");
    // --seed has no help text and stays empty unless given, which apply_video_args treats as
    // keeping the seed already in the options.
    p_.integer("--seed", a_.seed);
}

void VideoOptions::total(const char* help) {
    p_.number("--total", a_.total, help);
}

void VideoOptions::ltr(const char* help) {
    p_.flag("--ltr", a_.ltr, help);
}

void VideoOptions::intro() {
    p_.text("--intro", a_.intro, "冒頭カードの文字（\\n で改行）");
    p_.text("--intro-url", a_.intro_url, "冒頭カードの下に入れるQRコードのURL");
}

void VideoOptions::outro() {
    p_.text("--outro", a_.outro, "ラストカードの文字（\\n で改行）");
    p_.text("--outro-url", a_.outro_url, "ラストカードの下に入れるQRコードのURL");
}

void VideoOptions::output(const char* sfx_help) {
    p_.flag("--phone", a_.phone, "スマホの枠の中に動画を描く（動画全体の大きさは変わらない）");
    p_.choice("--phone-bg", a_.phone_bg, {"white", "black"}, "スマホの枠の外の色");
    p_.text("--size", a_.size);
    p_.integer("--fps", a_.fps);
    p_.choice("--bg", a_.bg, {"blur", "black", "white"});
    p_.path("--bgm", a_.bgm);
    p_.number("--volume", a_.volume);
    p_.number("--fade", a_.fade);
    p_.path("--sfx", a_.sfx, sfx_help);
    p_.number("--sfx-volume", a_.sfx_volume);
}

void VideoOptions::voice(const char* voice_help, const char* no_doors_help,
                         const char* door_sec_help) {
    p_.path("--voice", a_.voice, voice_help);
    p_.number("--voice-volume", a_.voice_volume, "読み上げ音声の音量（%）");
    p_.flag("--no-doors", a_.no_doors, no_doors_help);
    p_.number("--door-sec", a_.door_sec, door_sec_help);
    p_.text("--voice-pages", a_.voice_pages, "音声の中で使うページの範囲（例: 3-6）。省略で全部");
}

void VideoOptions::reading(const char* help) {
    p_.choice("--reading", a_.reading, {"off", "auto"}, help);
    p_.number("--read-speed", a_.read_speed, "読む速さ（1秒に何文字。--reading auto のとき）");
    p_.number("--read-max", a_.read_max,
              "文字の量で1コマに足す秒数の上限（--reading auto のとき）");
}

void VideoOptions::out() {
    p_.path("--out", a_.out,
            "出力する動画（.mp4 で終わる名前。動画はいつも MP4 です。省略時は最初のページの横に"
            "日時の名前）");
}

void VideoOptions::plan(const char* help) {
    p_.flag("--plan", a_.plan, help);
}

void VideoOptions::panels() {
    p_.path("--panels", a_.panels,
            "手で直したコマ割りのファイル（省略でページのフォルダの koma_panels.json、none "
            "で使わない）");
}

// Runs after parsing and converts in this order, so when several values are bad only the first
// one's UsageError is reported.
void apply_video_args(const VideoArgs& a, koma_video::Options& o) {
    o.count = static_cast<int>(integer_in(a.count, "--count", 0, MAX_PAGES));
    // A count of 0 selects every page.
    o.select_mode = o.count != 0 ? koma_video::SEL_COUNT : koma_video::SEL_ALL;
    o.start_mode = a.random ? koma_video::START_RANDOM : koma_video::START_SEQ;
    o.start_page = static_cast<int>(integer_in(a.start, "--start", 0, MAX_PAGES));
    if (!a.seed.empty()) o.seed = to_integer(a.seed);
    const double total = seconds_in(a.total, "--total");
    o.total_mode = total > 0;
    // A total of 0 turns total mode off yet still leaves 60 seconds in total_sec; "--total 30"
    // turns the mode on with 30.
    o.total_sec = total != 0 ? total : 60.0;
    o.direction = a.ltr ? "ltr" : "rtl";
    o.phone_frame = a.phone;
    o.phone_outside = a.phone_bg;
    o.fps = static_cast<int>(integer_in(a.fps, "--fps", MIN_FPS, MAX_FPS));
    o.bg_mode = a.bg;
    o.bgm = a.bgm;
    o.bgm_volume = gain_in(a.volume, "--volume");
    o.fade_out = seconds_in(a.fade, "--fade");
    o.sfx = a.sfx;
    o.sfx_volume = gain_in(a.sfx_volume, "--sfx-volume");
    o.voice_json = a.voice;
    // The option is in percent and the field a factor: "150" becomes 1.5.
    o.voice_volume = percent_in(a.voice_volume, "--voice-volume") / 100;
    o.voice_doors = !a.no_doors;
    o.door_sec = seconds_in(a.door_sec, "--door-sec");
    std::tie(o.voice_from, o.voice_to) = parse_voice_pages(a.voice_pages);
    o.reading_auto = a.reading == "auto";
    // Reading speed has its own range, 0.5 to 100 characters a second, rather than one of the
    // common ranges.
    o.read_speed = decimal_in(a.read_speed, "--read-speed", 0.5, 100);
    o.read_max = seconds_in(a.read_max, "--read-max");
    o.out_path = a.out;
}

// Needs o.intro_on, o.intro_kind, o.outro_on and o.outro_kind already set, since a URL is accepted
// only for a card of kind "text".
void apply_card_urls(const VideoArgs& a, koma_video::Options& o) {
    // "--intro-url は --intro（冒頭カードの文字）と一緒に指定してください"
    auto link = [](const std::string& url, bool text_card, const char* option, const char* text,
                   const char* card) {
        // A URL of blanks only counts as absent and yields an empty string; a given URL is stored
        // trimmed.
        const std::string u = base::trim(url);
        if (!u.empty() && !text_card)
            throw UsageError(std::string(option) + " は " + text + "（" + card +
                             "の文字）と一緒に指定してください");
        return u;
    };
    o.intro_url = link(a.intro_url, o.intro_on && o.intro_kind == "text", "--intro-url", "--intro",
                       "冒頭カード");
    o.outro_url = link(a.outro_url, o.outro_on && o.outro_kind == "text", "--outro-url", "--outro",
                       "ラストカード");
}

}  // namespace cli
