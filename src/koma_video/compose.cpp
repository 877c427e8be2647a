/*
 * Composes the moments of timeline segments. seg_state draws a panel cut from the page, or the
 * whole page zoomed, then applies any move shift and picture effect. band_map renders the header
 * and footer text bands a segment carries. bands_for lists those bands for a steady frame, and
 * transition_pairs weights them across a change from one segment to the next. One strength helper
 * supplies the defaults that moves, zooms and picture effects share.
 */
#include "koma_video/compose.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "koma_engine/cut.hpp"
#include "koma_engine/effects.hpp"

namespace koma_video {

namespace {

bool is_picture_effect(const std::string& kind) {
    return std::find(koma_engine::PICTURE_EFFECTS.begin(), koma_engine::PICTURE_EFFECTS.end(),
                     kind) != koma_engine::PICTURE_EFFECTS.end();
}

// A spec's strength, or the effect's own default: 30 for the zooms, 10 for a move, else 100.
double strength_of(const EffectSpec& spec) {
    // A strength given in the spec wins, even zero; an unset effect counts as empty and so gets
    // 100.
    if (spec.strength) return *spec.strength;
    const std::string eff = spec.effect.value_or("");
    if (eff == "zoomin" || eff == "zoomout") return 30;
    if (eff == "move") return 10;
    return 100;
}

// How far a zoom effect enlarges: its strength as a fraction, kept within 0…2.
double zoom_growth(const EffectSpec& spec) {
    // Strength 30 gives 0.3; 250 is clamped to 200 and gives 2.0; a negative strength gives 0.
    return std::clamp(strength_of(spec), 0.0, 200.0) / 100.0;
}

}  // namespace

// Any named effect makes a segment moving. A panel is still only when panel zoom is exactly 0, and
// a page only when its zoom is 0.0001 or less. Any other kind without an effect counts as still.
bool seg_is_still(const Seg& seg, const KomaOptions& o) {
    if (seg.fx && !seg.fx->effect.value_or("").empty()) return false;
    if (seg.kind == "panel") return o.panel_zoom == 0.0;
    return !(seg.kind == "page" && o.zoom > 0.0001);
}

// Both a plan and an in-range panel index are required; otherwise seg_state draws the whole page
// instead of a cut.
bool seg_cuts_panel(const Seg& seg, const koma_tour::PagePlan* plan) {
    return seg.kind == "panel" && plan && seg.panel >= 0 &&
           seg.panel < static_cast<int>(plan->panels.size());
}

cv::Mat seg_state(const Seg& seg, const page_flip_engine::Page& page,
                  const koma_tour::PagePlan* plan, const KomaOptions& o, int W, int H, double u,
                  bool fx) {
    const EffectSpec* spec = seg.fx ? &*seg.fx : nullptr;
    const std::string eff = spec ? spec->effect.value_or("") : "";
    cv::Point shift;
    // The offset depends on u, so the picture slides during the segment in either branch below.
    if (eff == "move") shift = koma_engine::move_offset(spec->dir, strength_of(*spec), u, W, H);

    cv::Mat img;
    if (seg_cuts_panel(seg, plan)) {
        double growth = o.panel_zoom;
        double progress = u;
        // The panel's own growth keeps its words in frame; a zoom effect asked for on the panel
        // zooms as far as it was asked.
        std::vector<cv::Rect2d> words;
        // With a zoom effect, the words list stays empty, so keeping text in frame does not hold
        // the requested zoom back.
        if (eff == "zoomin" || eff == "zoomout") {
            growth = zoom_growth(*spec);
            if (eff == "zoomout") progress = 1.0 - u;  // starts large and shrinks back
        } else {
            words = koma_tour::texts_in_body(*plan, page.box.width);
        }
        const auto rects = koma_tour::rects_in_body(*plan, page.box.width);
        img = koma_engine::cut_frame(page, rects[seg.panel], W, H, progress, growth, o.panel_max_h,
                                     shift, words);
    } else {
        // Page zoom grows linearly: zoom 0.15 at u = 0.5 gives scale 1.075. A zoomout of strength
        // 30 starts at 1.3 and ends at 1.0. A z of 0.0001 or less draws at scale 1.
        double z = (seg.kind == "page" && o.zoom > 0.0001) ? o.zoom * u : 0.0;
        if (eff == "zoomin") z = zoom_growth(*spec) * u;
        if (eff == "zoomout") z = zoom_growth(*spec) * (1.0 - u);
        img = page_flip_engine::zoom_canvas(page, z > 0.0001 ? 1.0 + z : 1.0, shift);
    }
    // Picture effects run only when the caller passes fx. t is seconds into the segment: u 0.5 of
    // 48 frames at 24 fps gives 1 second.
    if (fx && is_picture_effect(eff)) {
        const double t = u * seg.frames / o.fps;
        img = koma_engine::apply_effect(img, eff, strength_of(*spec), u, t, spec->color);
    }
    return img;
}

koma_engine::TextStyle header_style(const KomaOptions& o) {
    return {o.header_font,  o.header_font_index, o.header_size,   o.header_pos,
            o.header_align, o.header_color,      o.header_outline};
}

koma_engine::TextStyle footer_style(const KomaOptions& o) {
    return {o.footer_font,  o.footer_font_index, o.footer_size,   o.footer_pos,
            o.footer_align, o.footer_color,      o.footer_outline};
}

std::map<std::string, koma_engine::BandPtr> band_map(const Seg& seg, const KomaOptions& o, int W,
                                                     int H, const ChapterList* chapters,
                                                     int total) {
    std::map<std::string, koma_engine::BandPtr> out;
    if (seg.kind == "card") return out;
    // Cards never get bands. The header also needs non-blank text and a page index at or past
    // header_skip.
    if (o.header_on && !base::trim(o.header_text).empty() && seg.page_idx >= o.header_skip) {
        if (auto band = koma_engine::render_band(o.header_text, header_style(o), W, H, true))
            out["h"] = band;
    }
    if (o.footer_on && seg.page_idx >= o.footer_skip) {
        std::string text;
        // Callers can pass chapters parsed once; without them, footer_chapters is parsed again on
        // every call.
        if (chapters) {
            text = chapter_text(*chapters, seg.page_no);
        } else {
            text = chapter_text(parse_chapters(o.footer_chapters), seg.page_no);
        }
        if (o.footer_page && seg.page_no > 0) {
            const std::string number =
                total ? std::to_string(seg.page_no) + " / " + std::to_string(total)
                      : std::to_string(seg.page_no);
            text = text.empty() ? number : text + "\u3000" + number;
        }
        if (!text.empty()) {
            if (auto band = koma_engine::render_band(text, footer_style(o), W, H, false))
                out["f"] = band;
        }
    }
    return out;
}

std::vector<koma_engine::BandPtr> bands_for(const Seg& seg, const KomaOptions& o, int W, int H,
                                            const ChapterList* chapters, int total) {
    std::vector<koma_engine::BandPtr> out;
    for (const auto& [key, band] : band_map(seg, o, W, H, chapters, total)) out.push_back(band);
    std::reverse(out.begin(), out.end());  // map order is "f", "h": the header goes first
    return out;
}

std::vector<std::pair<koma_engine::BandPtr, double>> transition_pairs(
    const Seg* prev, const Seg& cur, double p, const KomaOptions& o, int W, int H,
    const ChapterList* chapters, int total) {
    const auto in = band_map(cur, o, W, H, chapters, total);
    const auto out = prev ? band_map(*prev, o, W, H, chapters, total) : decltype(in){};
    std::vector<std::pair<koma_engine::BandPtr, double>> pairs;
    // The first segment shows its bands fully. A band present on both sides switches at once. A
    // band only in the new segment fades in with p, and one only in the old segment fades out with
    // 1 − p.
    for (const char* key : {"h", "f"}) {
        const auto a = out.find(key);
        const auto b = in.find(key);
        if (!prev) {
            if (b != in.end()) pairs.emplace_back(b->second, 1.0);
        } else if (a != out.end() && b != in.end()) {
            pairs.emplace_back(b->second, 1.0);  // a changed text switches at once
        } else if (b != in.end()) {
            pairs.emplace_back(b->second, p);
        } else if (a != out.end()) {
            pairs.emplace_back(a->second, 1.0 - p);
        }
    }
    return pairs;
}

}  // namespace koma_video
