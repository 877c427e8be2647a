#include "raster/image.hpp"

#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/limits.hpp"
#include "raster/image_file.hpp"
#include "raster/image_internal.hpp"
#include "raster/png_fast_internal.hpp"

namespace raster {

namespace {

std::uint32_t big_endian(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::uint32_t little_endian(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

bool starts_with(const std::string& b, std::string_view head, std::size_t at = 0) {
    return b.size() >= at + head.size() && std::string_view(b).substr(at, head.size()) == head;
}

bool is_jpeg(const std::string& b) {
    return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
           static_cast<unsigned char>(b[1]) == 0xD8;
}

// The first IFD's ImageWidth and ImageLength of a classic TIFF.
std::optional<std::pair<long long, long long>> tiff_size(const std::string& b) {
    const bool le = b[0] == 'I';
    auto num = [&](std::size_t at, int n) -> std::uint32_t {
        return le ? little_endian(b, at, n) : big_endian(b, at, n);
    };
    const std::size_t ifd = num(4, 4);
    if (ifd + 2 > b.size()) return std::nullopt;
    const std::size_t entries = num(ifd, 2);
    long long w = 0, h = 0;
    for (std::size_t k = 0; k < entries; ++k) {
        const std::size_t at = ifd + 2 + 12 * k;
        if (at + 12 > b.size()) return std::nullopt;
        const std::uint32_t tag = num(at, 2), type = num(at + 2, 2);
        if (tag != 256 && tag != 257) continue;
        const long long v = type == 3 ? num(at + 8, 2) : type == 4 ? num(at + 8, 4) : -1;
        (tag == 256 ? w : h) = v;
    }
    if (w <= 0 || h <= 0) return std::nullopt;
    return std::make_pair(w, h);
}

// The numbers after the magic of a PNM ("P1"–"P6", "PF", "Pf") header: width and height,
// comments skipped.
std::optional<std::pair<long long, long long>> pnm_size(const std::string& b) {
    std::size_t at = 2;
    long long v[2] = {0, 0};
    for (long long& n : v) {
        while (at < b.size() && (std::isspace(static_cast<unsigned char>(b[at])) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        const std::size_t first = at;
        while (at < b.size() && at - first < 10 && std::isdigit(static_cast<unsigned char>(b[at])))
            n = n * 10 + (b[at++] - '0');
        if (at == first) return std::nullopt;
    }
    return std::make_pair(v[0], v[1]);
}

// PAM ("P7"): "WIDTH n" and "HEIGHT n" lines before "ENDHDR".
std::optional<std::pair<long long, long long>> pam_size(const std::string& b) {
    const std::size_t end = b.find("ENDHDR");
    if (end == std::string::npos) return std::nullopt;
    const std::string head = b.substr(0, end);
    auto field = [&](const std::string& name) -> long long {
        const std::size_t at = head.find("\n" + name);
        if (at == std::string::npos) return 0;
        long long n = 0;
        std::size_t i = at + 1 + name.size();
        while (i < head.size() && head[i] == ' ') ++i;
        for (int k = 0;
             k < 10 && i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])); ++k)
            n = n * 10 + (head[i++] - '0');
        return n;
    };
    return std::make_pair(field("WIDTH"), field("HEIGHT"));
}

// libjpeg reports a fatal error through a callback that must not return: it jumps back into
// decode_jpeg, which then gives up.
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
cv::Mat decode_jpeg(const std::string& bytes, int reduce, bool grey) {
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
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    out.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width),
               grey ? CV_8UC1 : CV_8UC3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.ptr<std::uint8_t>(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// The frame size libjpeg's own header reader finds, stray bytes and all, or nothing when it
// finds no frame.
std::optional<std::pair<long long, long long>> jpeg_size(const std::string& bytes) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_failed;
    errors.mgr.output_message = [](j_common_ptr) {};
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const long long w = info.image_width, h = info.image_height;
    jpeg_destroy_decompress(&info);
    return std::make_pair(w, h);
}

// Width and height from the header of any format we decode; nothing for another format or a
// header that cannot be read.
std::optional<std::pair<long long, long long>> header_size(const std::string& b) {
    if (is_jpeg(b)) return jpeg_size(b);
    if (has_png_signature(b)) {
        if (b.size() < 24 || b.compare(12, 4, "IHDR") != 0) return std::nullopt;
        return std::make_pair<long long, long long>(big_endian(b, 16, 4), big_endian(b, 20, 4));
    }
    if (starts_with(b, "BM") && b.size() >= 26) {
        if (little_endian(b, 14, 4) == 12)  // the old OS/2 header: 16-bit sides
            return std::make_pair<long long, long long>(little_endian(b, 18, 2),
                                                        little_endian(b, 20, 2));
        const auto h = static_cast<std::int32_t>(little_endian(b, 22, 4));
        return std::make_pair<long long, long long>(
            static_cast<std::int32_t>(little_endian(b, 18, 4)), std::llabs(h));
    }
    if ((starts_with(b, std::string_view("II*\0", 4)) ||
         starts_with(b, std::string_view("MM\0*", 4))) &&
        b.size() >= 8)
        return tiff_size(b);
    if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8) && b.size() >= 30) {
        if (starts_with(b, "VP8 ", 12))
            return std::make_pair<long long, long long>(little_endian(b, 26, 2) & 0x3FFF,
                                                        little_endian(b, 28, 2) & 0x3FFF);
        if (starts_with(b, "VP8L", 12)) {
            const std::uint32_t bits = little_endian(b, 21, 4);
            return std::make_pair<long long, long long>((bits & 0x3FFF) + 1,
                                                        ((bits >> 14) & 0x3FFF) + 1);
        }
        if (starts_with(b, "VP8X", 12))
            return std::make_pair<long long, long long>(little_endian(b, 24, 3) + 1,
                                                        little_endian(b, 27, 3) + 1);
        return std::nullopt;
    }
    if (b.size() >= 3 && b[0] == 'P') {
        if (b[1] >= '1' && b[1] <= '6') return pnm_size(b);
        if (b[1] == 'F' || b[1] == 'f') return pnm_size(b);
        if (b[1] == '7') return pam_size(b);
    }
    if (starts_with(b, "\x59\xA6\x6A\x95") && b.size() >= 12)  // Sun raster
        return std::make_pair<long long, long long>(big_endian(b, 4, 4), big_endian(b, 8, 4));
    return std::nullopt;
}

[[noreturn]] void too_large(const std::string& path, long long w, long long h) {
    throw ImageError("画像が大きすぎます（" + std::to_string(w) + "×" + std::to_string(h) +
                     "。1億画素までです）: " + path);
}

}  // namespace

std::string read_image_file(const std::string& path) {
    try {
        return base::read_data_file(path, static_cast<std::size_t>(MAX_IMAGE_FILE_BYTES));
    } catch (const std::filesystem::filesystem_error& e) {
        const std::error_code& ec = e.code();
        if (ec == std::errc::no_such_file_or_directory)
            throw ImageError("画像ファイルが見つかりません: " + path);
        // A pipe or device would block the read, a folder cannot be one.
        if (ec == base::DataFileError::not_regular || ec == std::errc::is_a_directory)
            throw ImageError("画像ファイルを読めません: " + path +
                             "（ふつうのファイルではありません）");
        if (ec == base::DataFileError::too_large)
            throw ImageError("画像ファイルが大きすぎます（" +
                             std::to_string(MAX_IMAGE_FILE_BYTES >> 20) + " MB まで）: " + path);
        throw ImageError("画像ファイルを読めません: " + path + "（" + base::describe_error(ec) +
                         "）");
    }
}

cv::Size checked_image_size(const std::string& bytes, const std::string& path) {
    const auto size = header_size(bytes);
    // A format we do not know the header of is never handed to a decoder: its size is unknown.
    if (!size || size->first <= 0 || size->second <= 0)
        throw ImageError("画像ファイルを読み込めません: " + path);
    const auto [w, h] = *size;
    if (w > MAX_IMAGE_PIXELS || h > MAX_IMAGE_PIXELS || w * h > MAX_IMAGE_PIXELS)
        too_large(path, w, h);
    return {static_cast<int>(w), static_cast<int>(h)};
}

cv::Mat decode_grey(const std::string& bytes, int reduce) {
    // A PNG cut short cannot be decoded, and libpng would say so in English on standard error.
    if (png_cut_short(bytes)) return {};
    if (is_jpeg(bytes)) {
        cv::Mat grey = decode_jpeg(bytes, reduce, true);
        if (!grey.empty()) return grey;
    }
    int flags = cv::IMREAD_GRAYSCALE;
    if (reduce == 2) flags = cv::IMREAD_REDUCED_GRAYSCALE_2;
    if (reduce == 4) flags = cv::IMREAD_REDUCED_GRAYSCALE_4;
    if (reduce == 8) flags = cv::IMREAD_REDUCED_GRAYSCALE_8;
    const cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    try {
        return cv::imdecode(buf, flags | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception&) {
        return {};
    }
}

cv::Mat read_rgb(const std::string& path, int reduce) {
    if (reduce != 1 && reduce != 2 && reduce != 4 && reduce != 8)
        throw std::invalid_argument("read_rgb: reduce must be 1, 2, 4 or 8");
    const std::string bytes = read_image_file(path);
    checked_image_size(bytes, path);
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
    if (is_jpeg(bytes)) {
        cv::Mat rgb = decode_jpeg(bytes, reduce, false);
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
        b = read_image_file(path);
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
