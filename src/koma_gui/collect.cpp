#include "koma_gui/collect.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "koma_gui/labels.hpp"

namespace koma_gui {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The trimmed text with the decimal digits of every script written as ASCII digits, so that a
// number typed with an input method ("３０") reads like one typed on a plain keyboard. Only
// digits are mapped: any other character outside ASCII makes the text not a number.
std::optional<std::string> ascii_number_text(std::string_view text) {
    std::string out;
    for (char32_t c : base::utf8_decode(base::trim(text))) {
        if (const auto d = base::decimal_value(c)) {
            out += static_cast<char>('0' + *d);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
    while (i < s.size() && is_digit(s[i])) ++i;
    return i;
}

// The text checked against the grammar of the kind and without a leading "+" (which from_chars
// refuses), or nullopt. Letters are refused here, so from_chars never sees "inf" or "nan".
std::optional<std::string> number_text(std::string_view text, NumKind kind) {
    std::optional<std::string> s = ascii_number_text(text);
    if (!s) return std::nullopt;
    std::size_t i = 0;
    if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) ++i;
    const std::size_t int_end = skip_digits(*s, i);
    bool digits = int_end > i;
    i = int_end;
    if (kind == NumKind::decimal) {
        if (i < s->size() && (*s)[i] == '.') {
            const std::size_t frac_end = skip_digits(*s, i + 1);
            digits = digits || frac_end > i + 1;
            i = frac_end;
        }
        if (digits && i < s->size() && ((*s)[i] == 'e' || (*s)[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < s->size() && ((*s)[j] == '+' || (*s)[j] == '-')) ++j;
            const std::size_t exp_end = skip_digits(*s, j);
            if (exp_end == j) return std::nullopt;
            i = exp_end;
        }
    }
    if (!digits || i != s->size()) return std::nullopt;
    if ((*s)[0] == '+') s->erase(0, 1);
    return s;
}

// from_chars gives no value for a number beyond the range of a double; like strtod, a huge
// magnitude becomes an infinity (so a range check still names the bounds) and a tiny one zero.
// `s` has passed number_text.
double beyond_range(std::string_view s) {
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) s.remove_prefix(1);
    const std::size_t e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::size_t j = e + 1;
        const bool exp_negative = j < s.size() && s[j] == '-';
        if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
        for (; j < s.size(); ++j) exponent = std::min(exponent * 10 + (s[j] - '0'), 1'000'000LL);
        if (exp_negative) exponent = -exponent;
    }
    // Decimal exponent of the first significant digit.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    const long long lead = first < point ? static_cast<long long>(point - first) - 1
                                         : -static_cast<long long>(first - point);
    const double magnitude = lead + exponent > 0 ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
}

std::optional<double> read_number(std::string_view text, NumKind kind) {
    const std::optional<std::string> s = number_text(text, kind);
    if (!s) return std::nullopt;
    double x = 0.0;
    const auto r = std::from_chars(s->data(), s->data() + s->size(), x);
    if (r.ec == std::errc::result_out_of_range) return beyond_range(*s);
    if (r.ec != std::errc() || r.ptr != s->data() + s->size()) return std::nullopt;
    return x;
}

[[noreturn]] void not_a_number(std::string_view name) {
    throw base::InputError("「" + std::string(name) + "」は数字で入力してください");
}

// The bounds are our own texts ("0.2", "60"), read the same way as the user's.
double bound(const char* text) {
    return *read_number(text, NumKind::decimal);
}

// The value beside `label`, or `fallback` (the field's default) when the table lacks it. The
// comboboxes only offer the table's labels, so the fallback is for a hand-edited settings file.
std::string value_or(std::span<const Label> table, const std::string& label,
                     const std::string& fallback) {
    return value_of(table, label).value_or(fallback);
}

// A font display name to its file and face; a name the table lacks is the standard font.
FontChoice font_of(const FontMap& fonts, const std::string& name) {
    for (const auto& [n, choice] : fonts) {
        if (n == name) return choice;
    }
    return FontChoice{};
}

}  // namespace

double _num(std::string_view text, std::string_view name, NumKind kind, const char* lo,
            const char* hi) {
    const std::optional<double> x = read_number(text, kind);
    if (!x) not_a_number(name);
    if ((lo && *x < bound(lo)) || (hi && *x > bound(hi))) {
        throw base::InputError("「" + std::string(name) + "」は " + (lo ? lo : "") + "〜" +
                               (hi ? hi : "") + " の範囲で入力してください");
    }
    return *x;
}

koma_video::KomaOptions _collect(const Controls& v, const CollectInputs& in) {
    auto text = [&](const char* key) -> const std::string& { return v.text(key).get(); };
    auto flag = [&](const char* key) { return v.flag(key).get(); };
    auto whole = [&](const char* key, const char* name, const char* lo, const char* hi) {
        return static_cast<int>(_num(text(key), name, NumKind::whole, lo, hi));
    };
    auto decimal = [&](const char* key, const char* name, const char* lo, const char* hi) {
        return _num(text(key), name, NumKind::decimal, lo, hi);
    };
    // Percent controls become fractions or gains.
    auto percent = [&](const char* key, const char* name, const char* lo, const char* hi) {
        return decimal(key, name, lo, hi) / 100.0;
    };

    // Filled and checked strictly in this order: the message shown is the first bad control's.
    koma_video::KomaOptions o;
    o.select_mode = text("sel");
    o.count = whole("count", "枚数", "1", "100000");
    o.start_mode = text("start");
    o.start_page = whole("start_page", "開始ページ", "0", "100000");
    o.keep_first = flag("keep_first");
    if (const std::string seed = base::trim(text("seed")); !seed.empty()) {
        // A seed may need every bit of a long long, more than a double keeps.
        const std::optional<std::string> s = number_text(seed, NumKind::whole);
        long long n = 0;
        if (!s || std::from_chars(s->data(), s->data() + s->size(), n).ec != std::errc()) {
            not_a_number("乱数の種");
        }
        o.seed = n;
    }
    if (const SizePreset* p = size_preset(text("size"))) {
        o.width = p->width;
        o.height = p->height;
    }
    o.fps = whole("fps", "fps", "5", "60");
    o.panel_sec = decimal("panel_sec", "1コマの秒数", "0.2", "60");
    o.page_factor = decimal("page_factor", "1枚絵の係数", "0.5", "10");
    o.zoom = percent("zoom", "拡大", "0", "40");
    // A switched-off panel zoom is not read at all, so a half-typed value does not block.
    o.panel_zoom = flag("zoom_on") ? percent("panel_zoom", "コマのズーム", "0", "40") : 0.0;
    o.panel_max_h = percent("panel_max_h", "コマの最初の縦", "40", "100");
    // As the panel zoom: a switched-off reading pace leaves its speed unread.
    o.reading_auto = flag("reading_on");
    if (o.reading_auto) o.read_speed = decimal("read_speed", "読む速さ", "0.5", "100");
    o.total_mode = text("len_mode") == LEN_TOTAL;
    o.total_sec = decimal("total", "全体の秒数", "1", "3600");
    o.bg_mode = value_or(BG_LABELS, text("bg"), o.bg_mode);
    o.direction = value_or(DIR_LABELS, text("dir"), o.direction);
    o.detect = text("detect") == "precise" ? "precise" : "standard";
    o.phone_frame = flag("phone_on");
    o.phone_outside = value_or(PHONE_OUT_LABELS, text("phone_out"), o.phone_outside);
    o.panel_action = value_or(ACTION_LABELS, text("panel_action"), o.panel_action);
    o.page_action = value_or(
        ACTION_LABELS, text(flag("same_action") ? "panel_action" : "page_action"), o.page_action);
    o.header_on = flag("header_on");
    o.header_text = in.texts.header;
    const FontChoice header_font = font_of(in.fonts, text("header_font"));
    o.header_font = header_font.path;
    o.header_font_index = header_font.index;
    o.header_size = decimal("header_size", "上の文字の大きさ", "0.8", "12");
    o.header_pos = decimal("header_pos", "上の文字の位置", "0", "40");
    o.header_align = value_or(ALIGN_LABELS, text("header_align"), o.header_align);
    o.header_color = value_or(COLOR_LABELS, text("header_color"), o.header_color);
    o.header_outline = flag("header_outline");
    o.footer_on = flag("footer_on");
    o.footer_chapters = in.texts.footer;
    const FontChoice footer_font = font_of(in.fonts, text("footer_font"));
    o.footer_font = footer_font.path;
    o.footer_font_index = footer_font.index;
    o.footer_size = decimal("footer_size", "下の文字の大きさ", "0.8", "12");
    o.footer_pos = decimal("footer_pos", "下の文字の位置", "0", "40");
    o.footer_align = value_or(ALIGN_LABELS, text("footer_align"), o.footer_align);
    o.footer_color = value_or(COLOR_LABELS, text("footer_color"), o.footer_color);
    o.footer_outline = flag("footer_outline");
    o.footer_page = flag("footer_page");
    o.header_skip = whole("header_skip", "上のタイトルを出さないページ数", "0", "999");
    o.footer_skip = whole("footer_skip", "下のタイトルを出さないページ数", "0", "999");
    o.footer_total = in.footer_total;
    o.trans_sec = decimal("trans_sec", "切り替えの長さ", "0.1", "2");
    // Own copies: the record goes to background threads while the window keeps editing.
    o.panel_fx = in.panel_fx;
    o.skip_pages.assign(in.skip_pages.begin(), in.skip_pages.end());
    // A script that is gone is simply not used; the sources tab already shows what was found.
    if (const std::string script = base::trim(text("script"));
        flag("script_on") && base::is_file(script)) {
        o.script = script;
    }
    o.intro_on = flag("intro_on");
    o.intro_text = in.texts.intro;
    o.intro_sec = decimal("intro_sec", "冒頭カードの秒数", "0.3", "30");
    o.intro_kind = text("intro_kind");
    o.intro_image = base::trim(text("intro_image"));
    o.intro_url = base::trim(text("intro_url"));
    o.outro_url = base::trim(text("outro_url"));
    o.outro_on = flag("outro_on");
    o.outro_text = in.texts.outro;
    o.outro_sec = decimal("outro_sec", "ラストカードの秒数", "0.3", "30");
    o.outro_kind = text("outro_kind");
    o.outro_image = base::trim(text("outro_image"));
    o.card_style = value_or(CARD_LABELS, text("card_style"), o.card_style);
    const FontChoice card_font = font_of(in.fonts, text("card_font"));
    o.card_font = card_font.path;
    o.card_font_index = card_font.index;
    // 0.0 asks the card for its automatic size; the hidden manual value is not read.
    o.card_size =
        text("card_size_mode") == "auto" ? 0.0 : decimal("card_size", "文字の大きさ", "2", "30");
    o.card_vertical = text("card_dir") == "v" && in.can_vertical;
    o.bgm = base::trim(text("bgm"));
    o.bgm_volume = percent("volume", "BGMの音量", "0", "300");
    o.fade_out = decimal("fade", "フェードアウト", "0", "60");
    o.sfx = base::trim(text("sfx"));
    o.sfx_volume = percent("sfx_volume", "効果音の音量", "0", "300");
    // The voice tab is hidden while "adv_on" is off, so a voice file chosen there earlier must
    // not narrate the video.
    o.voice_json = flag("adv_on") ? base::trim(text("voice")) : std::string();
    o.voice_volume = percent("voice_volume", "読み上げ音声の音量", "0", "300");
    o.duck = flag("duck_on") ? text("duck_lv") : std::string();
    o.voice_doors = flag("voice_doors");
    o.door_sec = decimal("door_sec", "扉の秒数", "0.3", "10");
    o.out_path = base::trim(text("out"));
    return o;
}

SyncState sync_state(const Controls& v, bool can_vertical) {
    auto text = [&](const char* key) -> const std::string& { return v.text(key).get(); };
    auto flag = [&](const char* key) { return v.flag(key).get(); };

    SyncState s;
    s.folder_box = flag("use_dir");
    s.pdf_box = flag("use_pdf");
    const bool count = text("sel") == koma_video::SEL_COUNT;
    s.count_box = count;
    s.start_page = count && text("start") == koma_video::START_SEQ;
    s.random_box = count && text("start") == koma_video::START_RANDOM;

    // With narration the voice decides every length, so the length rows step aside.
    const bool voice = flag("adv_on") && !base::trim(text("voice")).empty();
    s.voice_tab = flag("adv_on");
    s.voice_volume = voice;
    s.door_row = voice;
    s.length_rows = !voice;
    s.panel_sec = !voice && text("len_mode") == LEN_PER;
    s.total_sec = !voice && text("len_mode") == LEN_TOTAL;

    s.panel_zoom = flag("zoom_on");
    s.read_speed = flag("reading_on");
    s.script_row = flag("script_on");
    s.phone_box = flag("phone_on");
    const std::optional<double> sec = read_number(text("panel_sec"), NumKind::decimal);
    const std::optional<double> factor = read_number(text("page_factor"), NumKind::decimal);
    if (sec && factor) s.page_seconds = "＝ " + base::fmt_fixed(*sec * *factor, 1) + "秒";
    s.page_action = !flag("same_action");

    s.header_box = flag("header_on");
    s.footer_box = flag("footer_on");
    s.intro_box = flag("intro_on");
    s.outro_box = flag("outro_on");
    auto is_file_kind = [](const std::string& kind) { return kind == "image" || kind == "video"; };
    s.intro_file = is_file_kind(text("intro_kind"));
    s.outro_file = is_file_kind(text("outro_kind"));
    s.card_text = (flag("intro_on") && text("intro_kind") == "text") ||
                  (flag("outro_on") && text("outro_kind") == "text");
    s.card_size = s.card_text && text("card_size_mode") == "manual";
    // The segment sits in the card text group; without vertical text it stays off regardless.
    s.vertical_seg = s.card_text && can_vertical;
    return s;
}

}  // namespace koma_gui
