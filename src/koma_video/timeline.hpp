// The timeline: the used pages, their plans and the cards become the ordered segments of the
// video, each with its length in frames, the transition into it and that transition's
// direction. It is the one place where lengths are decided, so the window's preview and length
// display and the build always agree.
#pragma once

#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "koma_engine/kinds.hpp"
#include "koma_options/options.hpp"
#include "koma_tour/plan.hpp"
#include "page_flip_video/items.hpp"
#include "page_flip_video/sources.hpp"
#include "page_flip_video/voice.hpp"

namespace koma_video {

// The shared item record and card labels under the names the panel video has always used.
using Item = page_flip_video::Item;
using page_flip_video::LAST_LABEL;
using page_flip_video::MIN_READABLE_SEC;
using page_flip_video::TITLE_LABEL;

// The transition kinds, in the order they are offered.
inline const std::vector<std::string> TRANSITION_KINDS =
    koma_engine::value_list(koma_engine::TRANSITIONS);

// One unit of the video: a panel of a page, a page shown whole, or a card. A transition
// overlaps the start of its segment: the first `tr` frames blend from the previous picture.
struct Seg {
    int item = 0;                   // index in the item list
    std::string kind;               // "panel", "page" or "card"
    int panel = -1;                 // panel index on its page in reading order; else -1
    double base = 0.0;              // planned stay in seconds before total-mode scaling
    std::string label;              // "P005 コマ2", "P005", "タイトル", "ラスト"
    int page_idx = -1;              // index in the used page list; -1 for cards
    int page_no = 0;                // the page's number; 0 for cards
    int frames = 0;                 // length, transition frames included
    int tr = 0;                     // transition frames at the start
    std::string action;             // transition kind into this segment; empty for the first
    cv::Point dir{0, 1};            // where the incoming picture arrives from (dx, dy)
    std::optional<EffectSpec> fx;   // effect drawn during the segment
    std::optional<EffectSpec> sfx;  // sound played with the segment

    bool operator==(const Seg&) const = default;
};

struct Timeline {
    std::vector<Seg> segs;
    long long total_frames = 0;
    double total_sec = 0.0;
    std::vector<std::string> warnings;
    int tour_pages = 0;  // pages toured panel by panel
    bool intro = false;  // a title card is used
    bool outro = false;  // a last card is used
    std::vector<Item> items;
    double scale = 1.0;  // total-mode factor applied to every stay but the cards'

    // Set only when a narration drives the timeline:
    double voice_offset = 0.0;  // seconds from the video's start to the narration's start
    std::optional<page_flip_video::VoiceTrim> voice_trim;  // the narration is one cut of the audio
    std::optional<std::vector<page_flip_video::VoiceSegment>> voice_segments;  // or these pieces
    double voice_len = 0.0;  // seconds of narration, silent pages included
    // Why a page whose panels were found is shown whole all the same (the narration has none
    // for it, or a different number), by index in the used page list.
    std::map<int, std::string> whole_reasons;
};

// The item list and the offset of its first page: plan i belongs to item i + offset.
using page_flip_video::make_items;

// Transition frames into a segment of `frames` frames entered by `action`, from a wanted length
// of `want` frames: none for a cut, else at least 1 and at most half the segment.
int transition_frames(const std::string& action, long long want, int frames);

// Sets the transition into every segment but the first: `panel_action` between panels of one
// page, arriving from the previous panel's side, else `page_action` in the reading direction.
// `want(k)` is the wanted transition length of segment k in frames.
void join_segments(std::vector<Seg>& segs, const KomaOptions& o,
                   const std::vector<koma_tour::PagePlan>* plans,
                   const std::function<long long(std::size_t)>& want);

// Builds the timeline, from the narration when `o.voice_json` is set. `plans` are the pages'
// plans in the same order, or null to show every page whole. Applies the per-panel overrides.
// Throws base::InputError when no page or panel remains to be shown, and for narration problems.
Timeline timeline(const page_flip_video::PageList& pages, const KomaOptions& o,
                  const std::vector<koma_tour::PagePlan>* plans);

}  // namespace koma_video
