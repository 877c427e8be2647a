// Draws manga-like sample pages (framed panels, speech balloons, vertical text) into a folder,
// so the tools can be tried without a manga at hand: `make_sample_pages <folder> [count]`.
// Beside them it writes "bgm.wav" (a soft looping chord) and "swish.wav" (a short page-turn
// noise) for trying music and transition sounds.
#include <cmath>
#include <iostream>
#include <random>
#include <stdexcept>

#include "cli/command.hpp"
#include "cli/values.hpp"
#include "fixtures/fixtures.hpp"

namespace {

constexpr int RATE = 44100;
constexpr double PI = 3.14159265358979323846;

// Eight seconds of a quiet A-minor chord that loops without a click (whole cycles only).
std::vector<short> chord() {
    std::vector<short> s;
    const int n = 8 * RATE;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double v = std::sin(2 * PI * 220 * t) + 0.7 * std::sin(2 * PI * 261.625 * t) +
                         0.6 * std::sin(2 * PI * 329.625 * t);
        const double swell = 0.75 + 0.25 * std::sin(2 * PI * t / 8);
        const auto x = static_cast<short>(2600 * v * swell);
        s.push_back(x);
        s.push_back(x);
    }
    return s;
}

// A quarter second of filtered noise that rises and falls: a paper swish.
std::vector<short> swish() {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<short> s;
    const int n = RATE / 4;
    double low = 0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        low += 0.25 * (noise(rng) - low);
        const double env = std::sin(PI * t) * std::exp(-2.5 * t);
        const auto x = static_cast<short>(std::clamp(9000 * low * env, -32000.0, 32000.0));
        s.push_back(x);
        s.push_back(x);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, count_text = "6";
    cli::Parser p("make_sample_pages",
                  "マンガ風の見本ページ（P001.jpg…）と、試し用の音（bgm.wav, swish.wav）を書く");
    p.path("folder", folder, "書き出すフォルダ").required();
    p.integer("count", count_text, "枚数（1〜999、既定 6）");
    return cli::run_command(p, cli::process_args(argc, argv), [&] {
        const auto count = static_cast<int>(cli::integer_in(count_text, "枚数", 1, 999));
        try {
            for (const auto& page : fixtures::write_sample_pages(folder, count))
                std::cout << page.string() << "\n";
            fixtures::write_wav(fixtures::fs::path(folder) / "bgm.wav", chord(), 2, RATE);
            fixtures::write_wav(fixtures::fs::path(folder) / "swish.wav", swish(), 2, RATE);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("見本のページを書けません: ") + e.what());
        }
        return 0;
    });
}
