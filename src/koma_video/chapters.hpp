// Chapter lines for the footer: "12 第1章" lines give each page the latest chapter that has
// started; lines without a page number form one text shown on every page.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace koma_video {

// (page number, text) pairs in ascending page order; the single pair (0, text) means the same
// text on every page.
using ChapterList = std::vector<std::pair<int, std::string>>;

// Reads chapter lines: "12 第1章", "P045: 題", "12=第1章", full-width digits and separators too.
ChapterList parse_chapters(const std::string& text);

// The text of the latest chapter that starts at or before `page_no`; empty when none has.
std::string chapter_text(const ChapterList& chapters, int page_no);

}  // namespace koma_video
