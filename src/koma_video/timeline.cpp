/*
 * Builds the whole timeline from the page list. make_items lays out the cards and pages; with a
 * narration, voice_timeline sets everything and the rest is skipped. Otherwise each item becomes a
 * card segment, one segment per panel not switched off, or one whole-page segment. In total mode
 * the non-card lengths are scaled, seconds become frames by running rounding, and join_segments
 * gives each neighbour its transition. The per-panel overrides, warnings and totals come last.
 * join_segments receives the wanted transition length per segment as a function.
 */
#include "koma_video/timeline.hpp"

#include <algorithm>
#include <limits>

#include "base/errors.hpp"
#include "base/numeric.hpp"
#include "koma_video/effects.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/voice_timeline.hpp"

namespace koma_video {

namespace pfv = page_flip_video;

int transition_frames(const std::string& action, long long want, int frames) {
    // A cut has no overlap. Any other kind takes at least 1 frame and at most half the segment:
    // want 11 with 15 frames gives 7; a 1-frame segment gets 0.
    if (action == "cut") return 0;
    return static_cast<int>(std::min<long long>(std::max(1LL, want), frames / 2));
}

void join_segments(std::vector<Seg>& segs, const KomaOptions& o,
                   const std::vector<koma_tour::PagePlan>* plans,
                   const std::function<long long(std::size_t)>& want) {
    // Right-to-left reading moves pages toward the left.
    const cv::Point page_dir = o.direction == "rtl" ? cv::Point(-1, 0) : cv::Point(1, 0);
    // The first segment has nothing before it, so it gets no action, length or direction here.
    for (std::size_t k = 1; k < segs.size(); ++k) {
        Seg& s = segs[k];
        const Seg& prev = segs[k - 1];
        // Only consecutive panels of the same item use the panel action; every other pair,
        // including a card next to a page, uses the page action.
        const bool same_page = s.kind == "panel" && prev.kind == "panel" && s.item == prev.item;
        s.action = same_page ? o.panel_action : o.page_action;
        s.tr = transition_frames(s.action, want(k), s.frames);
        if (same_page) {
            const auto& panels = (*plans)[s.page_idx].panels;
            // A slide within a page follows the move from the previous panel's box to this one's.
            s.dir = koma_tour::slide_direction(cv::Rect2d(panels[prev.panel].rect),
                                               cv::Rect2d(panels[s.panel].rect));
        } else {
            s.dir = page_dir;
        }
    }
}

Timeline timeline(const pfv::PageList& pages, const KomaOptions& o,
                  const std::vector<koma_tour::PagePlan>* plans) {
    Timeline t;
    int off = 0;
    // make_items sets `off` to the number of items before the first page; 1 means an intro card
    // leads.
    t.items = make_items(pages, o, &off);
    t.intro = off == 1;
    t.outro = pfv::has_outro(o);
    // A narration decides every length from here on.
    if (!o.voice_json.empty()) {
        voice_timeline(pages, o, plans, off, t);
        return t;
    }

    // Segments, item by item.
    const bool use_script = !o.script.empty();
    const koma_tour::Reading reading = reading_of(o);
    for (int i = 0; i < static_cast<int>(t.items.size()); ++i) {
        const Item& item = t.items[i];
        if (item.kind != "page") {
            Seg s;
            s.item = i;
            s.kind = "card";
            // Only the first item, when an intro exists, is the intro; any other card is the
            // outro.
            s.base = (i == 0 && t.intro) ? o.intro_sec : o.outro_sec;
            s.label = item.label;
            t.segs.push_back(s);
            continue;
        }
        const int page_idx = i - off;
        const auto& entry = pages[page_idx];
        const koma_tour::PagePlan* plan =
            plans && page_idx < static_cast<int>(plans->size()) ? &(*plans)[page_idx] : nullptr;
        if (plan && !plan->panels.empty()) {
            const auto off_set =
                panel_off_set(o, item.label, static_cast<int>(plan->panels.size()));
            // A page whose panels are all switched off is left out entirely rather than shown
            // whole.
            if (off_set.size() >= plan->panels.size()) continue;  // every panel switched off
            ++t.tour_pages;
            const std::vector<double> secs =
                koma_tour::panel_secs(*plan, o.panel_sec, use_script, reading);
            for (int k = 0; k < static_cast<int>(plan->panels.size()); ++k) {
                if (off_set.count(k)) continue;
                Seg s;
                s.item = i;
                s.kind = "panel";
                s.panel = k;
                // Lengths are taken by panel index, so switching a panel off leaves the others'
                // lengths as they were.
                s.base = secs[k];
                s.label = item.label + " コマ" + std::to_string(k + 1);
                s.page_idx = page_idx;
                s.page_no = entry.n;
                t.segs.push_back(s);
            }
        } else {
            Seg s;
            s.item = i;
            s.kind = "page";
            // A whole page stays page_factor times a panel, adjusted by its text: 1.0 s × 2.0
            // gives a 2 s base before page_secs.
            s.base = koma_tour::page_secs(o.panel_sec * o.page_factor, plan ? plan->read_chars : 0,
                                          reading);
            s.label = item.label;
            s.page_idx = page_idx;
            s.page_no = entry.n;
            t.segs.push_back(s);
        }
    }
    if (std::none_of(t.segs.begin(), t.segs.end(), [](const Seg& s) { return s.kind != "card"; }))
        throw base::InputError("使うコマがありません（全部のコマが外れています）");

    // Total mode scales every stay but the cards' so the whole lasts total_sec.
    double fixed = 0.0, flex = 0.0;
    for (const Seg& s : t.segs) (s.kind == "card" ? fixed : flex) += s.base;
    // With total 60 s, cards 4.5 s and flexible stays 50 s, the scale is 1.11. Cards longer than
    // the total clamp it to 0.
    if (o.total_mode && flex > 0) t.scale = std::max(0.0, (o.total_sec - fixed) / flex);

    // Frames by running rounding: a segment forced up to one frame is paid back by the next
    // ones, so rounding never piles up over a long video.
    double cum = 0.0;
    long long done = 0;
    for (Seg& s : t.segs) {
        cum += s.base * (s.kind == "card" ? 1.0 : t.scale) * o.fps;
        base::check_video_seconds(cum / o.fps);
        const long long end = base::round_half_even(cum);
        // Bases 0.52 and 0.52 at 30 fps: cum 15.6 rounds to 16, so 16 frames; cum 31.2 rounds to
        // 31, so 15 frames. A segment forced to 1 frame raises `done`, and the next ones shrink to
        // pay it back.
        s.frames = static_cast<int>(std::max(1LL, end - done));
        done += s.frames;
    }

    const long long standard_tr = base::to_frames(o.trans_sec, o.fps);
    // Every join wants the same standard transition length.
    join_segments(t.segs, o, plans, [&](std::size_t) { return standard_tr; });

    // Per-panel overrides come after the lengths are fitted (a full-play sound may lengthen a
    // segment past the total); their warnings come first.
    t.warnings = apply_fx(t.segs, t.items, o, plans, off);

    // Scale 0 or nothing flexible means the total could not be met, so that warning replaces the
    // readability check.
    if (o.total_mode && (flex <= 0 || t.scale <= 0)) {
        t.warnings.push_back("全体の秒数が、カードの秒数より短すぎます");
    } else {
        double shortest = std::numeric_limits<double>::infinity();
        for (const Seg& s : t.segs)
            if (s.kind != "card") shortest = std::min(shortest, s.base * t.scale);
        if (shortest == std::numeric_limits<double>::infinity()) shortest = 1.0;
        // Readability is judged on the scaled seconds before rounding and before any sound
        // lengthening.
        if (shortest < MIN_READABLE_SEC)
            t.warnings.push_back("コマ1つ・1枚 " + base::fmt_fixed(shortest, 2) +
                                 "秒は、速すぎて読めません");
    }

    // Totals are summed after apply_fx, so segments lengthened for a full sound count.
    for (const Seg& s : t.segs) t.total_frames += s.frames;
    t.total_sec = static_cast<double>(t.total_frames) / o.fps;
    return t;
}

}  // namespace koma_video
