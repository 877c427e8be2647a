/*
 * Tests the typeset_bubbles tool, which letters Japanese lines from a YAML script into the magenta
 * empty balloons of a page. The first tests call its helpers and the in-process typeset function
 * directly; the rest run the built program through run_tool, as a user would. The TypesetCommand
 * fixture draws a 1000×1400 page with five balloons and writes a two-page script, and each test
 * checks the console text, the exit status, the lettered image and the debug image. Whether a
 * balloon holds a given line is judged by line_agreement, which compares the ink in the balloon's
 * text box with that line drawn alone into the same box.
 */
#include "typeset_bubbles/typeset.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "base/files.hpp"
#include "base/text.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/program.hpp"
#include "raster/image.hpp"
#include "typeset_bubbles/bubbles.hpp"
#include "typeset_bubbles/layout.hpp"
#include "typeset_bubbles/lettering_pages.hpp"
#include "typeset_bubbles/magenta_page.hpp"
#include "typeset_bubbles/typeset_internal.hpp"

namespace {

namespace fs = std::filesystem;
using magenta_page::Shape;
using typeset_bubbles::ReportLine;

// The page is taken from the first run of digits in the file name alone. At most three digits are
// read, so "P1234" gives 123. A name with no digits, or with digits only in a folder, gives no
// page.
TEST(TypesetTool, PageNumberFromFileName) {
    struct Case {
        const char* path;
        std::optional<int> page;
    };
    const Case cases[] = {
        {"P012.jpg", 12},
        {"/d/P1234.png", 123},
        {"P005a.jpg", 5},
        {"x7y89.jpg", 7},
        {"P0.jpg", 0},
        {"cover.jpg", std::nullopt},
        {"/in/P9/cover.jpg", std::nullopt},  // only the file name counts
        {"P０１２.jpg", 12},                 // digits of any script, as the name is read as text
    };
    for (const auto& c : cases)
        EXPECT_EQ(typeset_bubbles::page_from_name(c.path), c.page) << c.path;
}

TEST(TypesetTool, ReportLinesAndOutputNames) {
    // Thirty characters, longer than the report shows: the text is cut to its first 22 code points
    // ("あ…に") and "…" is added.
    const std::string thirty = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ";
    // A note shorter than a fixed column is padded with spaces so that the quoted lines start in
    // one column. A success line shows ✓, the balloon number and the size in px.
    EXPECT_EQ(typeset_bubbles::_report_text({3, thirty, 41, "2列 × 最大9字", {}}),
              "    ✓ #3 41px 2列 × 最大9字      「あいうえおかきくけこさしすせそたちつてとなに…」");
    EXPECT_EQ(typeset_bubbles::_report_text({1, "逃げろ！", 64, "1列 × 最大4字", {}}),
              "    ✓ #1 64px 1列 × 最大4字      「逃げろ！」");
    // With no size the line is a failure: ✗, the note, a colon, then the quoted text with no
    // padding.
    EXPECT_EQ(
        typeset_bubbles::_report_text({2, "あ", std::nullopt, "枠が小さすぎて入りません", {}}),
        "    ✗ #2 枠が小さすぎて入りません: 「あ」");
    EXPECT_EQ(typeset_bubbles::_report_text({12, "a", 9, "12列 × 最大12字 padded", {}}),
              "    ✓ #12 9px 12列 × 最大12字 padded 「a」");  // longer notes are not cut
    // The default output keeps the folder, adds "_typeset" to the stem and always uses .jpg, even
    // for a .png input. The debug image adds "_debug" to the output's stem and is always .png.
    EXPECT_EQ(typeset_bubbles::_default_out("/in/P003.png"), fs::path("/in/P003_typeset.jpg"));
    EXPECT_EQ(typeset_bubbles::_debug_path("out/P001_typeset.jpg"),
              fs::path("out/P001_typeset_debug.png"));
}

TEST(TypesetTool, ABalloonTooSmallForItsTextStaysWhite) {
    base::TempDir tmp;
    // A single 30×40 magenta balloon inside a 3-pixel black frame, alone on a white page.
    cv::Mat img(200, 300, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(img, cv::Rect(37, 37, 36, 46), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(img, cv::Rect(40, 40, 30, 40), cv::Scalar(255, 0, 255), cv::FILLED);
    const std::string in = (tmp.path() / "P001.png").string(),
                      out = (tmp.path() / "P001_typeset.png").string();
    raster::write_image(in, img);
    std::ostringstream o, e;
    const auto report = typeset_bubbles::typeset(
        in, {"とても長いセリフなので小さな枠にはどうやっても入りきらないはずです"},
        fixtures::japanese_font().string(), out, true, true, o, e);
    // One balloon and one line give one report entry. Having no size means no text size fitted the
    // box.
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].size, std::nullopt);
    EXPECT_EQ(report[0].note, "枠が小さすぎて入りません");
    EXPECT_EQ(e.str(), "");  // one balloon, one line: no mismatch
    EXPECT_NE(o.str().find("  フキダシ検出: 1 個 / セリフ: 1 件\n"), std::string::npos);
    EXPECT_NE(o.str().find("    ✗ #1 枠が小さすぎて入りません: "
                           "「とても長いセリフなので小さな枠にはどうやって…」"),
              std::string::npos);
    const cv::Mat result = raster::read_rgb(out);  // PNG: exact pixels
    cv::Mat inside;
    // Every channel of every pixel in the former magenta area must be exactly 255: 30 × 40 × 3 =
    // 3600 matches.
    cv::compare(result(cv::Rect(40, 40, 30, 40)), cv::Scalar(255, 255, 255), inside, cv::CMP_EQ);
    EXPECT_EQ(cv::countNonZero(inside.reshape(1)), 30 * 40 * 3);
    // The annotated page frames the blank balloon in orange.
    const cv::Mat dbg = raster::read_rgb((tmp.path() / "P001_typeset_debug.png").string());
    // at() takes row then column, so these are one pixel in from the top-left of the area and its
    // last pixel, (69, 79). read_rgb gives RGB, so orange is (255, 140, 0).
    EXPECT_EQ(dbg.at<cv::Vec3b>(41, 41), cv::Vec3b(255, 140, 0));
    EXPECT_EQ(dbg.at<cv::Vec3b>(79, 69), cv::Vec3b(255, 140, 0));
}

// The real program, as a user runs it.
using fixtures::ProgramRun;
// Runs the installed typeset_bubbles binary with these arguments and returns its status, stdout
// and stderr.
ProgramRun run_tool(const std::vector<std::string>& args) {
    return fixtures::run_program("typeset_bubbles", args);
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Five balloons: two side by side at the top, two in a middle band, one at the bottom, so the
// reading order is top right, top left, middle right, middle left, bottom.
const std::vector<magenta_page::Balloon> BALLOONS = {
    {Shape::oval, {640, 50, 300, 330}},       {Shape::cloud, {70, 60, 380, 300}},
    {Shape::rectangle, {600, 560, 320, 280}}, {Shape::oval, {120, 540, 300, 360}},
    {Shape::cloud, {320, 1000, 380, 320}},
};
// Only four lines for five balloons, so the fifth balloon in reading order gets none.
const std::vector<std::string> LINES = {
    "ここはどこだ？知らない部屋だ……",
    "逃げろ！",
    "待ってよね、まだ話は終わってないの。最後まで聞いて。",
    "ふふ…そうかな。明日になれば、きっとわかるよ。",
};

// Builds one YAML page in which each line becomes its own panel (panel_id 1, 2, …) with one
// dialogue entry by speaker A. The text is pasted between double quotes as it is. For example,
// script_yaml(2, {"二ページ目"}) gives page 2 with a single panel 1.
std::string script_yaml(int page, const std::vector<std::string>& lines) {
    std::string y = "page: " + std::to_string(page) + "\npanels:\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        y += "  - panel_id: " + std::to_string(i + 1) + "\n    dialogue:\n      - speaker: A\n" +
             "        text: \"" + lines[i] + "\"\n";
    return y;
}

class TypesetCommand : public ::testing::Test {
protected:
    void SetUp() override {
        image = tmp.path() / "P001.jpg";
        fixtures::write_image(image, magenta_page::draw(1000, 1400, BALLOONS));
        yaml = tmp.path() / "script.yaml";
        // Two YAML documents joined by "---": page 1 has the four LINES and page 2 has one line,
        // so a run on page 2 sees 5 balloons against 1 line.
        std::ofstream(yaml) << script_yaml(1, LINES) << "---\n" << script_yaml(2, {"二ページ目"});
    }
    base::TempDir tmp;
    fs::path image, yaml;
};

TEST_F(TypesetCommand, FiveBalloonsFourLinesLettersInReadingOrderAndBlanksTheFifth) {
    const fs::path out = tmp.path() / "P001_typeset.jpg";
    const auto r = run_tool({"--image", image.string(), "-y", yaml.string(), "--debug"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The count mismatch is the only thing written to stderr, and it does not change the exit
    // status.
    EXPECT_EQ(r.err,
              "  ⚠️ 個数が一致しません（検出 5 / セリフ "
              "4）。少ない方に合わせて流し込みます。\n");
    const auto lines = base::split(r.out, "\n");
    ASSERT_GE(lines.size(), 10u) << r.out;
    // The first stdout line names the font the tool picked when --font is not given. Here that is
    // the Noto CJK path of the test machine.
    EXPECT_EQ(lines[0], "フォント: /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "[Page 1] P001.jpg");
    EXPECT_EQ(lines[3], "  フキダシ検出: 5 個 / セリフ: 4 件");
    EXPECT_EQ(lines[4], "  デバッグ画像: " + (tmp.path() / "P001_typeset_debug.png").string());
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(lines[5 + i].starts_with("    ✓ #" + std::to_string(i + 1) + " "))
            << lines[5 + i];
        const std::u32string text = base::utf8_decode(LINES[i]);
        const std::string head =
            text.size() > 22 ? base::utf8_encode(text.substr(0, 22)) + "…" : LINES[i];
        EXPECT_TRUE(lines[5 + i].ends_with("「" + head + "」")) << lines[5 + i];
    }
    EXPECT_EQ(lines[9], "  → " + out.string());

    // The balloons as the tool sees them; each lettered balloon holds its own line: drawing
    // the line alone into the same box gives the same ink.
    const cv::Mat input = raster::read_rgb(image.string());
    // The same detection and ordering the tool uses, run again here so the test knows each
    // balloon's box and text rectangle.
    const auto regions =
        typeset_bubbles::manga_reading_order(typeset_bubbles::detect_bubbles(input).regions);
    ASSERT_EQ(regions.size(), 5u);
    EXPECT_GT(regions[0].cx, regions[1].cx);  // top band, right first
    EXPECT_LT(regions[1].cy, regions[2].cy);
    EXPECT_GT(regions[2].cx, regions[3].cx);
    EXPECT_GT(regions[4].cy, regions[3].cy);
    const cv::Mat lettered = raster::read_rgb(out.string());
    const std::string font = fixtures::japanese_font().string();
    const cv::Mat white(input.size(), CV_8UC3, cv::Scalar(255, 255, 255));
    // The output is JPEG, so the ink is compared with a tolerance: an agreement above 0.85 counts
    // as holding that line.
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(lettering_pages::line_agreement(lettered, white, regions[i].box, LINES[i], font),
                  0.85)
            << "balloon " << i + 1;
    // The fifth is painted white and stays blank; no magenta is left anywhere.
    cv::Mat blank;
    // The unlettered fifth balloon's whole text box must be near white in all three channels. The
    // limit is 235, not 255, because JPEG blurs colours.
    cv::compare(lettered(regions[4].box), cv::Scalar(235, 235, 235), blank, cv::CMP_GE);
    EXPECT_EQ(cv::countNonZero(blank.reshape(1)), regions[4].box.area() * 3);
    // The strict magenta mask of the lettered page must be empty: every balloon, lettered or not,
    // was painted over.
    const auto left = typeset_bubbles::magenta_masks(lettered);
    EXPECT_EQ(cv::countNonZero(left.strict), 0);

    // The annotated page shows every balloon: the four lettered ones with their boxes in red
    // and blue, the blank fifth framed in orange and labelled with the reason.
    const cv::Mat dbg = raster::read_rgb((tmp.path() / "P001_typeset_debug.png").string());
    ASSERT_EQ(dbg.size(), input.size());
    const cv::Vec3b red(255, 0, 0), blue(0, 160, 255), orange(255, 140, 0);
    // The bbox entries are used as x, y of one corner and then x, y of the opposite corner. The
    // frame colour is checked just inside the first and at the second.
    for (int i = 0; i < 5; ++i) {
        const auto& b = regions[i].bbox;
        const bool lettered_one = i < 4;
        const cv::Vec3b frame = lettered_one ? red : orange;
        EXPECT_EQ(dbg.at<cv::Vec3b>(b[1] + 1, b[0] + 1), frame) << i;
        EXPECT_EQ(dbg.at<cv::Vec3b>(b[3], b[2]), frame) << i;
        const cv::Rect& t = regions[i].box;
        // The blue text-box outline is drawn only for lettered balloons. For the fifth, the
        // top-centre pixel of its box must not be blue.
        EXPECT_EQ(dbg.at<cv::Vec3b>(t.y, t.x + t.width / 2) == blue, lettered_one) << i;
    }
    // The label: orange text on a white ground just inside the blank balloon's corner.
    const auto& b5 = regions[4].bbox;
    cv::Mat label_ink;
    // A colour range, not an exact colour, because the label text is antialiased. More than 40
    // matching pixels in a 150×24 strip near the corner counts as a label.
    cv::inRange(dbg(cv::Rect(b5[0] + 3, b5[1] + 3, 150, 24)), cv::Scalar(200, 90, 0),
                cv::Scalar(255, 190, 60), label_ink);
    EXPECT_GT(cv::countNonZero(label_ink), 40);
    EXPECT_EQ(cv::countNonZero(typeset_bubbles::magenta_masks(dbg).strict), 0);
}

// On the tall_right page, panel order and the band-by-band page order disagree about the
// upper-left balloon. The same script is run both ways.
TEST(TypesetOrder, PanelsDecideTheOrderAndThePageOrderStaysAnOption) {
    base::TempDir tmp;
    const auto page = lettering_pages::tall_right();
    const fs::path image = tmp.path() / "P001.png", yaml = tmp.path() / "script.yaml";
    const cv::Mat input = lettering_pages::draw(page);
    raster::write_image(image.string(), input);
    std::vector<std::string> lines;
    for (const auto& b : page.balloons) lines.push_back(b.line);
    std::ofstream(yaml) << script_yaml(1, lines);

    // The upper left balloon's text rectangle, and which line its ink matches.
    const auto regions = typeset_bubbles::detect_bubbles(input).regions;
    // A point known to lie inside balloon 2's shape. It picks out the detected region whose text
    // box contains it.
    const cv::Point upper_left = lettering_pages::inside_point(page.balloons[2], page.size);
    const auto r = std::find_if(regions.begin(), regions.end(),
                                [&](const auto& g) { return g.box.contains(upper_left); });
    ASSERT_NE(r, regions.end());
    const std::string font = fixtures::japanese_font().string();
    const cv::Mat blank(input.size(), CV_8UC3, cv::Scalar(255, 255, 255));
    // The outputs here are PNG, so the threshold is stricter than with JPEG.
    auto holds = [&](const fs::path& out, const std::string& line) {
        return lettering_pages::line_agreement(raster::read_rgb(out.string()), blank, r->box, line,
                                               font) > 0.9;
    };
    const fs::path by_panel = tmp.path() / "panel.png", by_page = tmp.path() / "page.png";
    // With the default order, the upper-left balloon takes lines[2], the third line.
    auto run = run_tool({"--image", image.string(), "-y", yaml.string(), "-o", by_panel.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holds(by_panel, lines[2]));
    run = run_tool({"--image", image.string(), "-y", yaml.string(), "-o", by_page.string(),
                    "--order", "page"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holds(by_page, lines[1]));  // bands: the upper left is read second
}

// Folder mode over a mix of names: a page to do, its earlier output, a page missing from the
// script, a page with no number, and a .png file.
TEST_F(TypesetCommand, FolderModeSkipsEarlierOutputsAndReportsPagesItCannotDo) {
    const fs::path dir = tmp.path() / "pages";
    fs::create_directories(dir);
    fs::copy_file(image, dir / "P002.jpg");
    fs::copy_file(image, dir / "P002_typeset.jpg");  // an earlier output
    fs::copy_file(image, dir / "P009.jpg");          // not in the script
    fs::copy_file(image, dir / "Pcover.jpg");        // no number
    fs::copy_file(image, dir / "P003.png");          // not a "P*.jpg"
    // The run still exits with 0 although two pages could not be done; their reasons go to stderr.
    const auto r = run_tool({"--image-dir", dir.string(), "--yaml", yaml.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // P002 is page 2, which has one line in the script, against the five detected balloons.
    EXPECT_TRUE(contains(r.out, "\n[Page 2] P002.jpg\n  フキダシ検出: 5 個 / セリフ: 1 件\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "  → " + (dir / "P002_typeset.jpg").string())) << r.out;
    EXPECT_TRUE(contains(r.out, "\n[Page 9] P009.jpg\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n[Page ?] Pcover.jpg\n")) << r.out;
    // P003.png is not a "P*.jpg", so it is skipped without being reported.
    EXPECT_FALSE(contains(r.out, "P003")) << r.out;
    EXPECT_FALSE(contains(r.out, "P002_typeset.jpg]")) << r.out;
    EXPECT_TRUE(
        contains(r.err, "  ⚠️ 個数が一致しません（検出 5 / セリフ 1）"));
    EXPECT_TRUE(contains(r.err, "  YAML に Page 9 がありません。\n"));
    EXPECT_TRUE(contains(r.err, "  ページ番号を特定できません。--page で指定してください。\n"));
    // The earlier output is not taken as a page, so no name with a doubled suffix is written.
    EXPECT_FALSE(fs::exists(dir / "P002_typeset_typeset.jpg"));
    // A page missing from the script gets a report and a warning, but no output file.
    EXPECT_FALSE(fs::exists(dir / "P009_typeset.jpg"));
    // The earlier output was lettered afresh: no magenta in it any more.
    EXPECT_EQ(cv::countNonZero(typeset_bubbles::magenta_masks(
                                   raster::read_rgb((dir / "P002_typeset.jpg").string()))
                                   .strict),
              0);
}

// -p 0 must fall back to the name. An explicit page other than 0 must override the name.
TEST_F(TypesetCommand, PageOptionOutputAndDebugNames) {
    const fs::path out_dir = tmp.path() / "out";
    fs::create_directories(out_dir);
    // --page 0 counts as not given: the number comes from the name.
    auto r = run_tool({"--image", image.string(), "-y", yaml.string(), "-p", "0", "-o",
                       (out_dir / "P001_typeset.jpg").string(), "--debug"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[Page 1] P001.jpg")) << r.out;
    EXPECT_TRUE(fs::exists(out_dir / "P001_typeset.jpg"));
    EXPECT_TRUE(fs::exists(out_dir / "P001_typeset_debug.png"));
    // An explicit page wins over the name.
    r = run_tool({"--image", image.string(), "-y", yaml.string(), "--page", "2", "-o",
                  (out_dir / "second.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[Page 2] P001.jpg\n  フキダシ検出: 5 個 / セリフ: 1 件")) << r.out;
    // A .png output asked for with -o is written as a 3-channel image, with no alpha.
    EXPECT_EQ(cv::imread((out_dir / "second.png").string(), cv::IMREAD_UNCHANGED).channels(), 3);
}

// Usage errors (bad or missing arguments, an output that would overwrite the input) exit with 2.
// Errors found while running (missing files, unusable font) exit with 1.
TEST_F(TypesetCommand, FailuresAndTheirExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of the error output
    };
    const std::string img = image.string(), y = yaml.string();
    // A page whose name is what --debug would write beside the output "a.png".
    const fs::path debug_named = tmp.path() / "a_debug.png";
    // A copy of the page named exactly as the debug image of the output "a.png" would be. Running
    // the case must not write over it.
    fs::copy_file(image, debug_named);
    const std::string debug_before = base::read_file(debug_named);
    // A font that is a FIFO would hold FreeType for ever.
    const fixtures::Fifo font_fifo(tmp.path() / "font.ttf");
    const Case cases[] = {
        {{"--image", img}, 2, "使い方: typeset_bubbles"},  // --yaml is required
        {{"--image", img, "-y", y, "--page", "two"}, 2, "整数を指定してください（two）"},
        {{"--image", img, "-y", y, "--bogus"}, 2, "知らない引数があります"},
        {{"--image", img, "-y", y, "--order", "row"}, 2, "panel か page を指定してください（row）"},
        {{"-y", y}, 1, "Error: --image か --image-dir のどちらかが必要です。\n"},
        {{"--image", img, "-y", y, "--font", "/no/font.ttf"},
         1,
         "指定フォントが見つかりません: /no/font.ttf\n"},
        {{"--image", (tmp.path() / "P004.jpg").string(), "-y", y, "-p", "1"}, 1, "P004.jpg"},
        {{"--image", img, "-y", (tmp.path() / "none.yaml").string()}, 1, "none.yaml"},
        // The source page is never overwritten, however its name is written.
        {{"--image", img, "-y", y, "--out", img}, 2, "--out が元の画像と同じです"},
        {{"--image", img, "-y", y, "--out",
          (image.parent_path() / "." / image.filename()).string()},
         2,
         "--out が元の画像と同じです"},
        {{"--image", debug_named.string(), "-y", y, "-p", "1", "--out",
          (tmp.path() / "a.png").string(), "--debug"},
         2,
         "--debug の画像が元の画像と同じ名前になります"},
        {{"--image", img, "-y", y, "--font", (tmp.path() / "font.ttf").string()},
         1,
         "指定フォントを使えません: " + (tmp.path() / "font.ttf").string()},
    };
    // The source page is read before all cases and compared after them, so no case may have
    // written to it.
    const std::string before = base::read_file(image);
    for (const auto& c : cases) {
        const auto r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.err << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    EXPECT_EQ(base::read_file(image), before);
    EXPECT_EQ(base::read_file(debug_named), debug_before);
    // --help exits with 0 and must list the tool's purpose and the description of each option.
    const auto help = run_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part :
         {"空フキダシに日本語を縦書きで流し込む（写植）", "写植モードで生成した画像 1枚",
          "画像フォルダ（P001.jpg 等をまとめて処理）", "セリフの入った script.yaml",
          "--image のときのページ番号（省略時はファイル名から推測）",
          "出力パス（省略時は <元名>_typeset.jpg）", "使用するフォントファイル",
          "検出枠を可視化した画像も出す", "フキダシの順番"})
        EXPECT_TRUE(contains(help.out, part)) << part;
}

}  // namespace
