// Page plans: whether a page is toured panel by panel (its panels in reading order with their
// speech lengths from the script) or shown whole (with the reason why), and the small geometry
// the timeline and the frame composition take from a plan.
//
// `plan_page` may be called from several threads at once; it shares only the detection cache.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "koma_tour/panels.hpp"
#include "koma_tour/script.hpp"
#include "koma_tour/text_find.hpp"

namespace koma_tour {

// At most this many panels are toured on one page; a page with more is shown whole.
inline constexpr int MAX_PANELS = 9;
// Speech lengthens a panel's stay by this much per character, up to MAX_SPEECH_SEC.
inline constexpr double SEC_PER_CHAR = 0.03;
inline constexpr double MAX_SPEECH_SEC = 2.0;

// Reasons for showing a page whole. The window counts those containing "台本" as pages that
// disagree with the script.
inline constexpr const char* REASON_NO_OPENCV = "OpenCV が無い";
inline constexpr const char* REASON_UNREADABLE = "読めません: ";  // followed by the error
inline constexpr const char* REASON_ONE_PANEL = "コマが1つ（寄らずにズームだけ）";
inline constexpr const char* REASON_TOO_MANY = "コマが多すぎる";
inline constexpr const char* REASON_PDF = "PDFのページ";
// "台本のコマ数（{script}）と検出（{found}）が違う"
std::string script_mismatch_reason(int script_count, int found);

struct PanelInfo {
    cv::Rect rect;       // in pixels of the full-size page image
    int chars = 0;       // speech characters the script gives the panel
    int read_chars = 0;  // characters of the words found in the panel

    bool operator==(const PanelInfo&) const = default;
};

struct PagePlan {
    int n = 0;
    std::vector<PanelInfo> panels;    // reading order; empty: the page is shown whole
    std::string reason;               // why the page is shown whole; empty when toured
    cv::Size src_size;                // the image the rectangles refer to; (0, 0) when unknown
    bool hand = false;                // the panels (or the whole page) were set by hand
    bool scripted = false;            // the script gives this page's counts
    std::vector<TextBox> texts = {};  // words found on the page, when they were looked for
    int read_chars = 0;               // characters of all those words

    bool operator==(const PagePlan&) const = default;
};

// The plan of page `n` from the image at `path`, checked against `script` (null: no script),
// with panels found by `mode` and read left to right with `ltr` where the mode allows it. With
// `find_words` the page's words are looked for too, and counted per panel.
// Never throws for a bad image: it becomes a page shown whole with the error as its reason.
PagePlan plan_page(int n, const std::filesystem::path& path, const ScriptMap* script,
                   DetectMode mode = DetectMode::standard, bool ltr = false,
                   bool find_words = false);

// The plan of page `n` from panels already found (by detection or by hand): fewer than two or
// more than MAX_PANELS show the page whole, and `script` (null: none) must agree on the count.
PagePlan plan_from_panels(int n, const Detection& found, const ScriptMap* script);

// Gives the plan the words found on its page and counts them per panel.
void add_words(PagePlan& plan, std::vector<TextBox> texts);

// The reading pace: off, or characters a second with a cap on the seconds a panel's words add.
struct Reading {
    bool on = false;
    double speed = 8.0;
    double max = 4.0;
};

// Seconds each panel stays: `base`, plus with `use_script` the speech allowance of its chars
// where the script gives the page's counts, and otherwise with `reading` on the time its found
// words take to read, capped.
std::vector<double> panel_secs(const PagePlan& plan, double base, bool use_script,
                               const Reading& reading = {});

// Seconds a page shown whole stays: `whole`, or with `reading` on the time its `chars` take to
// read when that is longer.
double page_secs(double whole, int chars, const Reading& reading);

// The panel rectangles scaled onto a prepared page body `bw` pixels wide.
std::vector<cv::Rect2d> rects_in_body(const PagePlan& plan, double bw);

// The found word boxes scaled onto a prepared page body `bw` pixels wide.
std::vector<cv::Rect2d> texts_in_body(const PagePlan& plan, double bw);

// Where the next panel's picture arrives from: (0, 1) below, (0, -1) above, (1, 0) right,
// (-1, 0) left, from the move between the two centres; equal distances count as vertical.
cv::Point slide_direction(const cv::Rect2d& prev_rect, const cv::Rect2d& next_rect);

}  // namespace koma_tour
