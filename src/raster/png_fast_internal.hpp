// A quick decoder for the PNG files pages usually are, used by read_rgb before OpenCV: the
// inflating is libdeflate's (several times zlib's speed), the unfiltering writes RGB rows
// straight into the picture. It takes only what it can give exactly as OpenCV's IMREAD_COLOR
// decode does (then turned to RGB) and leaves everything else to OpenCV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace raster {

// Whether the bytes start with the PNG signature.
bool has_png_signature(const std::string& bytes);

// A non-interlaced 8-bit grey, grey+alpha, RGB or RGBA PNG as 8-bit RGB (alpha dropped, grey
// repeated in the three channels, ancillary chunks ignored): or an empty picture for any other
// kind and for anything irregular (a wrong CRC, an unknown critical chunk, chunks out of order
// or running past the end, image data of the wrong size, a bad filter type, sides beyond
// libpng's limit of a million or more than MAX_IMAGE_PIXELS pixels), which OpenCV then decodes
// or refuses the way it always has. Never throws.
cv::Mat decode_png_rgb(const std::string& bytes);

// One row of n bytes undone from PNG filter type `filter` (0 to 4) with `bpp` bytes a pixel (1
// to 4): `prior` is the row above, already undone (zeros for the first row). The three do not
// overlap.
void _unfilter_png_row(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prior,
                      std::uint8_t* out, std::size_t n);

}  // namespace raster
