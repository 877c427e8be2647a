/*
 * Checks how pages are found, ordered, chosen and rendered. The `named` and `labels` helpers turn
 * bare file names into page entries and back into display labels, so selection can be tested
 * without any files on disk. Listing tests write real files into a temporary folder. Selection
 * tests drive `select_pages` and `select_pages_multi` through their count, start and random modes
 * and compare the user notes word for word. The `PdfPages` fixture writes a small PDF that the
 * listing, rendering, threading and broken-file tests all read.
 */
#include "page_flip_video/sources.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "page_flip_video/sources_internal.hpp"

namespace {

namespace fs = std::filesystem;
using koma_video::Options;
using page_flip_video::PageEntry;
using page_flip_video::PageList;
using page_flip_video::PdfSrc;

// Maps each entry to its `page_label`, keeping list order, so a whole result can be compared as
// one vector of strings.
std::vector<std::string> labels(const PageList& pages) {
    std::vector<std::string> out;
    for (const auto& e : pages) out.push_back(page_flip_video::page_label(e.n, e.src));
    return out;
}

// Pages named only; their contents do not matter to listing and selection.
PageList named(const std::vector<std::string>& names) {
    PageList out;
    for (const auto& name : names) {
        // A name that fails to match records a failure but still adds an entry numbered 0, so the
        // list keeps one entry per name.
        const auto m = page_flip_video::match_page_name(name);
        EXPECT_TRUE(m) << name;
        // The "/m/" paths do not exist; selection works only from the number and the path text.
        out.push_back({m ? m->number : 0, "/m/" + name});
    }
    return out;
}

// Full-width digits count: "P１２" parses as 12. A name is rejected for a .gif extension, a hyphen
// inside the number, no digits, a suffix after the extension, a leading character or a non-ASCII
// letter.
TEST(PageNames, MatchWholeNameInAnyCaseAndAnyScriptsDigits) {
    struct Case {
        const char* name;
        int number;  // -1: not a page
        const char* letters;
    } cases[] = {
        {"P001.jpg", 1, ""},      {"p12.PNG", 12, ""},   {"P005a.jpeg", 5, "a"},
        {"P005AB.Jpg", 5, "AB"},  {"P１２.jpg", 12, ""}, {"P004.gif", -1, ""},
        {"cover.jpg", -1, ""},    {"P01-2.jpg", -1, ""}, {"P.jpg", -1, ""},
        {"P001.jpg.bak", -1, ""}, {"xP001.jpg", -1, ""}, {"P001é.jpg", -1, ""},
    };
    for (const auto& c : cases) {
        const auto m = page_flip_video::match_page_name(c.name);
        // A negative number marks a name that must not match at all.
        if (c.number < 0) {
            EXPECT_FALSE(m) << c.name;
        } else {
            // ASSERT stops this case before `m` is dereferenced when the match is empty.
            ASSERT_TRUE(m) << c.name;
            EXPECT_EQ(m->number, c.number) << c.name;
            EXPECT_EQ(m->letters, c.letters) << c.name;
        }
    }
}

// Upper and lower case in the prefix and extension are both accepted. Files that are not pages,
// folders and broken links are left out silently.
TEST(PageListing, KeepsOnlyPageImagesInPageOrder) {
    base::TempDir dir;
    for (const char* name :
         {"p003.JPEG", "P002a.jpg", "P001.jpg", "P004.gif", "cover.jpg", "P002.png"})
        fixtures::write_bytes(dir.path() / name, "x");
    fs::create_directory(dir.path() / "P005.jpg");  // a folder, not a page
    fs::create_symlink(dir.path() / "P001.jpg",
                       dir.path() / "P006.jpg");  // a link to a file counts
    fs::create_symlink(dir.path() / "missing.jpg",
                       dir.path() / "P007.jpg");  // a broken link does not
    const PageList pages = page_flip_video::list_pages(dir.path());
    // P004.gif (wrong extension), cover.jpg (no page name), the P005.jpg folder and the broken
    // P007.jpg link are all absent, while the P006.jpg link is kept.
    EXPECT_EQ(labels(pages), (std::vector<std::string>{"P001", "P002", "P002a", "p003", "P006"}));
    // Index 3 is "p003": its number is still parsed as 3 despite the lower-case prefix and the
    // .JPEG extension.
    EXPECT_EQ(pages[3].n, 3);
    // A missing folder throws instead of giving an empty list.
    EXPECT_THROW(page_flip_video::list_pages(dir.path() / "nope"), fs::filesystem_error);
}

// P005 and P05 share number 5 and have no letters, so the stem text decides: "P005" sorts before
// "P05". P9 precedes P010 because the number is compared as a number, not as text.
TEST(PageListing, OrdersByNumberThenLettersThenStem) {
    base::TempDir dir;
    for (const char* name : {"P05.jpg", "P010.jpg", "P005b.jpg", "P9.jpg", "P005A.jpg", "P005.jpg"})
        fixtures::write_bytes(dir.path() / name, "x");
    EXPECT_EQ(labels(page_flip_video::list_pages(dir.path())),
              (std::vector<std::string>{"P005", "P05", "P005A", "P005b", "P9", "P010"}));
    // The same page under two extensions is equal on every key, so the sort keeps listing order.
    EXPECT_EQ(page_flip_video::_page_sort_key({7, std::string("/a/P007.jpg")}),
              page_flip_video::_page_sort_key({7, std::string("/a/P007.png")}));
}

// Each case gives the available pages, a count and a start page, then the expected pages and
// notes. A start page that is missing moves to the next existing page. A start past the end gives
// nothing. Lettered pages such as P005a count as pages of their own. Asking for more pages than
// remain gives what is left, with a note.
TEST(PageSelection, CountsRunsAndTheirNotes) {
    Options o;
    o.select_mode = "count";
    struct Case {
        std::vector<std::string> pages;
        int count, start;
        std::vector<std::string> want;
        std::vector<std::string> notes;
    } cases[] = {
        {{"P001.jpg", "P002.jpg", "P003.jpg"},
         5,
         1,
         {"P001", "P002", "P003"},
         {"指定 5 枚に対し画像は 3 枚のため、全部を使います"}},
        {{"P001.jpg", "P002.jpg", "P003.jpg"}, 3, 1, {"P001", "P002", "P003"}, {}},
        {{"P001.jpg", "P002.jpg", "P003.jpg", "P005.jpg", "P006.jpg"},
         2,
         4,
         {"P005", "P006"},
         {"P004 が無いため、P005 から始めます"}},
        {{"P001.jpg", "P002.jpg", "P003.jpg", "P005.jpg", "P006.jpg"},
         2,
         7,
         {},
         {"P007 以降の画像がありません"}},
        {{"P004.jpg", "P005.jpg", "P005a.jpg", "P006.jpg"}, 2, 5, {"P005", "P005a"}, {}},
        {{"P001.jpg", "P002.jpg", "P003.jpg", "P004.jpg"},
         3,
         3,
         {"P003", "P004"},
         {"P003 以降は 2 枚しかありません"}},
        {{"P001.jpg", "P002.jpg", "P003.jpg"},
         0,
         2,
         {"P002"},
         {}},  // a count of 0 still takes one page
        {{}, 2, 1, {}, {"P001.jpg のような画像が見つかりません"}},
    };
    // The one `Options` object is reused across cases, so count and start_page must both be reset
    // on every pass.
    for (const auto& c : cases) {
        o.count = c.count;
        o.start_page = c.start;
        // `select_pages` returns the chosen pages together with the notes shown to the user.
        const auto [pages, notes] = page_flip_video::select_pages(named(c.pages), o);
        EXPECT_EQ(labels(pages), c.want) << c.count << "/" << c.start;
        EXPECT_EQ(notes, c.notes) << c.count << "/" << c.start;
    }
}

// With start_mode "random" and the same seed, the sample is the same on every call, comes back in
// page order, and contains the first page by default.
TEST(PageSelection, RandomSampleIsRepeatableSortedAndKeepsTheFirstPage) {
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i) names.push_back("P" + std::to_string(100 + i) + ".jpg");
    const PageList pages = named(names);
    Options o;
    o.select_mode = "count";
    o.start_mode = "random";
    o.count = 6;
    o.seed = 42;
    const auto a = page_flip_video::select_pages(pages, o).first;
    EXPECT_EQ(a, page_flip_video::select_pages(pages, o).first);
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a.front(), pages.front());
    // A strictly rising page number proves both sorting and no repeats.
    for (std::size_t i = 1; i < a.size(); ++i) EXPECT_LT(a[i - 1].n, a[i].n);
    o.seed = 43;
    // A different seed gives a different sample of these 20 pages.
    EXPECT_NE(a, page_flip_video::select_pages(pages, o).first);

    // With one page asked and the first page kept, that first page is the whole sample.
    o.count = 1;
    EXPECT_EQ(page_flip_video::select_pages(pages, o).first, PageList{pages.front()});
    o.keep_first = false;
    o.count = 20;  // all pages: every page, no sampling
    EXPECT_EQ(page_flip_video::select_pages(pages, o).first, pages);
}

// `_spread` picks k indices evenly from 0 to n-1 with a step of (n-1)/(k-1), rounding halves to
// even. For n=8, k=3 the step is 3.5, giving 0, 3.5→4, 7. For n=6, k=3 the step is 2.5, giving 0,
// 2.5→2, 5. Asking for more picks than there are pages returns every page.
TEST(PageSelection, SpreadPicksEvenPositionsWithHalvesToEven) {
    PageList pages;
    // Page numbers equal their positions, so the returned numbers are the chosen indices.
    for (int i = 0; i < 10; ++i)
        pages.push_back({i, std::string("/m/P" + std::to_string(i) + ".jpg")});
    auto positions = [&](std::size_t n, std::size_t k) {
        std::vector<int> out;
        for (const auto& e :
             page_flip_video::_spread(PageList(pages.begin(), pages.begin() + n), k))
            out.push_back(e.n);
        return out;
    };
    EXPECT_EQ(positions(10, 4), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(positions(8, 3), (std::vector<int>{0, 4, 7}));  // 3.5 rounds to 4
    EXPECT_EQ(positions(6, 3), (std::vector<int>{0, 2, 5}));  // 2.5 rounds to 2
    EXPECT_EQ(positions(5, 9), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(positions(5, 1), (std::vector<int>{0}));
    EXPECT_EQ(positions(0, 0), (std::vector<int>{}));
}

// With default options, each source gives as many pages as the smaller one holds, folder first and
// then alternating. The folder's 10 pages are spread to 4 (step 3: P1, P4, P7, P10) to pair with
// the PDF's 4.
TEST(PageSelection, TwoSourcesAlternate) {
    std::vector<std::string> names;
    for (int i = 1; i <= 10; ++i) names.push_back("P" + std::to_string(i) + ".jpg");
    const PageList folder = named(names);
    PageList pdf;
    // The PDF index is zero-based while the page number is i+1.
    for (int i = 0; i < 4; ++i) pdf.push_back({i + 1, PdfSrc{"/m/s.pdf", i}});
    const page_flip_video::SourceList sources = {{"画像フォルダ", folder}, {"PDF", pdf}};

    Options o;
    auto [all, notes] = page_flip_video::select_pages_multi(sources, o);
    EXPECT_EQ(labels(all), (std::vector<std::string>{"P1", "PDF p.1", "P4", "PDF p.2", "P7",
                                                     "PDF p.3", "P10", "PDF p.4"}));
    EXPECT_EQ(notes, (std::vector<std::string>{"少ない方（4枚）に合わせて選びます"}));

    // A count of 1 takes only the folder's first page.
    o.select_mode = "count";
    o.count = 1;
    EXPECT_EQ(labels(page_flip_video::select_pages_multi(sources, o).first),
              (std::vector<std::string>{"P1"}));

    o.count = 7;  // 4 from the folder, 3 asked of the PDF, which has only two from page 3 on
    o.start_page = 3;
    auto [some, some_notes] = page_flip_video::select_pages_multi(sources, o);
    // Once the PDF runs out after p.4, the rest of the folder's four pages follow one after
    // another.
    EXPECT_EQ(labels(some),
              (std::vector<std::string>{"P3", "PDF p.3", "P4", "PDF p.4", "P5", "P6"}));
    // A note from one source is prefixed with that source's name.
    EXPECT_EQ(some_notes, (std::vector<std::string>{"PDF: P003 以降は 2 枚しかありません"}));

    // A list holding only an empty folder gives a note, not an exception.
    EXPECT_EQ(page_flip_video::select_pages_multi({{"画像フォルダ", {}}}, o).second,
              (std::vector<std::string>{"使える素材（画像フォルダかPDF）がありません"}));
    // Setting voice_json switches to narration mode, and a narration over a PDF alone throws
    // `InputError`.
    o.voice_json = "/m/v_panel_timeline.json";
    try {
        page_flip_video::select_pages_multi({{"PDF", pdf}}, o);
        FAIL() << "a narration over a PDF alone must be refused";
    } catch (const base::InputError& e) {
        EXPECT_STREQ(e.what(),
                     "読み上げ音声に合わせるときは、画像フォルダを使ってください（PDFは対象外）");
    }
    // Empty sources are dropped before the narration is asked: an empty folder says so.
    const auto [none, none_notes] = page_flip_video::select_pages_multi({{"画像フォルダ", {}}}, o);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none_notes,
              (std::vector<std::string>{"使える素材（画像フォルダかPDF）がありません"}));
}

// An image page is labelled by its file stem. For PdfSrc index 2, both the label and `text()` show
// page 3. `source_dir` of a PDF is the PDF's folder. Equal PdfSrc values hash equally.
TEST(PageLabels, NameImagesAndPdfPages) {
    EXPECT_EQ(page_flip_video::page_label(5, std::string("/x/P005a.jpg")), "P005a");
    EXPECT_EQ(page_flip_video::page_label(3, PdfSrc{"/x/story.pdf", 2}), "PDF p.3");
    EXPECT_EQ((PdfSrc{"/x/story.pdf", 2}.text()), "story.pdf#3");
    EXPECT_EQ(page_flip_video::source_dir(PdfSrc{"/x/story.pdf", 2}), fs::path("/x"));
    EXPECT_EQ(std::hash<PdfSrc>()(PdfSrc{"/x/a.pdf", 1}),
              std::hash<PdfSrc>()(PdfSrc{"/x/a.pdf", 1}));
}

// Runs `SetUp` before each test to write a fresh three-page PDF of size 595 by 842 into the
// fixture's temporary folder. The first page carries a solid red picture, the second is blank and
// the third is rotated by 90.
class PdfPages : public ::testing::Test {
protected:
    void SetUp() override {
        pdf = (dir.path() / "story.pdf").string();
        cv::Mat red = fixtures::solid_page(60, 85, cv::Scalar(255, 0, 0));
        fixtures::write_pdf(pdf, {{595, 842, red, 0}, {595, 842, {}, 0}, {595, 842, {}, 90}});
    }
    base::TempDir dir;
    std::string pdf;
};

// `list_pdf_pages` gives one entry per page, with a one-based number and a zero-based index.
TEST_F(PdfPages, ListsAndRendersAtTheFittedScale) {
    const PageList pages = page_flip_video::list_pdf_pages(pdf);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2], (PageEntry{3, PdfSrc{pdf, 2}}));

    // A4 for 1080×1920: z = 1080/595 × 1.15 ≈ 2.0874, about 1242 × 1758 pixels.
    const cv::Mat a = page_flip_video::render_pdf_page({pdf, 0}, 1080, 1920);
    // Rendering yields three 8-bit channels with no alpha.
    EXPECT_EQ(a.type(), CV_8UC3);
    EXPECT_NEAR(a.cols, 1242, 1);
    EXPECT_NEAR(a.rows, 1758, 1);
    // The centre pixel falls inside the red picture.
    const cv::Vec3b mid = a.at<cv::Vec3b>(a.rows / 2, a.cols / 2);
    EXPECT_GT(mid[0], 200);  // red first
    EXPECT_LT(mid[2], 60);

    // An empty page is white, not transparent black.
    const cv::Mat b = page_flip_video::render_pdf_page({pdf, 1}, 1080, 1920);
    // `cv::mean` returns four values; the fourth is 0 for a three-channel image.
    EXPECT_EQ(cv::mean(b), cv::Scalar(255, 255, 255, 0));

    // A rotated page is rendered as displayed: landscape, fitted by its width.
    const cv::Mat c = page_flip_video::render_pdf_page({pdf, 2}, 1080, 1920);
    // Rotation swaps the displayed shape, so the width 1080 × 1.15 ≈ 1242 now sets the scale.
    EXPECT_GT(c.cols, c.rows);
    EXPECT_NEAR(c.cols, 1080 * 1.15, 1.5);

    // An image path passes through unchanged as the string alternative; the file is never opened.
    const auto input = page_flip_video::load_source(std::string("/x/P001.jpg"), 1080, 1920);
    EXPECT_EQ(std::get<std::string>(input), "/x/P001.jpg");
    // At half the frame size, the rendered width is half of the full-size width rounded up, for
    // example 1242 → 621.
    EXPECT_EQ(std::get<cv::Mat>(page_flip_video::load_source(PdfSrc{pdf, 1}, 540, 960)).cols,
              b.cols / 2 + (b.cols % 2));
}

TEST_F(PdfPages, EachThreadRendersWithItsOwnDocument) {
    std::vector<cv::Mat> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 3; ++k)
                got[t] = page_flip_video::render_pdf_page({pdf, 0}, 540, 960);
        });
    for (auto& th : threads) th.join();
    // All four renders must match the first thread's image.
    for (int t = 1; t < 4; ++t) EXPECT_TRUE(fixtures::images_match(got[0], got[t]));
}

// A PDF header with no objects, bytes that are not a PDF and an empty file each raise `RunFailure`
// with the fixed message. A missing file raises `filesystem_error` instead.
TEST_F(PdfPages, BrokenFilesGiveTheUsersMessage) {
    const std::string want = "PDFを開けません（壊れているか、PDFではありません）: ";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {{"broken.pdf", "%PDF-1.7\n garbage without objects"},
                 {"image.pdf", base::read_file(pdf).substr(0, 0) + "\x89PNG\r\n\x1a\n....."},
                 {"empty.pdf", ""}};
    for (const auto& c : cases) {
        const auto p = (dir.path() / c.name).string();
        fixtures::write_bytes(p, c.bytes);
        try {
            page_flip_video::list_pdf_pages(p);
            ADD_FAILURE() << c.name << " opened";
        } catch (const base::RunFailure& e) {
            // The message ends with the file name alone, not the full path.
            EXPECT_EQ(e.what(), want + c.name);
        }
    }
    EXPECT_THROW(page_flip_video::list_pdf_pages((dir.path() / "missing.pdf").string()),
                 fs::filesystem_error);
}

}  // namespace
