// Inside the module and for its tests and fuzz targets: the narration timing file read from its
// bytes.
#pragma once

#include "page_flip_video/voice.hpp"

namespace page_flip_video {

// The page-level reading of a timing file's bytes; `path` places the audio lookup.
VoiceReading _parse_timing(const std::string& bytes, const std::string& path);

}  // namespace page_flip_video
