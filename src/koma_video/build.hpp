// The panel video's build: checks the inputs, plans the pages, builds the timeline, prepares
// the narration and sound tracks, streams every composed frame to the encoder, and joins card
// videos to the finished file.
//
// Runs on one thread (the window's worker or the command line's main thread); another thread
// may set the cancel flag, which is read before every segment and frame.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "koma_options/options.hpp"
#include "page_flip_video/build_stats.hpp"
#include "page_flip_video/sources.hpp"

namespace koma_video {

// (frames written, frames in all, message).
using BuildProgress = std::function<void(long long done, long long total, const std::string& msg)>;

// Where the building thread's CPU time went, in seconds. For benchmarks.
using BuildStats = page_flip_video::BuildStats;

// Writes the video and returns its path. Writes `out_path` (when empty) and even `width` and
// `height` back into `o`. Fails with base::RunFailure, or base::Cancelled when `cancel` is set;
// either way no half-written output file is left.
std::string build_video(const page_flip_video::PageList& pages, KomaOptions& o,
                        const BuildProgress& progress = {},
                        const std::atomic<bool>* cancel = nullptr, BuildStats* stats = nullptr);

}  // namespace koma_video
