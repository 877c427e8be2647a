// Frame composition: what one frame of a segment looks like — a panel cut out and growing, a
// page or card slowly zooming, with the segment's own effect — and the header and footer bands
// laid over it, including how bands fade through a transition. The build and the window's
// preview call the same functions, so the preview shows exactly what is encoded.
#pragma once

#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "koma_engine/bands.hpp"
#include "koma_options/options.hpp"
#include "koma_tour/plan.hpp"
#include "koma_video/chapters.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_engine/page.hpp"

namespace koma_video {

// Whether seg_state gives `seg` the same picture at every progress: no effect, and neither the
// page zoom nor the panel growth moves it. A still segment is composed once.
bool seg_is_still(const Seg& seg, const KomaOptions& o);

// Whether seg_state shows `seg` as a panel cut from the page's source picture, which needs no
// pixels of the page's fitted body (every other segment of a page shows the body).
bool seg_cuts_panel(const Seg& seg, const koma_tour::PagePlan* plan);

// The W×H picture of `seg` at progress `u` (0…1 through its hold). `page` is the item's
// prepared picture (for panels prepared with its full-resolution source), `plan` the page's plan
// (null for cards and whole pages). With `fx` off, colour and overlay effects are not drawn;
// zoom, growth and movement are.
cv::Mat seg_state(const Seg& seg, const page_flip_engine::Page& page,
                  const koma_tour::PagePlan* plan, const KomaOptions& o, int W, int H, double u,
                  bool fx = true);

// The header ("h") and footer ("f") bands of a segment; a band that would be empty is absent.
// `chapters` are the parsed chapter lines, or null to parse `footer_chapters` now; `total` is
// the page total after the slash of the page number, 0 for none.
std::map<std::string, koma_engine::BandPtr> band_map(const Seg& seg, const KomaOptions& o, int W,
                                                     int H, const ChapterList* chapters, int total);

// The bands of band_map as a list, header first.
std::vector<koma_engine::BandPtr> bands_for(const Seg& seg, const KomaOptions& o, int W, int H,
                                            const ChapterList* chapters, int total);

// The bands to lay over a transition frame at progress `p`, with their weights: a band in both
// segments stays (the incoming one), one only coming in fades in, one only going out fades out.
// `prev` is null before the first segment. Header first.
std::vector<std::pair<koma_engine::BandPtr, double>> transition_pairs(
    const Seg* prev, const Seg& cur, double p, const KomaOptions& o, int W, int H,
    const ChapterList* chapters, int total);

// The header's and the footer's text styles.
koma_engine::TextStyle header_style(const KomaOptions& o);
koma_engine::TextStyle footer_style(const KomaOptions& o);

}  // namespace koma_video
