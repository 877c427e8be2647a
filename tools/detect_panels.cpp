// Shows what panel detection finds: `detect_panels [--detect standard|precise] [--ltr]
// [--debug DIR] IMAGE…` prints one JSON object mapping each image, as named on the command line,
// to its panel boxes [x, y, w, h] in reading order. With --debug every page is also written to
// DIR as "<name>_panels.png" with its boxes drawn and numbered in reading order, so one can see
// why a page was read as it was, and the words found on it outlined in green with their counts.
// With --text each image maps instead to {"panels": [[x, y, w, h], …], "texts": [{"box":
// [x, y, w, h], "chars": n}, …]}. With --write-panels the boxes are also written into the panels
// file of each page's folder (replacing those pages' entries, keeping the others), as a start for
// correcting them by hand.
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.hpp"
#include "base/file_errors.hpp"
#include "base/text.hpp"
#include "cli/command.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_file.hpp"
#include "koma_tour/text_find.hpp"
#include "raster/image.hpp"
#include "raster/image_file.hpp"

namespace {

namespace fs = std::filesystem;

// The page with each box outlined and its reading position written at its top-left corner.
void write_debug(const fs::path& image, const std::vector<cv::Rect>& rects,
                 const std::vector<koma_tour::TextBox>& texts, const fs::path& dir) {
    cv::Mat page;
    cv::cvtColor(raster::read_rgb(image.string()), page, cv::COLOR_RGB2BGR);
    const int line = std::max(2, page.cols / 250);
    const double font = std::max(0.8, page.cols / 700.0);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const cv::Rect& r = rects[i];
        const cv::Scalar colour = i % 2 ? cv::Scalar(255, 80, 0) : cv::Scalar(0, 0, 230);  // BGR
        cv::rectangle(page, r, colour, line);
        const std::string label = std::to_string(i + 1);
        const cv::Point at(r.x + 3 * line, r.y + static_cast<int>(30 * font));
        cv::putText(page, label, at, cv::FONT_HERSHEY_SIMPLEX, font, cv::Scalar(255, 255, 255),
                    4 * line);
        cv::putText(page, label, at, cv::FONT_HERSHEY_SIMPLEX, font, colour, line);
    }
    for (const koma_tour::TextBox& t : texts) {
        const cv::Scalar green(0, 170, 0);
        cv::rectangle(page, t.box, green, std::max(1, line / 2));
        cv::putText(page, std::to_string(t.chars), t.box.tl() + cv::Point(0, -line),
                    cv::FONT_HERSHEY_SIMPLEX, font * 0.6, green, std::max(1, line / 2));
    }
    const fs::path out = dir / (image.stem().string() + "_panels.png");
    if (!cv::imwrite(out.string(), page)) throw base::RunFailure("書き出せません: " + out.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = "standard", debug;
    bool ltr = false, text = false, write_panels = false;
    std::vector<std::string> images;
    cli::Parser p("detect_panels",
                  "コマ検出の結果を JSON で出す（ページ名 → 読む順のコマ [x, y, 幅, 高さ]）");
    p.choice("--detect", mode, {"standard", "precise"}, "コマ検出の方式");
    p.flag("--ltr", ltr, "左開き（洋書）。precise ではコマを左から読む");
    p.flag("--text", text, "見つけた文字のかたまり（枠と文字数）もコマといっしょに出す");
    p.path("--debug", debug, "枠と文字のかたまりを描いたページを書き出すフォルダ");
    p.flag("--write-panels", write_panels,
           "見つけたコマをページのフォルダの koma_panels.json に書き込む（手で直すときの下書き）");
    p.paths("images", images, "ページの画像").required();
    return cli::run_command(p, cli::process_args(argc, argv), [&] {
        if (!debug.empty()) fs::create_directories(debug);
        const koma_tour::DetectMode m = koma_tour::detect_mode(mode);
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        int failed = 0;
        // Each folder's panels file, read once, written once after every page is detected.
        std::map<fs::path, koma_tour::PanelsFile> files;
        for (const std::string& image : images) {
            try {
                // The JSON keys are the names as given, which JSON can only carry as UTF-8.
                if (base::utf8_sanitize(image) != image)
                    throw base::InputError("ファイル名が UTF-8 ではないので JSON に書けません: " +
                                           base::utf8_sanitize(image) + "。名前を変えてください");
                const koma_tour::Detection det = koma_tour::_detect_cached(image, m, ltr);
                if (det.size.empty())
                    throw base::InputError(base::file_error(
                        image, base::FileAccess::read,
                        std::make_error_code(std::errc::no_such_file_or_directory)));
                nlohmann::ordered_json boxes = nlohmann::ordered_json::array();
                for (const cv::Rect& r : det.rects) boxes.push_back({r.x, r.y, r.width, r.height});
                std::vector<koma_tour::TextBox> texts;
                if (text || !debug.empty()) texts = koma_tour::_find_text_cached(image, ltr);
                if (text) {
                    nlohmann::ordered_json words = nlohmann::ordered_json::array();
                    for (const koma_tour::TextBox& t : texts)
                        words.push_back({{"box", {t.box.x, t.box.y, t.box.width, t.box.height}},
                                         {"chars", t.chars}});
                    out[image] = {{"panels", boxes}, {"texts", words}};
                } else {
                    out[image] = boxes;
                }
                if (!debug.empty()) write_debug(image, det.rects, texts, debug);
                if (write_panels) {
                    const fs::path where = koma_tour::panels_file_path(image);
                    if (!files.count(where)) files[where] = koma_tour::read_panels_file(where);
                    files[where].pages[fs::path(image).filename().string()] = {
                        det.size, koma_tour::page_hash(image), false, det.rects};
                }
            } catch (const base::InputError& e) {
                std::cerr << e.what() << "\n";
                ++failed;
            } catch (const raster::ImageError& e) {
                std::cerr << e.what() << "\n";
                ++failed;
            }
        }
        for (const auto& [where, file] : files) {
            koma_tour::write_panels_file(where, file);
            std::cerr << "書きました: " << where.string() << "\n";
        }
        std::cout << out.dump() << std::endl;
        return failed ? 1 : 0;
    });
}
