// The first steps of both video commands: the sources named, listed, and the pages chosen from
// them, with the notes of the choice printed.
#pragma once

#include <iostream>
#include <string>

#include "koma_options/options.hpp"
#include "page_flip_video/sources.hpp"

namespace page_flip_video {

// The sources of `folder` and `pdf` (list_sources). Throws cli::UsageError
// "画像フォルダか --pdf を指定してください" when neither is named.
SourceList command_sources(const std::string& folder, const std::string& pdf);

// The pages `o` chooses from `sources` (select_pages_multi); each note is printed to `out` as
// "注意: {note}". A choice the sources cannot meet is a usage error (cli::UsageError).
PageList command_pages(const SourceList& sources, const koma_video::Options& o,
                       std::ostream& out = std::cout);

}  // namespace page_flip_video
