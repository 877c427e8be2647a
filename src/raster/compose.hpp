// Putting images together: pasting with clipping, masked pasting, alpha compositing and
// blends. Functions named as verbs on a `dst` write into it; the caller owns `dst` (a fresh
// copy, never a shared background). The others return new images.
//
// Thread safety: every function may be called from several threads at once on different
// destination images.
#pragma once

#include <opencv2/core.hpp>

namespace raster {

// Copies `src` into `dst` with its top-left corner at `at`; whatever falls outside `dst` is
// dropped (`at` may be negative). Both images have the same type.
void paste(cv::Mat& dst, const cv::Mat& src, cv::Point at);

// Like paste, with an 8-bit grey `mask` the size of `src` as opacity:
// dst = dst·(1 − m/255) + src·m/255, rounded to the nearest value.
void paste_masked(cv::Mat& dst, const cv::Mat& src, const cv::Mat& mask, cv::Point at);

// Lays a solid colour over `dst` with a grey `mask` of the same size as opacity.
void overlay_colour(cv::Mat& dst, const cv::Scalar& colour, const cv::Mat& mask);

// A new copy of `bg` in which the pixels of `hole` (clipped to the image) are left unwritten,
// for a caller that fills them next: each pixel of a composed frame is then written once.
cv::Mat copy_around(const cv::Mat& bg, const cv::Rect& hole);

// Composites an RGBA image (straight, not premultiplied alpha) over an RGB image at `at`,
// clipped like paste.
void alpha_composite(cv::Mat& dst, const cv::Mat& rgba, cv::Point at);

// The cross-fade a·(1 − t) + b·t, rounded; a and b have the same size and type.
cv::Mat blend(const cv::Mat& a, const cv::Mat& b, double t);

// Every channel value v becomes the whole part of v·f, clipped to 0…255 (8-bit images).
cv::Mat scale_truncate(const cv::Mat& img, double f);

// The part of `rect` that lies inside an image of `size` (possibly empty).
cv::Rect clip_rect(const cv::Rect& rect, cv::Size size);

}  // namespace raster
