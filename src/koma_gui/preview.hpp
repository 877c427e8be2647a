// The preview's arithmetic, kept out of the widgets: which frames a range selection covers,
// which segment and moment a frame number shows, where the strip's cells lie, where the jump
// buttons land, the key of the prepared-page cache and how a picture is fitted into the box.
// The controller (preview.cpp) composes and shows; everything here is a plain function over
// plain records.
//
// Frames are counted over the whole timeline from 1: segment i covers starts[i] + 1 to
// starts[i + 1].
#pragma once

#include <compare>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "koma_options/options.hpp"
#include "koma_video/timeline.hpp"

namespace koma_gui {

// The range choice that shows the whole video from its first frame.
inline constexpr const char* RANGE_ALL = "全部（最初から）";
// How far before the chosen transition a range begins, at most.
inline constexpr double PREVIEW_LEAD_SEC = 4.0;
// Renders asked for by resizing are gathered for this long.
inline constexpr int PREVIEW_REFIT_MS = 90;
// Playback looks at the clock again this long after showing a frame.
inline constexpr int PLAY_STEP_MS = 5;
// The prepared-page cache is emptied before an insert once it holds more than this.
inline constexpr std::size_t PREVIEW_CACHE_MAX = 12;
// Texts in the preview box wrap at this width.
inline constexpr int PREVIEW_TEXT_W = 250;
// What the preview says before there is anything to show; broken after the comma so that no
// word is left alone on a line of its own.
inline constexpr const char* PREVIEW_PLACEHOLDER = "フォルダを選ぶと、\nここにプレビューが出ます";
// The narrowest strip cell that still gets its label.
inline constexpr double STRIP_LABEL_MIN_W = 34.0;

// The frames a range selection covers: f0 (exclusive) to f1, with the segments' start frames
// (one entry more than there are segments; the last is the total).
struct PreviewRange {
    long long f0 = 0;
    long long f1 = 1;
    std::vector<long long> starts{0};

    bool operator==(const PreviewRange&) const = default;
};

// Start frames of the segments, and the total after the last.
std::vector<long long> frame_starts(const std::vector<koma_video::Seg>& segs);

// Scenes shown from the chosen transition on for a range label: 1, 3 or 5, 0 for the whole
// video, 3 for a label that is none of the choices.
int range_scenes(const std::string& label);

// The range for the transition into segment `j` and the range label. A range begins up to four
// seconds before that transition, inside the scene it leaves, and ends with the k-th scene from
// it on; the whole-video choice runs from frame 1 to the end.
PreviewRange preview_range(const std::vector<koma_video::Seg>& segs, int j,
                           const std::string& label, int fps);

// The slider's bounds for a range: lo = f0 + 1, hi = max(f0 + 2, f1) (the slider needs hi > lo).
struct SliderBounds {
    long long lo = 1;
    long long hi = 2;
    bool operator==(const SliderBounds&) const = default;
};
SliderBounds slider_bounds(const PreviewRange& r);

// Where the position goes when the range key changes: the middle of the transition into `j`,
// or, when a settled seek to segment `seek` is asked for, just after the transition into it has
// ended (the effect editor's "show this panel").
double key_position(const PreviewRange& r, const std::vector<koma_video::Seg>& segs, int j,
                    std::optional<int> seek, bool settle);

// The whole frame shown for a position: clamped to the bounds, then rounded.
long long frame_at(double position, const SliderBounds& b);

// What frame g of the timeline shows: segment `seg`, its frame `jf` inside the segment (from
// 1), and either the transition into it at progress p, or its hold at progress u.
struct FrameChoice {
    int seg = 0;
    long long jf = 1;
    bool transition = false;
    double p = 1.0;  // 1.0 outside transitions
    double u = 1.0;  // hold progress, 0…1; unused during a transition
    bool operator==(const FrameChoice&) const = default;
};
FrameChoice frame_choice(const std::vector<koma_video::Seg>& segs,
                         const std::vector<long long>& starts, long long g);

// The segment holding frame g (-1 for g ≤ 0 or past the end).
int segment_of(const std::vector<long long>& starts, long long g);

// The jump buttons' landing frames: the first frame of every scene that begins inside the
// range, or f0 + 1 when none does.
std::vector<long long> jump_heads(const PreviewRange& r);
// The head after frame g (d > 0; else the last) or before it (d < 0; else the first).
long long jump_target(const std::vector<long long>& heads, long long g, int d);

// One scene drawn on the strip: from x0 to x1 in strip pixels, the scene's start frame and its
// segment index. `fill` and `label` are what the strip paints.
struct StripCell {
    double x0 = 0.0;
    double x1 = 0.0;
    long long start = 0;
    int seg = 0;
    enum Fill { Raised, Marked, Current } fill = Raised;
    std::string label;
};
// The cells of a strip `width` pixels wide (at least 60 is used) for the scenes in the range,
// geometry only (fill Raised, label empty).
std::vector<StripCell> strip_cells(const PreviewRange& r, int width);
// The label drawn on a scene's cell: the segment's label, without "コマ" for panels.
std::string strip_label(const koma_video::Seg& seg);

// "{t}秒 / 全体 {T}秒　・　{label}" for frame g.
std::string position_text(long long g, int fps, double total_sec, const std::string& label);

// The picture size that fits a box (less 4 pixels each way, at least 80 × 80), keeping the
// picture's proportions, each side at least 1.
cv::Size fit_size(cv::Size picture, cv::Size box);
// The picture resized to `size`.
cv::Mat fit_picture(const cv::Mat& rgb, cv::Size size);

// The prepared-page cache's key: what is drawn and how. The card look is filled for text cards
// only, so a change of card font does not throw away the pages.
struct PreviewPageKey {
    std::string kind;  // "page", "card" or "cardimg"
    std::string payload;
    int width = 0;
    int height = 0;
    std::string bg_mode;
    std::string card_style;
    std::string card_font;
    int card_font_index = 0;
    double card_size = 0.0;
    bool card_vertical = false;
    std::string qr;
    bool page = false;
    double scale = 1.0;  // the preview's size relative to the video's

    auto operator<=>(const PreviewPageKey&) const = default;
    bool operator==(const PreviewPageKey&) const = default;
};
PreviewPageKey page_key(const koma_video::Item& item, int width, int height,
                        const koma_video::KomaOptions& o, const std::string& qr,
                        double scale = 1.0);

}  // namespace koma_gui
