// Filled shapes on 8-bit images in place, with sub-pixel coordinates. The edges are not
// antialiased: pictures that need smooth edges are drawn at twice their size and shrunk with
// the Lanczos filter. Rectangles are given by two corners that both belong to the shape, as
// pixel indices (a rectangle (0, 0)–(9, 9) covers 10 × 10 pixels). Colours are in the image's
// channel order (red first for RGB).
//
// Thread safety: every function may be called from several threads on different images.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace raster {

void fill_rect(cv::Mat& img, cv::Point2d p0, cv::Point2d p1, const cv::Scalar& colour);

// A rectangle with quarter-circle corners of `radius` (clamped to half the shorter side).
void fill_rounded_rect(cv::Mat& img, cv::Point2d p0, cv::Point2d p1, double radius,
                       const cv::Scalar& colour);

// The border of a rounded rectangle, `width` pixels thick, lying inside the shape; the inside
// is left as it is.
void outline_rounded_rect(cv::Mat& img, cv::Point2d p0, cv::Point2d p1, double radius, double width,
                          const cv::Scalar& colour);

void fill_polygon(cv::Mat& img, const std::vector<cv::Point2d>& points, const cv::Scalar& colour);

void fill_disc(cv::Mat& img, cv::Point2d centre, double radius, const cv::Scalar& colour);

// The ellipse inscribed in the rectangle p0–p1.
void fill_ellipse(cv::Mat& img, cv::Point2d p0, cv::Point2d p1, const cv::Scalar& colour);

}  // namespace raster
