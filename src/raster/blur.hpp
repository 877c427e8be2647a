// Gaussian blur with the bytes of OpenCV's, worked in whole numbers.
//
// Thread safety: may be called from several threads at once.
#pragma once

#include <opencv2/core.hpp>

namespace raster {

// cv::GaussianBlur(img, out, {0, 0}, sigma, sigma, cv::BORDER_REPLICATE) for an 8-bit picture
// of 1 to 4 channels, with its very bytes. OpenCV blurs 8-bit pictures in fixed point: its
// kernel, whole 256ths summing to one, is read back once per sigma from OpenCV's blur of a
// line, and the two passes are summed exactly (rows in 16 bits, columns in 32) and rounded as
// it rounds, several times faster than its own blur. Other pictures, and kernels that cannot
// be read back so, take OpenCV's blur itself. Throws std::invalid_argument for an empty picture
// or a sigma that is not positive.
cv::Mat gaussian_blur(const cv::Mat& img, double sigma);

}  // namespace raster
