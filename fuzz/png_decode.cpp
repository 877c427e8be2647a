// The quick PNG decoder against OpenCV's: whatever it takes must come out as the very pixels
// OpenCV gives. Each input is tried as it is and with every chunk's CRC made right, so that the
// fuzzing reaches past the checksums into the chunks and the image data.
#include <libdeflate.h>

#include <cstdlib>
#include <opencv2/imgcodecs.hpp>

#include "fuzz_input.hpp"
#include "raster/image_internal.hpp"
#include "raster/png_fast_internal.hpp"

namespace {

std::string with_right_crcs(std::string b) {
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(b[at])) << 24 |
               std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
    };
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::size_t length = be32(at);
        if (length > b.size() - at - 12) break;
        const std::uint32_t crc = libdeflate_crc32(0, b.data() + at + 4, length + 4);
        for (int i = 0; i < 4; ++i) b[at + 8 + length + i] = char(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return b;
}

void check(const std::string& bytes) {
    const cv::Mat fast = raster::decode_png_rgb(bytes);
    if (fast.empty()) return;
    // Taken only from a file OpenCV decodes too, to the same pixels.
    const cv::Mat rgb =
        raster::decode_with_opencv(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (rgb.size() != fast.size()) std::abort();
    if (cv::norm(rgb, fast, cv::NORM_INF) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::text(data, size);
    check(bytes);
    if (raster::has_png_signature(bytes)) check(with_right_crcs(bytes));
    return 0;
}
