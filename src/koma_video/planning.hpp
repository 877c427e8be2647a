// Page planning: every used page gets a plan (its panels in reading order, or a reason to show
// it whole), after the user's left-out pages are dropped; the panels switched off per page; and
// the panel timing file of a narration read into per-page panel spans.
//
// Thread safety: `plan_pages` runs on the window's planning thread and the build's worker
// thread at once (it shares the guarded detection and script caches); `load_panel_voice` keeps
// one guarded cache. Every function here may be called from several threads.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "koma_options/options.hpp"
#include "koma_tour/plan.hpp"
#include "page_flip_video/sources.hpp"

namespace koma_video {

// Progress of a long step: (done, total, message); may be empty.
using Progress = std::function<void(int done, int total, const std::string& msg)>;

// The reading pace the options ask for.
koma_tour::Reading reading_of(const Options& o);

// One plan per page, in page order, with the words found on each image page. Reports
// "コマを調べています（{i}/{count}）" as (0, 1, msg) for each image page not yet in the detection
// cache. A page whose entry in its panels file (koma_tour::panels_file_for) matches the file takes
// its panels from there in place of detection; a bad panels file throws base::InputError; throws
// base::Cancelled when `cancel` (null: none) is seen set before a page. PDF pages are never
// detected.
std::vector<koma_tour::PagePlan> plan_pages(const page_flip_video::PageList& pages,
                                            const KomaOptions& o, const Progress& progress = {},
                                            const std::atomic<bool>* cancel = nullptr);

// What the user should know about the panels files the pages use: boxes clipped or dropped,
// entries naming pages that are not there, pages changed since their panels were set by hand
// (detected again). Throws base::InputError for a file that cannot be used, as plan_pages does.
std::vector<std::string> hand_panel_notes(const page_flip_video::PageList& pages,
                                          const KomaOptions& o);

// One panel's stretch of the narration, in seconds of the audio. Scenes tile the narration:
// `start` is the previous panel's end, `tr` the pause before this panel's own voice (`pstart`).
struct PanelSpan {
    double start = 0.0;
    double end = 0.0;
    double tr = 0.0;
    double pstart = 0.0;

    bool operator==(const PanelSpan&) const = default;
};

// The panel timing file read: the audio's length and each page's spans in time order (the k-th
// span of a page belongs to its k-th panel in reading order).
struct PanelVoice {
    double duration = 0.0;
    std::map<int, std::vector<PanelSpan>> pages;

    bool operator==(const PanelVoice&) const = default;
};

// Reads a "*_panel_timeline.json" through a one-entry cache keyed by (path, modification
// time). Throws base::InputError with the message shown to the user. The result is shared and
// never changed.
std::shared_ptr<const PanelVoice> load_panel_voice(const std::string& path);

// The pages without those whose label is in `skip_pages`; a new list, order kept.
page_flip_video::PageList drop_skipped(const page_flip_video::PageList& pages,
                                       const KomaOptions& o);

// Panel indices (from 0) switched off on the page `label` that now has `n` panels; empty when
// the page's overrides were written for another panel count.
std::set<int> panel_off_set(const KomaOptions& o, const std::string& label, int n);

}  // namespace koma_video
