// Inside the module and for its tests: the narrated form of the page-flip time plan.
#pragma once

#include "page_flip_video/flip_video.hpp"

namespace page_flip_video {

// The time plan under a narration. Throws base::InputError when the narration's page count is
// not `n_pages`, and as `voice_plan` does.
FlipPlan _voice_timing(int n_pages, const koma_video::Options& o, bool intro, bool outro,
                       const PageList* pages = nullptr);

}  // namespace page_flip_video
