// Scores the text finder against hand-made text boxes:
//   score_text GROUNDTRUTH_JSON [--list]
// The file lists `pages[]` with `image` (relative to the file), `reading_direction`, `panels`
// as [x, y, w, h] and, on pages whose words were annotated, `texts[]` of {"box": [x, y, w, h],
// "text": "…"}; other pages are skipped. A true box is found when a found box overlaps it with an
// intersection over union of 0.3 or more, or either box's centre lies inside the other; a found
// box is right when it is found for some true box. Per panel (words given to the true panel
// holding their box's centre; panels holding annotated words only) the estimated characters
// are compared with the annotated ones, white space and punctuation not counted: median
// relative error, share within ±25 % and the correlation. Every fourth page (by its order in
// the file) is also scored apart, as pages the rules were not tuned on. Time per page is the
// finder's alone on the decoded page, median of all pages, in wall and in the process's CPU
// time (OpenCV's own threads included). With --list, every page's figures; with --draw DIR, every
// page with the true boxes in green and the found ones in red, written to DIR (outside the
// project).
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "bench_util.hpp"
#include "koma_tour/text_find.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

// Characters counted as read: everything but white space, punctuation and symbols of the
// kinds lettering uses (ASCII and full-width punctuation, CJK punctuation, ellipses, dashes,
// music notes and hearts).
bool counted(char32_t c) {
    if (base::is_space(c)) return false;
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
    if (c >= 0x2000 && c <= 0x206F) return false;        // general punctuation: … ‥ — ‼ ⁉
    if (c >= 0x2190 && c <= 0x27BF) return false;        // arrows, symbols, dingbats: ♡ ♪ ★
    if (c >= 0x3000 && c <= 0x303F) return c == 0x3005;  // CJK punctuation but 々
    if (c == 0x30FB) return false;                       // ・
    if (c >= 0xFF01 && c <= 0xFF0F) return false;        // ！＂＃…／
    if (c >= 0xFF1A && c <= 0xFF20) return false;        // ：；＜＝＞？＠
    if (c >= 0xFF3B && c <= 0xFF40) return false;
    if (c >= 0xFF5B && c <= 0xFF65) return false;  // ｛｜｝～ and half-width punctuation
    return true;
}

double process_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int count_chars(const std::string& text) {
    int n = 0;
    for (const char32_t c : base::utf8_decode(text)) n += counted(c);
    return n;
}

cv::Rect rect_of(const nlohmann::json& a) {
    return {a[0].get<int>(), a[1].get<int>(), a[2].get<int>(), a[3].get<int>()};
}

cv::Point centre(const cv::Rect& r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

bool hit(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    const double uni = static_cast<double>(a.area()) + b.area() - inter;
    return (uni > 0 && inter / uni >= 0.3) || a.contains(centre(b)) || b.contains(centre(a));
}

struct Score {
    int truth = 0, found_truth = 0, found = 0, right = 0;
    std::vector<std::pair<int, int>> panels;  // (annotated, estimated) characters

    void add(const Score& o) {
        truth += o.truth, found_truth += o.found_truth, found += o.found, right += o.right;
        panels.insert(panels.end(), o.panels.begin(), o.panels.end());
    }
};

void print(const char* name, const Score& s) {
    std::vector<double> rel;
    int within = 0;
    double sa = 0, se = 0, saa = 0, see = 0, sae = 0;
    for (const auto& [a, e] : s.panels) {
        const double r = std::abs(e - a) / static_cast<double>(a);
        rel.push_back(r);
        within += r <= 0.25;
        sa += a, se += e, saa += double(a) * a, see += double(e) * e, sae += double(a) * e;
    }
    const double n = static_cast<double>(s.panels.size());
    std::sort(rel.begin(), rel.end());
    const double median = rel.empty() ? 0.0 : rel[rel.size() / 2];
    const double cov = sae - sa * se / n, va = saa - sa * sa / n, ve = see - se * se / n;
    const double corr = va > 0 && ve > 0 ? cov / std::sqrt(va * ve) : 0.0;
    std::printf(
        "%-10s boxes found %4d/%-4d %5.1f %%  precision %4d/%-4d %5.1f %%  panels %3d  median "
        "error %5.1f %%  within 25 %% %5.1f %%  correlation %.3f\n",
        name, s.found_truth, s.truth, 100.0 * s.found_truth / std::max(1, s.truth), s.right,
        s.found, 100.0 * s.right / std::max(1, s.found), static_cast<int>(n), 100.0 * median,
        100.0 * within / std::max(1.0, n), corr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: score_text GROUNDTRUTH_JSON [--list] [--draw DIR]\n");
        return 2;
    }
    const fs::path gt_path = argv[1];
    bool list = false;
    fs::path draw;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) list = true;
        if (std::strcmp(argv[i], "--draw") == 0 && i + 1 < argc) draw = argv[++i];
    }
    std::ifstream in(gt_path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const nlohmann::json gt = nlohmann::json::parse(in);
    Score all, held;
    std::vector<double> ms, cpu, own;
    int order = 0;
    for (const auto& page : gt.at("pages")) {
        if (!page.contains("texts") || page["texts"].empty()) continue;
        const fs::path image = gt_path.parent_path() / page.at("image").get<std::string>();
        const bool ltr = page.value("reading_direction", "rtl") == "ltr";
        cv::Mat bgr = cv::imread(image.string(), cv::IMREAD_COLOR);
        if (bgr.empty()) {
            std::fprintf(stderr, "cannot read %s\n", image.c_str());
            return 1;
        }
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        const auto t0 = Clock::now();
        const double c0 = process_cpu_ms(), o0 = bench::thread_cpu_ms();
        const std::vector<koma_tour::TextBox> found = koma_tour::find_text(rgb, ltr);
        cpu.push_back(process_cpu_ms() - c0);
        own.push_back(bench::thread_cpu_ms() - o0);
        ms.push_back(bench::ms_since(t0));

        Score s;
        std::vector<cv::Rect> truth;
        std::vector<int> truth_chars;
        for (const auto& t : page["texts"]) {
            truth.push_back(rect_of(t.at("box")));
            truth_chars.push_back(count_chars(t.at("text").get<std::string>()));
        }
        s.truth = static_cast<int>(truth.size());
        s.found = static_cast<int>(found.size());
        for (const cv::Rect& t : truth)
            s.found_truth += std::any_of(found.begin(), found.end(),
                                         [&](const auto& f) { return hit(f.box, t); });
        for (const auto& f : found)
            s.right += std::any_of(truth.begin(), truth.end(),
                                   [&](const cv::Rect& t) { return hit(f.box, t); });
        for (const auto& p : page.at("panels")) {
            const cv::Rect panel = rect_of(p);
            int annotated = 0;
            for (std::size_t i = 0; i < truth.size(); ++i)
                if (panel.contains(centre(truth[i]))) annotated += truth_chars[i];
            if (annotated == 0) continue;
            s.panels.emplace_back(annotated, koma_tour::chars_in(found, panel));
        }
        if (!draw.empty()) {
            for (const auto& t : page["texts"])
                cv::rectangle(bgr, rect_of(t.at("box")), cv::Scalar(0, 200, 0), 2);
            for (const auto& f : found) {
                cv::rectangle(bgr, f.box, cv::Scalar(0, 0, 255), 1);
                cv::putText(bgr, std::to_string(f.chars), f.box.tl() + cv::Point(0, -2),
                            cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 255), 1);
            }
            cv::imwrite((draw / (page.at("id").get<std::string>() + ".png")).string(), bgr);
        }
        if (list) {
            std::printf("%s", page.at("id").get<std::string>().c_str());
            std::printf("  found %d/%d right %d/%d  panels", s.found_truth, s.truth, s.right,
                        s.found);
            for (const auto& [a, e] : s.panels) std::printf(" %d:%d", a, e);
            std::printf("\n");
        }
        all.add(s);
        if (order++ % 4 == 3) held.add(s);
    }
    print("all", all);
    print("held-out", held);
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(own.begin(), own.end());
    if (!ms.empty())
        std::printf(
            "finder time per page: median %.1f ms (CPU %.1f ms, %.1f ms on the calling thread), "
            "slowest %.1f ms (CPU %.1f ms), %zu pages\n",
            ms[ms.size() / 2], cpu[cpu.size() / 2], own[own.size() / 2], ms.back(), cpu.back(),
            ms.size());
    return 0;
}
