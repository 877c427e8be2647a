/*
 * Builds and uses a page's plan. plan_page checks OpenCV, takes the cached detection, optionally
 * finds the page's words, drops precise-mode balloons against those words, then hands the panels
 * to plan_from_panels and the words to add_words. plan_from_panels enforces the panel-count limits
 * and the script's count. panel_secs and page_secs turn a plan into display times, the *_in_body
 * functions scale its boxes to the prepared body width, and slide_direction picks where the next
 * panel enters from.
 */
#include "koma_tour/plan.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "koma_tour/panels.hpp"
#include "koma_tour/text_find_internal.hpp"

namespace koma_tour {

std::string script_mismatch_reason(int script_count, int found) {
    return "台本のコマ数（" + std::to_string(script_count) + "）と検出（" + std::to_string(found) +
           "）が違う";
}

PagePlan plan_page(int n, const std::filesystem::path& path, const ScriptMap* script,
                   DetectMode mode, bool ltr, bool find_words) {
    PagePlan plan;
    plan.n = n;
    if (!available()) {
        plan.reason = REASON_NO_OPENCV;
        return plan;
    }
    Detection det;
    try {
        // Any exception from detection becomes the page's reason with its message appended, so
        // plan_page does not pass a bad image on as an exception.
        det = _detect_cached(path, mode, ltr);
    } catch (const std::exception& e) {
        plan.reason = std::string(REASON_UNREADABLE) + e.what();
        return plan;
    }
    if (!find_words) return plan_from_panels(n, det, script);
    std::vector<TextBox> texts = _find_text_cached(path, ltr);
    // A balloon the precise mode took for a panel is dropped here, where the page's words are
    // at hand anyway, so detection itself costs no more.
    if (mode == DetectMode::precise && !texts.empty())
        det.rects = detail::respect_words(det.rects, texts);
    // Built after respect_words, so the script's count is checked against the panels that remain
    // once balloons are dropped.
    plan = plan_from_panels(n, det, script);
    add_words(plan, std::move(texts));
    return plan;
}

void add_words(PagePlan& plan, std::vector<TextBox> texts) {
    plan.texts = std::move(texts);
    plan.read_chars = 0;
    for (const TextBox& t : plan.texts) plan.read_chars += t.chars;
    // The page total counts every word box, while each panel counts only what chars_in finds
    // inside its rectangle, so the panel sums can be less than the total.
    for (PanelInfo& p : plan.panels) p.read_chars = chars_in(plan.texts, p.rect);
}

PagePlan plan_from_panels(int n, const Detection& det, const ScriptMap* script) {
    PagePlan plan;
    plan.n = n;
    plan.src_size = det.size;
    const int found = static_cast<int>(det.rects.size());
    // src_size is set before these early returns, so a page shown whole still records its size.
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
                // The panels pushed above are cleared, keeping the rule that empty panels means
                // the page is shown whole.
                plan.panels.clear();
                plan.reason = script_mismatch_reason(static_cast<int>(counts.size()), found);
                return plan;
            }
            for (int i = 0; i < found; ++i) plan.panels[i].chars = counts[i];
            plan.scripted = true;
        }
    }
    return plan;
}

std::vector<double> panel_secs(const PagePlan& plan, double base, bool use_script,
                               const Reading& reading) {
    // A script's counts are the writer's own and win over words read off the page.
    const bool by_script = use_script && (plan.scripted || !reading.on);
    std::vector<double> out;
    out.reserve(plan.panels.size());
    for (const PanelInfo& p : plan.panels) {
        double add = 0.0;
        if (by_script)
            add = std::min(SEC_PER_CHAR * p.chars, MAX_SPEECH_SEC);
        else if (reading.on && reading.speed > 0)
            add = std::min(p.read_chars / reading.speed, reading.max);
        out.push_back(base + add);
    }
    return out;
}

double page_secs(double whole, int chars, const Reading& reading) {
    if (!reading.on || reading.speed <= 0) return whole;
    return std::max(whole, chars / reading.speed);
}

std::vector<cv::Rect2d> rects_in_body(const PagePlan& plan, double bw) {
    // For example, a 2000-pixel-wide source on a 1000-wide body gives k = 0.5. An unknown size
    // (width 0) leaves the rectangles unscaled.
    const double k = plan.src_size.width ? bw / plan.src_size.width : 1.0;
    std::vector<cv::Rect2d> out;
    out.reserve(plan.panels.size());
    for (const PanelInfo& p : plan.panels)
        out.emplace_back(p.rect.x * k, p.rect.y * k, p.rect.width * k, p.rect.height * k);
    return out;
}

std::vector<cv::Rect2d> texts_in_body(const PagePlan& plan, double bw) {
    const double k = plan.src_size.width ? bw / plan.src_size.width : 1.0;
    std::vector<cv::Rect2d> out;
    out.reserve(plan.texts.size());
    for (const TextBox& t : plan.texts)
        out.emplace_back(t.box.x * k, t.box.y * k, t.box.width * k, t.box.height * k);
    return out;
}

cv::Point slide_direction(const cv::Rect2d& prev_rect, const cv::Rect2d& next_rect) {
    const double dx = (next_rect.x + next_rect.width / 2) - (prev_rect.x + prev_rect.width / 2);
    const double dy = (next_rect.y + next_rect.height / 2) - (prev_rect.y + prev_rect.height / 2);
    // Identical centres give dx = dy = 0, which resolves to (0, 1), arriving from below.
    if (std::abs(dy) >= std::abs(dx)) return {0, dy >= 0 ? 1 : -1};
    return {dx >= 0 ? 1 : -1, 0};
}

}  // namespace koma_tour
