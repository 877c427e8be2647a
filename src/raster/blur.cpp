#include "raster/blur.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "raster/vectorise.hpp"

namespace raster {

namespace {

cv::Mat opencv_blur(const cv::Mat& img, double sigma) {
    cv::Mat out;
    cv::GaussianBlur(img, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

// OpenCV's fixed-point kernel for `sigma`: blurring a line of 255 on black gives back each
// weight w (in 256ths) as round(255·w / 256), which is w itself for every w ≤ 128. The line
// runs down a picture tall enough that the vertical pass sums whole columns of equal values.
// Nothing when a weight is too large to be read so, or the weights do not sum to one.
std::optional<std::vector<int>> read_kernel(double sigma) {
    // The kernel's size as OpenCV takes it for 8-bit pictures.
    const int size = cvRound(sigma * 3 * 2 + 1) | 1, half = size / 2;
    const int at = 2 * size;
    cv::Mat probe(size + 2, 4 * size + 1, CV_8UC1, cv::Scalar(0));
    probe.col(at).setTo(255);
    const cv::Mat blurred = opencv_blur(probe, sigma);
    std::vector<int> k(size);
    int sum = 0;
    for (int i = 0; i < size; ++i) {
        k[i] = blurred.at<std::uint8_t>(size / 2, at - half + i);
        sum += k[i];
    }
    // Beyond the kernel the line must leave nothing, or its size was not OpenCV's.
    if (blurred.at<std::uint8_t>(size / 2, at - half - 1) != 0 ||
        blurred.at<std::uint8_t>(size / 2, at + half + 1) != 0)
        return std::nullopt;
    if (sum != 256 || *std::max_element(k.begin(), k.end()) > 128) return std::nullopt;
    return k;
}

const std::optional<std::vector<int>>& kernel_for(double sigma) {
    static std::mutex mutex;
    static std::map<double, std::optional<std::vector<int>>> kernels;
    const std::lock_guard lock(mutex);
    auto it = kernels.find(sigma);
    if (it == kernels.end()) it = kernels.emplace(sigma, read_kernel(sigma)).first;
    return it->second;
}

// h[e] = Σ k[i]·p[e + i·cn] over n values, at most 255·256: within 16 bits.
SORVANE_CLONES void row_pass(const std::uint8_t* __restrict p, int n, int cn, const int* k,
                             int taps, std::uint16_t* __restrict h) {
    std::fill_n(h, n, std::uint16_t{0});
    for (int i = 0; i < taps; ++i) {
        if (k[i] == 0) continue;
        const auto w = static_cast<std::uint16_t>(k[i]);
        const std::uint8_t* __restrict q = p + i * cn;
        for (int e = 0; e < n; ++e) h[e] = static_cast<std::uint16_t>(h[e] + w * q[e]);
    }
}

// out[e] = (Σ k[j]·rows[j][e] + 2^15) / 2^16 over n values, rounded as OpenCV's fixed point
// rounds.
SORVANE_CLONES void column_pass(const std::uint16_t* const* rows, const int* k, int taps, int n,
                                std::uint32_t* __restrict acc, std::uint8_t* __restrict out) {
    std::fill_n(acc, n, std::uint32_t{1} << 15);
    for (int j = 0; j < taps; ++j) {
        if (k[j] == 0) continue;
        const auto w = static_cast<std::uint32_t>(k[j]);
        const std::uint16_t* __restrict r = rows[j];
        for (int e = 0; e < n; ++e) acc[e] += w * r[e];
    }
    for (int e = 0; e < n; ++e) out[e] = static_cast<std::uint8_t>(std::min(acc[e] >> 16, 255u));
}

struct Buffers {
    std::vector<std::uint8_t> padded;
    std::vector<std::uint16_t> across;
    std::vector<std::uint32_t> acc;
};

}  // namespace

cv::Mat gaussian_blur(const cv::Mat& img, double sigma) {
    if (img.empty()) throw std::invalid_argument("gaussian_blur: empty picture");
    if (!(sigma > 0.0)) throw std::invalid_argument("gaussian_blur: sigma must be positive");
    if (img.depth() != CV_8U || img.channels() > 4) return opencv_blur(img, sigma);
    const auto& kernel = kernel_for(sigma);
    if (!kernel) return opencv_blur(img, sigma);
    const std::vector<int>& k = *kernel;
    const int taps = static_cast<int>(k.size()), half = taps / 2;
    const int w = img.cols, h = img.rows, cn = img.channels(), n = w * cn;

    // The rows' pass over each row with its edge pixels repeated half a kernel beyond it.
    // Work buffers kept per thread from call to call (every value is written before it is
    // read): a page's background is blurred for every page, and fresh ones would be mapped and
    // faulted in each time.
    thread_local Buffers buf;
    buf.padded.resize(static_cast<std::size_t>(w + 2 * half) * cn);
    buf.across.resize(static_cast<std::size_t>(h) * n);
    buf.acc.resize(n);
    std::vector<std::uint8_t>& padded = buf.padded;
    std::vector<std::uint16_t>& across = buf.across;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = img.ptr<std::uint8_t>(y);
        for (int x = -half; x < w + half; ++x)
            std::copy_n(row + std::clamp(x, 0, w - 1) * cn, cn, &padded[(x + half) * cn]);
        row_pass(padded.data(), n, cn, k.data(), taps, &across[static_cast<std::size_t>(y) * n]);
    }
    // The columns' pass, rows beyond the edges repeating the edge rows.
    cv::Mat out(h, w, img.type());
    std::vector<const std::uint16_t*> rows(taps);
    std::vector<std::uint32_t>& acc = buf.acc;
    for (int y = 0; y < h; ++y) {
        for (int j = 0; j < taps; ++j)
            rows[j] = &across[static_cast<std::size_t>(std::clamp(y + j - half, 0, h - 1)) * n];
        column_pass(rows.data(), k.data(), taps, n, acc.data(), out.ptr<std::uint8_t>(y));
    }
    return out;
}

}  // namespace raster
