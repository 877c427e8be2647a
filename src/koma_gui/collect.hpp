// From the window's controls to the pipeline's options: number conversion with the window's
// messages, the whole options record in a fixed order (so the first bad control's message is
// the one shown), and which groups of controls are enabled or shown for the current values.
// Pure functions over the control table; the window applies their results to its widgets.
//
// Window thread (they read the control variables); the returned records are plain values.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "koma_gui/controls.hpp"
#include "koma_options/options.hpp"

namespace koma_gui {

enum class NumKind { whole, decimal };

// Converts trimmed `text` (full-width digits count as digits; infinity and not-a-number are not
// numbers) and checks it against the bounds, which are given as the text the messages show
// ("0.2", "60"; null for none). Throws base::InputError "「{name}」は数字で入力してください" or
// "「{name}」は {lo}〜{hi} の範囲で入力してください".
double _num(std::string_view text, std::string_view name, NumKind kind, const char* lo = nullptr,
            const char* hi = nullptr);

// Everything _collect reads besides the control variables.
struct CollectInputs {
    TextBoxes texts;
    FontMap fonts;                     // the window's font table
    koma_video::PanelFx panel_fx;      // per-panel effect specs
    std::set<std::string> skip_pages;  // labels of left-out pages
    int footer_total = 0;              // highest page number found by the last scan of both sources
    bool can_vertical = false;         // vertical card text is possible
};

// A new options record from the controls, filled and checked in the fixed order of the window;
// fields it does not set keep their defaults. Throws base::InputError with the message of the
// first control whose text is not acceptable.
koma_video::KomaOptions _collect(const Controls& v, const CollectInputs& in);

// Enabled (or shown) states of the groups of controls for the current values. "Voice in use"
// is "adv_on" with a non-empty trimmed "voice".
struct SyncState {
    bool folder_box = true;     // image folder entry, its button, the found-pages label
    bool pdf_box = false;       // PDF box
    bool count_box = false;     // page count spin box and the start-mode box under it
    bool start_page = false;    // start page spin box
    bool random_box = false;    // keep-first switch and seed entry
    bool voice_tab = false;     // the voice tab is shown
    bool voice_volume = false;  // voice volume row
    bool door_row = false;      // door switch and its seconds
    bool length_rows = true;    // the whole per-panel and total rows, presets included
    bool panel_sec = true;      // seconds-per-panel spin box
    bool total_sec = false;     // total seconds spin box
    bool panel_zoom = true;     // panel zoom spin box
    bool read_speed = false;    // reading speed spin box (with the reading pace on)
    bool script_row = true;     // script path entry and button
    bool phone_box = false;     // phone frame box
    std::string page_seconds;   // "＝ {s}秒", or empty when either number is not a number
    bool page_action = true;    // page transition combobox (off with "same_action")
    bool header_box = false;
    bool footer_box = false;
    bool intro_box = false;
    bool outro_box = false;
    bool intro_file = false;    // the title card shows its file group instead of its text group
    bool outro_file = false;    // the same for the last card
    bool card_text = false;     // card text look: font, direction, background, size
    bool card_size = false;     // manual card size spin box
    bool vertical_seg = false;  // the vertical writing segment

    bool operator==(const SyncState&) const = default;
};

SyncState sync_state(const Controls& v, bool can_vertical);

}  // namespace koma_gui
