// Resampling with named filters. Every filter but `nearest` is a separable convolution whose
// support widens in proportion when the image shrinks, so strong reductions average all the
// pixels they cover instead of point-sampling a few of them (OpenCV's own bilinear and cubic
// resize keep a fixed support and alias on large reductions).
//
// Images are 8-bit or 32-bit float with 1 to 4 channels; the result has the input's type.
// 8-bit results are rounded to the nearest value and clipped to 0…255 (Lanczos and bicubic
// overshoot at hard edges). Results do not depend on the number of threads used.
//
// Thread safety: every function may be called from several threads at once.
#pragma once

#include <opencv2/core.hpp>

namespace raster {

enum class Filter {
    nearest,   // point sampling: the source pixel whose area holds the output pixel's centre
    bilinear,  // triangle, support 1
    bicubic,   // Keys cubic with a = -0.5, support 2
    lanczos3,  // sinc windowed by sinc, three lobes, support 3
};

// Half-width of the filter's kernel in source pixels at scale 1 (0.5 for nearest).
double filter_support(Filter filter);

// The whole image resampled to `size`. Throws std::invalid_argument for an empty image, an
// empty target size or an unsupported type.
cv::Mat resize(const cv::Mat& src, cv::Size size, Filter filter);

// The fractional source rectangle `box` (in pixel-edge coordinates: (0, 0, cols, rows) is the
// whole image) resampled straight to `size`, as if the image had been resized so that the box
// became `size` and then cut out. Pixels around the box still contribute through the filter;
// parts of the box outside the image take the nearest edge pixels.
cv::Mat resample_box(const cv::Mat& src, const cv::Rect2d& box, cv::Size size, Filter filter);

// resample_box's result pasted into `dst` with its top-left corner at `at` (which may be
// negative), clipped to `dst`, without making the parts that fall outside: the same pixels as
// paste(dst, resample_box(src, box, size, filter), at). `dst` has the type of `src`.
void resample_box_into(const cv::Mat& src, const cv::Rect2d& box, cv::Size size, Filter filter,
                       cv::Mat& dst, cv::Point at);

// The 8-bit image enlarged eight times along each axis with the bytes of OpenCV's
// resize(..., INTER_LINEAR_EXACT): pixel centres aligned, edges repeated, and at this scale every
// weight a whole number of sixteenths, so that each pixel is (Σ wx·wy·s + 128) / 256 rounded
// down exactly. Worked in whole numbers, one row pair per output row, at a fraction of OpenCV's
// cost. Throws std::invalid_argument for an empty image, or one not 8-bit with 1 to 4 channels.
cv::Mat enlarge8(const cv::Mat& src);

}  // namespace raster
