// Whole pages lettered by the tool and judged as a letterer judges them: the text stays inside
// the cleared balloon, no column begins with a closing mark, numbers stay whole, no tinted
// pixel of the magenta is left along the outlines, and every balloon holds its own line.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "base/files.hpp"
#include "base/text.hpp"
#include "fixtures/fixtures.hpp"
#include "raster/image.hpp"
#include "typeset_bubbles/bubbles.hpp"
#include "typeset_bubbles/layout.hpp"
#include "typeset_bubbles/lettering_pages.hpp"
#include "typeset_bubbles/typeset.hpp"

namespace {

namespace fs = std::filesystem;
using lettering_pages::Balloon;
using lettering_pages::Page;
using lettering_pages::Shape;
using typeset_bubbles::BalloonOrder;

const cv::Rect WHOLE(20, 20, 760, 960);  // one panel filling an 800×1000 page

const std::vector<Page> PAGES = {
    {"narration box and a narrow balloon with hanging commas",
     {800, 1000},
     {WHOLE},
     false,
     false,
     {{Shape::rounded, {500, 60, 200, 132}, "その頃、東京では――"},
      {Shape::rounded, {200, 400, 80, 214}, "まさか、"}}},
    {"rounded rectangle with a stop before a closing bracket",
     {800, 1000},
     {WHOLE},
     false,
     false,
     {{Shape::rounded, {250, 200, 260, 260}, "「行くぞ。」と彼は叫んだ"}}},
    {"cloud with a year",
     {800, 1000},
     {WHOLE},
     false,
     false,
     {{Shape::cloud, {200, 200, 360, 200}, "2025年の夏、僕らは出会った"}}},
    {"burst with antialiased outline",
     {800, 1000},
     {WHOLE},
     false,
     true,
     {{Shape::burst, {200, 250, 400, 400}, "ドカーン！！"}}},
    {"oval with a tail on screentone",
     {800, 1000},
     {WHOLE},
     true,
     true,
     {{Shape::oval, {250, 150, 300, 360}, "こっちだ！早く来て", {600, 700}}}},
    {"balloon cut by the page edge",
     {800, 1000},
     {WHOLE},
     false,
     true,
     {{Shape::oval, {560, 300, 320, 300}, "ここまでか……"}}},
    lettering_pages::tall_right(),
};

struct Lettered {
    cv::Mat input, cleared, lettered;
    std::vector<typeset_bubbles::ReportLine> report;
};

// Letters the page through the tool (PNG, exact pixels), and clears it without lines for the
// text-free reference.
Lettered letter(const Page& page, BalloonOrder order = BalloonOrder::panels) {
    base::TempDir tmp;
    Lettered l;
    l.input = lettering_pages::draw(page);
    const fs::path in = tmp.path() / "P001.png";
    raster::write_image(in.string(), l.input);
    std::vector<std::string> lines;
    for (const Balloon& b : page.balloons) lines.push_back(b.line);
    const std::string font = fixtures::japanese_font().string();
    std::ostringstream out, err;
    l.report =
        typeset_bubbles::typeset(in.string(), lines, font, (tmp.path() / "lettered.png").string(),
                                 false, false, out, err, order);
    typeset_bubbles::typeset(in.string(), {}, font, (tmp.path() / "cleared.png").string(), false,
                             false, out, err, order);
    l.lettered = raster::read_rgb((tmp.path() / "lettered.png").string());
    l.cleared = raster::read_rgb((tmp.path() / "cleared.png").string());
    return l;
}

bool starts_with_closing_mark(const std::string& column) {
    const std::u32string u = base::utf8_decode(column);
    return u.size() > 1 && typeset_bubbles::NO_LINE_START.find(u.front()) != std::u32string::npos;
}

bool is_digit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９');
}

// Pixels tinted towards magenta or purple: red and blue both well above green.
int tinted_pixels(const cv::Mat& rgb) {
    int n = 0;
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
            if (std::min(p[0], p[2]) - p[1] > 24) ++n;
        }
    return n;
}

TEST(Lettering, PagesALettererWouldAccept) {
    const std::string font = fixtures::japanese_font().string();
    ASSERT_FALSE(font.empty()) << "the setup installs a Japanese font";
    for (const Page& page : PAGES) {
        SCOPED_TRACE(page.name);
        const Lettered l = letter(page);
        ASSERT_EQ(l.report.size(), page.balloons.size());

        // Text only where the magenta was: the lettering is what differs from the cleared page.
        const cv::Mat erased = typeset_bubbles::detect_bubbles(l.input).erase_mask;
        cv::Mat diff, text;
        cv::absdiff(l.lettered, l.cleared, diff);
        cv::cvtColor(diff, text, cv::COLOR_RGB2GRAY);
        cv::compare(text, 0, text, cv::CMP_GT);
        EXPECT_GT(cv::countNonZero(text), 100);
        EXPECT_EQ(cv::countNonZero(text & ~erased), 0) << "text pixels outside the balloon";

        for (const auto& line : l.report) {
            ASSERT_TRUE(line.size) << line.text;
            for (std::size_t c = 0; c < line.columns.size(); ++c) {
                EXPECT_FALSE(c > 0 && starts_with_closing_mark(line.columns[c]))
                    << line.text << ": column " << c + 1 << " " << line.columns[c];
                if (c == 0) continue;
                const std::u32string prev = base::utf8_decode(line.columns[c - 1]),
                                     next = base::utf8_decode(line.columns[c]);
                EXPECT_FALSE(!prev.empty() && !next.empty() && is_digit(prev.back()) &&
                             is_digit(next.front()))
                    << line.text << ": a number split between columns " << c << " and " << c + 1;
            }
        }

        EXPECT_EQ(tinted_pixels(l.lettered), 0) << "tinted pixels left along the outlines";

        // Each balloon holds its own line: drawing that line alone into the balloon's text
        // rectangle gives the same ink.
        const auto regions = typeset_bubbles::detect_bubbles(l.input).regions;
        for (const Balloon& b : page.balloons) {
            const cv::Point at = lettering_pages::inside_point(b, page.size);
            const auto r = std::find_if(regions.begin(), regions.end(), [&](const auto& g) {
                return g.bbox[0] <= at.x && at.x <= g.bbox[2] && g.bbox[1] <= at.y &&
                       at.y <= g.bbox[3];
            });
            ASSERT_NE(r, regions.end()) << b.line;
            EXPECT_GT(lettering_pages::line_agreement(l.lettered, l.cleared, r->box, b.line, font),
                      0.95)
                << b.line;
        }
    }
}

}  // namespace
