// Page plans and timeline summaries shared by the timeline tests, plain and narrated.
#pragma once

#include <vector>

#include "koma_tour/plan.hpp"
#include "koma_video/timeline.hpp"

namespace timeline_plans {

// A page shown whole, for the reason detection gives a page with one panel.
inline koma_tour::PagePlan whole(int n) {
    koma_tour::PagePlan p;
    p.n = n;
    p.reason = "コマが1つ（寄らずにズームだけ）";
    return p;
}

// The frames of each segment, in order.
inline std::vector<int> frames(const koma_video::Timeline& t) {
    std::vector<int> out;
    for (const koma_video::Seg& s : t.segs) out.push_back(s.frames);
    return out;
}

}  // namespace timeline_plans
