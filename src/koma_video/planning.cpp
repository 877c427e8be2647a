#include "koma_video/planning.hpp"

#include <set>

namespace koma_video {

page_flip_video::PageList drop_skipped(const page_flip_video::PageList& pages, const KomaOptions& o) {
    if (o.skip_pages.empty()) return pages;
    const std::set<std::string> skip(o.skip_pages.begin(), o.skip_pages.end());
    page_flip_video::PageList out;
    for (const auto& e : pages)
        if (!skip.count(page_flip_video::page_label(e.n, e.src))) out.push_back(e);
    return out;
}

}  // namespace koma_video
