// Draws manga-like sample pages (framed panels, speech balloons, vertical text) into a folder,
// so the tools can be tried without a manga at hand: `make_sample_pages <folder> [count]`.
#include <cstdlib>
#include <iostream>

#include "fixtures/fixtures.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "使い方: make_sample_pages <フォルダ> [枚数]\n";
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 6;
    if (count < 1 || count > 999) {
        std::cerr << "枚数は 1〜999 で指定してください\n";
        return 2;
    }
    try {
        for (const auto& p : fixtures::write_sample_pages(argv[1], count))
            std::cout << p.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "見本のページを書けません: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
