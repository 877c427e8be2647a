// Pages for lettering as a letterer meets them: framed panels (optionally on screentone) with
// magenta balloons of many shapes (ovals, rounded rectangles, scalloped clouds, bursts), tails,
// balloons running off the page, and outlines either hard-edged or antialiased the way an image
// generator draws them, where the outline's inner edge blends into the magenta.
#pragma once

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "typeset_bubbles/layout.hpp"

namespace lettering_pages {

enum class Shape { oval, rounded, cloud, burst };

struct Balloon {
    Shape shape = Shape::oval;
    cv::Rect area;           // the magenta inside the outline, page pixels; may leave the page
    std::string line;        // the dialogue the balloon should receive
    cv::Point tail{-1, -1};  // the tip of a tail, none when x < 0
};

struct Page {
    const char* name = "";
    cv::Size size{800, 1000};
    std::vector<cv::Rect> panels;   // framed panels
    bool screentone = false;        // panels filled with a dot screen
    bool antialiased = false;       // drawn at four times the size and reduced: every edge blends
    std::vector<Balloon> balloons;  // in the order their lines come in the script
};

constexpr int OUTLINE = 5;  // outline width in page pixels

// The balloon's inside (tail included) at `scale` times the page size.
inline cv::Mat shape_mask(const Balloon& b, cv::Size page, int scale) {
    cv::Mat m = cv::Mat::zeros(page.height * scale, page.width * scale, CV_8UC1);
    const cv::Rect a(b.area.x * scale, b.area.y * scale, b.area.width * scale,
                     b.area.height * scale);
    const cv::Point c(a.x + a.width / 2, a.y + a.height / 2);
    const cv::Scalar on(255);
    switch (b.shape) {
        case Shape::oval:
            cv::ellipse(m, c, {a.width / 2, a.height / 2}, 0, 0, 360, on, cv::FILLED);
            break;
        case Shape::rounded: {
            const int r = std::min(a.width, a.height) / 4;
            cv::rectangle(m, cv::Rect(a.x + r, a.y, a.width - 2 * r, a.height), on, cv::FILLED);
            cv::rectangle(m, cv::Rect(a.x, a.y + r, a.width, a.height - 2 * r), on, cv::FILLED);
            for (const cv::Point p :
                 {cv::Point(a.x + r, a.y + r), cv::Point(a.br().x - r, a.y + r),
                  cv::Point(a.x + r, a.br().y - r), cv::Point(a.br().x - r, a.br().y - r)})
                cv::circle(m, p, r, on, cv::FILLED);
            break;
        }
        case Shape::cloud: {
            // A body ringed by overlapping scallops, as thought balloons are drawn.
            const int bump = std::min(a.width, a.height) / 7;
            const int ax = a.width / 2 - bump, ay = a.height / 2 - bump;
            cv::ellipse(m, c, {ax, ay}, 0, 0, 360, on, cv::FILLED);
            for (int k = 0; k < 14; ++k) {
                const double t = k * 2 * CV_PI / 14;
                cv::circle(m,
                           {c.x + static_cast<int>(std::lround(ax * std::cos(t))),
                            c.y + static_cast<int>(std::lround(ay * std::sin(t)))},
                           bump, on, cv::FILLED);
            }
            break;
        }
        case Shape::burst: {
            // A shout: sixteen spikes round an oval core.
            std::vector<cv::Point> star;
            for (int k = 0; k < 32; ++k) {
                const double t = k * CV_PI / 16, f = k % 2 ? 0.72 : 1.0;
                star.emplace_back(
                    c.x + static_cast<int>(std::lround(f * a.width / 2 * std::cos(t))),
                    c.y + static_cast<int>(std::lround(f * a.height / 2 * std::sin(t))));
            }
            cv::fillPoly(m, std::vector<std::vector<cv::Point>>{star}, on);
            break;
        }
    }
    if (b.tail.x >= 0) {
        // A wedge from the middle of the balloon to the tip, a sixth of the balloon wide.
        const cv::Point tip = b.tail * scale;
        const cv::Point2d dir = cv::Point2d(tip - c) / std::max(1.0, cv::norm(tip - c));
        const cv::Point half(static_cast<int>(-dir.y * a.width / 12),
                             static_cast<int>(dir.x * a.width / 12));
        const std::vector<cv::Point> wedge = {c + half, c - half, tip};
        cv::fillConvexPoly(m, wedge, on);
    }
    return m;
}

// The page: white paper, black panel frames (on a dot screen when asked), the balloons with
// black outlines and magenta insides.
inline cv::Mat draw(const Page& page) {
    const int s = page.antialiased ? 4 : 1;
    cv::Mat img(page.size.height * s, page.size.width * s, CV_8UC3, cv::Scalar(255, 255, 255));
    for (const cv::Rect& p : page.panels) {
        const cv::Rect r(p.x * s, p.y * s, p.width * s, p.height * s);
        if (page.screentone)
            for (int y = r.y + 3 * s; y < r.br().y; y += 6 * s)
                for (int x = r.x + 3 * s; x < r.br().x; x += 6 * s)
                    cv::circle(img, {x, y}, s + s / 2, cv::Scalar(0, 0, 0), cv::FILLED);
        cv::rectangle(img, r, cv::Scalar(0, 0, 0), 3 * s);
    }
    const cv::Mat ring = cv::getStructuringElement(
        cv::MORPH_ELLIPSE, cv::Size(2 * OUTLINE * s + 1, 2 * OUTLINE * s + 1));
    for (const Balloon& b : page.balloons) {
        const cv::Mat inside = shape_mask(b, page.size, s);
        cv::Mat outline;
        cv::dilate(inside, outline, ring);
        img.setTo(cv::Scalar(0, 0, 0), outline);
        img.setTo(cv::Scalar(255, 0, 255), inside);
    }
    if (s == 1) return img;
    cv::Mat small;
    cv::resize(img, small, page.size, 0, 0, cv::INTER_AREA);
    return small;
}

// The point of the balloon that lies surely inside it on the page: its middle, moved onto the
// page when the balloon runs off it.
inline cv::Point inside_point(const Balloon& b, cv::Size page) {
    const cv::Rect on = b.area & cv::Rect(cv::Point(0, 0), page);
    return {on.x + on.width / 2, on.y + on.height / 2};
}

// Dark pixels (the lettering) of an RGB image within a rectangle.
inline cv::Mat ink(const cv::Mat& rgb, const cv::Rect& r) {
    cv::Mat grey, dark;
    cv::cvtColor(rgb(r), grey, cv::COLOR_RGB2GRAY);
    cv::compare(grey, 128, dark, cv::CMP_LT);
    return dark;
}

// How far the lettering within `box` of `lettered` is `line`: the ink it shares with the line
// drawn alone into the same box of `blank`, over the ink of either (1 for the same drawing).
inline double line_agreement(const cv::Mat& lettered, const cv::Mat& blank, const cv::Rect& box,
                             const std::string& line, const std::string& font) {
    cv::Mat alone = blank.clone();
    if (!typeset_bubbles::draw_text_in_box(alone, box, line, font)) return 0.0;
    const cv::Mat want = ink(alone, box), got = ink(lettered, box);
    const int either = cv::countNonZero(want | got);
    return either ? static_cast<double>(cv::countNonZero(want & got)) / either : 1.0;
}

// A tall panel on the right beside two stacked on the left, and a small caption in the top
// margin outside every panel; the lines come in panel order. The right panel's balloon sits
// low, level with the lower left one, so reading the whole page in bands would give the upper
// left balloon the right panel's line.
inline Page tall_right() {
    return {"tall right panel beside two stacked ones",
            {800, 1000},
            {{420, 120, 360, 860}, {20, 120, 380, 420}, {20, 560, 380, 420}},
            false,
            true,
            {{Shape::rounded, {320, 22, 150, 64}, "そのころ"},
             {Shape::oval, {480, 620, 240, 300}, "右の大きなコマのセリフ"},
             {Shape::oval, {100, 160, 220, 260}, "左上のコマです"},
             {Shape::oval, {100, 600, 220, 300}, "左下で終わり"}}};
}

}  // namespace lettering_pages
