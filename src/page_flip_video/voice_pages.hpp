// Choosing pages under a narration. A page can only be narrated when it has both an image and
// narration; door pages (P005a), a cover before the narration and pages whose narration is
// missing are shown as silent stills; pages past the narration are left out. This module
// chooses the pages, tells the window which pages can be chosen, and turns a chosen page list
// into a time plan over the narration (one trim of the audio, or pieces to lay out).
//
// Every function reads the timing file through `load_voice` and may be called from several
// threads.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "koma_options/options.hpp"
#include "page_flip_video/sources.hpp"
#include "page_flip_video/voice.hpp"

namespace page_flip_video {

// An image page whose number is followed by letters (P005a). A PDF page never is.
bool _is_door(const PageSource& src);

// A page shown without narration: a door, or a page whose number is not narrated and not above
// the highest narrated number (a cover, or a page whose narration is missing).
bool _is_silent(int n, const PageSource& src, const std::set<int>& voice_nums);

// What page choice works from.
struct VoicePool {
    PageList images;                 // the image folder's pages, in page order
    std::vector<int> narrated;       // the timing file's page numbers, ascending
    std::set<int> narrated_set;      // the same as a set
    std::map<int, PageEntry> table;  // number → the first image of it that is not silent
    std::vector<int> candidates;     // narrated numbers with an image, within the range
};

// Throws base::InputError without an image folder, for an unreadable timing file, or when no
// page has both narration and an image.
VoicePool _voice_pool(const SourceList& sources, const koma_video::Options& o);

// The page numbers that can be chosen (the window shows their first, last and count).
std::vector<int> voice_candidates(const SourceList& sources, const koma_video::Options& o);

// The pages of a narrated video in page order, silent pages included when `voice_doors` is on,
// with notes on what was left out or added. Throws base::InputError as `_voice_pool` does.
std::pair<PageList, Notes> select_voice_pages(const SourceList& sources,
                                              const koma_video::Options& o);

// One page of a voice plan: seconds from the start of the narration in the video.
struct VoicePlanPage {
    int page = 0;
    double start = 0.0;       // the page becomes visible
    double flip_start = 0.0;  // the turn to the next page begins
    double end = 0.0;         // that turn has ended
    bool door = false;        // a silent page

    bool operator==(const VoicePlanPage&) const = default;
};

// The narration laid over a chosen page list: either one stretch of the audio (`trim`) or
// pieces to lay out with `render_voice_wav` (`segments`).
struct VoicePlan {
    std::string audio;
    double duration = 0.0;
    double turn = DEFAULT_PAGE_TURN;
    std::vector<VoicePlanPage> pages;  // video order
    std::optional<VoiceTrim> trim;
    std::optional<std::vector<VoiceSegment>> segments;
    std::vector<int> all_pages;  // every narrated number

    bool operator==(const VoicePlan&) const = default;
};

// The plan for `pages` (null: the narration cut to `voice_from` … `voice_to`). Throws
// base::InputError for a narrated page the timing file does not have, and as `load_voice` and
// `voice_range` do.
VoicePlan voice_plan(const koma_video::Options& o, const PageList* pages = nullptr);

}  // namespace page_flip_video
