#include "raster/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "raster/parallel.hpp"
#include "raster/simd_internal.hpp"
#include "raster/vectorise.hpp"

namespace raster {

namespace {

constexpr double PI = std::numbers::pi;

double kernel(Filter filter, double x) {
    x = std::abs(x);
    switch (filter) {
        case Filter::nearest:
            return x < 0.5 ? 1.0 : 0.0;
        case Filter::bilinear:
            return x < 1.0 ? 1.0 - x : 0.0;
        case Filter::bicubic: {
            constexpr double a = -0.5;
            if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
            if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
            return 0.0;
        }
        case Filter::lanczos3: {
            if (x >= 3.0) return 0.0;
            if (x < 1e-12) return 1.0;
            const double px = PI * x;
            return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
        }
    }
    return 0.0;
}

// The weights of one axis: output i reads `count[i]` consecutive source pixels from `first[i]`
// with the weights w[i * stride …]. Taps beyond the image edge are folded onto the edge pixel,
// which is what replicating the edge would give.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> w;
    int stride = 0;
};

Taps make_taps(int in_size, double b0, double b1, int out_size, Filter filter) {
    const double scale = (b1 - b0) / out_size;
    const double fscale = std::max(std::abs(scale), 1.0);
    const double support = filter_support(filter) * fscale;
    Taps t;
    t.stride = static_cast<int>(std::ceil(support)) * 2 + 2;
    t.first.resize(out_size);
    t.count.resize(out_size);
    t.w.assign(static_cast<std::size_t>(out_size) * t.stride, 0.0f);
    std::vector<double> acc(t.stride);
    for (int i = 0; i < out_size; ++i) {
        const double centre = b0 + (i + 0.5) * scale;
        // Source pixel x covers [x, x + 1); its centre is x + 0.5.
        const int lo = static_cast<int>(std::floor(centre - support + 0.5));
        const int hi = static_cast<int>(std::floor(centre + support + 0.5));  // exclusive
        const int first = std::clamp(lo, 0, in_size - 1);
        const int last = std::clamp(hi - 1, 0, in_size - 1);
        const int n = last - first + 1;
        std::fill(acc.begin(), acc.begin() + n, 0.0);
        double sum = 0.0;
        for (int x = lo; x < hi; ++x) {
            const double k = kernel(filter, (x + 0.5 - centre) / fscale);
            acc[std::clamp(x, 0, in_size - 1) - first] += k;
            sum += k;
        }
        if (sum == 0.0) {  // a kernel too narrow to reach any pixel centre: take the nearest
            const int x = std::clamp(static_cast<int>(std::floor(centre)), 0, in_size - 1);
            t.first[i] = x;
            t.count[i] = 1;
            t.w[static_cast<std::size_t>(i) * t.stride] = 1.0f;
            continue;
        }
        // Drop taps that contribute nothing (Lanczos zeros at whole distances), so that a
        // resize to the same size copies pixels exactly and costs one tap per pixel.
        int a = 0, b = n;
        while (a < b - 1 && std::abs(acc[a] / sum) < 1e-7) ++a;
        while (b - 1 > a && std::abs(acc[b - 1] / sum) < 1e-7) --b;
        double kept = 0.0;
        for (int k = a; k < b; ++k) kept += acc[k];
        t.first[i] = first + a;
        t.count[i] = b - a;
        for (int k = a; k < b; ++k)
            t.w[static_cast<std::size_t>(i) * t.stride + (k - a)] =
                static_cast<float>(acc[k] / kept);
    }
    return t;
}

// The weights of an axis depend on nothing but its sizes, its source span and the filter, and
// the same ones come back again and again: every page of a book fitted to the same frame, the
// same steps of every page's zoom. Building them takes a sine or two per tap with Lanczos, a
// tenth of fitting a page, so the last few sets made are kept (any thread may resample).
std::shared_ptr<const Taps> cached_taps(int in_size, double b0, double b1, int out_size,
                                        Filter filter) {
    struct Entry {
        int in_size, out_size;
        double b0, b1;
        Filter filter;
        std::shared_ptr<const Taps> taps;
        bool same(int in, double lo, double hi, int out, Filter f) const {
            return in_size == in && out_size == out && b0 == lo && b1 == hi && filter == f;
        }
    };
    constexpr std::size_t KEPT = 16;
    static std::mutex mutex;
    static std::vector<Entry> recent;  // the most recently used first
    {
        const std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < recent.size(); ++i) {
            if (!recent[i].same(in_size, b0, b1, out_size, filter)) continue;
            std::rotate(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(i),
                        recent.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return recent.front().taps;
        }
    }
    auto taps = std::make_shared<const Taps>(make_taps(in_size, b0, b1, out_size, filter));
    const std::lock_guard lock(mutex);
    if (recent.size() == KEPT) recent.pop_back();
    recent.insert(recent.begin(), {in_size, out_size, b0, b1, filter, taps});
    return taps;
}

// Output rows are produced in blocks of ROWS: the vertical pass fills ROWS float rows (inner
// loops over contiguous rows), the block is turned into lanes so that the ROWS values of one
// column and channel lie side by side, and the horizontal pass then also runs over contiguous
// runs of ROWS × channels floats; its results are turned back into rows.
constexpr int ROWS = 8;
static_assert(ROWS == 8, "simd::to_lanes and from_lanes turn blocks of eight rows");

template <typename T>
void vertical_pass(const cv::Mat& src, const Taps& ty, int y, int x0, int len, simd::Wide wide,
                   float* acc) {
    const float* w = &ty.w[static_cast<std::size_t>(y) * ty.stride];
    const int first = ty.first[y], n = ty.count[y];
    const int cn = src.channels();
    auto row = [&](int k) { return src.ptr<T>(first + k) + static_cast<std::size_t>(x0) * cn; };
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        // A kernel spans a handful of rows, a strong reduction a few dozen.
        constexpr int MAX_ROWS = 64;
        if (wide != simd::Wide::none && n <= MAX_ROWS) {
            const std::uint8_t* rows[MAX_ROWS];
            for (int k = 0; k < n; ++k) rows[k] = row(k);
            if (simd::weighted_rows(wide, acc, rows, w, n, len)) return;
        }
    }
    simd::scale_row(acc, row(0), w[0], len);
    int k = 1;
    for (; k + 1 < n; k += 2) simd::add2_rows(acc, row(k), w[k], row(k + 1), w[k + 1], len);
    if (k < n) simd::add_row(acc, row(k), w[k], len);
}

// Where the resampled pixels go: output column j of row i (both counted in the full resampled
// image) lands at dst(at.y + i, at.x + j); only columns [j0, j1) and rows [i0, i1) are made.
struct Window {
    cv::Mat* dst;
    cv::Point at;
    int j0, j1, i0, i1;
};

// A thread's work buffers for one block: the rows of the vertical pass, the same values as
// lanes, the horizontal pass's lanes and its rows.
struct Buffers {
    std::vector<float> rows_in, lanes_in, lanes_out, rows_out;
    void reserve(std::size_t in, std::size_t out) {
        for (auto* v : {&rows_in, &lanes_in})
            if (v->size() < in) v->resize(in);
        for (auto* v : {&lanes_out, &rows_out})
            if (v->size() < out) v->resize(out);
    }
};

template <typename T, int CN>
void resample_block(const cv::Mat& src, const Window& win, const Taps& tx, const Taps& ty, int x0,
                    int ncols, int y_begin, int y_end, const simd::RowPlan& plan, Buffers& buf) {
    constexpr int LANES = ROWS * CN;
    const int len = ncols * CN, width = win.j1 - win.j0, olen = width * CN;
    const int nr = y_end - y_begin;
    float* vbuf = buf.rows_in.data();
    for (int r = 0; r < nr; ++r)
        vertical_pass<T>(src, ty, y_begin + r, x0, len, simd::wide_rows(), &vbuf[r * len]);
    auto out_row = [&](int r) {
        return win.dst->ptr<T>(win.at.y + y_begin + r) +
               static_cast<std::size_t>(win.at.x + win.j0) * CN;
    };
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (plan.taps > 0) {
            // What the last row's pass reads beyond its end takes weight 0 but must be a
            // number: the buffer may hold anything from an earlier call.
            std::fill_n(&vbuf[nr * len], plan.overread(), 0.0f);
            for (int r = 0; r < nr; ++r) simd::weighted_row(plan, &vbuf[r * len], out_row(r));
            return;
        }
    }
    for (int r = nr; r < ROWS; ++r) std::fill_n(&vbuf[r * len], len, 0.0f);
    // Lane c * ROWS + r of source column x holds row r, channel c; the weights of one output
    // column are the same for every lane, so the lanes' order does not matter to the sums.
    simd::to_lanes(vbuf, len, len, buf.lanes_in.data());
    simd::weighted_columns<LANES>(
        buf.lanes_out.data(), buf.lanes_in.data(), x0, &tx.first[win.j0], &tx.count[win.j0],
        &tx.w[static_cast<std::size_t>(win.j0) * tx.stride], tx.stride, width);
    float* obuf = buf.rows_out.data();
    simd::from_lanes(buf.lanes_out.data(), olen, obuf, olen);
    for (int r = 0; r < nr; ++r) {
        T* d = out_row(r);
        if constexpr (std::is_same_v<T, std::uint8_t>)
            simd::round_row(&obuf[r * olen], d, olen);
        else
            std::copy_n(&obuf[r * olen], olen, d);
    }
}

template <typename T, int CN>
void resample_separable(const cv::Mat& src, const Window& win, const Taps& tx, const Taps& ty) {
    // Only the source columns some output column reads take part in the vertical pass.
    int x0 = src.cols, x1 = 0;
    for (int j = win.j0; j < win.j1; ++j) {
        x0 = std::min(x0, tx.first[j]);
        x1 = std::max(x1, tx.first[j] + tx.count[j]);
    }
    const int ncols = x1 - x0;
    const int rows = win.i1 - win.i0;
    const int blocks = (rows + ROWS - 1) / ROWS;
    // 8-bit colour pictures (whose rows of the vertical pass are always finite) take the wide
    // horizontal pass where the processor has it. With one or two channels GCC compiles the
    // lanes' sums in another order, so those keep them to keep their pixels.
    const simd::Wide wide = simd::wide_rows();
    const simd::RowPlan plan =
        std::is_same_v<T, std::uint8_t> && CN >= 3 && wide != simd::Wide::none
            ? simd::row_plan(wide, &tx.first[win.j0], &tx.count[win.j0],
                             &tx.w[static_cast<std::size_t>(win.j0) * tx.stride], tx.stride,
                             win.j1 - win.j0, x0, CN)
            : simd::RowPlan{};
    const std::size_t overread = plan.taps > 0 ? plan.overread() : 0;
    parallel_rows(cv::Range(0, blocks), [&](const cv::Range& range) {
        // Every value of the work buffers is written before it is read, so each thread keeps
        // its own and reuses them from call to call: a frame's resampling runs in hundreds of
        // pieces, and fresh zeroed buffers for each cost more than the arithmetic.
        thread_local Buffers buf;
        buf.reserve(static_cast<std::size_t>(ROWS) * ncols * CN + overread,
                    static_cast<std::size_t>(ROWS) * (win.j1 - win.j0) * CN);
        for (int b = range.start; b < range.end; ++b)
            resample_block<T, CN>(src, win, tx, ty, x0, ncols, win.i0 + b * ROWS,
                                  std::min(win.i1, win.i0 + (b + 1) * ROWS), plan, buf);
    });
}

template <typename T>
void dispatch(const cv::Mat& src, const Window& win, const Taps& tx, const Taps& ty) {
    switch (src.channels()) {
        case 1:
            return resample_separable<T, 1>(src, win, tx, ty);
        case 2:
            return resample_separable<T, 2>(src, win, tx, ty);
        case 3:
            return resample_separable<T, 3>(src, win, tx, ty);
        default:
            return resample_separable<T, 4>(src, win, tx, ty);
    }
}

std::vector<int> nearest_index(int in_size, double b0, double b1, int out_size) {
    std::vector<int> idx(out_size);
    const double scale = (b1 - b0) / out_size;
    for (int i = 0; i < out_size; ++i)
        idx[i] = std::clamp(static_cast<int>(std::floor(b0 + (i + 0.5) * scale)), 0, in_size - 1);
    return idx;
}

void resample_nearest(const cv::Mat& src, const cv::Rect2d& box, cv::Size size, const Window& win) {
    const auto xs = nearest_index(src.cols, box.x, box.x + box.width, size.width);
    const auto ys = nearest_index(src.rows, box.y, box.y + box.height, size.height);
    const std::size_t px = src.elemSize();
    parallel_rows(cv::Range(win.i0, win.i1), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const std::uint8_t* s = src.ptr<std::uint8_t>(ys[y]);
            std::uint8_t* d = win.dst->ptr<std::uint8_t>(win.at.y + y) + (win.at.x + win.j0) * px;
            for (int x = win.j0; x < win.j1; ++x, d += px) std::copy_n(s + xs[x] * px, px, d);
        }
    });
}

void check_resample(const cv::Mat& src, const cv::Rect2d& box, cv::Size size) {
    if (src.empty() || size.width <= 0 || size.height <= 0)
        throw std::invalid_argument("resample: empty image or target size");
    if ((src.depth() != CV_8U && src.depth() != CV_32F) || src.channels() > 4)
        throw std::invalid_argument("resample: unsupported image type");
    if (!(box.width > 0 && box.height > 0))
        throw std::invalid_argument("resample: empty source box");
}

// Resamples the window `win` of the full result into its destination.
void resample_window(const cv::Mat& src, const cv::Rect2d& box, cv::Size size, Filter filter,
                     const Window& win) {
    if (win.j0 >= win.j1 || win.i0 >= win.i1) return;
    if (filter == Filter::nearest) return resample_nearest(src, box, size, win);
    const auto tx = cached_taps(src.cols, box.x, box.x + box.width, size.width, filter);
    const auto ty = cached_taps(src.rows, box.y, box.y + box.height, size.height, filter);
    if (src.depth() == CV_8U)
        dispatch<std::uint8_t>(src, win, *tx, *ty);
    else
        dispatch<float>(src, win, *tx, *ty);
}

}  // namespace

double filter_support(Filter filter) {
    switch (filter) {
        case Filter::nearest:
            return 0.5;
        case Filter::bilinear:
            return 1.0;
        case Filter::bicubic:
            return 2.0;
        case Filter::lanczos3:
            return 3.0;
    }
    return 1.0;
}

cv::Mat resample_box(const cv::Mat& src, const cv::Rect2d& box, cv::Size size, Filter filter) {
    check_resample(src, box, size);
    cv::Mat dst(size, src.type());
    resample_window(src, box, size, filter, {&dst, {0, 0}, 0, size.width, 0, size.height});
    return dst;
}

void resample_box_into(const cv::Mat& src, const cv::Rect2d& box, cv::Size size, Filter filter,
                       cv::Mat& dst, cv::Point at) {
    check_resample(src, box, size);
    if (dst.type() != src.type())
        throw std::invalid_argument("resample: destination type differs from the image's");
    const Window win{&dst,
                     at,
                     std::max(0, -at.x),
                     std::min(size.width, dst.cols - at.x),
                     std::max(0, -at.y),
                     std::min(size.height, dst.rows - at.y)};
    resample_window(src, box, size, filter, win);
}

namespace {

// One row of w pixels of CN channels enlarged eight times, as sixteenths: output pixel
// 8m + 4 + r lies (2r + 1)/16 of the way from pixel m to pixel m + 1, and the four outermost
// on each side repeat the edge pixel.
template <int CN>
SORVANE_CLONES void widen8(const std::uint8_t* __restrict s, int w, std::uint16_t* __restrict out) {
    for (int e = 0; e < 4 * CN; ++e) out[e] = static_cast<std::uint16_t>(16 * s[e % CN]);
    for (int m = 0; m + 1 < w; ++m) {
        const std::uint8_t* a = s + m * CN;
        std::uint16_t* o = out + (8 * m + 4) * CN;
        std::uint16_t lo[CN], hi[CN];
        for (int c = 0; c < CN; ++c) lo[c] = a[c], hi[c] = a[CN + c];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < CN; ++c)
                o[r * CN + c] =
                    static_cast<std::uint16_t>((15 - 2 * r) * lo[c] + (2 * r + 1) * hi[c]);
    }
    const std::uint8_t* last = s + (w - 1) * CN;
    std::uint16_t* tail = out + (8 * w - 4) * CN;
    for (int e = 0; e < 4 * CN; ++e) tail[e] = static_cast<std::uint16_t>(16 * last[e % CN]);
}

// (b0·h0 + b1·h1 + 128) / 256 over n values: at most 16·4080 + 128, inside 16 bits.
SORVANE_CLONES void blend8(const std::uint16_t* __restrict h0, const std::uint16_t* __restrict h1,
                           unsigned b0, unsigned b1, int n, std::uint8_t* __restrict out) {
    const auto w0 = static_cast<std::uint16_t>(b0), w1 = static_cast<std::uint16_t>(b1);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(
            static_cast<std::uint16_t>(w0 * h0[i] + w1 * h1[i] + 128) >> 8);
}

}  // namespace

cv::Mat enlarge8(const cv::Mat& src) {
    if (src.empty() || src.depth() != CV_8U || src.channels() > 4)
        throw std::invalid_argument("enlarge8: empty image, or not 8-bit with 1 to 4 channels");
    const int w = src.cols, h = src.rows, cn = src.channels();
    const int n = 8 * w * cn;
    auto* widen = cn == 1 ? widen8<1> : cn == 2 ? widen8<2> : cn == 3 ? widen8<3> : widen8<4>;
    // Output rows go down in order, each reading two neighbouring source rows: two widened
    // rows in hand, row r in slot r mod 2, serve them all, each source row widened once.
    std::vector<std::uint16_t> wide(static_cast<std::size_t>(2) * n);
    int held[2] = {-1, -1};
    auto row = [&](int y) {
        y = std::clamp(y, 0, h - 1);
        std::uint16_t* slot = &wide[static_cast<std::size_t>(y & 1) * n];
        if (held[y & 1] != y) {
            widen(src.ptr<std::uint8_t>(y), w, slot);
            held[y & 1] = y;
        }
        return slot;
    };
    cv::Mat out(8 * h, 8 * w, src.type());
    for (int y = 0; y < 8 * h; ++y) {
        // Output row y lies (2y − 7)/16 rows into the source: between rows m and m + 1, a
        // fraction f/16 of the way (edge rows repeated).
        const int num = 2 * y - 7;
        const int m = num >= 0 ? num / 16 : -1;
        const unsigned f = static_cast<unsigned>(num - 16 * m);
        blend8(row(m), row(m + 1), 16 - f, f, n, out.ptr<std::uint8_t>(y));
    }
    return out;
}

cv::Mat resize(const cv::Mat& src, cv::Size size, Filter filter) {
    return resample_box(src, cv::Rect2d(0, 0, src.cols, src.rows), size, filter);
}

}  // namespace raster
