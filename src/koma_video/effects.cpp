/*
 * Applies the per-panel overrides to a segment list whose lengths are already set. stale_fx_pages
 * compares each page's override entry with the panel count its plan has now. apply_fx skips the
 * labels it returns, then looks up each segment's spec by panel index, with "0" for whole pages
 * and cards. It moves the spec's transition onto the next segment, stores the effect and sound,
 * and may lengthen a segment whose sound plays in full.
 */
#include "koma_video/effects.hpp"

#include <algorithm>

#include "base/numeric.hpp"
#include "page_flip_video/sfx.hpp"

namespace koma_video {

namespace {

// True only when `v` holds a value listed in `kinds`; an absent optional never matches.
bool one_of(const std::optional<std::string>& v, const std::vector<std::string>& kinds) {
    return v && std::find(kinds.begin(), kinds.end(), *v) != kinds.end();
}

}  // namespace

std::vector<std::string> stale_fx_pages(const KomaOptions& o, const std::vector<Item>& items,
                                        const std::vector<koma_tour::PagePlan>* plans, int off) {
    std::vector<std::string> out;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const Item& item = items[i];
        if (item.kind != "page") continue;  // a card has one fixed "panel"
        const auto entry = o.panel_fx.find(item.label);
        // Items before the first page shift the index: with `off` 1, item 3 reads plans[2]. Items
        // past the last page fall outside `plans` and are skipped.
        const int page_idx = i - off;
        if (entry == o.panel_fx.end() || !plans || page_idx < 0 ||
            page_idx >= static_cast<int>(plans->size()))
            continue;
        // A page shown whole has an empty panel list, so its entry counts as current only when it
        // was written with n 0.
        if (entry->second.n != static_cast<int>((*plans)[page_idx].panels.size()))
            out.push_back(item.label);
    }
    return out;
}

std::vector<std::string> apply_fx(std::vector<Seg>& segs, const std::vector<Item>& items,
                                  const KomaOptions& o,
                                  const std::vector<koma_tour::PagePlan>* plans, int off) {
    std::vector<std::string> warnings;
    // With no overrides there is nothing to apply and no stale check to run.
    if (o.panel_fx.empty()) return warnings;
    std::vector<std::string> stale = stale_fx_pages(o, items, plans, off);
    const bool narrated = !o.voice_json.empty();
    const long long standard_tr = base::to_frames(o.trans_sec, o.fps);

    for (std::size_t i = 0; i < segs.size(); ++i) {
        Seg& s = segs[i];
        const std::string& label = items[s.item].label;
        // A stale page takes none of its overrides, its transitions included.
        if (std::find(stale.begin(), stale.end(), label) != stale.end()) continue;
        const auto entry = o.panel_fx.find(label);
        if (entry == o.panel_fx.end()) continue;
        const auto found =
            entry->second.panels.find(s.kind == "panel" ? std::to_string(s.panel) : "0");
        if (found == entry->second.panels.end()) continue;
        const EffectSpec& spec = found->second;

        // The action is the transition out of this scene, so it lands on the next segment.
        if (one_of(spec.action, TRANSITION_KINDS) && i + 1 < segs.size()) {
            Seg& next = segs[i + 1];
            next.action = *spec.action;
            // A transition the segment already has keeps its length.
            if (next.action == "cut" || next.tr == 0)
                next.tr = transition_frames(next.action, standard_tr, next.frames);
        }
        // The spec is copied only when it names a known effect kind.
        if (one_of(spec.effect, EFFECT_KINDS)) s.fx = spec;
        if (spec.sfx.empty()) continue;
        s.sfx = spec;
        if (!spec.sfx_full) continue;
        if (narrated) {
            // Holding a panel longer would pull the pictures out of step with the voice.
            warnings.push_back(s.label +
                               ": 声に合わせているときは、効果音の全再生は使いません（声のタイミン"
                               "グがずれるため）");
            continue;
        }
        const double d = page_flip_video::sfx_audible_sec(spec.sfx);
        // With the sound tied to the effect, it starts after the transition into this segment: tr
        // 10 at 30 fps waits 0.33 s.
        const double lead = spec.sfx_at == "effect" ? static_cast<double>(s.tr) / o.fps : 0.0;
        const long long need = base::to_frames(lead + d + page_flip_video::FULL_TAIL_SEC, o.fps);
        // The segment only grows, never shrinks; a sound measured as 0 s leaves it as it is.
        if (d > 0 && need > s.frames) s.frames = static_cast<int>(need);
    }

    // Stale warnings come after the sound warnings, sorted by label.
    std::sort(stale.begin(), stale.end());
    for (const std::string& label : stale)
        warnings.push_back(label +
                           " は、コマ数が変わったので個別効果を使いません（リセットされます）");
    return warnings;
}

}  // namespace koma_video
