// Every setting of one video, in one mutable record. `Options` is shared with the page-flip
// video; `KomaOptions` adds the panel video's fields. Every field has a default, so a record
// built with no values describes a valid video (1080 × 1920 at 30 fps, every page, no cards,
// no audio). The build writes `out_path`, `width` and `height` back into the record it is given.
//
// Units, given beside each field: a fraction is a share of 1 (0.15 is 15 %; the window and most
// command-line options show it as a percent), a gain a linear audio factor (1.0 leaves the level
// unchanged), a percent is of what its comment names; times are seconds (only the timelines
// count frames).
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
    std::string select_mode = SEL_ALL;   // SEL_ALL or SEL_COUNT
    int count = 30;                      // pages (with SEL_COUNT)
    std::string start_mode = START_SEQ;  // START_SEQ or START_RANDOM
    int start_page = 1;                  // page number
    bool keep_first = true;              // a random sample always holds the first page
    std::optional<long long> seed;       // none: a new sample each run
    int width = 1080;                    // pixels
    int height = 1920;                   // pixels
    int fps = 30;                        // frames per second
    double sec_per_page = 1.0;           // seconds (page-flip video)
    bool total_mode = false;             // fit the video into total_sec
    double total_sec = 60.0;             // seconds
    std::string bg_mode = "blur";        // "blur", "black" or "white"
    double zoom = 0.04;                  // fraction: a whole page grows from 1 to 1 + zoom
    bool flip_on = true;                 // page-flip video
    double flip_ratio = 0.4;             // fraction of a page's time spent turning
    std::string direction = "rtl";       // "rtl" (manga) or "ltr"
    std::string style = "curl";          // "curl" or "door"
    double human = 1.0;                  // factor of random variation; 0 = none
    double overhang = 0.06;              // fraction of the page width
    double shadow = 0.55;                // fraction (opacity)
    double curl_radius = 0.09;           // fraction of the page width
    bool intro_on = false;
    std::string intro_kind = "text";  // "text", "image" or "video"
    std::string intro_text;           // may hold line breaks
    std::string intro_image;          // file path
    std::string intro_url;            // text for a QR code; blank = none
    double intro_sec = 2.0;           // seconds
    bool outro_on = false;
    std::string outro_kind = "text";   // "text", "image" or "video"
    std::string outro_text;            // may hold line breaks
    std::string outro_image;           // file path
    std::string outro_url;             // text for a QR code; blank = none
    double outro_sec = 2.5;            // seconds
    std::string card_style = "black";  // "black", "navy" or "white"
    std::string card_font;             // font file path; empty = the standard font
    int card_font_index = 0;           // face number in a collection
    double card_size = 0.0;            // percent of the frame height; 0 = automatic
    bool card_vertical = false;
    std::string bgm;            // audio file path; empty = none
    double bgm_volume = 0.8;    // gain (1.0 = unchanged)
    double fade_out = 1.5;      // seconds
    std::string sfx;            // audio file path; empty = none
    double sfx_volume = 0.7;    // gain (1.0 = unchanged)
    std::string voice_json;     // narration timing file; empty = none
    double voice_volume = 1.0;  // gain (1.0 = unchanged)
    std::string duck = "mid";   // "weak", "mid", "strong" or empty (off)
    int voice_from = 0;         // page number; 0 = from the first
    int voice_to = 0;           // page number; 0 = to the last
    bool voice_doors = true;    // silent door pages join a narrated video
    double door_sec = 1.0;      // seconds
    bool phone_frame = false;
    std::string phone_outside = "white";        // "white" or "black"
    std::string out_path;                       // file path; empty = automatic
    std::map<std::string, PageSound> page_sfx;  // page label → its sound
    // Reading pace: without a script's counts, a panel or a page stays as long as the words
    // found on it take to read.
    bool reading_auto = false;
    double read_speed = 8.0;  // characters a second
    double read_max = 4.0;    // seconds a panel's words add at most

    bool operator==(const Options&) const = default;
};

struct KomaOptions : Options {
    KomaOptions() { zoom = 0.15; }  // a whole page in the panel video zooms further

    std::string panel_action = "slide";     // a transition kind (TRANSITION_KINDS)
    std::string page_action = "dip_black";  // a transition kind
    double trans_sec = 0.35;                // seconds
    PanelFx panel_fx;
    std::vector<std::string> skip_pages;  // page labels ("P003")
    double panel_sec = 1.0;               // seconds
    std::string script;                   // script file path; empty = none
    std::string detect = "standard";      // panel detection: "standard" or "precise"
    // Panels set by hand: empty = the panels file in each page's folder, "none" = ignored,
    // otherwise the path of one panels file for every page.
    std::string panels_file;
    double page_factor = 2.0;             // factor of panel_sec for a page shown whole
    double panel_zoom = 0.15;             // fraction
    double panel_max_h = 0.8;             // fraction of the frame height
    bool header_on = false;
    std::string header_text;              // may hold line breaks
    std::string header_font;              // font file path; empty = the standard font
    int header_font_index = 0;            // face number in a collection
    double header_size = 3.2;             // percent of the frame height
    double header_pos = 3.5;              // percent of the frame height from the top
    std::string header_align = "center";  // "left", "center" or "right"
    std::string header_color = "white";   // "white", "black", "yellow" or "gray"
    bool header_outline = true;
    bool footer_on = false;
    std::string footer_chapters;          // chapter lines "{page} {title}"
    std::string footer_font;              // as for the header
    int footer_font_index = 0;            // face number in a collection
    double footer_size = 2.6;             // percent of the frame height
    double footer_pos = 3.0;              // percent of the frame height from the bottom
    std::string footer_align = "center";  // as for the header
    std::string footer_color = "white";   // as for the header
    bool footer_outline = true;
    bool footer_page = false;  // add "12 / 128"
    int header_skip = 0;       // pages: the first this many used pages get no header
    int footer_skip = 0;       // pages, as header_skip
    int footer_total = 0;      // page number after the slash; 0 = the highest used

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
