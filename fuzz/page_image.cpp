// The page-image reader's header check against the decoders: a picture that passes the check
// must never decode larger than its header said, or the pixel limit would be checked on a size
// the decoder does not keep to.
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>

#include "fuzz_input.hpp"
#include "raster/image.hpp"
#include "raster/image_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::text(data, size);
    cv::Size size_said;
    try {
        size_said = raster::checked_image_size(bytes, "fuzz");
    } catch (const raster::ImageError&) {
        return 0;
    }
    if (size_said.width <= 0 || size_said.height <= 0) std::abort();
    if (static_cast<long long>(size_said.width) * size_said.height > raster::MAX_IMAGE_PIXELS)
        std::abort();
    // Decoding is what is checked; the fuzzer's memory limit keeps it to small claims.
    if (static_cast<long long>(size_said.width) * size_said.height > (4 << 20)) return 0;
    const cv::Mat grey = raster::decode_grey(bytes, 1);
    if (!grey.empty() && static_cast<long long>(grey.cols) * grey.rows >
                             static_cast<long long>(size_said.width) * size_said.height)
        std::abort();
    return 0;
}
