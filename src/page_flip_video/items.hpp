// The item list both videos are built from: what is shown, in order (the title card, the pages,
// the last card), with the labels that name the cards in lists, messages and per-panel settings.
// The panel video cuts the same items into panels; the page-flip video turns them like sheets.
//
// Pure functions of their arguments, safe to call from several threads at once.
#pragma once

#include <string>
#include <vector>

#include "koma_options/options.hpp"
#include "page_flip_engine/page.hpp"
#include "page_flip_video/sources.hpp"

namespace page_flip_video {

// Stays shorter than this are too fast to read, and draw a warning.
inline constexpr double MIN_READABLE_SEC = 0.25;

// Labels of the cards in item lists, segment lists and the per-panel settings.
inline constexpr const char* TITLE_LABEL = "タイトル";
inline constexpr const char* LAST_LABEL = "ラスト";

// How messages name the title card ("冒頭") and the last card ("ラスト").
inline const char* card_name(bool intro) {
    return intro ? "冒頭" : "ラスト";
}

// One thing the video shows, in order: "card" (a text card; `text` is its text), "cardimg" (an
// image card shown like a page; `text` is the image path) or "page" (`src`).
struct Item {
    std::string kind;
    std::string label;
    std::string text;
    PageSource src;

    bool operator==(const Item&) const = default;
};

// True when `on` is set, `kind` is not "video", and the card's payload (the image path for
// "image", the text otherwise) is not blank. A "video" card is never a still card of the
// timeline: its clip is joined to the finished file afterwards.
bool _has_card(bool on, const std::string& kind, const std::string& text, const std::string& image);

// Whether the options show a still title card, or a still last card.
bool has_intro(const koma_video::Options& o);
bool has_outro(const koma_video::Options& o);

// The item list of the pages and the cards the options use, and the offset of the first page
// in it (1 with a title card, else 0): page i is item i + offset.
std::vector<Item> make_items(const PageList& pages, const koma_video::Options& o,
                             int* offset = nullptr);

// Where the picture of a page or an image card comes from.
PageSource item_source(const Item& item);

// A text card's picture at W × H in the options' card style, with the card's QR link.
page_flip_engine::Page card_page(const Item& item, const koma_video::Options& o, int W, int H);

// Fails with base::RunFailure naming the card when an image card's picture is not a regular
// file.
void require_card_images(const std::vector<Item>& items);

}  // namespace page_flip_video
