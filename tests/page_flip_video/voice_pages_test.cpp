/*
 * Checks how a narration timing file steers page choice and timing. The `images` and `stems`
 * helpers build sorted folder page lists without opening images. The `VoicePages` fixture writes
 * each timing JSON under a fresh name and points its shared options at it. Tests classify doors
 * and silent pages, and check which pages `select_pages_multi` keeps or drops, with its notes and
 * refusals. `VoicePlans` then checks how `voice_plan` lays the narration out as one trim or as
 * separate segments.
 */
#include "page_flip_video/voice_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "fixtures/fixtures.hpp"
#include "page_flip_video/sources_internal.hpp"

namespace {

namespace fs = std::filesystem;
using page_flip_video::PageList;
using page_flip_video::PdfSrc;
using page_flip_video::VoicePlanPage;
using page_flip_video::VoiceSegment;

// Page entries for image names, in page order. Choosing pages never opens the images.
PageList images(const std::vector<std::string>& stems) {
    // Each stem must form a valid page name, since the match result is used without a check.
    PageList out;
    for (const auto& stem : stems) {
        const auto m = page_flip_video::match_page_name(stem + ".jpg");
        out.push_back({m->number, "/m/" + stem + ".jpg"});
    }
    // A stable sort on `_page_sort_key` gives the same order the folder listing would.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return page_flip_video::_page_sort_key(a) < page_flip_video::_page_sort_key(b);
    });
    return out;
}

std::vector<std::string> labels(const PageList& pages) {
    std::vector<std::string> out;
    for (const auto& e : pages) out.push_back(page_flip_video::page_label(e.n, e.src));
    return out;
}

// Tags every number from `from` to `to` inclusive; `stems(0, 2)` gives "P000", "P001", "P002".
std::vector<std::string> stems(int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n) out.push_back(base::page_tag(n));
    return out;
}

// The options `o` persist across `select` calls within one test, so settings changed mid-test
// carry into later calls.
class VoicePages : public ::testing::Test {
protected:
    // A timing file narrating `pages`, each page five seconds after the last.
    void narrate(const std::vector<int>& pages) {
        // With five seconds per page, the narration {1, 2, 3} starts at 0, 5 and 10 and lasts 15.
        nlohmann::json j = {{"duration", 5.0 * static_cast<double>(pages.size())}};
        for (std::size_t i = 0; i < pages.size(); ++i)
            j["pages"].push_back({{"page", pages[i]}, {"start", 5.0 * static_cast<double>(i)}});
        write_timing(j);
    }
    void write_timing(const nlohmann::json& j) {
        // A new name per file: the reading is cached by path and modification time.
        o.voice_json = (dir.path() / ("s" + std::to_string(++files) + "_timeline.json")).string();
        fixtures::write_bytes(o.voice_json, j.dump());
    }
    // Wraps the single folder source as `SOURCE_FOLDER`, the only source narration accepts.
    std::pair<PageList, page_flip_video::Notes> select(const PageList& folder) {
        return page_flip_video::select_pages_multi({{page_flip_video::SOURCE_FOLDER, folder}}, o);
    }
    base::TempDir dir;
    int files = 0;
    koma_video::Options o;
};

// An image with letters after its number is a door. A page is silent when it is a door or its
// number is not narrated. A PDF page can only be silent by number.
TEST(VoicePageKinds, DoorsAndSilentPages) {
    const std::set<int> nums = {1, 2, 4};
    struct Case {
        int n;
        page_flip_video::PageSource src;
        bool door, silent;
    } cases[] = {
        {5, std::string("/m/P005a.jpg"), true, true},  // a door, even past the narration
        {2, std::string("/m/P002.jpg"), false, false},
        {0, std::string("/m/P000.png"), false, true},  // a cover before the narration
        {3, std::string("/m/P003.jpg"), false, true},  // a gap inside it
        {6, std::string("/m/P006.jpg"), false, false},
        {3, PdfSrc{"/m/s.pdf", 2}, false, true},  // a PDF page is never a door
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_flip_video::_is_door(c.src), c.door) << c.n;
        EXPECT_EQ(page_flip_video::_is_silent(c.n, c.src, nums), c.silent) << c.n;
    }
}

// The narration covers pages 1–5, and the folder holds P000–P007 plus P003a. P006 and P007 come
// after the narration and are dropped. Cover P000 and door P003a are kept as silent pages, so
// there are 2 of them.
TEST_F(VoicePages, SilentPagesFollowTheirPagesAndPagesPastTheNarrationDrop) {
    narrate({1, 2, 3, 4, 5});
    auto folder = stems(0, 7);
    folder.push_back("P003a");
    const PageList pages = images(folder);

    const auto [with_doors, notes] = select(pages);
    EXPECT_EQ(labels(with_doors),
              (std::vector<std::string>{"P000", "P001", "P002", "P003", "P003a", "P004", "P005"}));
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "音声に無いページは使いません（2枚: P006〜P007）",
                         "扉・声の無いページ 2枚を、音のない静止ページ（各 1秒）として入れます"}));

    // With doors off, only narrated pages remain and the silent-page note disappears.
    o.voice_doors = false;
    const auto [no_doors, fewer] = select(pages);
    EXPECT_EQ(labels(no_doors), stems(1, 5));
    EXPECT_EQ(fewer, (std::vector<std::string>{"音声に無いページは使いません（2枚: P006〜P007）"}));

    // A range keeps the silent pages of other pages out, but the cover goes with the first
    // chosen page; the seconds print shortest.
    o.voice_doors = true;
    // A door time of 1.5 prints as "1.5秒", while the default prints as "1秒".
    o.door_sec = 1.5;
    o.voice_from = 2;
    o.voice_to = 3;
    const auto [ranged, ranged_notes] = select(pages);
    // With the range set to 2–3, P000 rides with page 2 and P003a with page 3; pages outside the
    // range leave.
    EXPECT_EQ(labels(ranged), (std::vector<std::string>{"P000", "P002", "P003", "P003a"}));
    EXPECT_EQ(ranged_notes.back(),
              "扉・声の無いページ 2枚を、音のない静止ページ（各 1.5秒）として入れます");
}

// `voice_candidates` returns the narrated numbers that also have images: {1, 2, 4} of {1, 2, 3,
// 4}.
TEST_F(VoicePages, NarratedPagesWithoutImagesAreNamed) {
    narrate({1, 2, 3, 4});
    const PageList pages = images({"P001", "P002", "P004"});
    EXPECT_EQ(page_flip_video::voice_candidates({{"画像フォルダ", pages}}, o),
              (std::vector<int>{1, 2, 4}));
    const auto [chosen, notes] = select(pages);
    EXPECT_EQ(labels(chosen), (std::vector<std::string>{"P001", "P002", "P004"}));
    EXPECT_EQ(
        notes,
        (std::vector<std::string>{"音声にあるが画像が無いページは使いません（1ページ: P003）"}));

    // More than six: the first six and an ellipsis.
    narrate({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Narrated pages 1–10 against images 1 and 5 leave 8 missing; the note names six of them and
    // then "…".
    EXPECT_EQ(select(images({"P001", "P005"})).second.front(),
              "音声にあるが画像が無いページは使いません（8ページ: P002, P003, P004, P006, P007, "
              "P008 …）");
}

// Page 3 has an image but no narration, so it becomes a silent page placed after page 2.
TEST_F(VoicePages, AGapPageGoesWithThePageBeforeIt) {
    narrate({1, 2, 4});
    const PageList pages = images(stems(1, 4));
    const auto [all, notes] = select(pages);
    EXPECT_EQ(labels(all), stems(1, 4));
    EXPECT_EQ(notes.back(), "扉・声の無いページ 1枚を、音のない静止ページ（各 1秒）として入れます");

    // Only page 1 chosen: the gap after page 2 stays out.
    o.select_mode = "count";
    o.count = 1;
    const auto [one, one_notes] = select(pages);
    EXPECT_EQ(labels(one), (std::vector<std::string>{"P001"}));
    EXPECT_TRUE(one_notes.empty());
}

// With the narration starting at page 3, start_page 1 begins counting at P003 and takes two pages.
TEST_F(VoicePages, CountingStartsAtTheNarration) {
    narrate({3, 4, 5, 6, 7, 8, 9});
    o.select_mode = "count";
    o.start_mode = "seq";
    o.start_page = 1;
    o.count = 2;
    const auto [chosen, notes] = select(images(stems(3, 9)));
    EXPECT_EQ(labels(chosen), (std::vector<std::string>{"P003", "P004"}));
    EXPECT_TRUE(notes.empty());  // no word about page 1 missing
}

// A PDF-only source list is refused, as is a folder with no narrated page; the second message
// names the narration's page range.
TEST_F(VoicePages, RefusesWithoutImagesToNarrate) {
    narrate({1, 2, 3});
    struct Case {
        page_flip_video::SourceList sources;
        const char* message;
    } cases[] = {
        {{{"PDF", {{1, PdfSrc{"/m/s.pdf", 0}}}}},
         "読み上げ音声に合わせるときは、画像フォルダを使ってください（PDFは対象外）"},
        {{{"画像フォルダ", images({"P007"})}},
         "音声と画像の両方にあるページがありません（音声は "
         "P001〜P003、画像の番号を確かめてください）"},
    };
    for (const auto& c : cases) {
        try {
            page_flip_video::select_pages_multi(c.sources, o);
            FAIL() << c.message;
        } catch (const base::InputError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Page 1 starts at 0.5 and each later page at a multiple of 5. The file's page_turn of 1.0 is the
// standard turn length.
class VoicePlans : public VoicePages {
protected:
    void SetUp() override {
        // Page 2 has its own turn (9.0–9.6); the others cut at the next page's narration.
        write_timing({{"duration", 20.0},
                      {"page_turn", 1.0},
                      {"pages",
                       {{{"page", 1}, {"start", 0.5}},
                        {{"page", 2}, {"start", 5.0}},
                        {{"page", 3}, {"start", 10.0}},
                        {{"page", 4}, {"start", 15.0}}}},
                      {"turns", {{{"from_page", 2}, {"start", 9.0}, {"end", 9.6}}}}});
    }

    // Compares plan pages field by field: page number, output start, turn start, end and door
    // flag, with 1e-9 tolerance on times.
    static void expect_pages(const std::vector<VoicePlanPage>& got,
                             const std::vector<VoicePlanPage>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].page, want[i].page) << i;
            EXPECT_NEAR(got[i].start, want[i].start, 1e-9) << i;
            EXPECT_NEAR(got[i].flip_start, want[i].flip_start, 1e-9) << i;
            EXPECT_NEAR(got[i].end, want[i].end, 1e-9) << i;
            EXPECT_EQ(got[i].door, want[i].door) << i;
        }
    }
    static void expect_segments(const std::vector<VoiceSegment>& got,
                                const std::vector<VoiceSegment>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].src_start, want[i].src_start, 1e-9) << i;
            EXPECT_NEAR(got[i].length, want[i].length, 1e-9) << i;
            EXPECT_NEAR(got[i].out_start, want[i].out_start, 1e-9) << i;
        }
    }
};

// Consecutive pages 2–4 make one continuous cut from 5.0 to the duration 20.0. Page 2 flips at
// 9.0−5.0 = 4.0 and ends at 9.6−5.0 = 4.6. Page 3 flips and ends at 15.0−5.0 = 10.0. `all_pages`
// still lists every narrated page.
TEST_F(VoicePlans, ConsecutivePagesAreOneTrim) {
    const PageList pages = images({"P002", "P003", "P004"});
    const auto plan = page_flip_video::voice_plan(o, &pages);
    // From page 2's narration to page 4's end.
    ASSERT_TRUE(plan.trim);
    EXPECT_DOUBLE_EQ(plan.trim->start, 5.0);
    EXPECT_DOUBLE_EQ(plan.trim->length, 15.0);
    EXPECT_FALSE(plan.segments);
    EXPECT_DOUBLE_EQ(plan.duration, 15.0);
    expect_pages(
        plan.pages,
        {{2, 0.0, 4.0, 4.6, false}, {3, 4.6, 10.0, 10.0, false}, {4, 10.0, 15.0, 15.0, false}});
    EXPECT_EQ(plan.all_pages, (std::vector<int>{1, 2, 3, 4}));

    // Without a page list: the range of the options.
    o.voice_from = 2;
    o.voice_to = 3;
    // Without a page list, `voice_from` and `voice_to` (2–3) decide, so the cut runs from 5.0 to
    // page 4's start at 15.0.
    const auto range = page_flip_video::voice_plan(o);
    ASSERT_TRUE(range.trim);
    EXPECT_DOUBLE_EQ(range.trim->start, 5.0);
    EXPECT_DOUBLE_EQ(range.trim->length, 10.0);
}

// In the second case, page 1 flips at 5.0−0.5 = 4.5 and then turns for 1.0, ending at 5.5. Page
// 3's audio starts at 9.6, the end of page 2's turn, and runs 5.4 s, so it flips at 10.9. In the
// third case, door P002a holds 1.0 s (the default) then turns 1.0 s, ending at 6.6.
TEST_F(VoicePlans, GapsAndSilentPagesAreLaidOutInPieces) {
    struct Case {
        std::vector<std::string> pages;
        std::vector<VoicePlanPage> want;
        std::vector<VoiceSegment> segments;
    } cases[] = {
        // Page 2 from its voice, its own 0.6 s turn, then page 4 from where it becomes visible.
        {{"P002", "P004"},
         {{2, 0.0, 4.0, 4.6, false}, {4, 4.6, 9.6, 9.6, false}},
         {{5.0, 4.0, 0.0}, {15.0, 5.0, 4.6}}},
        // Page 1 cuts without a turn of its own: the standard turn of 1.0 s.
        {{"P001", "P003"},
         {{1, 0.0, 4.5, 5.5, false}, {3, 5.5, 10.9, 10.9, false}},
         {{0.5, 4.5, 0.0}, {9.6, 5.4, 5.5}}},
        // A door in between holds for door_sec and turns; a door last does not turn.
        {{"P002", "P002a", "P003", "P003a"},
         {{2, 0.0, 4.0, 4.6, false},
          {2, 4.6, 5.6, 6.6, true},
          {3, 6.6, 12.0, 13.0, false},
          {3, 13.0, 14.0, 14.0, true}},
         {{5.0, 4.0, 0.0}, {9.6, 5.4, 6.6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages.front() + "…" + c.pages.back());
        const PageList pages = images(c.pages);
        const auto plan = page_flip_video::voice_plan(o, &pages);
        // A gap or a door breaks continuity, so the plan has segments and no trim.
        EXPECT_FALSE(plan.trim);
        ASSERT_TRUE(plan.segments);
        expect_pages(plan.pages, c.want);
        expect_segments(*plan.segments, c.segments);
        // The plan's duration is the last page's end.
        EXPECT_NEAR(plan.duration, c.want.back().end, 1e-9);
    }

    // Page 5 is not in the narration, so planning it is refused.
    const PageList beyond = images({"P004", "P005"});
    try {
        page_flip_video::voice_plan(o, &beyond);
        FAIL();
    } catch (const base::InputError& e) {
        EXPECT_STREQ(e.what(), "使うページに、音声に無いページが含まれています");
    }
}

}  // namespace
