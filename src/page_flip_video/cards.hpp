// Whether a title or last card is a still card of the timeline. A "video" card never is: its
// clip is joined to the finished file afterwards.
#pragma once

#include <string>

namespace page_flip_video {

// True when `on` is set, `kind` is not "video", and the card's payload (the image path for
// "image", the text otherwise) is not blank.
bool _has_card(bool on, const std::string& kind, const std::string& text, const std::string& image);

}  // namespace page_flip_video
