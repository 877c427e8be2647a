// Page sources: page images in a folder and pages of a PDF, their order and labels, choosing
// which pages a video uses, and rendering PDF pages to images.
//
// Thread safety: every function may be called from several threads. PDF documents are opened
// once per thread and file version and kept in that thread's own table, so no document is ever
// shared between threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "koma_options/options.hpp"
#include "page_flip_engine/page.hpp"

namespace page_flip_video {

// One page of a PDF: the PDF path as given and the zero-based page index.
struct PdfSrc {
    std::string pdf;
    int index = 0;

    bool operator==(const PdfSrc&) const = default;
    auto operator<=>(const PdfSrc&) const = default;
    // The PDF's file name, "#" and the one-based page number: "story.pdf#3".
    std::string text() const;
};

// The path of a page image, or a PDF page.
using PageSource = std::variant<std::string, PdfSrc>;

// A page of a video: its page number and where it comes from.
struct PageEntry {
    int n = 0;
    PageSource src;

    bool operator==(const PageEntry&) const = default;
};
using PageList = std::vector<PageEntry>;

// (source name, its pages); the names are SOURCE_FOLDER and SOURCE_PDF, the folder first.
using SourceList = std::vector<std::pair<std::string, PageList>>;
inline constexpr const char* SOURCE_FOLDER = "画像フォルダ";
inline constexpr const char* SOURCE_PDF = "PDF";

// What a selection returns beside its pages: short texts saying what was done differently.
using Notes = std::vector<std::string>;

// A page image name: "P", decimal digits of any script, ASCII letters, ".jpg"/".jpeg"/".png",
// letter case ignored. On a match returns (number, letters); otherwise nullopt.
struct PageName {
    int number = 0;
    std::string letters;
};
std::optional<PageName> match_page_name(const std::string& file_name);

// The sort key of the page order: (number, letters lower-cased, stem lower-cased).
struct PageSortKey {
    long long number = 0;
    std::string letters;
    std::string stem;
    auto operator<=>(const PageSortKey&) const = default;
};

// The page images directly in `folder`, in page order. Throws fs::filesystem_error when the
// folder cannot be listed.
PageList list_pages(const std::filesystem::path& folder);

// One source's pages chosen by the selection settings of `o`.
std::pair<PageList, Notes> select_pages(const PageList& pages, const koma_video::Options& o);

// "画像が途中で切れています: {path}" for each image page whose file ends before its picture
// does (it would show a grey or white lower part), in list order.
Notes truncated_page_warnings(const PageList& pages);

// The pages over one or two sources (alternating), or over the narration when `voice_json` is
// set. Raises an InputError only on the narration route.
std::pair<PageList, Notes> select_pages_multi(const SourceList& sources,
                                              const koma_video::Options& o);

// "P005a" for P005a.jpg; "PDF p.3" for a PDF page numbered 3.
std::string page_label(int n, const PageSource& src);

// The folder holding the page image or the PDF.
std::filesystem::path source_dir(const PageSource& src);

// One entry per page of the PDF (number = index + 1). Throws RunFailure with
// "PDFを開けません（壊れているか、PDFではありません）: {file}" for a file that is not a readable
// PDF, and fs::filesystem_error when the file is missing.
PageList list_pdf_pages(const std::string& pdf);

// The sources a command names: ("画像フォルダ", its pages) when `folder` is given, then
// ("PDF", its pages) when `pdf` is. Throws base::RunFailure "{画像フォルダ|PDF}を開けません:
// {path}（{reason}）" for a folder or PDF that cannot be listed.
SourceList list_sources(const std::string& folder, const std::string& pdf);

// The page rendered 15 % larger than it would just fit a W×H frame, as RGB without alpha.
cv::Mat render_pdf_page(const PdfSrc& src, int W, int H);

// What the page model prepares: the rendered image for a PDF page, the path for an image.
using PageInput = page_flip_engine::PageInput;
PageInput load_source(const PageSource& src, int W, int H);

}  // namespace page_flip_video

template <>
struct std::hash<page_flip_video::PdfSrc> {
    std::size_t operator()(const page_flip_video::PdfSrc& s) const noexcept {
        return std::hash<std::string>()(s.pdf) * 31 + std::hash<int>()(s.index);
    }
};
