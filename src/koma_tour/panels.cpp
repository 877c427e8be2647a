#include "koma_tour/panels.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/cache.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"

namespace koma_tour {

namespace fs = std::filesystem;

namespace {

// Two edges closer than this still count as separated when cutting rows and columns: frame
// lines of neighbouring panels often overlap by a pixel or two after scaling.
constexpr int CUT_TOLERANCE = 2;

// Large JPEG pages are decoded reduced by a power of two but never below this size, which
// keeps enough detail for the 900-pixel detection.
constexpr int MIN_DECODE_W = 1000;
constexpr int MIN_DECODE_H = 1400;

// One cache entry: the detection, or the text of the error the file gave. A failure is
// remembered so that `is_cached` stops the window from planning the file again and again,
// while every caller still receives the same error.
struct Examined {
    Detection det;
    std::string error;
};

using Key = std::pair<std::string, std::int64_t>;

base::GuardedCache<Key, Examined>& detect_cache() {
    // GuardedCache empties itself when it holds `limit` entries, so the limit is one above the
    // most entries it may keep.
    static base::GuardedCache<Key, Examined> cache(DETECT_CACHE_LIMIT + 1);
    return cache;
}

std::vector<cv::Rect> detect_grey(const cv::Mat& grey) {
    if (grey.empty()) return {};
    const int w0 = grey.cols, h0 = grey.rows;
    const double s = std::min(1.0, DETECT_WIDTH / static_cast<double>(std::max(w0, 1)));
    const int w = std::max<int>(1, static_cast<int>(base::round_half_even(w0 * s)));
    const int h = std::max<int>(1, static_cast<int>(base::round_half_even(h0 * s)));
    cv::Mat small = grey;
    // Area averaging rather than plain bilinear sampling: when shrinking, bilinear sampling
    // skips pixels and lets thin frame lines vanish, which opens a panel to the margin flood.
    if (w != w0 || h != h0) cv::resize(grey, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);

    cv::Mat mask;  // 255 paper, 0 ink; the flooded margin becomes 128
    cv::threshold(small, mask, WHITE_LEVEL - 1, 255, cv::THRESH_BINARY);
    constexpr uchar MARGIN = 128;
    for (const cv::Point corner :
         {cv::Point(0, 0), cv::Point(w - 1, 0), cv::Point(0, h - 1), cv::Point(w - 1, h - 1)}) {
        if (mask.at<uchar>(corner) == 255)
            cv::floodFill(mask, corner, cv::Scalar(MARGIN), nullptr, cv::Scalar(0), cv::Scalar(0),
                          4);
    }
    cv::Mat area = mask != MARGIN;

    const int k = std::max(3, static_cast<int>(base::round_half_even(w * 0.012)) | 1);
    cv::morphologyEx(area, area, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));

    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(area, labels, stats, centroids, 8, CV_32S);
    const double floor = MIN_PANEL_AREA * w * h;
    std::vector<cv::Rect> rects;
    for (int i = 1; i < count; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) <= floor) continue;
        auto back = [&](int stat) { return static_cast<int>(stats.at<int>(i, stat) / s); };
        rects.emplace_back(back(cv::CC_STAT_LEFT), back(cv::CC_STAT_TOP), back(cv::CC_STAT_WIDTH),
                           back(cv::CC_STAT_HEIGHT));
    }
    return _read_order(std::move(rects));
}

int bottom(const cv::Rect& r) {
    return r.y + r.height;
}
int right(const cv::Rect& r) {
    return r.x + r.width;
}

void append_order(std::vector<cv::Rect>& out, std::vector<cv::Rect> part) {
    for (const cv::Rect& r : _read_order(std::move(part))) out.push_back(r);
}

// Splits at `cut` and reads the first part before the second.
std::vector<cv::Rect> read_split(const std::vector<cv::Rect>& sorted, std::size_t cut) {
    std::vector<cv::Rect> out;
    out.reserve(sorted.size());
    append_order(out, {sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(cut)});
    append_order(out, {sorted.begin() + static_cast<std::ptrdiff_t>(cut), sorted.end()});
    return out;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
int be16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}

bool is_jpeg(const std::string& data) {
    return data.size() > 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
           static_cast<unsigned char>(data[1]) == 0xD8 &&
           static_cast<unsigned char>(data[2]) == 0xFF;
}

// The stored size of a JPEG or PNG image read from its header, without decoding the pixels.
// EXIF orientation plays no part, as in the decode below.
std::optional<cv::Size> header_size(const std::string& data) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    static const unsigned char PNG_SIG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 24 && std::equal(PNG_SIG, PNG_SIG + 8, b) && std::equal(b + 12, b + 16, "IHDR"))
        return cv::Size(static_cast<int>(be32(b + 16)), static_cast<int>(be32(b + 20)));
    if (!is_jpeg(data)) return std::nullopt;
    std::size_t i = 2;
    while (i + 4 <= n) {
        if (b[i] != 0xFF) return std::nullopt;
        const unsigned char m = b[i + 1];
        if (m == 0xFF) {  // fill byte before a marker
            ++i;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a length
            i += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) return std::nullopt;  // image data reached without a frame
        const std::size_t len = static_cast<std::size_t>(be16(b + i + 2));
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame) {
            if (i + 9 > n) return std::nullopt;
            return cv::Size(be16(b + i + 7), be16(b + i + 5));
        }
        i += 2 + len;
    }
    return std::nullopt;
}

Examined examine(const fs::path& path) {
    Examined out;
    try {
        const std::string data = base::read_file(path);
        const std::optional<cv::Size> full = header_size(data);
        // JPEG can decode straight to a power-of-two reduction (in the DCT), which is most of
        // what makes large scans fast; other formats would decode fully and resize anyway.
        int flags = cv::IMREAD_GRAYSCALE;
        if (full && is_jpeg(data)) {
            if (full->width >= 8 * MIN_DECODE_W && full->height >= 8 * MIN_DECODE_H)
                flags = cv::IMREAD_REDUCED_GRAYSCALE_8;
            else if (full->width >= 4 * MIN_DECODE_W && full->height >= 4 * MIN_DECODE_H)
                flags = cv::IMREAD_REDUCED_GRAYSCALE_4;
            else if (full->width >= 2 * MIN_DECODE_W && full->height >= 2 * MIN_DECODE_H)
                flags = cv::IMREAD_REDUCED_GRAYSCALE_2;
        }
        const cv::Mat buf(1, static_cast<int>(data.size()), CV_8UC1,
                          const_cast<char*>(data.data()));
        const cv::Mat grey = cv::imdecode(buf, flags | cv::IMREAD_IGNORE_ORIENTATION);
        if (grey.empty()) {
            out.error = "画像ではないか、壊れています（" + path.filename().string() + "）";
            return out;
        }
        out.det.size = full ? *full : grey.size();
        const double f = out.det.size.width / static_cast<double>(grey.cols);
        auto scale = [f](int v) { return static_cast<int>(base::round_half_even(v * f)); };
        for (const cv::Rect& r : detect_grey(grey))
            out.det.rects.emplace_back(scale(r.x), scale(r.y), scale(r.width), scale(r.height));
    } catch (const fs::filesystem_error&) {
        out = {};
        out.error = "ファイルを読めません（" + path.filename().string() + "）";
    } catch (const std::exception& e) {
        out = {};
        out.error = e.what();
    }
    return out;
}

}  // namespace

bool available() {
    return true;
}

std::vector<cv::Rect> detect_panels(const cv::Mat& image) {
    if (image.empty()) return {};
    CV_Assert(image.depth() == CV_8U);
    cv::Mat grey;
    switch (image.channels()) {
        case 1:
            grey = image;
            break;
        case 3:
            cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
            break;
        case 4:
            cv::cvtColor(image, grey, cv::COLOR_RGBA2GRAY);
            break;
        default:
            CV_Error(cv::Error::StsBadArg, "detect_panels: 1, 3 or 4 channels expected");
    }
    return detect_grey(grey);
}

std::vector<cv::Rect> _read_order(std::vector<cv::Rect> rects) {
    if (rects.size() <= 1) return rects;

    // Rows: a rectangle starting below everything above it begins a new row.
    std::stable_sort(rects.begin(), rects.end(),
                     [](const cv::Rect& a, const cv::Rect& b) { return a.y < b.y; });
    int reach = bottom(rects[0]);
    for (std::size_t i = 1; i < rects.size(); ++i) {
        if (rects[i].y >= reach - CUT_TOLERANCE) return read_split(rects, i);
        reach = std::max(reach, bottom(rects[i]));
    }

    // Columns, right to left: a rectangle ending left of everything to its right begins one.
    std::stable_sort(rects.begin(), rects.end(),
                     [](const cv::Rect& a, const cv::Rect& b) { return right(a) > right(b); });
    reach = rects[0].x;
    for (std::size_t i = 1; i < rects.size(); ++i) {
        if (right(rects[i]) <= reach + CUT_TOLERANCE) return read_split(rects, i);
        reach = std::min(reach, rects[i].x);
    }

    std::stable_sort(rects.begin(), rects.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return a.y != b.y ? a.y < b.y : right(a) > right(b);
    });
    return rects;
}

Detection _detect_cached(const fs::path& path) {
    std::int64_t t = 0;
    try {
        t = base::mtime_ns(path);
    } catch (const fs::filesystem_error&) {
        return {};
    }
    const auto entry =
        detect_cache().get_or_compute(Key{path.string(), t}, [&] { return examine(path); });
    if (!entry->error.empty()) throw base::InputError(entry->error);
    return entry->det;
}

bool is_cached(const fs::path& path) {
    try {
        return detect_cache().contains(Key{path.string(), base::mtime_ns(path)});
    } catch (const fs::filesystem_error&) {
        return true;
    }
}

void _clear_detect_cache() {
    detect_cache().clear();
}

}  // namespace koma_tour
