/*
 * Converts between the per-panel effect map and what the effect editor shows. fx_fields_from_spec
 * and fx_spec_from_fields translate an EffectSpec to and from label texts through the label
 * tables. fx_store, fx_set_panel_off and fx_page_all edit the PanelFx map in place, keyed first by
 * page label and then by panel slot string. fx_rows walks the timeline to build the list rows in
 * playing order, and fx_row_text and fx_tail render each row from that same map.
 */
#include "koma_gui/fx_logic.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/text.hpp"
#include "koma_gui/collect.hpp"
#include "koma_gui/labels.hpp"
#include "koma_video/planning.hpp"

namespace koma_gui {

using koma_video::EffectSpec;
using koma_video::PanelFx;

namespace {

// The whole part of a typed number within [lo, hi]; `fallback` when it is not a number.
int whole_part(const std::string& text, int lo, int hi, int fallback) {
    double x = 0;
    // Any exception from the parse counts as not a number.
    try {
        x = _num(text, "", NumKind::decimal);
    } catch (const std::exception&) {
        return fallback;
    }
    // Truncation happens before clamping: with 0..200, "150.9" gives 150, "-0.5" truncates to 0
    // and "999" clamps to 200.
    return static_cast<int>(
        std::clamp(std::trunc(x), static_cast<double>(lo), static_cast<double>(hi)));
}

std::string file_name(const std::string& path) {
    // Only '/' is taken as a separator, so a path with backslashes comes back whole.
    const std::size_t i = path.find_last_of('/');
    return i == std::string::npos ? path : path.substr(i + 1);
}

}  // namespace

std::optional<std::string> FxRow::slot() const {
    if (kind == Kind::page_off) return std::nullopt;
    // Page-whole rows have panel -1 and get slot "0" through the max, as do card rows, whose panel
    // is 0. Panel-off rows still get a slot so their off mark can be read.
    return std::to_string(std::max(0, panel));
}

FxFields::FxFields() : action(FX_DEFAULT) {}

FxFields fx_fields_from_spec(const std::optional<EffectSpec>& spec) {
    FxFields f;
    if (!spec) return f;
    // A stored value missing from its table falls back to the default label. An absent action or
    // effect keeps the constructor's defaults.
    if (spec->action) f.action = label_of(ACTION_LABELS, *spec->action).value_or(FX_DEFAULT);
    if (spec->effect)
        f.effect = label_of(EFFECT_LABELS, *spec->effect).value_or(EFFECT_LABELS[0].label);
    // A spec without strength shows 100, not the effect-specific text from fx_strength_default.
    f.strength = std::to_string(spec->strength.value_or(100));
    f.color = label_of(FLASH_COLOR_LABELS, spec->color).value_or("白");
    f.dir = label_of(MOVE_DIR_LABELS, spec->dir).value_or(MOVE_DIR_LABELS[MOVE_DIR_DEFAULT].label);
    f.sfx = spec->sfx;
    f.sfx_vol = std::to_string(spec->sfx_vol);
    f.sfx_at = spec->sfx_at;
    f.sfx_cut = spec->sfx_cut;
    f.sfx_full = spec->sfx_full;
    return f;
}

std::optional<EffectSpec> fx_spec_from_fields(const FxFields& f) {
    // Any action text not in ACTION_LABELS, FX_DEFAULT included, gives no action, meaning no
    // override.
    const std::optional<std::string> action = value_of(ACTION_LABELS, f.action);
    const std::string effect = value_of(EFFECT_LABELS, f.effect).value_or("");
    const std::string sfx = base::trim(f.sfx);
    // A whitespace-only sound path counts as no sound. Without action, effect or sound, strength,
    // colour, direction and the sound options alone make no spec.
    if (!action && effect.empty() && sfx.empty()) return std::nullopt;
    EffectSpec s;
    s.action = action;
    if (!effect.empty()) s.effect = effect;
    s.strength = whole_part(f.strength, 0, 200, 100);
    // Unknown colour and direction labels fall back to "white" and "lr".
    s.color = value_of(FLASH_COLOR_LABELS, f.color).value_or("white");
    s.dir = value_of(MOVE_DIR_LABELS, f.dir).value_or("lr");
    s.sfx = sfx;
    // Volume allows up to 300, strength only 200; both fall back to 100.
    s.sfx_vol = whole_part(f.sfx_vol, 0, 300, 100);
    s.sfx_at = f.sfx_at;
    s.sfx_cut = f.sfx_cut;
    s.sfx_full = f.sfx_full;
    return s;
}

const EffectSpec* fx_spec(const PanelFx& fx, const std::string& label, const std::string& slot) {
    const auto e = fx.find(label);
    // Null when either the page entry or the slot within it is missing.
    if (e == fx.end()) return nullptr;
    const auto s = e->second.panels.find(slot);
    return s == e->second.panels.end() ? nullptr : &s->second;
}

void fx_store(PanelFx& fx, const std::string& label, const std::string& slot, int count,
              const std::optional<EffectSpec>& spec) {
    // Indexing creates the entry when absent, which is why the last line erases it again if no
    // specs remain.
    auto& entry = fx[label];
    entry.n = count;
    if (spec) {
        entry.panels[slot] = *spec;
    } else {
        entry.panels.erase(slot);
    }
    if (entry.panels.empty()) fx.erase(label);
}

void fx_set_panel_off(PanelFx& fx, const std::string& label, int k, int count, bool off) {
    auto& entry = fx[label];
    entry.n = count;
    // The slot is k in decimal, the same key FxRow::slot gives a panel row.
    const std::string slot = std::to_string(k);
    auto it = entry.panels.find(slot);
    if (off) {
        if (it == entry.panels.end()) {
            EffectSpec neutral;  // as the editor writes a spec: every key but the off mark
            neutral.strength = 100;
            it = entry.panels.emplace(slot, neutral).first;
        }
        it->second.off = true;
    } else if (it != entry.panels.end()) {
        it->second.off = false;
        const EffectSpec& s = it->second;
        // The spec is dropped only when it has no action, no effect and no sound, the same three
        // keys fx_spec_from_fields requires before it makes a spec.
        if (!s.action && !s.effect && s.sfx.empty()) entry.panels.erase(it);
    }
    if (entry.panels.empty()) fx.erase(label);
}

std::string fx_tail(const PanelFx& fx, const std::string& label, const std::string& slot) {
    const EffectSpec* s = fx_spec(fx, label, slot);
    if (!s) return "";
    std::vector<std::string> parts;
    if (s->action) {
        if (auto l = label_of(ACTION_LABELS, *s->action))
            parts.push_back("次へ:" + short_label(*l));
    }
    if (s->effect) {
        // The "なし" row has an empty value, so an effect set to it adds no part.
        if (auto l = label_of(EFFECT_LABELS, *s->effect); l && !s->effect->empty()) {
            parts.push_back("効果:" + short_label(*l));
        }
    }
    // Only the file name after the last '/' is shown.
    if (!s->sfx.empty()) parts.push_back("音:" + file_name(s->sfx));
    if (parts.empty()) return "";
    std::string out = "　［";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " / " : "") + parts[i];
    return out + "］";
}

std::string fx_row_text(const FxRow& row, const PanelFx& fx) {
    // Page-off rows have no slot and so never get a tail.
    const std::string tail = row.slot() ? fx_tail(fx, row.label, *row.slot()) : "";
    switch (row.kind) {
        case FxRow::Kind::title:
            return "🎴 冒頭カード" + tail;
        case FxRow::Kind::last:
            return "🎴 ラストカード" + tail;
        case FxRow::Kind::page_off:
            return "☐ " + row.label + "（ページ全体）";
        case FxRow::Kind::page_whole:
            return "☑ " + row.label + "（ページ全体）" + tail;
        case FxRow::Kind::panel_on:
            // Panels are shown counted from 1.
            return "☑ " + row.label + " コマ" + std::to_string(row.panel + 1) + tail;
        case FxRow::Kind::panel_off:
            return "☐ " + row.label + " コマ" + std::to_string(row.panel + 1) + tail;
    }
    // Reached only for a kind value outside the enum.
    return row.label;
}

bool fx_row_on(const FxRow& row, const PanelFx& fx, const std::set<std::string>& skip_pages) {
    // Page rows go by skip_pages alone. Card rows have panel 0, so they go by the off mark in slot
    // "0" of the card label.
    if (row.panel < 0) return !skip_pages.count(row.label);
    const EffectSpec* s = fx_spec(fx, row.label, std::to_string(row.panel));
    return !(s && s->off);
}

std::vector<FxRow> fx_rows(const PanelFx& fx, const std::set<std::string>& skip_pages,
                           const page_flip_video::PageList& chosen_all,
                           const koma_video::Timeline& tl,
                           const std::vector<koma_tour::PagePlan>& plans, int off) {
    // Where each page and panel plays, and which plan belongs to each page label.
    std::map<std::string, int> page_seg;
    std::map<std::pair<std::string, int>, int> panel_seg;
    for (std::size_t i = 0; i < tl.segs.size(); ++i) {
        const auto& s = tl.segs[i];
        if (s.kind == "card") continue;
        const std::string& label = tl.items[s.item].label;
        page_seg.emplace(label, static_cast<int>(i));
        // emplace keeps the first segment found, so a page maps to the first segment it plays in
        // and a panel to its first panel segment. Card segments are skipped here and found by
        // card_seg.
        if (s.kind == "panel") panel_seg.emplace(std::make_pair(label, s.panel), i);
    }
    std::map<std::string, const koma_tour::PagePlan*> plan_of;
    for (std::size_t i = 0; i < tl.items.size(); ++i) {
        // Item i uses plans[i - off]; with off 1, item 1 gets plans[0]. Items outside the plan
        // range get no plan.
        const int p = static_cast<int>(i) - off;
        if (tl.items[i].kind == "page" && p >= 0 && p < static_cast<int>(plans.size())) {
            plan_of.emplace(tl.items[i].label, &plans[p]);
        }
    }
    // Index of the first card segment whose item has this label, or -1.
    auto card_seg = [&](const char* label) {
        for (std::size_t i = 0; i < tl.segs.size(); ++i) {
            if (tl.segs[i].kind == "card" && tl.items[tl.segs[i].item].label == label) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };

    std::vector<FxRow> rows;
    if (tl.intro) {
        if (const int s = card_seg(koma_video::TITLE_LABEL); s >= 0) {
            // Fields in order: kind, label, panel, segment, count.
            rows.push_back({FxRow::Kind::title, koma_video::TITLE_LABEL, 0, s, 1});
        }
    }
    koma_video::KomaOptions with_fx;
    with_fx.panel_fx = fx;
    for (const auto& page : chosen_all) {
        const std::string label = page_flip_video::page_label(page.n, page.src);
        if (skip_pages.count(label)) {
            rows.push_back({FxRow::Kind::page_off, label, -1, -1, 0});
            continue;
        }
        const auto plan = plan_of.find(label);
        // A selected page that is neither skipped nor given a plan gets no row.
        if (plan == plan_of.end()) continue;
        const int n = static_cast<int>(plan->second->panels.size());
        if (n == 0) {
            const auto s = page_seg.find(label);
            rows.push_back(
                {FxRow::Kind::page_whole, label, -1, s == page_seg.end() ? -1 : s->second, 0});
            continue;
        }
        // The map is copied into options so that panel_off_set reads the current marks.
        const std::set<int> offs = koma_video::panel_off_set(with_fx, label, n);
        for (int k = 0; k < n; ++k) {
            const auto s = panel_seg.find({label, k});
            // Left-out panels are listed with segment -1. Panels still on are listed only when the
            // timeline has a segment for them.
            if (offs.count(k)) {
                rows.push_back({FxRow::Kind::panel_off, label, k, -1, n});
            } else if (s != panel_seg.end()) {
                rows.push_back({FxRow::Kind::panel_on, label, k, s->second, n});
            }
        }
    }
    if (tl.outro) {
        if (const int s = card_seg(koma_video::LAST_LABEL); s >= 0) {
            rows.push_back({FxRow::Kind::last, koma_video::LAST_LABEL, 0, s, 1});
        }
    }
    return rows;
}

std::vector<FxRow> fx_rows_pages_only(const page_flip_video::PageList& chosen_all) {
    std::vector<FxRow> rows;
    for (const auto& page : chosen_all) {
        rows.push_back(
            {FxRow::Kind::page_off, page_flip_video::page_label(page.n, page.src), -1, -1, 0});
    }
    return rows;
}

void fx_page_all(PanelFx& fx, const std::string& label, int count,
                 const std::optional<EffectSpec>& spec) {
    koma_video::KomaOptions with_fx;
    with_fx.panel_fx = fx;
    // The set is taken before the loop, so the stores below do not change which panels are
    // skipped. With no spec, every slot not left out is removed.
    const std::set<int> offs = koma_video::panel_off_set(with_fx, label, count);
    for (int k = 0; k < count; ++k) {
        if (!offs.count(k)) fx_store(fx, label, std::to_string(k), count, spec);
    }
}

}  // namespace koma_gui
