#include "koma_tour/text_find.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_tour/text_find_internal.hpp"
#include "typeset_bubbles/fonts.hpp"
#include "typeset_bubbles/layout.hpp"

namespace {

// One balloon of the fixture page: where its words are set, the text (columns parted by line
// breaks) and the characters each column holds, punctuation left out.
struct Balloon {
    cv::Rect box;
    const char* text;
    std::vector<int> columns;
};

// A 900 × 1270 page of grey art crossed by dark strokes, with white balloons outlined in black
// holding the words set vertically at 26 pixels by the typesetting layout.
cv::Mat balloon_page(const std::vector<Balloon>& balloons) {
    cv::Mat page(1270, 900, CV_8UC3, cv::Scalar(165, 165, 165));
    for (int i = -1270; i < 900; i += 60)
        cv::line(page, {i, 0}, {i + 1270, 1270}, cv::Scalar(40, 40, 40), 3);
    cv::rectangle(page, cv::Rect(20, 20, 860, 1230), cv::Scalar(0, 0, 0), 4);
    const std::string font = typeset_bubbles::find_font();
    for (const Balloon& b : balloons) {
        const cv::Point c(b.box.x + b.box.width / 2, b.box.y + b.box.height / 2);
        const cv::Size axes(b.box.width * 3 / 4 + 10, b.box.height * 3 / 4 + 10);
        cv::ellipse(page, c, axes, 0, 0, 360, cv::Scalar(255, 255, 255), cv::FILLED);
        cv::ellipse(page, c, axes, 0, 0, 360, cv::Scalar(0, 0, 0), 3);
        const auto set = typeset_bubbles::draw_text_in_box(page, b.box, b.text, font, 26);
        EXPECT_TRUE(set) << b.text;
        if (set) {
            EXPECT_EQ(set->cols, static_cast<int>(b.columns.size())) << b.text;
        }
    }
    return page;
}

cv::Point centre(const cv::Rect& r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

TEST(TextFinder, EachBalloonIsOneBoxCountedWithinOneCharacterPerColumn) {
    const std::vector<Balloon> balloons = {
        {{600, 120, 90, 200}, "おはよう\nございます", {4, 5}},
        {{180, 150, 50, 220}, "それは本当か", {6}},
        // Ellipses and exclamation marks are set in cells of their own but are not read.
        {{560, 700, 90, 200}, "行くぞ…！\n待ってよ", {3, 4}},
        {{150, 760, 130, 260}, "今日は\n雨が降る\nらしいね", {3, 4, 4}},
    };
    const cv::Mat page = balloon_page(balloons);
    const std::vector<koma_tour::TextBox> found = koma_tour::find_text(page);
    ASSERT_EQ(found.size(), balloons.size());
    for (const Balloon& b : balloons) {
        int expected = 0;
        for (int n : b.columns) expected += n;
        const koma_tour::TextBox* hit = nullptr;
        for (const auto& f : found)
            if (b.box.contains(centre(f.box)) && f.box.contains(centre(b.box))) hit = &f;
        ASSERT_NE(hit, nullptr) << b.text;
        EXPECT_NEAR(hit->chars, expected, static_cast<double>(b.columns.size())) << b.text;
        // The box holds the words, not the balloon around them.
        EXPECT_LE(hit->box.width, b.box.width + 8) << b.text;
        EXPECT_LE(hit->box.height, b.box.height + 8) << b.text;
    }
}

TEST(TextFinder, ArtWithoutPaperHoldsNoWords) {
    // The same strokes and frame, and glyph-sized dark marks on the grey art itself.
    cv::Mat page = balloon_page({});
    for (int y = 100; y < 1100; y += 40) cv::circle(page, {450, y}, 9, cv::Scalar(0, 0, 0), 3);
    EXPECT_TRUE(koma_tour::find_text(page).empty());
}

TEST(TextFinder, FilesAreReadAtTheirFullSizeAndCached) {
    // A page twice the detection width: boxes come back in the file's own pixels.
    const std::vector<Balloon> balloons = {{{600, 120, 90, 200}, "おはよう\nございます", {4, 5}}};
    cv::Mat page = balloon_page(balloons);
    cv::Mat big;
    cv::resize(page, big, {}, 2.0, 2.0, cv::INTER_CUBIC);
    base::TempDir dir;
    const auto path = dir.path() / "P001.png";
    fixtures::write_image(path, big);
    const auto found = koma_tour::_find_text_cached(path);
    ASSERT_EQ(found.size(), 1u);
    const cv::Rect twice(1200, 240, 180, 400);
    EXPECT_TRUE(twice.contains(centre(found[0].box)));
    EXPECT_NEAR(found[0].chars, 9, 2);
    EXPECT_EQ(koma_tour::_find_text_cached(path), found);
    EXPECT_EQ(koma_tour::chars_in(found, twice), found[0].chars);
    EXPECT_EQ(koma_tour::chars_in(found, cv::Rect(0, 0, 600, 600)), 0);
    // A file that cannot be read holds no words rather than failing the plan.
    EXPECT_TRUE(koma_tour::_find_text_cached(dir.path() / "none.png").empty());
}

TEST(TextFinder, ABalloonFoundAsAPanelIsDropped) {
    const std::vector<koma_tour::TextBox> words = {{{120, 40, 60, 160}, 12},
                                                   {{520, 420, 40, 90}, 5}};
    const std::vector<cv::Rect> panels = {
        {100, 20, 100, 200},   // the first words' balloon alone: dropped
        {300, 20, 400, 300},   // art only
        {300, 340, 400, 400},  // a panel holding the second words among its art
    };
    EXPECT_EQ(koma_tour::detail::respect_words(panels, words),
              (std::vector<cv::Rect>{panels[1], panels[2]}));
    EXPECT_EQ(koma_tour::detail::respect_words(panels, {}), panels);
}

}  // namespace
