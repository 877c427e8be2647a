// Bounds on PDF pages: how many a document may have and how long one may take to render. A
// few hundred bytes of PDF can claim millions of pages or draw a form within a form forty
// levels deep, which would never finish.
#pragma once

#include <atomic>

#include "page_flip_video/sources.hpp"

namespace page_flip_video {

// The most pages a PDF may have: far beyond any book, so a page tree that claims millions is
// refused before anything is made per page.
inline constexpr int MAX_PDF_PAGES = 20000;

// How long one PDF page may take to render before it is given up: a real page takes well under
// a second.
inline constexpr double PDF_PAGE_MAX_SEC = 15.0;

// render_pdf_page, stopped through MuPDF's cookie when `cancel` (null: none) is set (throwing
// base::Cancelled) or after PDF_PAGE_MAX_SEC (throwing RunFailure naming the page).
cv::Mat render_pdf_page(const PdfSrc& src, int W, int H, const std::atomic<bool>* cancel);

// load_source with a PDF page rendered as above.
PageInput load_source(const PageSource& src, int W, int H, const std::atomic<bool>* cancel);

}  // namespace page_flip_video
