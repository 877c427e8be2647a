#include "koma_tour/panels.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "base/cache.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "koma_tour/detect_cache.hpp"
#include "koma_tour/panels_internal.hpp"
#include "koma_tour/panels_precise.hpp"
#include "raster/image.hpp"
#include "raster/image_file.hpp"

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

base::FileCache<Examined, DetectMode>& detect_cache() {
    // The cache empties itself when it holds `limit` entries, so the limit is one above the most
    // entries it may keep.
    static base::FileCache<Examined, DetectMode> cache(DETECT_CACHE_LIMIT + 1);
    return cache;
}

// Working images reused from one detection to the next on the same thread. Fresh multi-
// megabyte buffers cost a page fault per 4 KiB on first touch, which on some systems costs
// more than the whole detection; reusing them keeps a page's detection close to its decode.
struct Scratch {
    cv::Mat small, mask, flood, labels, ground;
    struct Run {
        int y, x0, x1;  // a horizontal run of panel area, ends inclusive
        int parent;     // union-find link; a root is the first run of its blob in raster order
    };
    std::vector<Run> runs;

    // Buffers grown for an unusually large page are let go rather than kept for the thread.
    void trim() {
        constexpr std::size_t KEEP_BYTES = 8u << 20;
        for (cv::Mat* m : {&small, &mask, &flood, &labels, &ground})
            if (m->total() * m->elemSize() > KEEP_BYTES) m->release();
        if (runs.capacity() * sizeof(Run) > KEEP_BYTES) std::vector<Run>().swap(runs);
    }
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// One 8-connected blob: its bounding box (inclusive corners) and pixel count.
struct Blob {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    long long count = 0;
};

int find_root(std::vector<Scratch::Run>& runs, int i) {
    while (runs[i].parent != i) {
        runs[i].parent = runs[runs[i].parent].parent;  // path halving
        i = runs[i].parent;
    }
    return i;
}

// The 8-connected blobs of a 0/255 mask, in the raster order of their first pixels. Labelled
// by runs: a panel page has a few runs per row, so this needs neither a label image nor a
// statistics pass over every pixel. With `labels`, each blob's pixels there (CV_32S, the
// mask's size) are set to its index + 1, and all others to 0.
std::vector<Blob> blobs(const cv::Mat& mask, std::vector<Scratch::Run>& runs,
                        cv::Mat* labels = nullptr) {
    runs.clear();
    std::size_t prev_begin = 0, prev_end = 0;
    for (int y = 0; y < mask.rows; ++y) {
        const std::size_t begin = runs.size();
        detail::for_each_run(mask.ptr<uchar>(y), mask.cols, [&](int x0, int x1) {
            const int id = static_cast<int>(runs.size());
            runs.push_back({y, x0, x1 - 1, id});
        });
        // Runs of the row above touching this run, diagonals included, join its blob.
        std::size_t j = prev_begin;
        for (std::size_t i = begin; i < runs.size(); ++i) {
            while (j < prev_end && runs[j].x1 < runs[i].x0 - 1) ++j;
            for (std::size_t k = j; k < prev_end && runs[k].x0 <= runs[i].x1 + 1; ++k) {
                const int a = find_root(runs, static_cast<int>(i));
                const int b = find_root(runs, static_cast<int>(k));
                if (a != b) runs[std::max(a, b)].parent = std::min(a, b);
            }
        }
        prev_begin = begin;
        prev_end = runs.size();
    }
    std::vector<Blob> out;
    std::vector<int> blob_of(runs.size(), -1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int root = find_root(runs, static_cast<int>(i));
        if (blob_of[root] < 0) {
            blob_of[root] = static_cast<int>(out.size());
            out.emplace_back();
        }
        const Scratch::Run& r = runs[i];
        Blob& b = out[blob_of[root]];
        b.x0 = std::min(b.x0, r.x0);
        b.x1 = std::max(b.x1, r.x1);
        b.y0 = std::min(b.y0, r.y);
        b.y1 = std::max(b.y1, r.y);
        b.count += r.x1 - r.x0 + 1;
    }
    if (labels) {
        labels->create(mask.size(), CV_32S);
        labels->setTo(0);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const Scratch::Run& r = runs[i];
            int* row = labels->ptr<int>(r.y);
            std::fill(row + r.x0, row + r.x1 + 1,
                      blob_of[find_root(runs, static_cast<int>(i))] + 1);
        }
    }
    return out;
}

// The page scaled down to at most DETECT_WIDTH pixels of width: `grey` itself when it is small
// enough, else the thread's scratch image. `s` receives the scale.
const cv::Mat& detection_image(const cv::Mat& grey, Scratch& sc, double& s) {
    const int w0 = grey.cols, h0 = grey.rows;
    s = std::min(1.0, DETECT_WIDTH / static_cast<double>(std::max(w0, 1)));
    const int w = std::max<int>(1, static_cast<int>(base::round_half_even(w0 * s)));
    const int h = std::max<int>(1, static_cast<int>(base::round_half_even(h0 * s)));
    if (w == w0 && h == h0) return grey;
    // Bilinear sampling steps over source pixels once the scale falls below one half, and a
    // thin frame line it skips opens a panel to the margin flood; area averaging keeps every
    // line as a grey trace there. From one half up every source pixel takes part.
    const int filter = s < 0.5 ? cv::INTER_AREA : cv::INTER_LINEAR;
    cv::resize(grey, sc.small, cv::Size(w, h), 0, 0, filter);
    return sc.small;
}

// The panel area of the scaled page into `sc.mask`: everything but the paper connected to the
// page corners, opened to cut thin bridges.
void panel_area(const cv::Mat& small, Scratch& sc) {
    const int w = small.cols, h = small.rows;
    // 255 paper, 0 ink; the margin flooded from the corners becomes 128.
    cv::Mat& mask = sc.mask;
    cv::threshold(small, mask, WHITE_LEVEL - 1, 255, cv::THRESH_BINARY);
    constexpr uchar MARGIN = 128;
    sc.flood.create(h + 2, w + 2, CV_8UC1);
    sc.flood.setTo(0);
    for (const cv::Point corner :
         {cv::Point(0, 0), cv::Point(w - 1, 0), cv::Point(0, h - 1), cv::Point(w - 1, h - 1)}) {
        if (mask.at<uchar>(corner) == 255)
            cv::floodFill(mask, sc.flood, corner, cv::Scalar(MARGIN), nullptr, cv::Scalar(0),
                          cv::Scalar(0), 4);
    }
    cv::compare(mask, MARGIN, mask, cv::CMP_NE);  // panel area: everything but the margin

    const int k = std::max(3, static_cast<int>(base::round_half_even(w * 0.012)) | 1);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
}

// The boxes of the large blobs of the scaled page's panel area, in the raster order of their
// first pixels, as (box, label in `labels` when given).
std::vector<std::pair<cv::Rect, int>> large_blobs(const cv::Mat& small, Scratch& sc,
                                                  cv::Mat* labels = nullptr) {
    const double floor = MIN_PANEL_AREA * small.cols * small.rows;
    std::vector<std::pair<cv::Rect, int>> out;
    const std::vector<Blob> all = blobs(sc.mask, sc.runs, labels);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Blob& b = all[i];
        if (b.count <= floor) continue;
        out.emplace_back(cv::Rect(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1),
                         static_cast<int>(i) + 1);
    }
    return out;
}

// The standard panels of the scaled page: the boxes of its large blobs.
std::vector<cv::Rect> standard_blobs(const cv::Mat& small, Scratch& sc) {
    std::vector<cv::Rect> rects;
    for (const auto& [box, label] : large_blobs(small, sc)) rects.push_back(box);
    return rects;
}

// The precise panels of the scaled page: its large blobs split along gutters and frame lines,
// found on the page redrawn with a white ground when its ground is not paper.
std::vector<cv::Rect> precise_blobs(const cv::Mat& small, Scratch& sc) {
    const cv::Mat& page = detail::whiten_ground(small, sc.ground);
    if (page.data != small.data) panel_area(page, sc);
    const auto found = large_blobs(page, sc, &sc.labels);
    return detail::precise_panels(page, sc.labels, found, static_cast<int>(sc.runs.size()) + 1);
}

std::vector<cv::Rect> read_order(std::vector<cv::Rect> rects, bool ltr);

// The precise mode's reading order: that of the boxes shrunk by a sixth of their size on each
// side, so that the boxes of panels parted by a slanted gutter, which overlap, still fall into
// rows and columns.
std::vector<cv::Rect> precise_order(std::vector<cv::Rect> rects, bool ltr) {
    std::vector<cv::Rect> inner;
    inner.reserve(rects.size());
    for (const cv::Rect& r : rects)
        inner.emplace_back(r.x + r.width / 6, r.y + r.height / 6, r.width - r.width / 3,
                           r.height - r.height / 3);
    std::vector<bool> used(rects.size());
    std::vector<cv::Rect> out;
    out.reserve(rects.size());
    for (const cv::Rect& in : read_order(inner, ltr))
        for (std::size_t i = 0; i < rects.size(); ++i)
            if (!used[i] && inner[i] == in) {
                used[i] = true;
                out.push_back(rects[i]);
                break;
            }
    return out;
}

// Detection on an 8-bit grey image; its working images are the thread's scratch buffers.
std::vector<cv::Rect> detect_grey(const cv::Mat& grey, DetectMode mode, bool ltr) {
    if (grey.empty()) return {};
    Scratch& sc = scratch();
    double s = 1.0;
    const cv::Mat& small = detection_image(grey, sc, s);
    panel_area(small, sc);
    const std::vector<cv::Rect> found =
        mode == DetectMode::precise ? precise_blobs(small, sc) : standard_blobs(small, sc);
    auto back = [s](int v) { return static_cast<int>(v / s); };
    std::vector<cv::Rect> rects;
    rects.reserve(found.size());
    for (const cv::Rect& r : found)
        rects.emplace_back(back(r.x), back(r.y), back(r.width), back(r.height));
    // The standard mode keeps its right-to-left order whatever the book's direction.
    return mode == DetectMode::precise ? precise_order(std::move(rects), ltr)
                                       : read_order(std::move(rects), false);
}

int bottom(const cv::Rect& r) {
    return r.y + r.height;
}
int right(const cv::Rect& r) {
    return r.x + r.width;
}

void append_order(std::vector<cv::Rect>& out, std::vector<cv::Rect> part, bool ltr) {
    for (const cv::Rect& r : read_order(std::move(part), ltr)) out.push_back(r);
}

// Splits at `cut` and reads the first part before the second.
std::vector<cv::Rect> read_split(const std::vector<cv::Rect>& sorted, std::size_t cut, bool ltr) {
    std::vector<cv::Rect> out;
    out.reserve(sorted.size());
    append_order(out, {sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(cut)}, ltr);
    append_order(out, {sorted.begin() + static_cast<std::ptrdiff_t>(cut), sorted.end()}, ltr);
    return out;
}

// Reading order by recursive cuts: rows top to bottom, then columns right to left, or left
// to right with `ltr`; top-then-first-column order where no clean cut exists.
std::vector<cv::Rect> read_order(std::vector<cv::Rect> rects, bool ltr) {
    if (rects.size() <= 1) return rects;

    // Rows: a rectangle starting below everything above it begins a new row.
    std::stable_sort(rects.begin(), rects.end(),
                     [](const cv::Rect& a, const cv::Rect& b) { return a.y < b.y; });
    int reach = bottom(rects[0]);
    for (std::size_t i = 1; i < rects.size(); ++i) {
        if (rects[i].y >= reach - CUT_TOLERANCE) return read_split(rects, i, ltr);
        reach = std::max(reach, bottom(rects[i]));
    }

    // Columns in reading direction: a left-to-right page is a mirrored manga page, so both
    // directions walk the columns by their leading edge, the left edge negated for `ltr`.
    auto lead = [&](const cv::Rect& r) { return ltr ? -r.x : right(r); };
    auto trail = [&](const cv::Rect& r) { return ltr ? -right(r) : r.x; };
    std::stable_sort(rects.begin(), rects.end(),
                     [&](const cv::Rect& a, const cv::Rect& b) { return lead(a) > lead(b); });
    reach = trail(rects[0]);
    for (std::size_t i = 1; i < rects.size(); ++i) {
        if (lead(rects[i]) <= reach + CUT_TOLERANCE) return read_split(rects, i, ltr);
        reach = std::min(reach, trail(rects[i]));
    }

    std::stable_sort(rects.begin(), rects.end(), [&](const cv::Rect& a, const cv::Rect& b) {
        return a.y != b.y ? a.y < b.y : lead(a) > lead(b);
    });
    return rects;
}

Examined examine(const fs::path& path, DetectMode mode) {
    Examined out;
    try {
        // The one reader of page files: regular files of a bounded size only, and pictures
        // refused from their header when they are too large, before anything is decoded.
        const std::string data = raster::read_image_file(path.string());
        if (data.empty()) {
            out.error = "空のファイルです（" + path.filename().string() + "）";
            return out;
        }
        const cv::Size full = raster::checked_image_size(data, path.string());
        // JPEG decodes straight to a power-of-two reduction (in the DCT), which is most of what
        // makes large scans fast; other formats decode fully and are resized anyway.
        int reduce = 1;
        if (full.width >= 8 * MIN_DECODE_W && full.height >= 8 * MIN_DECODE_H)
            reduce = 8;
        else if (full.width >= 4 * MIN_DECODE_W && full.height >= 4 * MIN_DECODE_H)
            reduce = 4;
        else if (full.width >= 2 * MIN_DECODE_W && full.height >= 2 * MIN_DECODE_H)
            reduce = 2;
        if (!(data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
              static_cast<unsigned char>(data[1]) == 0xD8))
            reduce = 1;
        // A fresh image each time: on some failures the decoder returns without touching a
        // reused output, which would leave the previous page's pixels in it.
        const cv::Mat grey = raster::decode_grey(data, reduce);
        if (grey.empty()) {
            out.error = "画像ではないか、壊れています（" + path.filename().string() + "）";
            return out;
        }
        out.det.size = full;
        const double f = out.det.size.width / static_cast<double>(grey.cols);
        auto scale = [f](int v) { return static_cast<int>(base::round_half_even(v * f)); };
        for (const cv::Rect& r : detect_grey(grey, mode, false))
            out.det.rects.emplace_back(scale(r.x), scale(r.y), scale(r.width), scale(r.height));
    } catch (const fs::filesystem_error&) {
        out = {};
        out.error = "ファイルを読めません（" + path.filename().string() + "）";
    } catch (const cv::Exception&) {
        // The library's own words are English and name its source files.
        out = {};
        out.error = "画像ではないか、壊れています（" + path.filename().string() + "）";
    } catch (const std::exception& e) {
        out = {};
        out.error = e.what();
    }
    scratch().trim();
    return out;
}

}  // namespace

bool available() {
    return true;
}

DetectMode detect_mode(const std::string& name) {
    if (name == "standard") return DetectMode::standard;
    if (name == "precise") return DetectMode::precise;
    throw base::InputError("コマ検出の方式は standard か precise です: " + name);
}

std::vector<cv::Rect> detect_panels(const cv::Mat& image, DetectMode mode, bool ltr) {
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
    std::vector<cv::Rect> rects = detect_grey(grey, mode, ltr);
    scratch().trim();
    return rects;
}

std::vector<cv::Rect> _read_order(std::vector<cv::Rect> rects) {
    return read_order(std::move(rects), false);
}

std::vector<cv::Rect> _read_order_ltr(std::vector<cv::Rect> rects) {
    return read_order(std::move(rects), true);
}

Detection _detect_cached(const fs::path& path, DetectMode mode, bool ltr) {
    // Entries hold the right-to-left order; a left-to-right reading is ordered on the way out,
    // so the direction never makes a page be detected twice.
    const auto entry = detect_cache().get_or_load(
        path, [&] { return examine(path, mode); }, mode);
    if (!entry) return {};
    if (!entry->error.empty()) throw base::InputError(entry->error);
    if (mode == DetectMode::precise && ltr)
        return {precise_order(entry->det.rects, true), entry->det.size};
    return entry->det;
}

bool is_cached(const fs::path& path, DetectMode mode) {
    return detect_cache().contains(path, mode).value_or(true);
}

void reserve_detections(std::size_t pages) {
    // Both modes may be asked for in one session; a page's failure is an entry too.
    detect_cache().raise_limit(2 * pages + 1);
}

void _clear_detect_cache() {
    detect_cache().clear();
}

}  // namespace koma_tour
