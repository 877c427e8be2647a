// The timeline when a narration drives the video: every toured panel stays exactly as long as
// its narrated scene, the pause before a panel's voice becomes the transition into it, door
// pages and pages without voice are silent stills, and a page whose detected panels do not match
// the narration is shown whole for its narrated time. The narration is then either one stretch
// of the audio (a trim) or pieces to lay out, so that it stays in step with the pictures.
#pragma once

#include <vector>

#include "koma_options/options.hpp"
#include "koma_tour/plan.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_video/sources.hpp"

namespace koma_video {

// Fills `t` (whose items, intro and outro are already decided; `off` is the item index of the
// first page) from the panel timing file `o.voice_json`. Throws base::InputError for a page
// beyond the narration, when no used page is narrated, and for an unreadable timing file.
void voice_timeline(const page_flip_video::PageList& pages, const KomaOptions& o,
                    const std::vector<koma_tour::PagePlan>* plans, int off, Timeline& t);

}  // namespace koma_video
