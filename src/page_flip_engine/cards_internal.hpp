// Inside the module and for its tests: the card font loader and line wrapping.
#pragma once

#include "page_flip_engine/cards.hpp"

namespace page_flip_engine {

// A font at `size` pixels: `path` with face `index` when it opens, else the first candidate
// that opens (face 0), else the built-in fallback font. Never throws.
std::shared_ptr<const raster::Font> _load_font(int size, const std::string& path = "",
                                               int index = 0);

// Breaks one line into lines no wider than `maxw` (advance widths in `font`), keeping as few
// lines as a greedy break gives but making them as even as possible.
std::vector<std::string> _wrap(const std::string& line, const raster::Font& font, double maxw);

}  // namespace page_flip_engine
