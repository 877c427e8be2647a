/*
 * Only the payload matching the kind is checked, so an "image" card with text but a blank path is
 * no card.
 */
#include "page_flip_video/cards.hpp"

#include "base/text.hpp"

namespace page_flip_video {

bool _has_card(bool on, const std::string& kind, const std::string& text,
               const std::string& image) {
    if (!on || kind == "video") return false;
    return !base::trim(kind == "image" ? image : text).empty();
}

}  // namespace page_flip_video
