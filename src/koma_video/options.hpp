// Every setting of one video, in one mutable record. `Options` is shared with the page-flip
// video; `KomaOptions` adds the panel video's fields. Every field has a default, so a record
// built with no values describes a valid video (1080 × 1920 at 30 fps, every page, no cards,
// no audio). The build writes `out_path`, `width` and `height` back into the record it is given.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace koma_video {

// One panel's own settings (the per-panel tab). Absent optional values follow the general
// settings; `strength` depends on the effect when absent (100, 30 for the zooms, 10 for "move").
struct EffectSpec {
    std::optional<std::string> action;  // a transition kind
    std::optional<std::string> effect;  // an effect kind
    std::optional<int> strength;        // percent, 0…200
    std::string color = "white";        // "white", "red", "yellow", "black"
    std::string dir = "lr";             // "ud", "du", "lr", "rl", "ru_ld", "lu_rd"
    std::string sfx;                    // sound file path, empty for none
    int sfx_vol = 100;                  // percent, 0…300
    std::string sfx_at = "effect";      // "effect" or "trans"
    bool sfx_cut = true;
    bool sfx_full = false;
    bool off = false;  // the panel is left out of the video

    bool operator==(const EffectSpec&) const = default;
};

// The overrides of one page or card: the panel count they were written for, and the specs by
// panel index as decimal text ("0", "1", …).
struct EffectEntry {
    int n = 0;
    std::map<std::string, EffectSpec> panels;

    bool operator==(const EffectEntry&) const = default;
};

// Page label ("P012", "PDF p.3") or card label ("タイトル", "ラスト") to its overrides.
using PanelFx = std::map<std::string, EffectEntry>;

// Per-page audio of the page-flip video.
struct PageSound {
    std::string sfx;    // audio file path
    int sfx_vol = 100;  // percent
    bool sfx_full = false;

    bool operator==(const PageSound&) const = default;
};

inline constexpr const char* SEL_ALL = "all";
inline constexpr const char* SEL_COUNT = "count";
inline constexpr const char* START_SEQ = "seq";
inline constexpr const char* START_RANDOM = "random";

struct Options {
    std::string select_mode = SEL_ALL;
    int count = 30;
    std::string start_mode = START_SEQ;
    int start_page = 1;
    bool keep_first = true;
    std::optional<long long> seed;
    int width = 1080;
    int height = 1920;
    int fps = 30;
    double sec_per_page = 1.0;
    bool total_mode = false;
    double total_sec = 60.0;
    std::string bg_mode = "blur";
    double zoom = 0.04;
    bool flip_on = true;
    double flip_ratio = 0.4;
    std::string direction = "rtl";
    std::string style = "curl";
    double human = 1.0;
    double overhang = 0.06;
    double shadow = 0.55;
    double curl_radius = 0.09;
    bool intro_on = false;
    std::string intro_kind = "text";
    std::string intro_text;
    std::string intro_image;
    std::string intro_url;
    double intro_sec = 2.0;
    bool outro_on = false;
    std::string outro_kind = "text";
    std::string outro_text;
    std::string outro_image;
    std::string outro_url;
    double outro_sec = 2.5;
    std::string card_style = "black";
    std::string card_font;
    int card_font_index = 0;
    double card_size = 0.0;
    bool card_vertical = false;
    std::string bgm;
    double bgm_volume = 0.8;
    double fade_out = 1.5;
    std::string sfx;
    double sfx_volume = 0.7;
    std::string voice_json;
    double voice_volume = 1.0;
    std::string duck = "mid";
    int voice_from = 0;
    int voice_to = 0;
    bool voice_doors = true;
    double door_sec = 1.0;
    bool phone_frame = false;
    std::string phone_outside = "white";
    std::string out_path;
    std::map<std::string, PageSound> page_sfx;

    bool operator==(const Options&) const = default;
};

struct KomaOptions : Options {
    KomaOptions() { zoom = 0.15; }  // a whole page in the panel video zooms further

    std::string panel_action = "slide";
    std::string page_action = "dip_black";
    double trans_sec = 0.35;
    PanelFx panel_fx;
    std::vector<std::string> skip_pages;
    double panel_sec = 1.0;
    std::string script;
    std::string detect = "standard";  // panel detection: "standard" or "precise"
    double page_factor = 2.0;
    double panel_zoom = 0.15;
    double panel_max_h = 0.8;
    bool header_on = false;
    std::string header_text;
    std::string header_font;
    int header_font_index = 0;
    double header_size = 3.2;
    double header_pos = 3.5;
    std::string header_align = "center";
    std::string header_color = "white";
    bool header_outline = true;
    bool footer_on = false;
    std::string footer_chapters;
    std::string footer_font;
    int footer_font_index = 0;
    double footer_size = 2.6;
    double footer_pos = 3.0;
    std::string footer_align = "center";
    std::string footer_color = "white";
    bool footer_outline = true;
    bool footer_page = false;
    int header_skip = 0;
    int footer_skip = 0;
    int footer_total = 0;

    bool operator==(const KomaOptions&) const = default;
};

// A copy of `r` with the changes `change` makes to it; the original stays as it was:
//   auto b = with_changes(o, [](Options& x) { x.count = 3; });
template <class Record, class Change>
Record with_changes(const Record& r, Change&& change) {
    Record copy = r;
    change(copy);
    return copy;
}

}  // namespace koma_video
