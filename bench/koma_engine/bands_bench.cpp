// Text bands at 1080×1920: rendering a header with the caches cold (font opened, glyphs drawn)
// and warm (a lookup), and laying a header and a footer over a frame at full and half weight.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "koma_engine/bands.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_ms(int rounds, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        f(i);
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    const int W = 1080, H = 1920;
    koma_engine::TextStyle header;
    header.size = 3.2;
    koma_engine::TextStyle footer;
    footer.size = 2.6;
    footer.pos = 3.0;

    // A new text each round, so every render is cold for the band cache; the first round also
    // opens the font.
    const double cold = median_ms(15, [&](int i) {
        koma_engine::render_band("第" + std::to_string(i) + "話 はじまりの朝", header, W, H, true);
    });
    const double warm = median_ms(
        200, [&](int) { koma_engine::render_band("第1話 はじまりの朝", header, W, H, true); });

    const auto h = koma_engine::render_band("見本のマンガ", header, W, H, true);
    const auto f = koma_engine::render_band("第1話\u300012 / 128", footer, W, H, false);
    const cv::Mat frame(H, W, CV_8UC3, cv::Scalar(90, 120, 150));
    const double full = median_ms(50, [&](int) { koma_engine::apply_bands(frame, {h, f}); });
    const double half = median_ms(50, [&](int) { koma_engine::apply_bands(frame, {h, f}, 0.5); });

    std::printf("band render, cold cache   %.2f ms\n", cold);
    std::printf("band render, warm cache   %.4f ms\n", warm);
    std::printf("apply_bands, two bands    %.2f ms (weight 1)\n", full);
    std::printf("apply_bands, two bands    %.2f ms (weight 0.5, faded copies)\n", half);
    return 0;
}
