// Frame composition: what one frame of a segment looks like — a panel cut out and growing, a
// page or card slowly zooming, with the segment's own effect — and the header and footer bands
// laid over it, including how bands fade through a transition. The build and the window's
// preview call the same functions, so the preview shows exactly what is encoded.
#pragma once

#include <opencv2/core.hpp>

#include "koma_tour/plan.hpp"
#include "koma_video/options.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_engine/page.hpp"

namespace koma_video {

// The W×H picture of `seg` at progress `u` (0…1 through its hold). `page` is the item's
// prepared picture (for panels prepared with its full-resolution source), `plan` the page's plan
// (null for cards and whole pages). With `fx` off, colour and overlay effects are not drawn;
// zoom, growth and movement are.
cv::Mat seg_state(const Seg& seg, const page_flip_engine::Page& page,
                  const koma_tour::PagePlan* plan, const KomaOptions& o, int W, int H, double u,
                  bool fx = true);

}  // namespace koma_video
