// Inside the module and for its tests: what ffmpeg says about a media file.
#pragma once

#include "page_flip_video/encoder.hpp"

namespace page_flip_video {

// (duration in seconds, has audio) of a media file, read from ffmpeg's report; (0, false) when
// it cannot tell.
std::pair<double, bool> _probe(const std::string& ffmpeg, const std::string& path);

}  // namespace page_flip_video
