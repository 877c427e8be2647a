// What read_rgb uses inside, for its tests, benchmarks and fuzz targets.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace raster {

// The picture OpenCV's imdecode makes of the bytes with these flags (cv::ImreadModes), turned
// from BGR to RGB; empty when it cannot decode them. Never throws for bad data.
cv::Mat decode_with_opencv(const std::string& bytes, int flags);

}  // namespace raster
