/*
 * Turns the page list into per-page plans and reads the narration's panel timing file. plan_pages
 * walks the pages in order: PDF pages get a bare plan, pages with hand-set panels in a panels file
 * use them, and the rest go through detection, with the script used only for plain page names.
 * _parse_panel_voice checks the JSON through the member, number and whole helpers, which throw
 * invalid_argument naming the key's path. It rethrows them as one InputError and tiles the panels
 * into spans; load_panel_voice caches that result. drop_skipped and panel_off_set filter pages and
 * panels by the user's settings.
 */
#include "koma_video/planning.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "base/cache.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "koma_tour/detect_cache.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_file.hpp"
#include "koma_tour/script.hpp"
#include "koma_video/planning_internal.hpp"
#include "page_flip_video/voice.hpp"

namespace koma_video {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// "P" (either case) and decimal digits only: a regular page whose number the script knows.
// Inserted pages such as "P005a" share the number of "P005" and must not borrow its entry.
bool plain_page_name(const std::string& stem) {
    // Checked per code point after decoding: "P012" passes, "P005a" and a bare "P" do not.
    const std::u32string s = base::utf8_decode(stem);
    if (s.size() < 2 || (s[0] != U'P' && s[0] != U'p')) return false;
    return std::all_of(s.begin() + 1, s.end(),
                       [](char32_t c) { return base::is_decimal_digit(c); });
}

// Decimal digits (any script) with optional white space around them; nullopt otherwise.
std::optional<long long> decimal_text(const std::string& text) {
    const std::u32string s = base::utf8_decode(base::trim(text));
    // At most 12 digits keeps the value below 10^12, well inside long long; an empty or blank text
    // is rejected.
    if (s.empty() || s.size() > 12) return std::nullopt;
    long long v = 0;
    for (char32_t c : s) {
        const auto d = base::decimal_value(c);
        if (!d) return std::nullopt;
        // Digits accumulate left to right: "12" gives 1, then 12. There is no sign, so the result
        // is never negative.
        v = v * 10 + *d;
    }
    return v;
}

std::string key_name(const char* key, const std::string& where) {
    // For key "start" at "panels[2]" the message names `panels[2] の "start"`; with no location
    // only the quoted key is used.
    return where.empty() ? std::string("\"") + key + "\"" : where + " の \"" + key + "\"";
}

const json& member(const json& obj, const char* key, const std::string& where) {
    const auto it = obj.find(key);
    if (it == obj.end()) throw std::invalid_argument(key_name(key, where) + " がありません");
    return *it;
}

// A number written as a JSON number or as a text holding one.
double number(const json& obj, const char* key, const std::string& where) {
    const json& v = member(obj, key, where);
    // NAN as the starting value makes any other JSON type (bool, null, array, object) fail the
    // finiteness check below.
    double d = NAN;
    if (v.is_number()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        const std::string t = base::trim(v.get<std::string>());
        char* end = nullptr;
        // errno is cleared so that an out-of-range error from this strtod can be detected.
        errno = 0;
        if (!t.empty()) d = std::strtod(t.c_str(), &end);
        // Text must be a number with nothing after it once trimmed: " 1.5 " gives 1.5, "1.5s" is
        // rejected. A text parsing to infinity fails the finiteness check.
        if (t.empty() || *end != '\0' || errno != 0) d = NAN;
    }
    if (!std::isfinite(d))
        throw std::invalid_argument(key_name(key, where) + " が数値ではありません");
    return d;
}

// A whole number: a JSON number with its fraction cut toward zero, or a text holding one.
int whole(const json& obj, const char* key, const std::string& where) {
    const json& v = member(obj, key, where);
    const std::string bad = key_name(key, where) + " が整数ではありません";
    long long out = 0;
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::abs(d) > INT32_MAX) throw std::invalid_argument(bad);
        // A JSON float is cut toward zero (2.9 gives 2, -2.9 gives -2); a JSON integer is read as
        // it is. The bound above keeps either inside int.
        out = v.is_number_float() ? static_cast<long long>(d) : v.get<long long>();
    } else if (v.is_string()) {
        const std::string t = base::trim(v.get<std::string>());
        char* end = nullptr;
        errno = 0;
        // Only whole decimal text is accepted: "2.5" stops at '.', so end is not at the text's end
        // and it is rejected.
        out = std::strtoll(t.c_str(), &end, 10);
        if (t.empty() || *end != '\0' || errno != 0 || std::llabs(out) > INT32_MAX)
            throw std::invalid_argument(bad);
    } else {
        throw std::invalid_argument(bad);
    }
    return static_cast<int>(out);
}

// One raw entry of the "panels" list, before it becomes a span.
struct VoicePanel {
    int page = 0;
    double start = 0.0;
    double end = 0.0;
};

}  // namespace

std::vector<std::string> hand_panel_notes(const page_flip_video::PageList& pages,
                                          const KomaOptions& o) {
    std::vector<std::string> notes;
    // Each file once, with the folders of the pages that read it.
    std::map<fs::path, std::set<fs::path>> files;
    for (const auto& e : pages) {
        // PDF pages have no file path and so no panels file.
        const auto* path = std::get_if<std::string>(&e.src);
        if (!path) continue;
        const fs::path where = koma_tour::panels_file_for(*path, o.panels_file);
        if (where.empty()) continue;
        files[where].insert(fs::path(*path).parent_path());
        const auto file = koma_tour::load_panels_file(where);
        const std::string name = fs::path(*path).filename().string();
        // The page has an entry in its file but hand_panels gives nothing for it, so its panels
        // were detected again and the user is told why.
        if (file && file->pages.count(name) && !koma_tour::hand_panels(*path, o.panels_file))
            notes.push_back(
                name + " は手でコマ割りをしたあとで画像が変わったので、コマを検出しなおしました（" +
                where.string() + " の項目は、このページを直しなおすまで残ります）");
    }
    // A second pass, once per file: the file's own notes, then entries naming a page found in none
    // of the folders whose pages use that file.
    for (const auto& [where, folders] : files) {
        const auto file = koma_tour::load_panels_file(where);
        if (!file) continue;
        notes.insert(notes.end(), file->notes.begin(), file->notes.end());
        for (const auto& [name, entry] : file->pages) {
            const bool found = std::any_of(folders.begin(), folders.end(), [&](const fs::path& d) {
                return base::is_file(d / name);
            });
            if (!found)
                notes.push_back(where.string() + " の \"" + name +
                                "\" はページが見つからないので使いません");
        }
    }
    return notes;
}

PanelVoice _parse_panel_voice(const std::string& bytes) {
    // This call is outside the try, so whatever it throws reaches the caller unchanged.
    const json data = page_flip_video::parse_timing_json(bytes);
    double duration = 0.0;
    std::vector<VoicePanel> panels;
    try {
        if (!data.is_object()) throw std::invalid_argument("JSON のオブジェクトではありません");
        duration = number(data, "duration", "");
        const json& list = member(data, "panels", "");
        if (!list.is_array()) throw std::invalid_argument("\"panels\" がリストではありません");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string where = "panels[" + std::to_string(i) + "]";
            if (!list[i].is_object())
                throw std::invalid_argument(where + " がオブジェクトではありません");
            panels.push_back({whole(list[i], "page", where), number(list[i], "start", where),
                              number(list[i], "end", where)});
        }
    } catch (const std::exception& e) {
        throw base::InputError(std::string("音声の時間割（JSON）を読めません: ") + e.what());
    }
    if (panels.empty())
        throw base::InputError(
            "音声の時間割にコマがありません（コマ用の *_panel_timeline.json を選んでください）");

    // A stable sort by start keeps the file's order for equal starts. The page field plays no part
    // in the order, so each page's spans end up in start order.
    std::stable_sort(panels.begin(), panels.end(),
                     [](const VoicePanel& a, const VoicePanel& b) { return a.start < b.start; });
    PanelVoice out{duration, {}};
    double prev_end = 0.0;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const VoicePanel& p = panels[i];
        // The last scene runs to the end of the audio, so the closing silence stays on screen.
        const double end = i + 1 == panels.size() ? std::max(p.end, duration) : p.end;
        // Spans tile the audio. Take two page-1 panels (start 0.5, end 2.0) and (start 2.4, end
        // 4.0) with duration 5.0. They give {0, 2.0, tr 0.5, 0.5} and {2.0, 5.0, tr 0.4, 2.4}.
        // Overlapping panels get tr 0.
        out.pages[p.page].push_back({prev_end, end, std::max(0.0, p.start - prev_end), p.start});
        // The next span starts at this panel's own end, not at the end stretched to the duration.
        prev_end = p.end;
    }
    return out;
}

koma_tour::Reading reading_of(const Options& o) {
    return {o.reading_auto, o.read_speed, o.read_max};
}

std::vector<koma_tour::PagePlan> plan_pages(const page_flip_video::PageList& pages,
                                            const KomaOptions& o, const Progress& progress,
                                            const std::atomic<bool>* cancel) {
    std::shared_ptr<const koma_tour::ScriptMap> script;
    if (!o.script.empty()) {
        script = koma_tour::load_script_cached(o.script);
        // An empty script counts as no script.
        if (script->empty()) script.reset();
    }
    const koma_tour::DetectMode mode = koma_tour::detect_mode(o.detect);
    const bool ltr = o.direction == "ltr";
    const int count = static_cast<int>(pages.size());
    // The build plans the same pages again: every detection must still be there by then.
    koma_tour::reserve_detections(pages.size());
    std::vector<koma_tour::PagePlan> plans;
    plans.reserve(pages.size());
    for (int i = 0; i < count; ++i) {
        if (cancel && cancel->load()) throw base::Cancelled();
        const page_flip_video::PageEntry& e = pages[i];
        const auto* path = std::get_if<std::string>(&e.src);
        // A PDF page is never detected; its plan carries only the page number and REASON_PDF.
        if (!path) {
            koma_tour::PagePlan pdf;
            pdf.n = e.n;
            pdf.reason = koma_tour::REASON_PDF;
            plans.push_back(pdf);
            continue;
        }
        const bool use_script = script && plain_page_name(fs::path(*path).stem().string());
        const koma_tour::ScriptMap* page_script = use_script ? script.get() : nullptr;
        // Hand-set panels take priority over detection. A "whole" entry gives a plan with no
        // panels but the recorded size.
        if (const auto hand = koma_tour::hand_panels(*path, o.panels_file)) {
            koma_tour::PagePlan plan =
                hand->whole
                    ? koma_tour::PagePlan{e.n, {}, koma_tour::REASON_HAND_WHOLE, hand->size}
                    : koma_tour::plan_from_panels(e.n, {hand->panels, hand->size}, page_script);
            plan.hand = true;
            // Words are still looked for on the image, so a hand-set page gets reading lengths
            // too.
            koma_tour::add_words(plan, koma_tour::_find_text_cached(*path, ltr));
            plans.push_back(std::move(plan));
            continue;
        }
        // Progress is reported only when detection will actually run, as 0 of 1 with the page
        // counter in the message.
        if (progress && !koma_tour::is_cached(*path, mode))
            progress(0, 1,
                     "コマを調べています（" + std::to_string(i + 1) + "/" + std::to_string(count) +
                         "）");
        plans.push_back(koma_tour::plan_page(e.n, *path, page_script, mode, ltr,
                                             /*find_words=*/true));
    }
    return plans;
}

std::shared_ptr<const PanelVoice> load_panel_voice(const std::string& path) {
    // One file at a time: the window's preview and the build read the same narration.
    static base::FileCache<PanelVoice> cache(1);
    auto voice = cache.get_or_load(
        path, [&] { return _parse_panel_voice(page_flip_video::read_timing_file(path)); });
    // No result from the cache is reported as the file not being found.
    if (!voice) throw base::InputError("音声の時間割（JSON）が見つかりません: " + path);
    return voice;
}

page_flip_video::PageList drop_skipped(const page_flip_video::PageList& pages,
                                       const KomaOptions& o) {
    // With nothing to skip, the list is returned as it is.
    if (o.skip_pages.empty()) return pages;
    const std::set<std::string> skip(o.skip_pages.begin(), o.skip_pages.end());
    page_flip_video::PageList out;
    for (const auto& e : pages)
        if (!skip.count(page_flip_video::page_label(e.n, e.src))) out.push_back(e);
    return out;
}

std::set<int> panel_off_set(const KomaOptions& o, const std::string& label, int n) {
    const auto it = o.panel_fx.find(label);
    // Switch-offs written for another detection of the page would hit the wrong panels.
    if (it == o.panel_fx.end() || it->second.n != n) return {};
    std::set<int> off;
    for (const auto& [key, spec] : it->second.panels) {
        if (!spec.off) continue;
        // Indices outside the page cannot name one of its panels.
        if (const auto k = decimal_text(key); k && *k < n) off.insert(static_cast<int>(*k));
    }
    return off;
}

}  // namespace koma_video
