// Inside the module and for its tests and fuzz targets: the panel timing file read from its bytes.
#pragma once

#include "koma_video/planning.hpp"

namespace koma_video {

// The panel timing file's reading on its bytes, without the cache.
PanelVoice _parse_panel_voice(const std::string& bytes);

}  // namespace koma_video
