// Inside the module and for its tests: the natural sort key of a file name.
#pragma once

#include "page_flip_video/audio_files.hpp"

namespace page_flip_video {

// The natural sort key of a name: "take10" sorts after "take2", "P2" equals "p02".
std::vector<NaturalPart> _natural_key(const std::string& name);

}  // namespace page_flip_video
