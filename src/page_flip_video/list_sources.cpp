#include <filesystem>

#include "base/errors.hpp"
#include "page_flip_video/sources.hpp"

namespace page_flip_video {

SourceList list_sources(const std::string& folder, const std::string& pdf) {
    // A missing folder or PDF comes out of the listing as a file-system error without saying
    // what the file was for.
    auto cannot_open = [](const std::string& what, const std::string& path,
                          const std::filesystem::filesystem_error& e) {
        return base::RunFailure(what + "を開けません: " + path + "（" +
                                base::describe_error(e.code()) + "）");
    };
    SourceList sources;
    if (!folder.empty()) {
        try {
            sources.emplace_back(SOURCE_FOLDER, list_pages(folder));
        } catch (const std::filesystem::filesystem_error& e) {
            throw cannot_open("画像フォルダ", folder, e);
        }
    }
    if (!pdf.empty()) {
        try {
            sources.emplace_back(SOURCE_PDF, list_pdf_pages(pdf));
        } catch (const std::filesystem::filesystem_error& e) {
            throw cannot_open("PDF", pdf, e);
        }
    }
    return sources;
}

}  // namespace page_flip_video
