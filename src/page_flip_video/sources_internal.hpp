// Inside the module and for its tests and fuzz targets: the page name's sort key and the even
// spread of a sample.
#pragma once

#include <atomic>

#include "page_flip_video/sources.hpp"

namespace page_flip_video {

PageSortKey _page_sort_key(const PageEntry& e);

// k entries spread evenly over the list, first and last always included.
PageList _spread(const PageList& pages, std::size_t k);

// render_pdf_page with its own time limit, for the fuzz target (whose inputs must end quickly).
cv::Mat _render_pdf_page(const PdfSrc& src, int W, int H, const std::atomic<bool>* cancel,
                         double limit_sec);

// Closes the documents this thread has open (each file's version stays open once read).
void _close_pdfs();

}  // namespace page_flip_video
