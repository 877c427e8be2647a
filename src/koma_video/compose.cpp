#include "koma_video/compose.hpp"

#include <algorithm>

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
    if (spec.strength) return *spec.strength;
    const std::string eff = spec.effect.value_or("");
    if (eff == "zoomin" || eff == "zoomout") return 30;
    if (eff == "move") return 10;
    return 100;
}

// How far a zoom effect enlarges: its strength as a fraction, kept within 0…2.
double zoom_growth(const EffectSpec& spec) {
    return std::clamp(strength_of(spec), 0.0, 200.0) / 100.0;
}

}  // namespace

cv::Mat seg_state(const Seg& seg, const page_flip_engine::Page& page,
                  const koma_tour::PagePlan* plan, const KomaOptions& o, int W, int H, double u,
                  bool fx) {
    const EffectSpec* spec = seg.fx ? &*seg.fx : nullptr;
    const std::string eff = spec ? spec->effect.value_or("") : "";
    page_flip_engine::Page shown;

    if (seg.kind == "panel" && plan && seg.panel >= 0 &&
        seg.panel < static_cast<int>(plan->panels.size())) {
        double growth = o.panel_zoom;
        double progress = u;
        if (eff == "zoomin" || eff == "zoomout") {
            growth = zoom_growth(*spec);
            if (eff == "zoomout") progress = 1.0 - u;  // starts large and shrinks back
        }
        const auto rects = koma_tour::rects_in_body(*plan, page.body.cols);
        shown =
            koma_engine::cut_page(page, rects[seg.panel], W, H, progress, growth, o.panel_max_h);
    } else {
        double z = (seg.kind == "page" && o.zoom > 0.0001) ? o.zoom * u : 0.0;
        if (eff == "zoomin") z = zoom_growth(*spec) * u;
        if (eff == "zoomout") z = zoom_growth(*spec) * (1.0 - u);
        shown = z > 0.0001 ? page_flip_engine::zoom_page(page, 1.0 + z) : page;
    }

    if (eff == "move") {
        const cv::Point d = koma_engine::move_offset(spec->dir, strength_of(*spec), u, W, H);
        shown.box.x += d.x;
        shown.box.y += d.y;
    }
    cv::Mat img = shown.canvas();
    if (fx && is_picture_effect(eff)) {
        const double t = u * seg.frames / o.fps;
        img = koma_engine::apply_effect(img, eff, strength_of(*spec), u, t, spec->color);
    }
    return img;
}

}  // namespace koma_video
