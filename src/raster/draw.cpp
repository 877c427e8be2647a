/*
 * Fills shapes by turning double coordinates into OpenCV's fixed-point form and handing them to
 * its rasterisers with 8-connected edges. Rounded rectangles become polygons from rounded_outline.
 * The outline is a ring mask, made by filling the shape and clearing a shrunk copy inside a small
 * window, then painting the colour through it.
 */
#include "raster/draw.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

namespace raster {

namespace {

// OpenCV draws with fixed-point coordinates: SHIFT fractional bits.
constexpr int SHIFT = 4;
// There are 16 steps to a pixel, so 2.5 becomes 40.
constexpr double ONE = 1 << SHIFT;

cv::Point fixed(cv::Point2d p) {
    // lround rounds halves away from zero: 0.03125 × 16 = 0.5 becomes 1.
    return {static_cast<int>(std::lround(p.x * ONE)), static_cast<int>(std::lround(p.y * ONE))};
}

int fixed(double v) {
    return static_cast<int>(std::lround(v * ONE));
}

// The outline of a rounded rectangle as a polygon, corners sampled finely enough that the
// polygon's error stays under a quarter of a pixel for any radius on our canvases.
std::vector<cv::Point> rounded_outline(cv::Point2d p0, cv::Point2d p1, double radius) {
    const double x0 = std::min(p0.x, p1.x), x1 = std::max(p0.x, p1.x);
    const double y0 = std::min(p0.y, p1.y), y1 = std::max(p0.y, p1.y);
    // For a 10 × 4 box, a radius of 5 becomes 2.
    const double r = std::clamp(radius, 0.0, std::min(x1 - x0, y1 - y0) / 2.0);
    // The step count grows with the square root of the radius: r = 25 gives 10 steps, and r = 0
    // gives the minimum of 2, all at the box's corner.
    const int steps = std::max(2, static_cast<int>(std::ceil(std::sqrt(r) * 2.0)));
    const cv::Point2d centres[4] = {
        {x1 - r, y0 + r}, {x1 - r, y1 - r}, {x0 + r, y1 - r}, {x0 + r, y0 + r}};
    std::vector<cv::Point> pts;
    pts.reserve(4 * (steps + 1));
    for (int corner = 0; corner < 4; ++corner) {
        // Corners in drawing order (clockwise on screen): top right, bottom right, bottom left,
        // top left, each sweeping a quarter turn.
        const double start = (corner - 1) * std::numbers::pi / 2.0;
        for (int i = 0; i <= steps; ++i) {
            const double a = start + (std::numbers::pi / 2.0) * i / steps;
            pts.push_back(
                fixed({centres[corner].x + r * std::cos(a), centres[corner].y + r * std::sin(a)}));
        }
    }
    return pts;
}

}  // namespace

void fill_rect(cv::Mat& img, cv::Point2d p0, cv::Point2d p1, const cv::Scalar& colour) {
    cv::rectangle(img, fixed(p0), fixed(p1), colour, cv::FILLED, cv::LINE_8, SHIFT);
}

void fill_rounded_rect(cv::Mat& img, cv::Point2d p0, cv::Point2d p1, double radius,
                       const cv::Scalar& colour) {
    const std::vector<std::vector<cv::Point>> poly{rounded_outline(p0, p1, radius)};
    cv::fillPoly(img, poly, colour, cv::LINE_8, SHIFT);
}

void outline_rounded_rect(cv::Mat& img, cv::Point2d p0, cv::Point2d p1, double radius, double width,
                          const cv::Scalar& colour) {
    const cv::Point2d lo(std::min(p0.x, p1.x), std::min(p0.y, p1.y));
    const cv::Point2d hi(std::max(p0.x, p1.x), std::max(p0.y, p1.y));
    // The window runs from floor(lo) − 1 to ceil(hi) + 2, exclusive, clipped to the image. For lo
    // (10.5, 3) and hi (20.2, 8) it is (9, 2), 14 × 8.
    const cv::Rect area = cv::Rect(cv::Point(static_cast<int>(std::floor(lo.x)) - 1,
                                             static_cast<int>(std::floor(lo.y)) - 1),
                                   cv::Point(static_cast<int>(std::ceil(hi.x)) + 2,
                                             static_cast<int>(std::ceil(hi.y)) + 2)) &
                          cv::Rect(0, 0, img.cols, img.rows);
    if (area.empty()) return;
    // A ring mask: the shape minus the shape shrunk by the width.
    cv::Mat mask = cv::Mat::zeros(area.size(), CV_8UC1);
    const cv::Point2d off(area.x, area.y);
    fill_rounded_rect(mask, lo - off, hi - off, radius, cv::Scalar(255));
    const cv::Point2d in(width, width);
    // The hole is cut only when the box is wider and taller than two widths; otherwise the whole
    // shape is painted. Shrinking the radius by the width keeps the ring evenly thick round the
    // corners.
    if (hi.x - lo.x > 2 * width && hi.y - lo.y > 2 * width)
        fill_rounded_rect(mask, lo - off + in, hi - off - in, std::max(0.0, radius - width),
                          cv::Scalar(0));
    img(area).setTo(colour, mask);
}

void fill_polygon(cv::Mat& img, const std::vector<cv::Point2d>& points, const cv::Scalar& colour) {
    std::vector<std::vector<cv::Point>> poly(1);
    for (const auto& p : points) poly[0].push_back(fixed(p));
    cv::fillPoly(img, poly, colour, cv::LINE_8, SHIFT);
}

void fill_disc(cv::Mat& img, cv::Point2d centre, double radius, const cv::Scalar& colour) {
    cv::circle(img, fixed(centre), fixed(std::max(0.0, radius)), colour, cv::FILLED, cv::LINE_8,
               SHIFT);
}

void fill_ellipse(cv::Mat& img, cv::Point2d p0, cv::Point2d p1, const cv::Scalar& colour) {
    const cv::Point2d c((p0.x + p1.x) / 2.0, (p0.y + p1.y) / 2.0);
    // For p0 (0, 0) and p1 (9, 9) the centre is (4.5, 4.5) and each half axis is 4.5, or 72 in
    // fixed units.
    const cv::Size axes(fixed(std::abs(p1.x - p0.x) / 2.0), fixed(std::abs(p1.y - p0.y) / 2.0));
    cv::ellipse(img, fixed(c), axes, 0.0, 0.0, 360.0, colour, cv::FILLED, cv::LINE_8, SHIFT);
}

}  // namespace raster
