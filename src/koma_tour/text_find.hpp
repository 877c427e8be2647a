// Finding the words on a manga page: the lettering of balloons, captions and hand-lettered lines
// as boxes with an estimated number of characters, so that a panel can stay as long as its words
// take to read and a zoom can keep them in frame.
//
// Lettering is dark glyph-sized marks on bright paper, set in columns (vertical Japanese) or in
// lines (left-to-right pages). The page is reduced to the detection width, its dark marks are
// labelled, those standing on paper and of a glyph's size are joined into columns or lines,
// and neighbouring columns of one size into blocks; a block's characters are its columns'
// lengths counted in glyph cells, cells holding only dots or strokes of punctuation left out.
// Sound effects drawn into the art are mostly left out, as their marks do not sit on paper.
//
// Results for files are kept in one process-wide cache keyed by (path, modification time,
// direction). Every function here may be called from several threads at once.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

namespace koma_tour {

// One block of words: its box in pixels of the full-size image and its estimated characters
// (punctuation, dots and spaces not counted).
struct TextBox {
    cv::Rect box;
    int chars = 0;

    bool operator==(const TextBox&) const = default;
};

// The text of an 8-bit RGB, RGBA or grey image, in its coordinates, top to bottom. With `ltr`
// the page is read as horizontal lines (left-to-right books); otherwise as vertical columns.
std::vector<TextBox> find_text(const cv::Mat& image, bool ltr = false);

// find_text of a page file through the cache. A file that cannot be read or decoded gives no
// text: the words only ever lengthen a stay, so a page without them is planned as before.
std::vector<TextBox> _find_text_cached(const std::filesystem::path& path, bool ltr = false);

// The characters of the text boxes whose centres lie in `rect` (any coordinates the boxes share).
int chars_in(const std::vector<TextBox>& texts, const cv::Rect& rect);

}  // namespace koma_tour
