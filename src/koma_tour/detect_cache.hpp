// Sizing the process-wide cache of panel detections to a run.
#pragma once

#include <cstddef>

namespace koma_tour {

// Lets the cache keep the detections of a run of `pages` pages (in both modes), so the build
// finds what planning detected instead of detecting every page again. Never shrinks the cache.
void reserve_detections(std::size_t pages);

}  // namespace koma_tour
