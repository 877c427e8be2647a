// Inside the module and for its tests and fuzz targets: the script, dialogue and chapter readers
// working on bytes already read.
#pragma once

#include "koma_tour/script.hpp"

namespace koma_tour {

// `load_script` on the file's bytes.
ScriptMap _read_script(const std::string& bytes);

// The line-by-line reading alone (what `load_script` falls back to), on the file's text.
ScriptMap _read_script_lines(const std::string& text);

// Both readings on the file's bytes (`typed`: the second).
std::optional<std::vector<Dialogue>> _read_dialogue(const std::string& bytes, int page, bool typed);

// `load_chapters` on the file's bytes.
std::vector<Chapter> _read_chapters(const std::string& bytes, bool short_title = true);

}  // namespace koma_tour
