#include "page_flip_video/sources.hpp"

namespace page_flip_video {

namespace fs = std::filesystem;

std::string PdfSrc::text() const { return fs::path(pdf).filename().string() + "#" + std::to_string(index + 1); }

std::string page_label(int n, const PageSource& src) {
    if (std::holds_alternative<PdfSrc>(src)) return "PDF p." + std::to_string(n);
    return fs::path(std::get<std::string>(src)).stem().string();
}

fs::path source_dir(const PageSource& src) {
    if (const auto* p = std::get_if<PdfSrc>(&src)) return fs::path(p->pdf).parent_path();
    return fs::path(std::get<std::string>(src)).parent_path();
}

}  // namespace page_flip_video
