// Pages as an image generator leaves them for lettering: manga panels with empty speech balloons
// painted magenta inside a black outline, with a pale pink antialiased fringe between the two.
// Shared by the typesetting tests and the detection benchmark.
#pragma once

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "fixtures/fixtures.hpp"

namespace magenta_page {

enum class Shape { oval, cloud, rectangle };

struct Balloon {
    Shape shape = Shape::oval;
    cv::Rect area;  // the balloon's outer extent, outline included
};

// Fills the balloon shape grown by `grow` pixels (negative shrinks) in `colour`.
inline void fill_shape(cv::Mat& img, const Balloon& b, int grow, const cv::Scalar& colour,
                       int line_type) {
    const cv::Point c(b.area.x + b.area.width / 2, b.area.y + b.area.height / 2);
    switch (b.shape) {
        case Shape::oval:
            cv::ellipse(img, c, {b.area.width / 2 - 8 + grow, b.area.height / 2 - 8 + grow}, 0, 0,
                        360, colour, cv::FILLED, line_type);
            break;
        case Shape::rectangle:
            cv::rectangle(img,
                          cv::Rect(b.area.x + 8 - grow, b.area.y + 8 - grow,
                                   b.area.width - 16 + 2 * grow, b.area.height - 16 + 2 * grow),
                          colour, cv::FILLED, line_type);
            break;
        case Shape::cloud: {
            // A body ringed by overlapping scallops, as thought balloons are drawn.
            const int bump = std::min(b.area.width, b.area.height) / 7;
            const int ax = b.area.width / 2 - bump - 8, ay = b.area.height / 2 - bump - 8;
            cv::ellipse(img, c, {ax + grow, ay + grow}, 0, 0, 360, colour, cv::FILLED, line_type);
            for (int k = 0; k < 14; ++k) {
                const double a = k * 2 * CV_PI / 14;
                const cv::Point p(c.x + static_cast<int>(std::lround(ax * std::cos(a))),
                                  c.y + static_cast<int>(std::lround(ay * std::sin(a))));
                cv::circle(img, p, bump + grow, colour, cv::FILLED, line_type);
            }
            break;
        }
    }
}

// Black outline (5 px), a 2-pixel pink fringe inside it, antialiased magenta within.
inline void draw_balloon(cv::Mat& img, const Balloon& b) {
    fill_shape(img, b, 5, cv::Scalar(0, 0, 0), cv::LINE_8);
    fill_shape(img, b, 0, cv::Scalar(240, 150, 240), cv::LINE_8);
    fill_shape(img, b, -2, cv::Scalar(255, 0, 255), cv::LINE_AA);
}

// A manga page (panels with grey shapes) of the given size with the balloons on top.
inline cv::Mat draw(int width, int height, const std::vector<Balloon>& balloons, int seed = 1) {
    cv::Mat img = fixtures::draw_page(fixtures::manga_layout(width, height, seed), seed);
    for (const auto& b : balloons) draw_balloon(img, b);
    return img;
}

}  // namespace magenta_page
