// Scores a panel detection mode against hand-made boxes, and against generated hard pages:
//   score_panels [GROUNDTRUTH_JSON] [--detect standard|precise] [--hard N] [--save DIR]
// The file lists `pages[]` with `image` (relative to the file), `book`, `index`,
// `reading_direction` ("rtl" or "ltr") and `panels` as [x, y, w, h] in reading order. Each page
// is detected in its own direction. A found box matches a true one when their intersection over
// union is at least 0.5, greedily one to one by highest IoU. Per book and over all pages it prints
// precision, recall, pages whose boxes all match one to one, and pages whose matched panels come
// in the true order (pages with two or more matches, right-to-left and left-to-right apart).
// Every fourth page of a book (by its index) is also scored apart as a held-out set, so rules
// tuned on the others can be checked on pages they were not tuned on. Time per page (decode
// included, cache emptied) is measured for the mode and for the standard mode in the same run.
// With --hard, N generated pages of each hard kind (seeds 1 … N) are scored per kind as well,
// with both modes' time per page (no decode); --save writes them to DIR as "<kind>_<seed>.png".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "fixtures/hard_pages.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_internal.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using Rects = std::vector<cv::Rect>;

struct Page {
    std::string book, path;
    int index = 0;
    bool ltr = false;
    Rects truth;
};

struct Score {
    int pages = 0, truth = 0, found = 0, matched = 0, exact = 0;
    int rtl_order = 0, rtl_ordered = 0, ltr_order = 0, ltr_ordered = 0;

    void add(const Score& o) {
        pages += o.pages, truth += o.truth, found += o.found, matched += o.matched;
        exact += o.exact, rtl_order += o.rtl_order, rtl_ordered += o.rtl_ordered;
        ltr_order += o.ltr_order, ltr_ordered += o.ltr_ordered;
    }
};

double iou(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    const double uni = static_cast<double>(a.area()) + b.area() - inter;
    return uni > 0 ? inter / uni : 0.0;
}

// The matches as (found index, true index), greedily by highest IoU, ties by lower indices.
std::vector<std::pair<int, int>> match(const Rects& found, const Rects& truth) {
    struct Cand {
        double iou;
        int f, t;
    };
    std::vector<Cand> cands;
    for (int f = 0; f < static_cast<int>(found.size()); ++f)
        for (int t = 0; t < static_cast<int>(truth.size()); ++t)
            if (const double v = iou(found[f], truth[t]); v >= 0.5) cands.push_back({v, f, t});
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Cand& a, const Cand& b) { return a.iou > b.iou; });
    std::vector<bool> used_f(found.size()), used_t(truth.size());
    std::vector<std::pair<int, int>> out;
    for (const Cand& c : cands) {
        if (used_f[c.f] || used_t[c.t]) continue;
        used_f[c.f] = used_t[c.t] = true;
        out.emplace_back(c.f, c.t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Score score_page(const Page& p, const Rects& found) {
    Score s;
    s.pages = 1;
    s.truth = static_cast<int>(p.truth.size());
    s.found = static_cast<int>(found.size());
    const auto m = match(found, p.truth);
    s.matched = static_cast<int>(m.size());
    s.exact = s.matched == s.truth && s.matched == s.found;
    if (m.size() >= 2) {
        bool in_order = true;
        for (std::size_t i = 1; i < m.size(); ++i) in_order &= m[i].second > m[i - 1].second;
        (p.ltr ? s.ltr_ordered : s.rtl_ordered) = 1;
        (p.ltr ? s.ltr_order : s.rtl_order) = in_order;
    }
    return s;
}

void print_row(const std::string& name, const Score& s) {
    auto ratio = [](int a, int b) { return b ? static_cast<double>(a) / b : 0.0; };
    std::printf("%-24s %5d %6d %6d %6d   %.3f   %.3f  %3d/%-3d", name.c_str(), s.pages, s.truth,
                s.found, s.matched, ratio(s.matched, s.found), ratio(s.matched, s.truth), s.exact,
                s.pages);
    std::printf(s.rtl_ordered ? "   %3d/%-3d" : "      -   ", s.rtl_order, s.rtl_ordered);
    std::printf(s.ltr_ordered ? "   %3d/%-3d\n" : "      -\n", s.ltr_order, s.ltr_ordered);
}

std::vector<Page> read_truth(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    const nlohmann::json j = nlohmann::json::parse(in);
    std::vector<Page> pages;
    for (const auto& e : j.at("pages")) {
        Page p;
        std::string book = e.value("book", "");
        book = book.substr(0, book.find(" ("));
        p.book = book;
        p.index = e.value("index", 0);
        p.path = (file.parent_path() / e.at("image").get<std::string>()).string();
        p.ltr = e.value("reading_direction", "rtl") == "ltr";
        for (const auto& b : e.at("panels"))
            p.truth.emplace_back(b.at(0).get<int>(), b.at(1).get<int>(), b.at(2).get<int>(),
                                 b.at(3).get<int>());
        pages.push_back(std::move(p));
    }
    return pages;
}

// Mean detection time per page, cache emptied before each page, as (wall, CPU of this thread)
// in milliseconds, each the median over rounds. The CPU time is the steadier figure on a machine
// shared with other work.
std::pair<double, double> ms_per_page(const std::vector<Page>& pages, koma_tour::DetectMode mode) {
    std::vector<double> wall, cpu;
    for (int r = 0; r < 3; ++r) {
        double w = 0, c = 0;
        for (const Page& p : pages) {
            koma_tour::_clear_detect_cache();
            const auto t0 = Clock::now();
            const double c0 = bench::thread_cpu_ms();
            koma_tour::_detect_cached(p.path, mode, p.ltr);
            c += bench::thread_cpu_ms() - c0;
            w += bench::ms_since(t0);
        }
        wall.push_back(w / static_cast<double>(pages.size()));
        cpu.push_back(c / static_cast<double>(pages.size()));
    }
    return {bench::median(wall), bench::median(cpu)};
}

// The pages of a file of hand-made boxes, scored per book, with both modes' time per page.
void score_truth(const std::string& truth_file, koma_tour::DetectMode mode,
                 const std::string& mode_name) {
    const std::vector<Page> pages = read_truth(truth_file);
    if (pages.empty()) return;
    std::map<std::string, Score> books;
    Score all, tuning, held;
    for (const Page& p : pages) {
        const Score s = score_page(p, koma_tour::_detect_cached(p.path, mode, p.ltr).rects);
        books[p.book].add(s);
        all.add(s);
        (p.index % 4 == 0 ? held : tuning).add(s);
    }
    std::printf("mode %s, %zu pages of %s\n", mode_name.c_str(), pages.size(), truth_file.c_str());
    std::printf("%-24s %5s %6s %6s %6s  %6s  %6s  %7s  %7s  %7s\n", "", "pages", "truth", "found",
                "match", "prec", "recall", "exact", "rtl-ord", "ltr-ord");
    for (const auto& [name, s] : books) print_row(name, s);
    print_row("tuning pages", tuning);
    print_row("held out (every 4th)", held);
    print_row("all", all);

    const auto [wall_mode, cpu_mode] = ms_per_page(pages, mode);
    const auto [wall_std, cpu_std] = ms_per_page(pages, koma_tour::DetectMode::standard);
    std::printf("time per page (decode included), wall: %s %.1f ms, standard %.1f ms\n",
                mode_name.c_str(), wall_mode, wall_std);
    std::printf(
        "time per page (decode included), CPU: %s %.1f ms, standard %.1f ms, "
        "ratio %.2f (goal <= 3)\n",
        mode_name.c_str(), cpu_mode, cpu_std, cpu_mode / cpu_std);
}

// The hard pages of every kind, scored per kind, with both modes' CPU time per page.
void score_hard(int per_kind, koma_tour::DetectMode mode, const std::string& mode_name,
                const std::string& save) {
    std::printf("\n%s on %d generated pages of each hard kind\n", mode_name.c_str(), per_kind);
    std::printf("%-24s %5s %6s %6s %6s  %6s  %6s  %7s  %7s  %7s\n", "", "pages", "truth", "found",
                "match", "prec", "recall", "exact", "rtl-ord", "ltr-ord");
    Score all;
    double cpu_mode = 0, cpu_std = 0;
    for (const fixtures::Hard kind : fixtures::HARD_KINDS) {
        Score s;
        for (int seed = 1; seed <= per_kind; ++seed) {
            const fixtures::HardPage hp = fixtures::hard_page(kind, static_cast<unsigned>(seed));
            Page p;
            p.ltr = hp.ltr;
            p.truth = hp.panels;
            double c0 = bench::thread_cpu_ms();
            const Rects found = koma_tour::detect_panels(hp.image, mode, hp.ltr);
            cpu_mode += bench::thread_cpu_ms() - c0;
            c0 = bench::thread_cpu_ms();
            koma_tour::detect_panels(hp.image);
            cpu_std += bench::thread_cpu_ms() - c0;
            s.add(score_page(p, found));
            if (!save.empty()) {
                cv::Mat bgr;
                cv::cvtColor(hp.image, bgr, cv::COLOR_RGB2BGR);
                const std::string name =
                    std::string(fixtures::hard_name(kind)) + "_" + std::to_string(seed) + ".png";
                cv::imwrite((fs::path(save) / name).string(), bgr);
            }
        }
        print_row(fixtures::hard_name(kind), s);
        all.add(s);
    }
    print_row("all hard pages", all);
    const double n = static_cast<double>(all.pages);
    std::printf("time per page (no decode), CPU: %s %.1f ms, standard %.1f ms, ratio %.2f\n",
                mode_name.c_str(), cpu_mode / n, cpu_std / n, cpu_mode / cpu_std);
}

}  // namespace

int main(int argc, char** argv) {
    std::string truth_file, mode_name = "standard", save;
    int hard = 0;
    bool bad = false;
    for (int i = 1; i < argc && !bad; ++i) {
        if (!std::strcmp(argv[i], "--detect") && i + 1 < argc)
            mode_name = argv[++i];
        else if (!std::strcmp(argv[i], "--hard") && i + 1 < argc)
            hard = std::atoi(argv[++i]), bad = hard <= 0;
        else if (!std::strcmp(argv[i], "--save") && i + 1 < argc)
            save = argv[++i];
        else if (argv[i][0] != '-' && truth_file.empty())
            truth_file = argv[i];
        else
            bad = true;
    }
    if (bad || (truth_file.empty() && hard == 0) ||
        (mode_name != "standard" && mode_name != "precise")) {
        std::fprintf(stderr,
                     "usage: score_panels [GROUNDTRUTH_JSON] [--detect standard|precise] "
                     "[--hard N] [--save DIR]\n");
        return 2;
    }
    const koma_tour::DetectMode mode = koma_tour::detect_mode(mode_name);
    if (!save.empty()) fs::create_directories(save);
    if (!truth_file.empty()) score_truth(truth_file, mode, mode_name);
    if (hard > 0) score_hard(hard, mode, mode_name, save);
    return 0;
}
