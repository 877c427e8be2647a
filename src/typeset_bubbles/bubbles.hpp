// Balloon detection on generated manga pages whose speech balloons were left empty and painted
// magenta: the balloons, the largest upright rectangle inside each that can take text, the mask
// to paint over (the magenta and its pale antialiased fringe, never past the balloon's dark
// outline), and manga reading order. For balloons that are not magenta: picking the white
// inside of a balloon at a point, and estimating a balloon's own paper colour.
//
// Images are RGB (CV_8UC3). Masks are CV_8UC1 of the image's size, 255 for true and 0 for
// false; a function taking a mask treats any non-zero value as true. An empty Mat stands for
// "no mask". Inputs are never changed.
//
// Thread safety: every function may be called from several threads at once.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace typeset_bubbles {

// Pure magenta and its near shades (the balloons), and dark pixels (outlines and other ink).
struct MagentaMasks {
    cv::Mat strict;
    cv::Mat dark;
};
MagentaMasks magenta_masks(const cv::Mat& img);

// The strict magenta with its holes filled, then grown `grow` times by one pixel in all eight
// directions, each time without the dark pixels: it creeps over the fringe and stops at the
// outline.
cv::Mat build_erase_mask(const cv::Mat& strict, const cv::Mat& dark, int grow = 14);

// A rectangle as (top, left, height, width).
struct InnerRect {
    int top = 0;
    int left = 0;
    int height = 0;
    int width = 0;

    bool operator==(const InnerRect&) const = default;
};

// The largest-area upright rectangle of true pixels; the first of equal maxima in a row-by-row,
// left-to-right scan wins. (0, 0, 0, 0) for a mask without true pixels.
InnerRect largest_inscribed_rect(const cv::Mat& mask);

// The round structuring element of radius r (a whole number, at least 1): the (2r+1)-square
// with 1 where x² + y² ≤ r², 0 elsewhere (CV_8UC1).
cv::Mat disk(double r);

// The text rectangle of one balloon, relative to its cut-out mask: holes filled, scallops
// closed with a disc of 13 % of the shorter side, then shrunk by a disc of 6 % so the text
// keeps clear of the edge.
InnerRect text_box_from_mask(const cv::Mat& sub_mask, double close_ratio = 0.13,
                             double inset_ratio = 0.06);

// One detected balloon.
struct Region {
    int area = 0;               // magenta pixels after cleaning
    std::array<int, 4> bbox{};  // x0, y0, x1, y1, all inclusive
    cv::Rect box;               // the text rectangle in image pixels
    double cx = 0.0, cy = 0.0;  // centroid: mean column, mean row

    bool operator==(const Region&) const = default;
};

struct Detection {
    std::vector<Region> regions;  // in raster order of each balloon's first pixel
    cv::Mat erase_mask;
};

// The magenta balloons of at least `min_area` pixels and the mask to paint over. Never fails:
// a page without magenta gives no regions and an empty (all-false) mask.
Detection detect_bubbles(const cv::Mat& img, int min_area = 900, double close_ratio = 0.13,
                         double inset_ratio = 0.06);

// Manga reading order: horizontal bands top to bottom (a balloon joins a band when its top is
// above the band's bottom by at least `band_tol` of its own height), right to left within one.
std::vector<Region> manga_reading_order(std::vector<Region> regions, double band_tol = 0.45);

// Manga reading order panel by panel: `panels` in their reading order, the balloons of each
// (the panel holding the balloon's centroid; of several, the one covering most of its bounding
// box) in manga_reading_order. Balloons outside every panel keep manga_reading_order among
// themselves, each read before the first panel that starts below it or stands to its left in
// its tier. Without panels this is manga_reading_order.
std::vector<Region> panel_reading_order(const std::vector<Region>& regions,
                                        const std::vector<cv::Rect>& panels,
                                        double band_tol = 0.45);

// The page with its balloons cleared: every pixel under the erase mask becomes `paper`, and
// the antialiased pixels where magenta met the outline (inside the mask near the outline, or
// just outside it and joined to it) become the mix of outline and paper they stand for, so no
// tinted line stays inside an outline. The outline colour is read from the dark, grey pixels
// around the mask (black when there are none).
cv::Mat clear_balloons(const cv::Mat& img, const cv::Mat& erase_mask,
                       cv::Vec3b paper = cv::Vec3b(255, 255, 255));

// The outcome of picking: the balloon's mask, or an empty mask and the reason in Japanese.
struct Pick {
    cv::Mat mask;
    std::string reason;
};

// The white inside of the balloon at (x, y), its dark lettering filled in; a point on a letter
// snaps to the light area most present within `snap_radius` pixels.
Pick bubble_mask_at(const cv::Mat& img, double x, double y, int light_thresh = 150,
                    double max_area_ratio = 0.25, int min_area = 400, int snap_radius = 6);

// The balloon's paper colour: the median of the most common colour group (16 levels a channel)
// of the pixels under `mask`, else within `box` (clipped), else `fallback`.
cv::Vec3b auto_fill_color(const cv::Mat& img, const cv::Mat& mask = cv::Mat(),
                          const std::optional<cv::Rect>& box = std::nullopt,
                          cv::Vec3b fallback = cv::Vec3b(255, 255, 255));

// A copy of the image with the pixels under `mask` and within `box` (clipped) set to `color`.
cv::Mat erase_area(const cv::Mat& img, const cv::Mat& mask = cv::Mat(),
                   const std::optional<cv::Rect>& box = std::nullopt,
                   cv::Vec3b color = cv::Vec3b(255, 255, 255));

}  // namespace typeset_bubbles
