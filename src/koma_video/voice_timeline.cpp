#include "koma_video/voice_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "base/errors.hpp"
#include "base/numeric.hpp"
#include "koma_video/effects.hpp"
#include "koma_video/planning.hpp"
#include "page_flip_video/voice_pages.hpp"

namespace koma_video {

namespace pfv = page_flip_video;

namespace {

// Where a segment lies in the video, in seconds, and the narration pause before it (none for
// cards, silent pages and the very first narrated panel).
struct Span {
    double start = 0.0;
    double end = 0.0;
    std::optional<double> pause;
};

// The pieces follow one another in the audio and on the narration clock, start at clock 0 and
// fill the clock: one cut of the audio plays them all.
bool one_stretch(const std::vector<pfv::VoiceSegment>& pieces, double clock) {
    double sum = pieces.front().length;
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        const auto& a = pieces[k - 1];
        const auto& b = pieces[k];
        if (std::abs(b.src_start - (a.src_start + a.length)) > 1e-6 ||
            std::abs(b.out_start - (a.out_start + a.length)) > 1e-6)
            return false;
        sum += b.length;
    }
    return std::abs(pieces.front().out_start) <= 1e-9 && std::abs(sum - clock) <= 1e-6;
}

}  // namespace

void voice_timeline(const pfv::PageList& pages, const KomaOptions& o,
                    const std::vector<koma_tour::PagePlan>* plans, int off, Timeline& t) {
    const auto voice = load_panel_voice(o.voice_json);
    std::set<int> narrated;
    for (const auto& [n, spans] : voice->pages) narrated.insert(n);

    std::vector<Span> spans;  // one per segment
    auto add = [&](Seg s, Span sp) {
        t.segs.push_back(std::move(s));
        spans.push_back(sp);
    };
    if (t.intro) {
        Seg s;
        s.item = 0;
        s.kind = "card";
        s.base = o.intro_sec;
        s.label = TITLE_LABEL;
        add(s, {0.0, o.intro_sec, std::nullopt});
    }
    // The narration starts when the title card ends.
    const double offset = t.intro ? o.intro_sec : 0.0;
    double clock = 0.0;
    std::vector<pfv::VoiceSegment> pieces;
    bool first_voice = true;

    for (int i = 0; i < static_cast<int>(t.items.size()); ++i) {
        const Item& item = t.items[i];
        if (item.kind != "page") continue;
        const int page_idx = i - off;
        const pfv::PageEntry& entry = pages[page_idx];
        Seg page;
        page.item = i;
        page.kind = "page";
        page.label = item.label;
        page.page_idx = page_idx;
        page.page_no = entry.n;

        if (pfv::_is_silent(entry.n, entry.src, narrated)) {
            t.whole_reasons[page_idx] = "音声のないページ";
            page.base = o.door_sec;
            const double start = offset + clock;
            clock += o.door_sec;
            add(page, {start, offset + clock, std::nullopt});
            continue;
        }
        const auto found = voice->pages.find(entry.n);
        if (found == voice->pages.end())
            throw base::InputError(item.label + " は、コマ用の音声の時間割にありません");
        const std::vector<PanelSpan>& vs = found->second;
        const koma_tour::PagePlan* plan =
            plans && page_idx < static_cast<int>(plans->size()) ? &(*plans)[page_idx] : nullptr;
        const bool toured = plan && plan->panels.size() == vs.size();
        const std::set<int> off_set =
            toured ? panel_off_set(o, item.label, static_cast<int>(vs.size())) : std::set<int>{};

        std::vector<Seg> panels;
        std::vector<Span> panel_spans;
        double prev_end = 0.0;
        bool page_started = false;
        for (int j = 0; j < static_cast<int>(vs.size()); ++j) {
            if (off_set.count(j)) continue;
            const PanelSpan& p = vs[j];
            // The video's first voice starts at the voice itself, not at the silence before it.
            const double audio_start = first_voice ? p.pstart : p.start;
            const double len = p.end - audio_start;
            // Within a page, panels that follow each other in the audio stay one piece; a
            // switched-off panel breaks it, so its voice is cut out.
            if (page_started && std::abs(audio_start - prev_end) <= 1e-9)
                pieces.back().length += len;
            else
                pieces.push_back({audio_start, len, clock});
            const std::optional<double> pause =
                first_voice ? std::nullopt : std::optional<double>(p.tr);
            Seg s = page;
            s.kind = "panel";
            s.panel = j;
            s.base = len;
            s.label = item.label + " コマ" + std::to_string(j + 1);
            panels.push_back(s);
            // Each boundary is computed once, as offset + clock, and shared by both neighbours:
            // (offset + clock) + len and offset + (clock + len) can round to different frames.
            const double start = offset + clock;
            clock += len;
            panel_spans.push_back({start, offset + clock, pause});
            prev_end = p.end;
            first_voice = false;
            page_started = true;
        }
        if (panels.empty()) continue;  // every panel switched off: no picture, no voice
        if (toured) {
            ++t.tour_pages;
            for (std::size_t k = 0; k < panels.size(); ++k) add(panels[k], panel_spans[k]);
            continue;
        }
        if (plan && !plan->panels.empty())
            t.whole_reasons[page_idx] = "見つけたコマ " + std::to_string(plan->panels.size()) +
                                        " と音声のコマ " + std::to_string(vs.size()) +
                                        " が合わない";
        if (plan)
            t.warnings.push_back(item.label + ": 見つけたコマ " +
                                 std::to_string(plan->panels.size()) + " と音声のコマ " +
                                 std::to_string(vs.size()) +
                                 " が合わないので、ページ全体で見せます");
        page.base = 0.0;
        for (const Seg& s : panels) page.base += s.base;
        add(page, {panel_spans.front().start, panel_spans.back().end, panel_spans.front().pause});
    }
    if (pieces.empty())
        throw base::InputError("使うページに、コマ用の音声の時間割にあるページがありません");
    if (t.outro) {
        Seg s;
        s.item = static_cast<int>(t.items.size()) - 1;
        s.kind = "card";
        s.base = o.outro_sec;
        s.label = LAST_LABEL;
        const double from = spans.back().end;
        add(s, {from, from + o.outro_sec, std::nullopt});
    }

    // Frames from absolute times: spans follow each other without gaps, so the pictures never
    // drift from the narration however the frames round.
    for (std::size_t k = 0; k < t.segs.size(); ++k) {
        const long long a = base::to_frames(spans[k].start, o.fps);
        const long long b = base::to_frames(spans[k].end, o.fps);
        t.segs[k].frames = static_cast<int>(std::max(1LL, b - a));
    }

    // A narrated panel blends in during the silence before its voice.
    join_segments(t.segs, o, plans, [&](std::size_t k) {
        return base::to_frames(spans[k].pause.value_or(o.trans_sec), o.fps);
    });

    t.voice_offset = offset;
    t.voice_len = clock;
    if (one_stretch(pieces, clock))
        t.voice_trim = pfv::VoiceTrim{pieces.front().src_start, clock};
    else
        t.voice_segments = pieces;

    // Overrides never lengthen a narrated segment; their warnings follow the page warnings.
    const auto fx_warnings = apply_fx(t.segs, t.items, o, plans, off);
    t.warnings.insert(t.warnings.end(), fx_warnings.begin(), fx_warnings.end());

    t.scale = 1.0;
    t.total_frames = 0;
    for (const Seg& s : t.segs) t.total_frames += s.frames;
    t.total_sec = static_cast<double>(t.total_frames) / o.fps;
}

}  // namespace koma_video
