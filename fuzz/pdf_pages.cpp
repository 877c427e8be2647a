// The PDF page walk: listing the pages of whatever file is given as a PDF and rendering its
// first page small. Nothing may crash, and nothing may take long: a page that would is given
// up after a quarter of a second.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/errors.hpp"
#include "fuzz_input.hpp"
#include "page_flip_video/pdf_render.hpp"
#include "page_flip_video/sources.hpp"
#include "page_flip_video/sources_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/sorvane_fuzz_pdf_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        return std::string(name);
    }();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        const page_flip_video::PageList pages = page_flip_video::list_pdf_pages(path);
        if (pages.size() > static_cast<std::size_t>(page_flip_video::MAX_PDF_PAGES)) std::abort();
        if (!pages.empty())
            page_flip_video::_render_pdf_page(std::get<page_flip_video::PdfSrc>(pages[0].src), 32,
                                              48, nullptr, 0.25);
    } catch (const base::RunFailure&) {
    }
    // Each version of the file would otherwise stay open.
    page_flip_video::_close_pdfs();
    return 0;
}
