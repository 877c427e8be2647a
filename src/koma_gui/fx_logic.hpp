// The per-panel editor's logic, without widgets: the list rows in playing order with their
// texts, the editor fields as the texts their widgets show, and the operations on the effect
// specs (store, leave out and put back, whole page). The tab binds these to its list and
// fields.
//
// Pure functions over plain records; window thread in practice.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "koma_options/options.hpp"
#include "koma_tour/plan.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_video/sources.hpp"

namespace koma_gui {

// One line of the list.
struct FxRow {
    enum class Kind { title, page_off, page_whole, panel_on, panel_off, last };
    Kind kind = Kind::panel_on;
    std::string label;  // page or card label
    int panel = -1;     // panel index; -1 for page rows
    int seg = -1;       // segment index in the timeline; -1 when not in the video
    int count = 0;      // the page's panel count (0 for a page shown whole, 1 for a card)

    bool is_card() const { return kind == Kind::title || kind == Kind::last; }
    bool dimmed() const { return kind == Kind::page_off || kind == Kind::panel_off; }
    // The key of the row's `EffectSpec` in its page entry ("0", "1", …); none for a page left
    // out.
    std::optional<std::string> slot() const;
    bool operator==(const FxRow&) const = default;
};

// The editor's fields as their widgets show them.
struct FxFields {
    std::string action;            // transition label, or FX_DEFAULT
    std::string effect = "なし";   // effect label
    std::string strength = "100";  // typed text
    std::string color = "白";      // flash colour label
    std::string dir = "左 → 右";   // move direction label
    std::string sfx;               // sound path as typed
    std::string sfx_vol = "100";   // typed text
    std::string sfx_at = "effect";
    bool sfx_cut = true;
    bool sfx_full = false;

    FxFields();
    bool operator==(const FxFields&) const = default;
};

// The fields showing a spec (the defaults for none, or for values the tables do not know).
FxFields fx_fields_from_spec(const std::optional<koma_video::EffectSpec>& spec);

// The `EffectSpec` the fields describe: none when they give no transition, no effect and no sound.
// Strength and volume are the whole part of the typed number, limited to 0–200 and 0–300, 100
// when the text is not a number.
std::optional<koma_video::EffectSpec> fx_spec_from_fields(const FxFields& f);

// The `EffectSpec` stored under a key of a page entry, or null.
const koma_video::EffectSpec* fx_spec(const koma_video::PanelFx& fx, const std::string& label,
                                      const std::string& slot);

// Puts a copy of `spec` into the slot (removing the slot for none); the entry's count becomes
// `count`; an entry left without specs is removed.
void fx_store(koma_video::PanelFx& fx, const std::string& label, const std::string& slot, int count,
              const std::optional<koma_video::EffectSpec>& spec);

// Leaves a panel out (keeping, or making, its spec with the off mark) or puts it back (the
// spec goes when nothing but the mark was in it). Other settings are never lost.
void fx_set_panel_off(koma_video::PanelFx& fx, const std::string& label, int k, int count,
                      bool off);

// "　［次へ:… / 効果:… / 音:…］" for the slot's spec, empty when it has none of them.
std::string fx_tail(const koma_video::PanelFx& fx, const std::string& label,
                    const std::string& slot);

// The line text of a row.
std::string fx_row_text(const FxRow& row, const koma_video::PanelFx& fx);

// Whether the row is in the video: a page row unless its page is left out, any other row
// unless its spec carries the off mark.
bool fx_row_on(const FxRow& row, const koma_video::PanelFx& fx,
               const std::set<std::string>& skip_pages);

// The rows of the list for a timeline: the title card, then for each selected page (before
// leaving any out) its page or panel rows, then the last card. `plans[i]` belongs to timeline
// item i + `off`.
std::vector<FxRow> fx_rows(const koma_video::PanelFx& fx, const std::set<std::string>& skip_pages,
                           const page_flip_video::PageList& chosen_all,
                           const koma_video::Timeline& tl,
                           const std::vector<koma_tour::PagePlan>& plans, int off);

// One dimmed page row per selected page: the list when every page is left out.
std::vector<FxRow> fx_rows_pages_only(const page_flip_video::PageList& chosen_all);

// "同じページの全コマに": the fields' spec into every panel slot of the page but the panels
// left out.
void fx_page_all(koma_video::PanelFx& fx, const std::string& label, int count,
                 const std::optional<koma_video::EffectSpec>& spec);

}  // namespace koma_gui
