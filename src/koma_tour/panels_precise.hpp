// The precise detection mode's own step, used by panels.cpp.
#pragma once

#include <cstring>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

namespace koma_tour::detail {

// Calls `fn(begin, end)` (end exclusive) for each run of 255 in a row of a 0/255 image, found a
// run at a time with memchr: most of a row is one value, so this skips it in large steps.
template <class Fn>
void for_each_run(const uchar* row, int len, Fn&& fn) {
    const uchar* const end = row + len;
    for (const uchar* p = row; p < end;) {
        p = static_cast<const uchar*>(std::memchr(p, 255, static_cast<std::size_t>(end - p)));
        if (!p) break;
        const uchar* q =
            static_cast<const uchar*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
        if (!q) q = end;
        fn(static_cast<int>(p - row), static_cast<int>(q - row));
        p = q;
    }
}

// The scaled 8-bit grey page as the rest of the precise mode reads it: white gutters and margin,
// framed panels. A ground of another colour (black, grey, screentone), found from the page's edge
// and followed inward, is painted white with a dark line along the panels it borders, and a thin
// dark line drawn round the whole scan is painted over. Gives `small` itself when there is
// nothing to change, else `out`.
const cv::Mat& whiten_ground(const cv::Mat& small, cv::Mat& out);

// The panels of the scaled 8-bit grey page `small` as boxes in its pixels, in no particular
// order: the large blobs of the standard mode's opened panel area, given as (box, label) with
// their pixels labelled in `labels` (CV_32S, the page's size, 0 off the panel area), with the
// closed panel frames inside each taken out and the rest split along the straight gutters and
// frame lines that cross it. Parts get labels from `next_label`
// on; `labels` is changed.
std::vector<cv::Rect> precise_panels(const cv::Mat& small, cv::Mat& labels,
                                     const std::vector<std::pair<cv::Rect, int>>& blobs,
                                     int next_label);

}  // namespace koma_tour::detail
