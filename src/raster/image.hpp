// Image conventions of the whole program and image file input and output.
//
// Pictures are cv::Mat with red first: RGB (CV_8UC3), RGBA (CV_8UC4) or grey (CV_8UC1); float
// work uses CV_32F. OpenCV's own channel order (BGR) appears only inside read_rgb and
// write_image. A Mat that is shared (a page background, a cached layer) is never written in
// place: functions here take inputs by const reference and return new images.
//
// Thread safety: every function may be called from several threads at once.
#pragma once

#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace raster {

// An image file that is missing or cannot be decoded; the message names the file.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most pixels a picture file may hold: far beyond any scanned page or card (a 600 dpi A3
// scan is 70 million), so decoding never needs gigabytes.
inline constexpr long long MAX_IMAGE_PIXELS = 100'000'000;

// Opens an image file as 8-bit RGB: an alpha channel is dropped, grey and palette pictures are
// expanded, 16-bit samples are reduced to 8 bits. `reduce` (1, 2, 4 or 8) decodes at that
// fraction of the size, which JPEG decodes directly without reading at full size. The pixels
// are taken as stored (an EXIF orientation is not applied), so every reader of a page agrees on
// its size. Throws ImageError (std::invalid_argument for another `reduce`):
// "画像ファイルが見つかりません" for a missing file, "画像ファイルを読めません: {path}（{why}）"
// for one that cannot be read (no permission, not a regular file), "画像が大きすぎます" beyond
// MAX_IMAGE_PIXELS (JPEG and PNG are refused from their headers, before any decoding),
// "画像ファイルを読み込めません" when it does not decode.
cv::Mat read_rgb(const std::string& path, int reduce = 1);

// Whether a JPEG or PNG file ends before its picture does (no end marker after the last JPEG
// scan, no PNG end chunk): decoders fill the missing part without complaint. False for other
// formats and for files that cannot be read. Never throws.
bool looks_truncated(const std::string& path);

// Whether the bytes are a PNG without its end chunk. libpng cannot finish such a file and says
// so in English on standard error, so it is refused before a decoder sees it.
bool png_cut_short(std::string_view bytes);

// An RGB view of a picture in memory: RGB is returned as it is (sharing its pixels), RGBA
// loses its alpha, grey is expanded. Throws std::invalid_argument for other types.
cv::Mat to_rgb(const cv::Mat& img);

// Writes an RGB, RGBA or grey image; the extension decides the format. Throws ImageError.
void write_image(const std::string& path, const cv::Mat& img);

}  // namespace raster
