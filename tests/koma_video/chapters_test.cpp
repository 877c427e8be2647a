#include "koma_video/chapters.hpp"

#include <gtest/gtest.h>

namespace {

using koma_video::chapter_text;
using koma_video::ChapterList;
using koma_video::parse_chapters;

TEST(Chapters, NumberedLinesInEveryForm) {
    struct Case {
        const char* line;
        int number;
        const char* text;  // nullptr: a plain line
    } cases[] = {
        {"12 第1章 はじまり", 12, "第1章 はじまり"},
        {"P045: 題", 45, "題"},
        {"p7：題", 7, "題"},
        {"12=第1章", 12, "第1章"},
        {"１２＝全角", 12, "全角"},
        {"  3\u3000三章  ", 3, "三章"},
        {"4\t-\t四", 4, "四"},
        {"5 - 五", 5, "五"},
        {"6 -", 6, "-"},  // the space is the separator, the dash the text
        {"8 上\\n下", 8, "上\n下"},
        {"12", -1, nullptr},  // a number alone is no chapter
        {"第2章", -1, nullptr},
        {"P", -1, nullptr},
    };
    for (const auto& c : cases) {
        const ChapterList got = parse_chapters(c.line);
        if (!c.text) {
            EXPECT_EQ(got, (ChapterList{{0, c.line}})) << c.line;
        } else {
            EXPECT_EQ(got, (ChapterList{{c.number, c.text}})) << c.line;
        }
    }
}

TEST(Chapters, PagesShowTheLatestStartedChapter) {
    const ChapterList ch = parse_chapters("12 第1章\r\n\n1 序章\nおまけ\n12 第1章（続）");
    // Sorted by page, equal pages in their order; plain lines ignored once a line is numbered.
    EXPECT_EQ(ch, (ChapterList{{1, "序章"}, {12, "第1章"}, {12, "第1章（続）"}}));
    EXPECT_EQ(chapter_text(ch, 5), "序章");
    EXPECT_EQ(chapter_text(ch, 12), "第1章（続）");
    EXPECT_EQ(chapter_text(ch, 99), "第1章（続）");
    EXPECT_EQ(chapter_text(ch, 0), "");

    const ChapterList title = parse_chapters("  マンガの題  \n\n副題\n");
    EXPECT_EQ(title, (ChapterList{{0, "マンガの題\n副題"}}));
    EXPECT_EQ(chapter_text(title, 0), "マンガの題\n副題");
    EXPECT_EQ(chapter_text(title, 40), "マンガの題\n副題");
    EXPECT_TRUE(parse_chapters(" \n\u3000\n").empty());
}

}  // namespace
