// The page-flip video: every chosen page shown whole, held with a slow zoom and turned like a
// sheet of paper onto the next, between an optional title card and last card, with music, a
// page-turn sound, per-page audio or a narration mixed in. This module holds its time plan
// (shared by the command line's summary and the build, so the two never disagree) and the
// build that streams the frames to the encoder.
//
// `build_video` runs on one thread; another thread may set the cancel flag, which is read
// before every frame. The time-plan functions work on their arguments and the shared caches of
// the narration and sound modules, and may be called from several threads.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "koma_options/options.hpp"
#include "page_flip_video/build_stats.hpp"
#include "page_flip_video/items.hpp"
#include "page_flip_video/sources.hpp"
#include "page_flip_video/voice_pages.hpp"

namespace page_flip_video {

// The page-flip video's name for the shared item record.
using FlipItem = Item;

// The time plan. Per item, `plan` holds (hold frames, flip frames): the flip at the end of an
// item turns it onto the next one and is counted in the item's `frames`.
struct FlipPlan {
    double spp = 0.0;  // seconds per page
    std::vector<int> frames;
    std::vector<std::pair<int, int>> plan;
    long long total_frames = 0;
    double total_sec = 0.0;  // total_frames ÷ fps
    std::vector<std::string> warnings;
    bool intro = false;  // a title still card opens the video
    bool outro = false;  // a last still card closes it
    // Under a narration only: the voice plan, how many seconds later the narration starts (the
    // title card's length), and the stretch of the audio to use (none when the plan has pieces
    // to lay out instead).
    std::optional<VoicePlan> voice;
    double voice_offset = 0.0;
    std::optional<VoiceTrim> voice_trim;
};

// The item list: the title card (when it is a still card), the pages, the last card
// (`make_items` without the offset).
std::vector<FlipItem> flip_items(const PageList& pages, const koma_video::Options& o);

// The time plan for `n_pages` pages. `pages` (may be null) is the chosen list; without it
// per-page audio is not considered. With `voice_json` set the narration decides every length.
// Throws base::InputError as `_voice_timing` does.
FlipPlan timing(int n_pages, const koma_video::Options& o, const PageList* pages = nullptr);

// Only the (hold, flip) pairs of `timing` without a page list.
std::vector<std::pair<int, int>> plan_frames(int n_pages, const koma_video::Options& o);

// (frames written, frames in all, message).
using FlipProgress = std::function<void(long long done, long long total, const std::string& msg)>;

// Writes the video and returns its path. Writes `out_path` (when empty) and even `width` and
// `height` back into `o`. Fails with base::RunFailure, or base::Cancelled when `cancel` is set;
// either way no half-written output file or temporary track is left. `stats` (null: none)
// receives the building thread's CPU time by stage.
std::string build_video(const PageList& pages, koma_video::Options& o,
                        const FlipProgress& progress = {},
                        const std::atomic<bool>* cancel = nullptr, BuildStats* stats = nullptr);

}  // namespace page_flip_video
