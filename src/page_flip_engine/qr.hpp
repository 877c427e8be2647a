// QR codes of the cards' links: a symbol at error correction level M drawn as sharp black
// modules on white with the standard quiet zone, so that a phone can read it off the video.
//
// Thread safety: may be called from several threads at once.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace page_flip_engine {

// The smallest QR symbol holding `url` (level M), with a quiet zone of 4 modules all round,
// every module a k×k square, k = max(1, size ÷ (modules per side + 8)): an RGB square at most
// `size` pixels wide unless even one pixel per module is wider. Always black on white. Throws
// base::InputError when no symbol can hold the text (empty or too long).
cv::Mat make_qr_tile(const std::string& url, int size);

}  // namespace page_flip_engine
