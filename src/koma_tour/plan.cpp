#include "koma_tour/plan.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "koma_tour/panels.hpp"

namespace koma_tour {

std::string script_mismatch_reason(int script_count, int found) {
    return "台本のコマ数（" + std::to_string(script_count) + "）と検出（" + std::to_string(found) +
           "）が違う";
}

PagePlan plan_page(int n, const std::filesystem::path& path, const ScriptMap* script,
                   DetectMode mode, bool ltr) {
    PagePlan plan{n, {}, {}, {}};
    if (!available()) {
        plan.reason = REASON_NO_OPENCV;
        return plan;
    }
    Detection det;
    try {
        det = _detect_cached(path, mode, ltr);
    } catch (const std::exception& e) {
        plan.reason = std::string(REASON_UNREADABLE) + e.what();
        return plan;
    }
    return plan_from_panels(n, det, script);
}

PagePlan plan_from_panels(int n, const Detection& det, const ScriptMap* script) {
    PagePlan plan{n, {}, {}, det.size};
    const int found = static_cast<int>(det.rects.size());
    if (found < 2) {
        plan.reason = REASON_ONE_PANEL;
        return plan;
    }
    if (found > MAX_PANELS) {
        plan.reason = REASON_TOO_MANY;
        return plan;
    }
    for (const cv::Rect& r : det.rects) plan.panels.push_back({r, 0});
    if (script) {
        if (const auto it = script->find(n); it != script->end()) {
            const std::vector<int>& counts = it->second;
            if (static_cast<int>(counts.size()) != found) {
                plan.panels.clear();
                plan.reason = script_mismatch_reason(static_cast<int>(counts.size()), found);
                return plan;
            }
            for (int i = 0; i < found; ++i) plan.panels[i].chars = counts[i];
        }
    }
    return plan;
}

std::vector<double> panel_secs(const PagePlan& plan, double base, bool use_script) {
    std::vector<double> out;
    out.reserve(plan.panels.size());
    for (const PanelInfo& p : plan.panels)
        out.push_back(base + (use_script ? std::min(SEC_PER_CHAR * p.chars, MAX_SPEECH_SEC) : 0.0));
    return out;
}

std::vector<cv::Rect2d> rects_in_body(const PagePlan& plan, double bw) {
    const double k = plan.src_size.width ? bw / plan.src_size.width : 1.0;
    std::vector<cv::Rect2d> out;
    out.reserve(plan.panels.size());
    for (const PanelInfo& p : plan.panels)
        out.emplace_back(p.rect.x * k, p.rect.y * k, p.rect.width * k, p.rect.height * k);
    return out;
}

cv::Point slide_direction(const cv::Rect2d& prev_rect, const cv::Rect2d& next_rect) {
    const double dx = (next_rect.x + next_rect.width / 2) - (prev_rect.x + prev_rect.width / 2);
    const double dy = (next_rect.y + next_rect.height / 2) - (prev_rect.y + prev_rect.height / 2);
    if (std::abs(dy) >= std::abs(dx)) return {0, dy >= 0 ? 1 : -1};
    return {dx >= 0 ? 1 : -1, 0};
}

}  // namespace koma_tour
