/*
 * Letters one page or a folder of pages. For each page it finds the empty balloons, orders them by
 * panel or across the whole page, and pairs them in that order with the page's lines from the
 * script. Each line is set vertically in its balloon's text box and the page is saved under a new
 * name. main parses the options, refuses any output or debug path that would land on the source
 * image, builds the list of targets, and calls typeset once for each page whose number is known
 * and present in the YAML. typeset returns one ReportLine per balloon it tried to letter; balloons
 * left over for lack of lines show only on the debug image.
 */
#include "typeset_bubbles/typeset.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "cli/command.hpp"
#include "cli/values.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_file.hpp"
#include "koma_tour/script.hpp"
#include "raster/image.hpp"
#include "raster/text.hpp"
#include "typeset_bubbles/bubbles.hpp"
#include "typeset_bubbles/fonts.hpp"
#include "typeset_bubbles/layout.hpp"
#include "typeset_bubbles/typeset_internal.hpp"

namespace typeset_bubbles {

namespace fs = std::filesystem;

namespace {

// Colours are in RGB order, because pages stay RGB until save converts them to BGR for encoding.
const cv::Scalar INK(20, 20, 20);
const cv::Scalar BBOX_COLOUR(255, 0, 0);
const cv::Scalar TEXT_BOX_COLOUR(0, 160, 255);
// Balloons left blank, and the panels that decided the order, on the annotated image.
const cv::Scalar SKIPPED_COLOUR(255, 140, 0);
const cv::Scalar PANEL_COLOUR(0, 170, 0);
constexpr int LABEL_PX = 18;
constexpr int JPEG_QUALITY = 95;
// Report heads longer than 22 code points are cut to 22 and end in "…"; notes are padded to 14 so
// the heads line up.
constexpr std::size_t HEAD_CHARS = 22;
constexpr std::size_t NOTE_WIDTH = 14;
const char* const TOO_SMALL = "枠が小さすぎて入りません";
const char* const NO_LINE = "セリフが足りません";

// Width is counted in code points, not bytes: a 5-character Japanese note (15 bytes) padded to 14
// gets 9 spaces.
std::string pad_to(const std::string& s, std::size_t width) {
    const std::size_t n = base::utf8_decode(s).size();
    return n >= width ? s : s + std::string(width - n, ' ');
}

// Writes in the format the extension names; JPEG at the tool's quality. Through a temporary
// sibling, so a failed write leaves no half page.
void save(const fs::path& path, const cv::Mat& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::vector<unsigned char> bytes;
    bool ok = false;
    try {
        // The encoder is chosen by the extension, e.g. ".png" or ".jpg"; an extension OpenCV
        // cannot encode turns into the ImageError below, whether it throws or returns false.
        ok = cv::imencode(path.extension().string(), bgr, bytes,
                          {cv::IMWRITE_JPEG_QUALITY, JPEG_QUALITY});
    } catch (const cv::Exception&) {
        ok = false;
    }
    try {
        // Nothing is written when encoding failed, so an existing file at the path stays as it
        // was.
        if (ok) base::write_file_atomic(path, std::string(bytes.begin(), bytes.end()));
    } catch (const fs::filesystem_error&) {
        ok = false;
    }
    if (!ok) throw raster::ImageError("画像ファイルを書き込めません: " + path.string());
}

// A rectangle's border, `width` pixels thick, inside the rectangle.
void frame(cv::Mat& img, const cv::Rect& r, const cv::Scalar& colour, int width = 2) {
    // Each side is clipped to the image, so a rectangle reaching past an edge still gets its
    // inside parts, and sides wholly outside are skipped. The bottom side covers the last `width`
    // rows inside r, not the rows below it.
    const cv::Rect all(0, 0, img.cols, img.rows);
    for (const cv::Rect& side :
         {cv::Rect(r.x, r.y, r.width, width), cv::Rect(r.x, r.br().y - width, r.width, width),
          cv::Rect(r.x, r.y, width, r.height), cv::Rect(r.br().x - width, r.y, width, r.height)}) {
        const cv::Rect s = side & all;
        if (!s.empty()) img(s).setTo(colour);
    }
}

// The balloon's number in red, its top-left corner 3 pixels inside the bounding box's.
void number(cv::Mat& img, int n, cv::Point corner) {
    const std::string text = std::to_string(n);
    int baseline = 0;
    const double scale = 0.6;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline);
    // putText places text by its baseline's left end, so adding the text height puts the top of
    // the digits 3 pixels below the corner.
    cv::putText(img, text, corner + cv::Point(3, 3 + size.height), cv::FONT_HERSHEY_SIMPLEX, scale,
                BBOX_COLOUR, 1, cv::LINE_AA);
}

// A short Japanese label on a white ground, its top-left corner at `corner`.
void label(cv::Mat& img, const raster::Font& font, const std::string& text, cv::Point corner,
           const cv::Scalar& colour) {
    const cv::Rect ink = font.ink_box(text);
    if (ink.empty()) return;
    // Subtracting the ink's offset from the drawing origin puts the ink's top-left at corner + (2,
    // 2). The white ground is the ink grown by 4, leaving a 2-pixel margin. Example: ink at (1,
    // −14) sized 40×16 with corner (10, 10) gives anchor (11, 26) and ground (10, 10, 44, 20).
    const cv::Point anchor = corner - ink.tl() + cv::Point(2, 2);
    const cv::Rect ground =
        cv::Rect(corner, ink.size() + cv::Size(4, 4)) & cv::Rect(0, 0, img.cols, img.rows);
    if (!ground.empty()) img(ground).setTo(cv::Scalar(255, 255, 255));
    font.draw(img, anchor, text, colour);
}

cv::Rect bbox_rect(const Region& r) {
    // bbox holds inclusive corners (x0, y0, x1, y1), hence the +1: {10, 20, 19, 29} becomes a
    // 10×10 rectangle.
    return {r.bbox[0], r.bbox[1], r.bbox[2] - r.bbox[0] + 1, r.bbox[3] - r.bbox[1] + 1};
}

// "P*.jpg" directly in the folder, sorted, without the tool's own earlier outputs.
std::vector<fs::path> folder_pages(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // Iterating with error codes makes an unreadable folder or entry stop the loop and reach the
    // RunFailure below instead of throwing a filesystem error.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code fec;
        // Five characters is the length of "P.jpg". The match is case-sensitive, so "P001.JPG" and
        // "p001.jpg" are skipped. A failed file-type check counts as not a regular file.
        if (name.size() < 5 || name.front() != 'P' || !name.ends_with(".jpg") ||
            !it->is_regular_file(fec))
            continue;
        // Outputs are named <stem>_typeset.jpg; debug images end in .png and are already excluded
        // by the extension test.
        if (it->path().stem().string().ends_with("_typeset")) continue;
        out.push_back(it->path());
    }
    if (ec) throw base::RunFailure("フォルダを読めません: " + dir.string());
    // Sorting is by path text, so P10.jpg comes before P2.jpg unless numbers are zero-padded.
    std::sort(out.begin(), out.end());
    return out;
}

// An empty `page` means the number could not be found; an empty `out` means the default name
// beside the image.
struct Target {
    fs::path image;
    std::optional<int> page;
    std::optional<fs::path> out;
};

}  // namespace

// Takes the first run of digits in the stem, at most three of them: "P012_v2" gives 12, "P1234"
// gives 123, and a stem without digits gives nothing.
std::optional<int> page_from_name(const std::string& path) {
    const std::u32string stem = base::utf8_decode(fs::path(path).stem().string());
    const auto first = std::find_if(stem.begin(), stem.end(), base::is_decimal_digit);
    if (first == stem.end()) return std::nullopt;
    int value = 0;
    for (auto it = first; it != stem.end() && it - first < 3 && base::is_decimal_digit(*it); ++it)
        value = value * 10 + *base::decimal_value(*it);
    return value;
}

std::string _report_text(const ReportLine& line) {
    const std::u32string text = base::utf8_decode(line.text);
    // Cut by code points so a multi-byte character is never split.
    const std::string head =
        text.size() > HEAD_CHARS ? base::utf8_encode(text.substr(0, HEAD_CHARS)) + "…" : line.text;
    const std::string n = std::to_string(line.n);
    // A line without a size failed; its note says why (the box was too small).
    if (!line.size) return "    ✗ #" + n + " " + line.note + ": 「" + head + "」";
    return "    ✓ #" + n + " " + std::to_string(*line.size) + "px " +
           pad_to(line.note, NOTE_WIDTH) + " 「" + head + "」";
}

// "dir/P001.jpg" becomes "dir/P001_typeset.jpg"; the output is JPEG whatever the input format.
fs::path _default_out(const fs::path& image) {
    return image.parent_path() / (image.stem().string() + "_typeset.jpg");
}

// "dir/P001_typeset.jpg" becomes "dir/P001_typeset_debug.png".
fs::path _debug_path(const fs::path& out_path) {
    return out_path.parent_path() / (out_path.stem().string() + "_debug.png");
}

// These are the names --order accepts; main checks the option with this function, so
// parse_order(order) is set by the time pages run.
std::optional<BalloonOrder> parse_order(const std::string& name) {
    if (name == "panel") return BalloonOrder::panels;
    if (name == "page") return BalloonOrder::page;
    return std::nullopt;
}

std::vector<ReportLine> typeset(const std::string& image_path,
                                const std::vector<std::string>& texts, const std::string& font_path,
                                const std::string& out_path, bool debug, bool verbose,
                                std::ostream& out, std::ostream& err, BalloonOrder order,
                                const std::string& panels_file) {
    const cv::Mat img = raster::read_rgb(image_path);
    const Detection found = detect_bubbles(img);
    std::vector<cv::Rect> panels;
    if (order == BalloonOrder::panels) {
        // A hand-made file marked `whole` turns the page into one panel covering all of it.
        const auto hand = koma_tour::hand_panels(image_path, panels_file);
        // Boxes set on a page of another size would order the wrong balloons.
        if (hand && hand->size == img.size())
            panels =
                hand->whole ? std::vector<cv::Rect>{cv::Rect({0, 0}, img.size())} : hand->panels;
        else
            panels = koma_tour::detect_panels(img);
    }
    // `panels` stays empty in page order, so no panel frames are drawn on the debug image either.
    const std::vector<Region> regions = order == BalloonOrder::panels
                                            ? panel_reading_order(found.regions, panels)
                                            : manga_reading_order(found.regions);
    if (verbose)
        out << "  フキダシ検出: " << regions.size() << " 個 / セリフ: " << texts.size() << " 件"
            << std::endl;
    // A count mismatch is only a warning; the loop letters min(regions, texts) balloons and
    // ignores any extra lines.
    if (regions.size() != texts.size())
        err << "  ⚠️ 個数が一致しません（検出 " << regions.size() << " / セリフ "
            << texts.size() << "）。少ない方に合わせて流し込みます。" << std::endl;

    // Every magenta area and its fringe goes, the ones too small to count as balloons too.
    cv::Mat page = clear_balloons(img, found.erase_mask);
    // The debug copy is taken after clearing and before any text is drawn, so it shows the frames
    // on blank balloons.
    cv::Mat annotated = debug ? page.clone() : cv::Mat();
    std::vector<ReportLine> report;
    // An empty reason means the balloon was lettered.
    std::vector<std::string> skipped(regions.size());  // why a balloon stayed blank
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (i >= texts.size()) {
            skipped[i] = NO_LINE;
            continue;
        }
        const Region& r = regions[i];
        const int n = static_cast<int>(i) + 1;
        // No forced size or overflow: the size search runs from 64 down to 9, keeping only sizes
        // whose columns fit.
        const auto plan = plan_text_in_box(r.box, texts[i], font_path);
        if (!plan) {
            // Failed lines get no size and no columns; the balloon stays cleared but blank.
            report.push_back({n, texts[i], std::nullopt, TOO_SMALL, {}});
            skipped[i] = TOO_SMALL;
            continue;
        }
        const TextBoxResult set = draw_plan(page, *plan, INK);
        std::vector<std::string> columns;
        // Columns are joined back into text for the report; forced breaks were already dropped by
        // wrapping, and a two-digit cell contributes both digits.
        for (const Column& col : plan->layout.cols) {
            std::string c;
            for (const Cell& cell : col) c += cell.text;
            columns.push_back(c);
        }
        report.push_back({n, texts[i], set.size,
                          std::to_string(set.cols) + "列 × 最大" + std::to_string(set.rows) + "字",
                          std::move(columns)});
    }
    // The page is saved before the debug image, so a failure while annotating still leaves the
    // lettered page written.
    save(out_path, page);
    if (debug) {
        // Every balloon found: the lettered ones as boxes with their number, the blank ones in
        // another colour with the reason, and the panels that ordered them.
        const auto font = raster::Font::open(font_path, 0, LABEL_PX);
        for (std::size_t k = 0; k < panels.size(); ++k) {
            frame(annotated, panels[k], PANEL_COLOUR);
            label(annotated, *font, "コマ" + std::to_string(k + 1),
                  panels[k].tl() + cv::Point(3, 3), PANEL_COLOUR);
        }
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const Region& r = regions[i];
            const int n = static_cast<int>(i) + 1;
            const cv::Rect bbox = bbox_rect(r);
            if (skipped[i].empty()) {
                frame(annotated, bbox, BBOX_COLOUR);
                // A lettered balloon shows both its outline box and the inner text box the line
                // was fitted to.
                frame(annotated, r.box, TEXT_BOX_COLOUR);
                number(annotated, n, bbox.tl());
            } else {
                frame(annotated, bbox, SKIPPED_COLOUR);
                label(annotated, *font, "#" + std::to_string(n) + " 空欄: " + skipped[i],
                      bbox.tl() + cv::Point(3, 3), SKIPPED_COLOUR);
            }
        }
        const fs::path dbg = _debug_path(out_path);
        save(dbg, annotated);
        if (verbose) out << "  デバッグ画像: " << dbg.string() << std::endl;
    }
    if (verbose)
        for (const auto& line : report) out << _report_text(line) << "\n";
    // Flushed even when not verbose, so each page's output appears before the next page starts.
    out.flush();
    return report;
}

int main(const std::vector<std::string>& args) {
    cli::Parser p("typeset_bubbles", "空フキダシに日本語を縦書きで流し込む（写植）");
    // The page is kept as text so its range can be checked before narrowing; "0" stands for not
    // given.
    std::string image, image_dir, yaml, page = "0", out, font, order = "panel", panels_file;
    bool debug = false;
    p.path("--image", image, "写植モードで生成した画像 1枚");
    p.path("--image-dir", image_dir, "画像フォルダ（P001.jpg 等をまとめて処理）");
    p.path("--yaml,-y", yaml, "セリフの入った script.yaml").required();
    p.integer("--page,-p", page, "--image のときのページ番号（省略時はファイル名から推測）");
    p.path("--out,-o", out, "出力パス（省略時は <元名>_typeset.jpg）");
    p.path("--font", font, "使用するフォントファイル");
    p.flag("--debug", debug, "検出枠を可視化した画像も出す");
    p.checked(
        "--order", order, "panel|page",
        [](const std::string& value) {
            return parse_order(value) ? std::string()
                                      : "panel か page を指定してください（" + value + "）";
        },
        "フキダシの順番: panel=コマごと（既定）、page=ページ全体で上から右→左");
    p.path("--panels", panels_file,
           "手で直したコマ割りのファイル（省略でページのフォルダの koma_panels.json、none "
           "で使わない）");

    return cli::run_command(p, args, [&] {
        // The range check comes before the cast to int below, so a huge --page is a usage error
        // instead of a wrapped number.
        const long long page_no = cli::to_integer(page);
        if (page_no < INT_MIN || page_no > INT_MAX)
            throw cli::UsageError("--page が大きすぎます（" + page + "）");
        const std::string font_path =
            find_font(font.empty() ? std::nullopt : std::optional<std::string>(font));
        std::cout << "フォント: " << font_path << std::endl;

        std::vector<Target> targets;
        if (!image.empty() && !out.empty()) {
            // The lettered page must never replace the page it was made from.
            std::error_code ec;
            // When `out` does not exist yet, equivalent only reports an error, so the two weakly
            // canonical paths are compared as well.
            const bool same = fs::equivalent(image, out, ec) ||
                              fs::weakly_canonical(image, ec) == fs::weakly_canonical(out, ec);
            if (same)
                throw cli::UsageError("--out が元の画像と同じです（元の画像は上書きしません）: " +
                                      out);
        }
        // Nor may its debug picture replace the page: "--image x_debug.png --out x.png" would.
        if (!image.empty() && debug) {
            const fs::path dbg = _debug_path(out.empty() ? _default_out(image) : fs::path(out));
            std::error_code ec;
            if (fs::equivalent(image, dbg, ec) ||
                fs::weakly_canonical(image, ec) == fs::weakly_canonical(dbg, ec))
                throw cli::UsageError(
                    "--debug の画像が元の画像と同じ名前になります（元の画像は上書きしません）: " +
                    dbg.string() + "。--out で別の名前を指定してください");
        }
        if (!image.empty()) {
            // A nonzero --page wins; otherwise the number comes from the file name.
            targets.push_back({image,
                               page_no != 0 ? std::optional<int>(static_cast<int>(page_no))
                                            : page_from_name(image),
                               out.empty() ? std::nullopt : std::optional<fs::path>(out)});
        } else if (!image_dir.empty()) {
            // Folder mode ignores --page and --out; each page's number comes from its name and its
            // output goes beside it.
            for (const auto& p : folder_pages(image_dir))
                targets.push_back({p, page_from_name(p.string()), std::nullopt});
        } else {
            std::cerr << "Error: --image か --image-dir のどちらかが必要です。" << std::endl;
            return 1;
        }

        for (const Target& t : targets) {
            std::cout << "\n[Page " << (t.page ? std::to_string(*t.page) : "?") << "] "
                      << t.image.filename().string() << std::endl;
            // A page without a number or without script lines is skipped with a message, and the
            // run goes on with the next.
            if (!t.page) {
                std::cerr << "  ページ番号を特定できません。--page で指定してください。"
                          << std::endl;
                continue;
            }
            const auto dialogue = koma_tour::load_dialogue(yaml, *t.page);
            if (!dialogue) {
                std::cerr << "  YAML に Page " << *t.page << " がありません。" << std::endl;
                continue;
            }
            std::vector<std::string> texts;
            for (const auto& d : *dialogue) texts.push_back(d.text);
            const fs::path out_path = t.out ? *t.out : _default_out(t.image);
            // The report is always printed here (verbose is true).
            typeset(t.image.string(), texts, font_path, out_path.string(), debug, true, std::cout,
                    std::cerr, *parse_order(order), panels_file);
            std::cout << "  → " << out_path.string() << std::endl;
        }
        return 0;
    });
}

}  // namespace typeset_bubbles
