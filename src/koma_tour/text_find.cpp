#include "koma_tour/text_find.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "base/cache.hpp"
#include "base/numeric.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/text_find_internal.hpp"

namespace koma_tour {

namespace fs = std::filesystem;

namespace {

// Grey levels (of 255): below INK a pixel is lettering (or line art), above PAPER it is the
// paper of a balloon or a caption.
constexpr int INK = 128;
constexpr int PAPER = 200;

// Glyph sizes as fractions of the page width: lettering of a printed page lies between a small
// caption's and a shout's. Marks longer than the largest glyph are line art.
constexpr double GLYPH_MIN = 0.011;
constexpr double GLYPH_MAX = 0.075;
// Marks smaller than this (dots, the parts of a dakuten) only join a block found anyway.
constexpr double MARK_MIN = 0.003;

// How far apart glyphs of one block may lie, across and along its lines (fractions of the width).
constexpr double REACH_ACROSS = 0.012;
constexpr double REACH_ALONG = 0.028;
// The narrowest column (or line) of lettering kept, as a fraction of the page width.
constexpr double LINE_MIN = 0.016;

// A mark is lettering when this share of the non-ink pixels around it is paper.
constexpr double ON_PAPER = 0.72;

// Sum of a 0/1 mask over a rectangle from its integral image (CV_32S, one larger each way).
int area_sum(const cv::Mat& sum, const cv::Rect& r) {
    return sum.at<int>(r.y + r.height, r.x + r.width) - sum.at<int>(r.y, r.x + r.width) -
           sum.at<int>(r.y + r.height, r.x) + sum.at<int>(r.y, r.x);
}

// A run of indices along one axis where the projection is non-zero: [begin, end).
struct Span {
    int begin, end;
    int len() const { return end - begin; }
};

std::vector<Span> spans_of(const std::vector<int>& profile, int min_gap) {
    std::vector<Span> out;
    for (int i = 0; i < static_cast<int>(profile.size()); ++i) {
        if (!profile[i]) continue;
        if (!out.empty() && i - out.back().end < min_gap)
            out.back().end = i + 1;
        else if (out.empty() || i >= out.back().end)
            out.push_back({i, i + 1});
        else
            out.back().end = i + 1;
    }
    return out;
}

// The characters of one column (or line) of lettering: its runs of ink along the reading axis,
// `cell` being a character's pitch there and `across` the line's thickness. Runs of dots and
// thin strokes alone (ellipses, exclamation and question marks, commas) are punctuation and
// count nothing; the rest counts in cells.
int count_cells(const std::vector<int>& along, const std::vector<int>& widths, double cell,
                double across) {
    // Runs closer than a fraction of a cell belong to one glyph (こ, 三, the parts of a kana).
    const std::vector<Span> runs = spans_of(along, std::max(1, static_cast<int>(cell * 0.22)));
    double total = 0.0;
    for (const Span& r : runs) {
        int wide = 0;
        for (int i = r.begin; i < r.end; ++i) wide = std::max(wide, widths[i]);
        const bool punct = r.len() < 0.55 * cell && wide < 0.5 * across;
        const bool dot = r.len() < 0.3 * cell && wide < 0.35 * across;
        if (punct || dot) continue;
        if (wide < 0.42 * across && r.len() < 1.2 * cell) continue;  // ! and the like
        total += std::max(1.0, r.len() / cell);
    }
    return static_cast<int>(base::round_half_even(total));
}

struct Mark {
    cv::Rect box;
    bool glyph;  // glyph-sized; else a small mark
};

std::vector<TextBox> find_in_grey(const cv::Mat& small, bool ltr) {
    const int W = small.cols, H = small.rows;
    if (W < 16 || H < 16) return {};
    cv::Mat ink, paper;
    cv::compare(small, INK, ink, cv::CMP_LT);
    cv::compare(small, PAPER, paper, cv::CMP_GT);
    cv::Mat ink_sum, paper_sum;
    cv::integral(ink / 255, ink_sum, CV_32S);
    cv::integral(paper / 255, paper_sum, CV_32S);

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    const int gmin = std::max(3, static_cast<int>(GLYPH_MIN * W));
    const int gmax = static_cast<int>(GLYPH_MAX * W);
    const int mmin = std::max(1, static_cast<int>(MARK_MIN * W));
    const cv::Rect page(0, 0, W, H);

    std::vector<Mark> marks;
    for (int i = 1; i < n; ++i) {
        const int* st = stats.ptr<int>(i);
        const cv::Rect b(st[cv::CC_STAT_LEFT], st[cv::CC_STAT_TOP], st[cv::CC_STAT_WIDTH],
                         st[cv::CC_STAT_HEIGHT]);
        const int side = std::max(b.width, b.height);
        if (side > gmax || side < mmin) continue;
        // Frame lines and borders of balloons are long and thin even when short enough.
        if (std::min(b.width, b.height) * 12 < side && side > gmin) continue;
        const int pad = std::max(2, side / 3);
        const cv::Rect around =
            cv::Rect(b.x - pad, b.y - pad, b.width + 2 * pad, b.height + 2 * pad) & page;
        const int rest = around.area() - area_sum(ink_sum, around);
        if (rest <= 0 || area_sum(paper_sum, around) < ON_PAPER * rest) continue;
        marks.push_back({b, side >= gmin});
    }

    // Blocks: marks joined across the small gaps between glyphs and between columns (lines).
    cv::Mat joined = cv::Mat::zeros(H, W, CV_8UC1);
    for (const Mark& m : marks) cv::rectangle(joined, m.box, 255, cv::FILLED);
    cv::Mat placed = joined.clone();
    // Glyphs of a column lie closer along it than columns lie apart, and a small kana, a dash or
    // an ellipsis leaves a longer gap along it.
    const int reach = std::max(3, static_cast<int>(base::round_half_even(W * REACH_ACROSS)));
    const int reach_along = std::max(5, static_cast<int>(base::round_half_even(W * REACH_ALONG)));
    const cv::Size kernel =
        ltr ? cv::Size(reach_along | 1, reach | 1) : cv::Size(reach | 1, reach_along | 1);
    cv::dilate(joined, joined, cv::getStructuringElement(cv::MORPH_RECT, kernel));
    cv::Mat blabels, bstats, bcent;
    const int nb = cv::connectedComponentsWithStats(joined, blabels, bstats, bcent, 8, CV_32S);

    // The glyph-sized marks of each block decide whether it holds lettering.
    std::vector<int> glyphs(nb, 0), all(nb, 0);
    std::vector<cv::Rect> inner(nb);
    for (const Mark& m : marks) {
        const cv::Point c(m.box.x + m.box.width / 2, m.box.y + m.box.height / 2);
        const int l = blabels.at<int>(c);
        if (!l) continue;
        ++all[l];
        if (m.glyph) ++glyphs[l];
        inner[l] = inner[l].area() ? (inner[l] | m.box) : m.box;
    }

    std::vector<TextBox> out;
    for (int l = 1; l < nb; ++l) {
        if (glyphs[l] < 2 || all[l] < 3) continue;
        const cv::Rect box = inner[l];
        // Projections of the marks' ink across and along the reading direction.
        const cv::Mat ink_box = ink(box) & placed(box);
        const int across_n = ltr ? box.height : box.width;
        const int along_n = ltr ? box.width : box.height;
        std::vector<int> across(across_n, 0);
        for (int y = 0; y < box.height; ++y) {
            const uchar* row = ink_box.ptr<uchar>(y);
            for (int x = 0; x < box.width; ++x)
                if (row[x]) ++across[ltr ? y : x];
        }
        const std::vector<Span> lines = spans_of(across, std::max(2, reach / 3));
        if (lines.empty()) continue;
        std::vector<int> thick;
        for (const Span& s : lines) thick.push_back(s.len());
        std::vector<int> sorted = thick;
        std::sort(sorted.begin(), sorted.end());
        const double line_w = sorted[sorted.size() / 2];
        if (line_w < LINE_MIN * W || line_w > gmax) continue;
        // Lettering is strokes on paper: neither a few specks nor a dark patch.
        const double density = cv::countNonZero(ink_box) / static_cast<double>(box.area());
        if (density < 0.08 || density > 0.6) continue;
        // A character's pitch along a line: a kana or kanji cell is about square in vertical
        // setting; Latin letters are about half as wide as the line is high.
        const double cell = ltr ? line_w * 0.55 : line_w * 1.05;
        int chars = 0;
        for (const Span& s : lines) {
            std::vector<int> along(along_n, 0), width(along_n, 0);
            for (int a = 0; a < along_n; ++a) {
                int lo = INT32_MAX, hi = -1;
                for (int c = s.begin; c < s.end; ++c) {
                    const bool on = ltr ? ink_box.at<uchar>(c, a) : ink_box.at<uchar>(a, c);
                    if (on) {
                        lo = std::min(lo, c);
                        hi = c;
                    }
                }
                if (hi >= 0) {
                    along[a] = 1;
                    width[a] = hi - lo + 1;
                }
            }
            // Widths along a run are those of its widest row; count_cells takes the maximum.
            chars += count_cells(along, width, cell, line_w);
        }
        if (chars <= 0 && glyphs[l] < 2) continue;
        // Lettering stands on paper: a margin around the block is nearly all paper.
        const int m = std::max(2, static_cast<int>(line_w * 0.4));
        const cv::Rect ring =
            cv::Rect(box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m) & page;
        const int ring_area = ring.area() - box.area();
        const int ring_paper = area_sum(paper_sum, ring) - area_sum(paper_sum, box);
        if (ring_area > 0 && ring_paper < 0.9 * ring_area) continue;
        out.push_back({box, chars});
    }
    std::sort(out.begin(), out.end(), [](const TextBox& a, const TextBox& b) {
        return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x > b.box.x;
    });
    return out;
}

cv::Mat to_grey(const cv::Mat& image) {
    cv::Mat grey;
    switch (image.channels()) {
        case 1:
            return image;
        case 3:
            cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
            return grey;
        case 4:
            cv::cvtColor(image, grey, cv::COLOR_RGBA2GRAY);
            return grey;
        default:
            CV_Error(cv::Error::StsBadArg, "find_text: 1, 3 or 4 channels expected");
    }
}

// find_text on a grey image of any size: worked at the detection width, boxes scaled back.
std::vector<TextBox> find_grey(const cv::Mat& grey, bool ltr) {
    if (grey.empty()) return {};
    const double s = std::min(1.0, DETECT_WIDTH / static_cast<double>(grey.cols));
    cv::Mat small = grey;
    if (s < 1.0) {
        const int w = std::max(1, static_cast<int>(base::round_half_even(grey.cols * s)));
        const int h = std::max(1, static_cast<int>(base::round_half_even(grey.rows * s)));
        cv::resize(grey, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    }
    std::vector<TextBox> found = find_in_grey(small, ltr);
    if (s < 1.0) {
        const double f = grey.cols / static_cast<double>(small.cols);
        auto back = [f](int v) { return static_cast<int>(base::round_half_even(v * f)); };
        for (TextBox& t : found)
            t.box = cv::Rect(back(t.box.x), back(t.box.y), back(t.box.width), back(t.box.height));
    }
    return found;
}

using TextList = std::vector<TextBox>;

base::FileCache<TextList, bool>& text_cache() {
    static base::FileCache<TextList, bool> cache(DETECT_CACHE_LIMIT + 1);
    return cache;
}

TextList examine(const fs::path& path, bool ltr) {
    try {
        const cv::Mat grey =
            cv::imread(path.string(), cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
        if (grey.empty()) return {};
        TextList found = find_grey(grey, ltr);
        return found;
    } catch (const cv::Exception&) {
        return {};
    }
}

}  // namespace

std::vector<TextBox> find_text(const cv::Mat& image, bool ltr) {
    if (image.empty()) return {};
    CV_Assert(image.depth() == CV_8U);
    return find_grey(to_grey(image), ltr);
}

std::vector<TextBox> _find_text_cached(const fs::path& path, bool ltr) {
    const auto entry = text_cache().get_or_load(
        path, [&] { return examine(path, ltr); }, ltr);
    return entry ? *entry : TextList{};
}

namespace detail {

std::vector<cv::Rect> respect_words(const std::vector<cv::Rect>& panels,
                                    const std::vector<TextBox>& texts) {
    // A balloon found as a panel: its words fill a large share of it. A real panel with a
    // large balloon still holds the art around it.
    std::vector<cv::Rect> out;
    for (const cv::Rect& p : panels) {
        double words = 0.0;
        for (const TextBox& t : texts) words += (p & t.box).area();
        if (p.area() > 0 && words >= 0.3 * p.area()) continue;
        out.push_back(p);
    }
    return out;
}

}  // namespace detail

int chars_in(const std::vector<TextBox>& texts, const cv::Rect& rect) {
    int n = 0;
    for (const TextBox& t : texts)
        if (rect.contains(cv::Point(t.box.x + t.box.width / 2, t.box.y + t.box.height / 2)))
            n += t.chars;
    return n;
}

}  // namespace koma_tour
