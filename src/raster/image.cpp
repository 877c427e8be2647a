#include "raster/image.hpp"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "raster/image_internal.hpp"
#include "raster/png_fast_internal.hpp"

namespace raster {

namespace {

std::uint32_t big_endian(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Width and height from a PNG or JPEG header, or (0, 0) when the format is another or the
// header cannot be found.
std::pair<long long, long long> header_size(const std::string& b) {
    if (b.size() >= 24 && has_png_signature(b) && b.compare(12, 4, "IHDR") == 0)
        return {big_endian(b, 16, 4), big_endian(b, 20, 4)};
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF ||
        static_cast<unsigned char>(b[1]) != 0xD8)
        return {0, 0};
    // Walk the JPEG segments to the first frame header (SOF0–SOF15 but DHT, JPG and DAC).
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xFF) return {0, 0};
        const unsigned marker = static_cast<unsigned char>(b[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::size_t len = big_endian(b, at + 2, 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (at + 9 > b.size()) return {0, 0};
            return {big_endian(b, at + 7, 2), big_endian(b, at + 5, 2)};
        }
        if (marker == 0xDA || len < 2) return {0, 0};  // a scan before any frame header
        at += 2 + len;
    }
    return {0, 0};
}

// libjpeg reports a fatal error through a callback that must not return: it jumps back into
// decode_jpeg_rgb, which then gives up.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_failed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// A JPEG of one or three components decoded straight to RGB at 1/reduce of its size, the
// way OpenCV decodes it (the same library, DCT and upsampling) but without its BGR order and
// the conversion back: or an empty picture for anything else (CMYK, errors), which the caller
// then hands to OpenCV. Only objects without destructors are made after setjmp.
cv::Mat decode_jpeg_rgb(const std::string& bytes, int reduce) {
    cv::Mat out;
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_failed;
    // Warnings (a file cut short decodes with its missing part grey) stay quiet, as OpenCV
    // keeps them: a cut file is told in the user's language elsewhere.
    errors.mgr.output_message = [](j_common_ptr) {};
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return cv::Mat();
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.num_components != 1 && info.num_components != 3) {
        jpeg_destroy_decompress(&info);
        return cv::Mat();
    }
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(reduce);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.ptr<std::uint8_t>(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

[[noreturn]] void too_large(const std::string& path, long long w, long long h) {
    throw ImageError("画像が大きすぎます（" + std::to_string(w) + "×" + std::to_string(h) +
                     "。1億画素までです）: " + path);
}

}  // namespace

cv::Mat read_rgb(const std::string& path, int reduce) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(st)) throw ImageError("画像ファイルが見つかりません: " + path);
    // A pipe or device would block the read, a folder cannot be one.
    if (!std::filesystem::is_regular_file(st))
        throw ImageError("画像ファイルを読めません: " + path +
                         "（ふつうのファイルではありません）");
    std::string bytes;
    try {
        bytes = base::read_file(path);
    } catch (const std::filesystem::filesystem_error& e) {
        throw ImageError("画像ファイルを読めません: " + path + "（" +
                         base::describe_error(e.code()) + "）");
    }
    if (const auto [w, h] = header_size(bytes); w * h > MAX_IMAGE_PIXELS) too_large(path, w, h);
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
    auto check_size = [&](const cv::Mat& img) {
        if (static_cast<long long>(img.cols) * img.rows * reduce * reduce > MAX_IMAGE_PIXELS)
            too_large(path, static_cast<long long>(img.cols) * reduce,
                      static_cast<long long>(img.rows) * reduce);
    };
    // Most pages are JPEG; decoding them straight to RGB saves a pass over every pixel.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8) {
        cv::Mat rgb = decode_jpeg_rgb(bytes, reduce);
        if (!rgb.empty()) {
            check_size(rgb);
            return rgb;
        }
    }
    // PNG image data inflates several times faster with libdeflate than with OpenCV's zlib.
    if (reduce == 1 && has_png_signature(bytes)) {
        cv::Mat rgb = decode_png_rgb(bytes);
        if (!rgb.empty()) return rgb;
    }
    const cv::Mat rgb = decode_with_opencv(bytes, flags);
    if (rgb.empty()) throw ImageError("画像ファイルを読み込めません: " + path);
    check_size(rgb);
    return rgb;
}

cv::Mat decode_with_opencv(const std::string& bytes, int flags) {
    if (png_cut_short(bytes)) return {};
    // Decoding from memory keeps file names with any characters working on every platform.
    const cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    cv::Mat bgr;
    try {
        bgr = cv::imdecode(buf, flags);
    } catch (const cv::Exception&) {
        return {};
    }
    cv::Mat rgb;
    if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

bool png_cut_short(std::string_view b) {
    static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    return b.substr(0, 8) == SIGNATURE &&
           b.find("IEND", b.size() >= 64 ? b.size() - 64 : 0) == std::string_view::npos;
}

bool looks_truncated(const std::string& path) {
    std::string b;
    try {
        b = base::read_file(path);
    } catch (const std::exception&) {
        return false;
    }
    if (has_png_signature(b)) return png_cut_short(b);
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
        static_cast<unsigned char>(b[1]) == 0xD8) {
        // Inside compressed data every 0xFF is followed by 0x00 or a restart marker, so the end
        // marker can only close the picture; an embedded thumbnail's end lies before the scan.
        const auto end = b.rfind("\xFF\xD9");
        const auto scan = b.rfind("\xFF\xDA");
        return end == std::string::npos || (scan != std::string::npos && end < scan);
    }
    return false;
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
