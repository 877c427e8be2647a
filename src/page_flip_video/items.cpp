/*
 * Builds the ordered list of what the video shows (the title card, the pages, the last card) and
 * the helpers that turn its items into pictures or check their files. Cards are chosen from the
 * options, and an image card carries its path in `text`, which `item_source` and
 * `require_card_images` read back.
 */
#include "page_flip_video/items.hpp"

#include "base/text.hpp"
#include "page_flip_engine/cards.hpp"
#include "page_flip_video/encoder.hpp"

namespace page_flip_video {

using koma_video::Options;

bool _has_card(bool on, const std::string& kind, const std::string& text,
               const std::string& image) {
    if (!on || kind == "video") return false;
    return !base::trim(kind == "image" ? image : text).empty();
}

bool has_intro(const Options& o) {
    return _has_card(o.intro_on, o.intro_kind, o.intro_text, o.intro_image);
}

bool has_outro(const Options& o) {
    return _has_card(o.outro_on, o.outro_kind, o.outro_text, o.outro_image);
}

std::vector<Item> make_items(const PageList& pages, const Options& o, int* offset) {
    std::vector<Item> items;
    auto card = [&](const std::string& kind, const char* label, const std::string& text,
                    const std::string& image) {
        // Any kind other than "image" becomes a text card.
        if (kind == "image")
            items.push_back({"cardimg", label, image, {}});
        else
            items.push_back({"card", label, text, {}});
    };
    // Kept in a local so the offset below matches whether the title card was actually pushed.
    const bool intro = has_intro(o);
    if (intro) card(o.intro_kind, TITLE_LABEL, o.intro_text, o.intro_image);
    for (const auto& e : pages) items.push_back({"page", page_label(e.n, e.src), "", e.src});
    if (has_outro(o)) card(o.outro_kind, LAST_LABEL, o.outro_text, o.outro_image);
    if (offset) *offset = intro ? 1 : 0;
    return items;
}

PageSource item_source(const Item& item) {
    // For a card the source is built from `text`, which for an image card is its path.
    return item.kind == "page" ? item.src : PageSource(item.text);
}

page_flip_engine::Page card_page(const Item& item, const Options& o, int W, int H) {
    // Any label other than TITLE_LABEL gets the last card's link.
    return page_flip_engine::make_card_page(item.text, W, H, o.card_style, o.card_font,
                                            o.card_font_index, o.card_size, o.card_vertical,
                                            item.label == TITLE_LABEL ? o.intro_url : o.outro_url);
}

void require_card_images(const std::vector<Item>& items) {
    for (const Item& item : items) {
        if (item.kind == "cardimg")
            require_input_file(std::string(card_name(item.label == TITLE_LABEL)) + "カードの画像",
                               item.text);
    }
}

}  // namespace page_flip_video
