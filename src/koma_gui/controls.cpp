/*
 * Builds the control variables from one constant table of keys, kinds and defaults. The
 * constructor makes one slot per row, in table order, holding either a text or a flag variable
 * made from that row's default. Lookups by key walk the slots in order and check the kind, so a
 * key used with the wrong accessor fails just as an unknown key does. watch_all and reset also
 * walk every slot, each acting on whichever variable that slot holds.
 */
#include "koma_gui/controls.hpp"

#include <stdexcept>

#include "koma_gui/labels.hpp"

namespace koma_gui {

namespace {

// One-letter aliases keep each table row short enough to stay on one line.
constexpr ControlKind T = ControlKind::text;
constexpr ControlKind F = ControlKind::flag;

// clang-format off
constexpr ControlDef TABLE[] = {
    {"folder", T, "", false},
    {"use_dir", F, "", true},
    {"use_pdf", F, "", false},
    {"pdf", T, "", false},
    {"sel", T, "all", false},
    {"count", T, "30", false},
    {"start", T, "seq", false},
    {"start_page", T, "1", false},
    {"keep_first", F, "", true},
    {"seed", T, "", false},
    {"len_mode", T, "per", false},
    {"panel_sec", T, "1.0", false},
    {"page_factor", T, "2.0", false},
    {"total", T, "60", false},
    {"zoom", T, "15", false},
    {"panel_zoom", T, "15", false},
    {"zoom_on", F, "", true},
    {"panel_max_h", T, "80", false},
    {"panel_action", T, ACTION_LABELS[0].label, false},
    {"page_action", T, ACTION_LABELS[PAGE_ACTION_DEFAULT].label, false},
    {"trans_sec", T, "0.35", false},
    {"dir", T, "右開き（マンガ）", false},
    {"script_on", F, "", true},
    {"script", T, "", false},
    {"same_action", F, "", false},
    {"header_on", F, "", false},
    {"header_font", T, FONT_DEFAULT, false},
    {"header_size", T, "3.2", false},
    {"header_pos", T, "3.5", false},
    {"header_align", T, "中央", false},
    {"header_color", T, "白", false},
    {"header_outline", F, "", true},
    {"footer_on", F, "", false},
    {"footer_font", T, FONT_DEFAULT, false},
    {"footer_size", T, "2.6", false},
    {"footer_pos", T, "3.0", false},
    {"footer_align", T, "中央", false},
    {"footer_color", T, "白", false},
    {"footer_outline", F, "", true},
    {"footer_page", F, "", false},
    {"phone_on", F, "", false},
    {"phone_out", T, "白", false},
    {"header_skip", T, "0", false},
    {"footer_skip", T, "0", false},
    {"intro_on", F, "", false},
    {"intro_sec", T, "2.0", false},
    {"intro_kind", T, "text", false},
    {"intro_image", T, "", false},
    {"intro_url", T, "", false},
    {"outro_url", T, "", false},
    {"outro_on", F, "", false},
    {"outro_sec", T, "2.5", false},
    {"outro_kind", T, "text", false},
    {"outro_image", T, "", false},
    {"card_style", T, "黒", false},
    {"card_font", T, FONT_DEFAULT, false},
    {"card_dir", T, "h", false},
    {"card_size_mode", T, "auto", false},
    {"card_size", T, "7", false},
    {"bgm", T, "", false},
    {"volume", T, "80", false},
    {"fade", T, "1.5", false},
    {"sfx", T, "", false},
    {"sfx_volume", T, "70", false},
    {"adv_on", F, "", false},
    {"voice", T, "", false},
    {"voice_volume", T, "100", false},
    {"duck_on", F, "", true},
    {"duck_lv", T, "mid", false},
    {"voice_doors", F, "", true},
    {"door_sec", T, "1.0", false},
    {"size", T, "縦型 1080×1920（SNS）", false},
    {"fps", T, "30", false},
    {"bg", T, "ぼかし", false},
    {"out", T, "", false},
    {"detect", T, "standard", false},
    {"reading_on", F, "", false},
    {"read_speed", T, "8", false},
};
// clang-format on

}  // namespace

// The span views the static table itself, so it stays valid for the program's life, and its order
// is the slot order Controls uses.
std::span<const ControlDef> control_table() {
    return TABLE;
}

Controls::Controls() {
    // Reserving the table's exact count up front means the loop below never grows the vector more
    // than once.
    slots_.reserve(std::size(TABLE));
    for (const ControlDef& d : TABLE) {
        // Exactly one of the two pointers is filled, chosen by the row's kind. The other stays
        // null, which is how watch_all and reset tell the kinds apart.
        Slot s{&d, nullptr, nullptr};
        if (d.kind == ControlKind::text) {
            s.text = std::make_unique<TextVar>(d.text);
        } else {
            s.flag = std::make_unique<BoolVar>(d.flag);
        }
        slots_.push_back(std::move(s));
    }
}

// The first slot whose key matches decides the result. So a matching key of the wrong kind throws
// at once instead of searching further.
const Controls::Slot& Controls::slot(std::string_view key, ControlKind kind) const {
    for (const Slot& s : slots_) {
        if (s.def->key == key) {
            if (s.def->kind != kind) {
                throw std::out_of_range("control of the other kind: " + std::string(key));
            }
            return s;
        }
    }
    throw std::out_of_range("no such control: " + std::string(key));
}

// No null check is needed here: slot() has already confirmed the kind, and a slot of that kind
// always holds that variable.
TextVar& Controls::text(std::string_view key) {
    return *slot(key, ControlKind::text).text;
}
BoolVar& Controls::flag(std::string_view key) {
    return *slot(key, ControlKind::flag).flag;
}
const TextVar& Controls::text(std::string_view key) const {
    return *slot(key, ControlKind::text).text;
}
const BoolVar& Controls::flag(std::string_view key) const {
    return *slot(key, ControlKind::flag).flag;
}

void Controls::watch_all(const std::function<void(const std::string& key)>& fn) {
    for (Slot& s : slots_) {
        // The key is copied into a string owned by each callback, and fn is captured by value, so
        // the caller's function object need not outlive this call.
        std::string key = s.def->key;
        auto call = [fn, key] { fn(key); };
        if (s.text) {
            s.text->watch(call);
        } else {
            s.flag->watch(call);
        }
    }
}

// Restores every variable in table order from the defaults kept in the static rows.
void Controls::reset() {
    for (Slot& s : slots_) {
        if (s.text) {
            s.text->set(s.def->text);
        } else {
            s.flag->set(s.def->flag);
        }
    }
}

}  // namespace koma_gui
