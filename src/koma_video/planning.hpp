// Page planning: every used page gets a plan (its panels in reading order, or a reason to show
// it whole), after the user's left-out pages are dropped.
#pragma once

#include "koma_video/options.hpp"
#include "page_flip_video/sources.hpp"

namespace koma_video {

// The pages without those whose label is in `skip_pages`; a new list, order kept.
page_flip_video::PageList drop_skipped(const page_flip_video::PageList& pages, const KomaOptions& o);

}  // namespace koma_video
