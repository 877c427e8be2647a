#include "raster/image.hpp"

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "base/files.hpp"

namespace raster {

cv::Mat read_rgb(const std::string& path, int reduce) {
    std::string bytes;
    try {
        bytes = base::read_file(path);
    } catch (const std::filesystem::filesystem_error&) {
        throw ImageError("画像ファイルが見つかりません: " + path);
    }
    int flags = cv::IMREAD_COLOR;
    switch (reduce) {
        case 1:
            break;
        case 2:
            flags = cv::IMREAD_REDUCED_COLOR_2;
            break;
        case 4:
            flags = cv::IMREAD_REDUCED_COLOR_4;
            break;
        case 8:
            flags = cv::IMREAD_REDUCED_COLOR_8;
            break;
        default:
            throw std::invalid_argument("read_rgb: reduce must be 1, 2, 4 or 8");
    }
    flags |= cv::IMREAD_IGNORE_ORIENTATION;
    // Decoding from memory keeps file names with any characters working on every platform.
    const cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
    cv::Mat bgr;
    try {
        bgr = cv::imdecode(buf, flags);
    } catch (const cv::Exception&) {
        bgr.release();
    }
    if (bgr.empty()) throw ImageError("画像ファイルを読み込めません: " + path);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

cv::Mat to_rgb(const cv::Mat& img) {
    if (img.type() == CV_8UC3) return img;
    cv::Mat rgb;
    if (img.type() == CV_8UC4)
        cv::cvtColor(img, rgb, cv::COLOR_RGBA2RGB);
    else if (img.type() == CV_8UC1)
        cv::cvtColor(img, rgb, cv::COLOR_GRAY2RGB);
    else
        throw std::invalid_argument("to_rgb: expected an 8-bit grey, RGB or RGBA image");
    return rgb;
}

void write_image(const std::string& path, const cv::Mat& img) {
    cv::Mat out;
    if (img.type() == CV_8UC3)
        cv::cvtColor(img, out, cv::COLOR_RGB2BGR);
    else if (img.type() == CV_8UC4)
        cv::cvtColor(img, out, cv::COLOR_RGBA2BGRA);
    else
        out = img;
    std::vector<unsigned char> bytes;
    const std::string ext = std::filesystem::path(path).extension().string();
    bool ok = false;
    try {
        ok = cv::imencode(ext.empty() ? ".png" : ext, out, bytes);
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok) throw ImageError("画像ファイルを書き込めません: " + path);
    try {
        base::write_file_atomic(path, std::string(bytes.begin(), bytes.end()));
    } catch (const std::filesystem::filesystem_error&) {
        throw ImageError("画像ファイルを書き込めません: " + path);
    }
}

}  // namespace raster
