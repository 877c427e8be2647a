// The one way a page image file is read: every reader of pages (the page model, panel detection,
// the tools) opens it here, so each gets the same checks before anything is decoded.
//
// Thread safety: every function may be called from several threads at once.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace raster {

// The largest page file read: a 100-million-pixel picture stored without compression (a TIFF
// or BMP of 16-bit samples) still fits, and no file is ever read whole beyond it.
inline constexpr long long MAX_IMAGE_FILE_BYTES = 640LL << 20;

// The bytes of an image file: opened without blocking and refused unless it is a regular file
// of at most MAX_IMAGE_FILE_BYTES. Throws ImageError with the messages of read_rgb, and
// "画像ファイルが大きすぎます" for a file beyond the limit.
std::string read_image_file(const std::string& path);

// The picture's size from its format's header, for every format that is decoded (JPEG through
// libjpeg's own header reader, stray bytes and all; PNG, BMP, TIFF, WebP, PNM, PAM, PFM and Sun
// raster): "画像が大きすぎます" beyond MAX_IMAGE_PIXELS, "画像ファイルを読み込めません" for a
// format or header we cannot read, which is then never handed to a decoder. `path` only names
// the file in messages.
cv::Size checked_image_size(const std::string& bytes, const std::string& path);

// A picture's bytes decoded to 8-bit grey at 1/reduce (1, 2, 4 or 8) of its size, JPEG reduced
// in the DCT (other formats ignore `reduce`); checked_image_size must have passed. Empty when
// it does not decode. libjpeg's warnings are never printed.
cv::Mat decode_grey(const std::string& bytes, int reduce);

}  // namespace raster
