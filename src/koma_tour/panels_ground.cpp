// The page's ground: the colour of its margin and gutters, found from its edge, and the page
// redrawn with a white ground for the precise mode, which reads gutters as paper.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "koma_tour/panels.hpp"
#include "koma_tour/panels_precise.hpp"

namespace koma_tour::detail {

namespace {

// How far in from the page's edge a thin line drawn round the scan may lie, at 900 pixels.
constexpr int MAX_SCAN_LINE = 5;
// The edge is looked at in this many stretches, each with its own ground or none.
constexpr int STRETCHES = 48;
// Share of a stretch within TOLERANCE of its median for it to be ground.
constexpr double UNIFORM = 0.9;
constexpr int TOLERANCE = 24;
// Largest share of the page the ground may hold in wide masses away from the edge.
constexpr double MAX_MASSES = 0.06;
// Least share of the page's edge a ground runs along.
constexpr double MIN_ALONG = 0.35;
// Share of the edge along which a ground rings the page.
constexpr double RINGED = 0.8;

double paper_share(const cv::Mat& line) {
    return static_cast<double>(cv::countNonZero(line >= WHITE_LEVEL)) /
           static_cast<double>(std::max<int>(1, static_cast<int>(line.total())));
}

// Paints over a thin dark line along each side of the page: rows (columns) at the edge that are
// mostly ink, with a row of mostly paper no further in than MAX_SCAN_LINE. A bled panel has its
// drawing there instead, and a dark ground no paper.
bool clear_scan_line(cv::Mat& page) {
    const int reach = std::min({MAX_SCAN_LINE, page.rows / 4, page.cols / 4});
    bool changed = false;
    for (int side = 0; side < 4; ++side) {
        const bool row = side < 2;
        auto line = [&](int i) -> cv::Mat {
            const int n = row ? page.rows : page.cols;
            const int at = side % 2 ? n - 1 - i : i;
            return row ? page.row(at) : page.col(at);
        };
        if (paper_share(line(0)) > 0.15) continue;
        int clear = -1;
        for (int i = 1; i <= reach && clear < 0; ++i)
            if (paper_share(line(i)) >= 0.6) clear = i;
        if (clear < 0) continue;
        for (int i = 0; i < clear; ++i) line(i).setTo(255);
        changed = true;
    }
    return changed;
}

// The median of a byte sequence and the share of it within TOLERANCE of that median.
std::pair<int, double> median_spread(const std::vector<uchar>& v) {
    int hist[256] = {};
    for (const uchar c : v) ++hist[c];
    int median = 0;
    for (int seen = 0; median < 256; ++median)
        if ((seen += hist[median]) * 2 >= static_cast<int>(v.size())) break;
    int near = 0;
    for (int c = std::max(0, median - TOLERANCE); c <= std::min(255, median + TOLERANCE); ++c)
        near += hist[c];
    return {median,
            static_cast<double>(near) / static_cast<double>(std::max<std::size_t>(1, v.size()))};
}

}  // namespace

const cv::Mat& whiten_ground(const cv::Mat& small, cv::Mat& out) {
    const int w = small.cols, h = small.rows;
    if (w < 64 || h < 64) return small;
    const double scale = w / 900.0;
    out.release();
    small.copyTo(out);
    bool changed = clear_scan_line(out);
    // Stretches of a ring just inside the edge (past any scan line), each a list of points.
    const int inset = std::max(MAX_SCAN_LINE + 1, static_cast<int>(0.008 * w));
    std::vector<cv::Point> ring;
    for (int x = inset; x < w - inset; ++x) ring.emplace_back(x, inset);
    for (int y = inset; y < h - inset; ++y) ring.emplace_back(w - 1 - inset, y);
    for (int x = w - 1 - inset; x >= inset; --x) ring.emplace_back(x, h - 1 - inset);
    for (int y = h - 1 - inset; y >= inset; --y) ring.emplace_back(inset, y);
    const std::size_t per = ring.size() / STRETCHES;
    // Stretches that are white paper need nothing: the margin flood takes them.
    std::vector<int> other;
    for (int s = 0; s < STRETCHES; ++s) {
        int paper = 0;
        for (std::size_t i = s * per; i < (s + 1) * per; ++i)
            paper += out.at<uchar>(ring[i]) >= WHITE_LEVEL;
        if (paper < UNIFORM * static_cast<double>(per)) other.push_back(s);
    }
    if (other.empty()) return changed ? out : small;

    // A screentone ground is dots: it is judged and followed blurred, where it is an even grey.
    const int k = std::max(3, static_cast<int>(11 * scale)) | 1;
    cv::Mat blurred;
    cv::blur(out, blurred, cv::Size(k, k));
    cv::Mat flood(h + 2, w + 2, CV_8U, cv::Scalar(0));
    bool any = false;
    std::vector<uchar> values;
    for (const int s : other) {
        values.clear();
        for (std::size_t i = s * per; i < (s + 1) * per; ++i)
            values.push_back(blurred.at<uchar>(ring[i]));
        const auto [median, share] = median_spread(values);
        if (share < UNIFORM || median >= 250) continue;
        // The seed: the stretch's point closest to its median, unless already flooded.
        std::size_t best = s * per;
        for (std::size_t i = s * per; i < (s + 1) * per; ++i)
            if (std::abs(blurred.at<uchar>(ring[i]) - median) <
                std::abs(blurred.at<uchar>(ring[best]) - median))
                best = i;
        const cv::Point seed = ring[best];
        if (flood.at<uchar>(seed + cv::Point(1, 1))) continue;
        // A dark ground takes in everything darker than itself: the ink drawn on it.
        const int up = median < 80 ? 50 : 32;
        const int down = median < 80 ? median : 32;
        cv::floodFill(blurred, flood, seed, cv::Scalar(), nullptr, cv::Scalar(down), cv::Scalar(up),
                      4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
        any = true;
    }
    if (!any) return changed ? out : small;
    cv::Mat ground = flood(cv::Rect(1, 1, w, h));
    // Lines of the drawing that touch the ground came in with it: a gutter is wider.
    const int thin = std::max(3, static_cast<int>(4 * scale)) | 1;
    cv::morphologyEx(ground, ground, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(thin, thin)));
    // Wide stretches of it away from the edge are the drawing too (a night sky bled to the
    // edge), not gutters: looked for at a quarter of the size, where that is cheap.
    cv::Mat quarter, thick;
    cv::resize(ground, quarter, cv::Size(std::max(1, w / 4), std::max(1, h / 4)), 0, 0,
               cv::INTER_AREA);
    cv::compare(quarter, 127, quarter, cv::CMP_GT);
    const int wide = std::max(3, static_cast<int>(0.05 * quarter.cols)) | 1;
    cv::morphologyEx(quarter, thick, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(wide, wide)));
    // The margin is wide too, but lies along the edge: only what lies further in is taken out.
    const int deep = static_cast<int>(0.1 * quarter.cols);
    thick.rowRange(0, std::min(deep, thick.rows)).setTo(0);
    thick.rowRange(std::max(0, thick.rows - deep), thick.rows).setTo(0);
    thick.colRange(0, std::min(deep, thick.cols)).setTo(0);
    thick.colRange(std::max(0, thick.cols - deep), thick.cols).setTo(0);
    // Ink masses far from the edge over more than a sliver of the page: unless the ground rings
    // the whole page (a night sky drawn in a panel on a black page), the flood ran into the
    // drawing (black hair, a coat), and what it found is no ground.
    const int masses = cv::countNonZero(thick);
    const bool massive = masses > MAX_MASSES * quarter.total();
    if (masses) {
        cv::dilate(thick, thick, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
        cv::resize(thick, thick, ground.size(), 0, 0, cv::INTER_NEAREST);
        ground.setTo(0, thick);
    }
    if (cv::countNonZero(ground) < 0.005 * w * h) return changed ? out : small;
    // A ground is the margin: it runs along much of the page's edge, where ink touching the edge
    // (a bled panel's black) does not.
    // and margins meet at the page's corners: two of them at least lie on it.
    std::size_t along = 0;
    for (const cv::Point& p : ring) along += ground.at<uchar>(p) != 0;
    int corners = 0;
    for (const cv::Point p :
         {cv::Point(inset, inset), cv::Point(w - 1 - inset, inset), cv::Point(inset, h - 1 - inset),
          cv::Point(w - 1 - inset, h - 1 - inset)})
        corners += ground.at<uchar>(p) != 0;
    if (massive && (corners < 4 || along < RINGED * static_cast<double>(ring.size())))
        return changed ? out : small;
    if (along < MIN_ALONG * static_cast<double>(ring.size()) || corners < 2)
        return changed ? out : small;
    // The ground turns to paper, and where it meets a panel a frame line is drawn.
    cv::Mat edge;
    const int line = std::max(2, static_cast<int>(2 * scale));
    cv::dilate(ground, edge,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * line + 1, 2 * line + 1)));
    out.setTo(0, edge);
    out.setTo(255, ground);
    return out;
}

}  // namespace koma_tour::detail
