// Per-panel overrides: the settings the user gave one panel, one page shown whole or a card in
// the per-panel tab (the transition out of it, an effect during it, a sound with it). They are
// applied to a finished timeline, after the lengths are decided. Panels are known by their
// position on the page, so an entry written for another panel count is stale and ignored.
//
// `apply_fx` measures sounds through the shared, guarded audible-length cache and may be called
// from several threads on different segment lists.
#pragma once

#include <string>
#include <vector>

#include "koma_engine/kinds.hpp"
#include "koma_options/options.hpp"
#include "koma_tour/plan.hpp"
#include "koma_video/timeline.hpp"

namespace koma_video {

// The effect kinds, in the order they are offered.
inline const std::vector<std::string> EFFECT_KINDS = koma_engine::value_list(koma_engine::EFFECTS);

// Labels of the pages, in item order, whose entry was written for another panel count than the
// page's plan now has (0 for a page shown whole). `off` is the item index of the first page.
std::vector<std::string> stale_fx_pages(const KomaOptions& o, const std::vector<Item>& items,
                                        const std::vector<koma_tour::PagePlan>* plans, int off);

// Applies `o.panel_fx` to `segs` in place: transitions into the next segment, effects, sounds,
// and the lengthening of a segment whose sound plays in full. Returns the warnings: the sound
// warnings, then one per stale page in label order.
std::vector<std::string> apply_fx(std::vector<Seg>& segs, const std::vector<Item>& items,
                                  const KomaOptions& o,
                                  const std::vector<koma_tour::PagePlan>* plans, int off);

}  // namespace koma_video
