/*
 * Chooses the pages of a narrated video and turns a page list into a time plan over the narration.
 * `_voice_pool` joins the image folder's pages with the timing file's page numbers into a table of
 * non-silent images and a list of candidates within `voice_from` … `voice_to`. `voice_candidates`
 * and `select_voice_pages` both start from that pool. `select_voice_pages` adds notes on what was
 * left out and, with `voice_doors`, adds the silent pages that belong to chosen candidates.
 * `voice_plan` gives one cut of the audio when the list's narrated pages are consecutive in the
 * file and none is silent, and otherwise a list of pieces with silent holds of `door_sec`.
 */
#include "page_flip_video/voice_pages.hpp"

#include <algorithm>
#include <cstdio>

#include "base/errors.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "page_flip_video/sources_internal.hpp"

namespace page_flip_video {

namespace fs = std::filesystem;
using koma_video::Options;

namespace {

// A bound of 0 sets no limit on its side; for example voice_from 3 and voice_to 0 accept 3 and
// every page above it.
bool in_range(int n, const Options& o) {
    return (o.voice_from == 0 || n >= o.voice_from) && (o.voice_to == 0 || n <= o.voice_to);
}

// Like Python's "{:g}": 1.0 as "1", 1.5 as "1.5".
std::string general(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// Every page is taken as narrated (door false) and `vstart` is dropped; `segments` stays empty, so
// the plan plays through `trim`.
VoicePlan plan_of_range(const VoiceReading& r) {
    VoicePlan plan;
    plan.audio = r.audio;
    plan.duration = r.duration;
    plan.turn = r.turn;
    for (const VoicePage& p : r.pages)
        plan.pages.push_back({p.page, p.start, p.flip_start, p.end, false});
    plan.trim = r.trim;
    if (r.all_pages) plan.all_pages = *r.all_pages;
    return plan;
}

}  // namespace

bool _is_door(const PageSource& src) {
    const auto* path = std::get_if<std::string>(&src);
    if (!path) return false;
    // Only a path source can be a door: the file name must match the page pattern with letters
    // after the number.
    const auto m = match_page_name(fs::path(*path).filename().string());
    return m && !m->letters.empty();
}

bool _is_silent(int n, const PageSource& src, const std::set<int>& voice_nums) {
    if (_is_door(src)) return true;
    // With no narrated numbers only doors are silent. With narrated {3, 4, 6}, pages 1 and 5 are
    // silent, while page 7 is not, because it lies past the narration and is left out elsewhere.
    return !voice_nums.empty() && !voice_nums.count(n) && n <= *voice_nums.rbegin();
}

VoicePool _voice_pool(const SourceList& sources, const Options& o) {
    const auto folder = std::find_if(sources.begin(), sources.end(),
                                     [](const auto& s) { return s.first == SOURCE_FOLDER; });
    if (folder == sources.end())
        throw base::InputError(
            "読み上げ音声に合わせるときは、画像フォルダを使ってください（PDFは対象外）");
    const auto v = load_voice(o.voice_json);

    VoicePool pool;
    pool.images = folder->second;
    for (const VoicePage& p : v->pages) pool.narrated.push_back(p.page);
    pool.narrated_set.insert(pool.narrated.begin(), pool.narrated.end());
    for (const PageEntry& e : pool.images)
        if (!_is_silent(e.n, e.src, pool.narrated_set)) pool.table.emplace(e.n, e);  // first stays
    for (int n : pool.narrated)
        if (pool.table.count(n) && in_range(n, o)) pool.candidates.push_back(n);
    if (pool.candidates.empty())
        throw base::InputError("音声と画像の両方にあるページがありません（音声は " +
                               base::page_tag(pool.narrated.front()) + "〜" +
                               base::page_tag(pool.narrated.back()) +
                               "、画像の番号を確かめてください）");
    return pool;
}

std::vector<int> voice_candidates(const SourceList& sources, const Options& o) {
    return _voice_pool(sources, o).candidates;
}

std::pair<PageList, Notes> select_voice_pages(const SourceList& sources, const Options& o) {
    const VoicePool pool = _voice_pool(sources, o);
    // `_voice_pool` has thrown unless some candidate exists, so `narrated` has a last element
    // here.
    const int last_narrated = pool.narrated.back();
    Notes notes;

    PageList candidates;
    for (int n : pool.candidates) candidates.push_back(pool.table.at(n));

    std::vector<std::string> no_image;
    for (int n : pool.narrated)
        if (in_range(n, o) && !pool.table.count(n)) no_image.push_back(base::page_tag(n));
    if (!no_image.empty()) {
        // The note names at most six pages and adds " …" when more are missing.
        const std::size_t shown = std::min<std::size_t>(no_image.size(), 6);
        notes.push_back(
            "音声にあるが画像が無いページは使いません（" + std::to_string(no_image.size()) +
            "ページ: " + base::join({no_image.begin(), no_image.begin() + shown}, ", ") +
            (no_image.size() > 6 ? " …" : "") + "）");
    }

    std::vector<int> beyond;
    for (const PageEntry& e : pool.images)
        if (!_is_door(e.src) && e.n > last_narrated) beyond.push_back(e.n);
    if (!beyond.empty()) {
        const auto [lo, hi] = std::minmax_element(beyond.begin(), beyond.end());
        notes.push_back("音声に無いページは使いません（" + std::to_string(beyond.size()) +
                        "枚: " + base::page_tag(*lo) + "〜" + base::page_tag(*hi) + "）");
    }

    PageList chosen;
    if (o.select_mode == koma_video::SEL_ALL) {
        chosen = candidates;
    } else {
        // Counting starts at the narration, so a start page before it is no reason for a note.
        Notes more;
        // The start page is raised to the first candidate before counting, so choosing from page 1
        // under a narration that begins at 3 counts from 3.
        std::tie(chosen, more) =
            select_pages(candidates, koma_video::with_changes(o, [&](Options& x) {
                             x.start_page = std::max(x.start_page, pool.candidates.front());
                         }));
        notes.insert(notes.end(), more.begin(), more.end());
    }

    PageList out = chosen;
    int silent_taken = 0;
    if (o.voice_doors) {
        std::set<int> chosen_nums;
        for (const PageEntry& e : chosen) chosen_nums.insert(e.n);
        for (const PageEntry& e : pool.images) {
            // Only silent pages up to the last narrated number are added; pages past it stay out
            // even with `voice_doors` on.
            if (!_is_silent(e.n, e.src, pool.narrated_set) || e.n > last_narrated) continue;
            // A door or gap outside the asked range belongs to pages that are not in the video;
            // a cover, before the narration's first page, opens whichever part is shown.
            const bool cover = e.n < *pool.narrated_set.begin();
            if (!cover && !in_range(e.n, o)) continue;
            // The silent page goes with the candidate before it: a door follows the page of its
            // number, a gap follows the page before it, a cover goes with the first page.
            const auto after =
                std::upper_bound(pool.candidates.begin(), pool.candidates.end(), e.n);
            const int anchor =
                after == pool.candidates.begin() ? pool.candidates.front() : *(after - 1);
            if (chosen_nums.count(anchor)) {
                out.push_back(e);
                ++silent_taken;
            }
        }
    }
    // The silent pages were appended after `chosen`, so sorting puts them in page order. Being
    // stable, it keeps entries with equal keys in the order they came.
    std::stable_sort(out.begin(), out.end(), [](const PageEntry& a, const PageEntry& b) {
        return _page_sort_key(a) < _page_sort_key(b);
    });
    if (silent_taken > 0)
        notes.push_back("扉・声の無いページ " + std::to_string(silent_taken) +
                        "枚を、音のない静止ページ（各 " + general(o.door_sec) +
                        "秒）として入れます");
    return {out, notes};
}

VoicePlan voice_plan(const Options& o, const PageList* pages) {
    const auto v = load_voice(o.voice_json);
    if (!pages) return plan_of_range(voice_range(*v, o.voice_from, o.voice_to));

    std::set<int> nums;
    for (const VoicePage& p : v->pages) nums.insert(p.page);
    // The reading's entry of every narrated page of the list, by position in the file.
    std::vector<std::size_t> at(pages->size(), 0);
    bool any_silent = false, consecutive = true;
    std::optional<std::size_t> prev;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        const PageEntry& e = (*pages)[i];
        if (_is_silent(e.n, e.src, nums)) {
            any_silent = true;
            continue;
        }
        const auto it = std::find_if(v->pages.begin(), v->pages.end(),
                                     [&](const VoicePage& p) { return p.page == e.n; });
        if (it == v->pages.end())
            throw base::InputError("使うページに、音声に無いページが含まれています");
        at[i] = static_cast<std::size_t>(it - v->pages.begin());
        // The list counts as consecutive only when each narrated page is the file entry right
        // after the previous one, so a skipped page or a reordering breaks it.
        if (prev && at[i] != *prev + 1) consecutive = false;
        prev = at[i];
    }
    // One unbroken stretch of the narration needs no laying out.
    if (prev && consecutive && !any_silent) {
        // Cut by position rather than by number: a page numbered 0 would read as "from the
        // start" to `voice_range`.
        VoiceReading part = *v;
        part.pages.assign(v->pages.begin() + static_cast<std::ptrdiff_t>(at.front()),
                          v->pages.begin() + static_cast<std::ptrdiff_t>(*prev) + 1);
        // Cutting `part` from 0 to 0 takes all of it and moves its times to begin at 0. The cut's
        // page numbers are then replaced with the whole file's, because `part` holds only the
        // stretch.
        VoicePlan plan = plan_of_range(voice_range(part, 0, 0));
        plan.all_pages.clear();
        for (const VoicePage& p : v->pages) plan.all_pages.push_back(p.page);
        return plan;
    }

    VoicePlan plan;
    plan.audio = v->audio;
    plan.turn = v->turn;
    plan.segments.emplace();
    for (const VoicePage& p : v->pages) plan.all_pages.push_back(p.page);
    // `cum` is the running time in the output; each page starts where the previous one's turn
    // ended.
    double cum = 0.0;
    bool first_narrated = true;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        const PageEntry& e = (*pages)[i];
        const bool last = i + 1 == pages->size();
        VoicePlanPage entry{e.n, cum, 0.0, 0.0, false};
        if (_is_silent(e.n, e.src, nums)) {
            entry.flip_start = cum + o.door_sec;
            // A silent page holds for `door_sec`, then turns at the standard length, except for
            // the last page, which has no turn after it.
            entry.end = entry.flip_start + (last ? 0.0 : v->turn);
            entry.door = true;
        } else {
            const VoicePage& p = v->pages[at[i]];
            // The first narrated page starts at its voice, skipping the silence before it;
            // later pages keep the lead-in after the previous turn.
            const double s0 = first_narrated ? p.vstart : p.start;
            first_narrated = false;
            const double hold = p.flip_start - s0;
            const double own_turn = p.end - p.flip_start;
            // A turn of zero length in the file falls back to the standard turn. For example, a
            // first page with vstart 10.5, flip_start 14 and end 15.2 gives s0 10.5, hold 3.5 and
            // a turn of 1.2.
            const double flip = last ? 0.0 : (own_turn == 0.0 ? v->turn : own_turn);
            // Each piece runs only to the page's turn. The audio under the turn is not laid, so
            // the turn is left as silence in the rendered WAV.
            plan.segments->push_back({s0, hold, cum});
            entry.flip_start = cum + hold;
            entry.end = entry.flip_start + flip;
        }
        plan.pages.push_back(entry);
        cum = entry.end;
    }
    // The plan's length is the end of the last page, which has no turn after it.
    plan.duration = cum;
    return plan;
}

}  // namespace page_flip_video
