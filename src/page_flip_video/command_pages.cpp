/*
 * Checks that a folder or PDF was named, lists the sources and chooses the pages from them,
 * printing each note that choice returns.
 */
#include "page_flip_video/command_pages.hpp"

#include "base/errors.hpp"
#include "cli/command.hpp"

namespace page_flip_video {

SourceList command_sources(const std::string& folder, const std::string& pdf) {
    if (folder.empty() && pdf.empty())
        throw cli::UsageError("画像フォルダか --pdf を指定してください");
    return list_sources(folder, pdf);
}

PageList command_pages(const SourceList& sources, const koma_video::Options& o, std::ostream& out) {
    PageList pages;
    Notes notes;
    try {
        std::tie(pages, notes) = select_pages_multi(sources, o);
    } catch (const base::InputError& e) {
        // An input error from the choice is raised again as a usage error with the same message.
        throw cli::UsageError(e.what());
    }
    for (const auto& note : notes) out << "注意: " << note << "\n";
    out.flush();
    return pages;
}

}  // namespace page_flip_video
