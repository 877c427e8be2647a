// Panel detection: the framed panels of a manga page image as rectangles in reading order.
// The white paper around and between the panels is connected to the page corners while
// everything inside a frame is not, so the margin is flooded from the corners, the rest is
// opened to cut thin bridges, and every large remaining blob is a panel.
//
// A second, opt-in mode ("precise") starts from that result and splits the blobs it merged:
// panels bled to the page edge, gutters closed off by such panels or by a frame around the
// page, balloons across a gutter, panels parted by one frame line, panels inset in others.
//
// Results for files are kept in one process-wide cache keyed by (path, modification time,
// mode). Every function here may be called from several threads at once.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace koma_tour {

enum class DetectMode { standard, precise };

// "standard" or "precise", as options and command lines spell the modes.
DetectMode detect_mode(const std::string& name);

// What detection found in a file: the panels in reading order and the image size, both in
// pixels of the full-size image.
struct Detection {
    std::vector<cv::Rect> rects;
    cv::Size size;

    bool operator==(const Detection&) const = default;
};

// Detection works on at most this many pixels of width.
inline constexpr int DETECT_WIDTH = 900;
// Grey level (of 255) from which a pixel counts as paper.
inline constexpr int WHITE_LEVEL = 235;
// A blob is a panel when it covers more than this fraction of the page.
inline constexpr double MIN_PANEL_AREA = 0.02;
// The cache is emptied before an insertion when it already holds more than this many entries.
inline constexpr std::size_t DETECT_CACHE_LIMIT = 600;

// True when the image operations detection needs can be used.
bool available();

// The panels of an 8-bit RGB, RGBA or grey image, in reading order and in its coordinates.
// The standard mode always reads right to left; the precise mode reads rows left to right when
// `ltr` is set (Western comics).
std::vector<cv::Rect> detect_panels(const cv::Mat& image, DetectMode mode = DetectMode::standard,
                                    bool ltr = false);

// Detection of a page file through the cache, in the mode's reading order for `ltr`. A file whose
// status cannot be read gives an empty result of size (0, 0) and is not cached. A file that cannot
// be decoded throws base::InputError, on every call, with the same text.
Detection _detect_cached(const std::filesystem::path& path, DetectMode mode = DetectMode::standard,
                         bool ltr = false);

// True when a result (or a remembered failure) for the file's current modification time is
// cached, or when the file's status cannot be read: callers never need to wait for it.
bool is_cached(const std::filesystem::path& path, DetectMode mode = DetectMode::standard);

}  // namespace koma_tour
