// Inside the module and for its tests and fuzz targets: the page name's sort key and the even
// spread of a sample.
#pragma once

#include "page_flip_video/sources.hpp"

namespace page_flip_video {

PageSortKey _page_sort_key(const PageEntry& e);

// k entries spread evenly over the list, first and last always included.
PageList _spread(const PageList& pages, std::size_t k);

}  // namespace page_flip_video
