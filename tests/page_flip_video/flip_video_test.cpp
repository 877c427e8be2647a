/*
 * Checks the page-flip video's time plan, its matching of sound files to pages and its full
 * builds. timing turns a page count and Options into frames per item and a plan of (hold, turn)
 * frame pairs, and plan_frames must give the same plan. Title cards, last cards, narration
 * timelines and page sounds add items or lengthen them. match_audio_files pairs sound files with
 * page labels, either by the number in each name or by natural name order from _natural_key. The
 * FlipBuild cases run build_video with ffmpeg and compare the file, its progress messages and its
 * failures with what timing reports for the same options.
 */
#include "page_flip_video/flip_video.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/small_build.hpp"
#include "fixtures/video_probe.hpp"
#include "page_flip_video/audio_files.hpp"
#include "page_flip_video/audio_files_internal.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/encoder_internal.hpp"
#include "page_flip_video/flip_video_internal.hpp"

namespace {

namespace fs = std::filesystem;
using koma_video::Options;
using page_flip_video::PageList;
using page_flip_video::timing;
using Plan = std::vector<std::pair<int, int>>;

// Page entries that are never opened: the time plan only reads their labels.
PageList named_pages(int count) {
    // Labels are zero-padded to three digits: n = 3 gives "/m/P003.jpg" and n = 12 gives
    // "/m/P012.jpg", the same "P002"-style keys that page_sfx is looked up by.
    PageList out;
    for (int n = 1; n <= count; ++n)
        out.push_back({n, "/m/" + std::string(n < 10 ? "P00" : "P0") + std::to_string(n) + ".jpg"});
    return out;
}

// Each case changes a default Options, then checks the frames per item, the (hold, turn) plan, the
// frame total and the length in seconds; in every case here hold plus turn equals the item's
// frames and the last item does not turn.
TEST(FlipTiming, ItemsEndOnTheRunningClock) {
    struct Case {
        const char* name;
        int pages;
        std::function<void(Options&)> change;
        std::vector<int> frames;
        // One (held frames, turning frames) pair per item.
        Plan plan;
        double total_sec;
    } cases[] = {
        // 12.5 frames a page: every step rounds half to even on the running sum.
        {"half frames",
         6,
         [](Options& o) {
             // At 25 fps a page is 12.5 frames. The running sums 12.5, 25, 37.5, 50, 62.5, 75
             // round half to even to 12, 25, 38, 50, 62, 75, giving 12, 13, 13, 12, 12, 13 frames.
             // Each turn is 5 frames, 0.4 of a page's 12.5.
             o.sec_per_page = 0.5;
             o.fps = 25;
         },
         {12, 13, 13, 12, 12, 13},
         {{7, 5}, {8, 5}, {8, 5}, {7, 5}, {7, 5}, {13, 0}},
         3.0},
        {"ten pages",
         10,
         [](Options&) {},
         std::vector<int>(10, 30),
         {{18, 12},
          {18, 12},
          {18, 12},
          {18, 12},
          {18, 12},
          {18, 12},
          {18, 12},
          {18, 12},
          {18, 12},
          {30, 0}},
         10.0},
        {"no flip",
         3,
         [](Options& o) {
             // With turns off every pair is (frames, 0); 12 + 13 + 13 = 38 frames at 25 fps is the
             // 1.52 s total.
             o.sec_per_page = 0.5;
             o.fps = 25;
             o.flip_on = false;
         },
         {12, 13, 13},
         {{12, 0}, {13, 0}, {13, 0}},
         1.52},
        // A page too short to turn cuts; every item keeps at least one frame.
        {"one frame a page",
         3,
         [](Options& o) {
             // 0.01 s at 10 fps is a tenth of a frame, so the running sums 0.1, 0.2, 0.3 all round
             // to 0; each item is raised to one frame, and 3 frames at 10 fps are 0.3 s.
             o.sec_per_page = 0.01;
             o.fps = 10;
         },
         {1, 1, 1},
         {{1, 0}, {1, 0}, {1, 0}},
         0.3},
    };
    for (const auto& c : cases) {
        Options o;
        // A case with an empty change checks the defaults themselves: 30 frames a page with
        // 12-frame turns.
        c.change(o);
        const auto t = timing(c.pages, o);
        EXPECT_EQ(t.frames, c.frames) << c.name;
        EXPECT_EQ(t.plan, c.plan) << c.name;
        // plan_frames must agree with the plan inside timing.
        EXPECT_EQ(page_flip_video::plan_frames(c.pages, o), c.plan) << c.name;
        long long sum = 0;
        for (int f : c.frames) sum += f;
        EXPECT_EQ(t.total_frames, sum) << c.name;
        // In every case total_sec is the frame total over fps, e.g. 300 / 30 = 10.0.
        EXPECT_DOUBLE_EQ(t.total_sec, c.total_sec) << c.name;
        // None of these options turns on a card or a narration.
        EXPECT_FALSE(t.intro || t.outro || t.voice) << c.name;
    }
}

// The 12 pages share what the cards leave of 64 s. The last card takes 2 s, and spp comes out at
// 5.0 only if the title card takes the other 2 s: 64 − 4 = 60 s, 5 s a page.
TEST(FlipTiming, TotalModeSharesWhatTheCardsLeaveAndCardsTurnToo) {
    Options o;
    o.total_mode = true;
    o.total_sec = 64.0;
    o.intro_on = o.outro_on = true;
    o.intro_text = "第1話";
    o.outro_text = "つづく";
    o.outro_sec = 2.0;
    const auto t = timing(12, o);
    EXPECT_TRUE(t.intro && t.outro);
    EXPECT_DOUBLE_EQ(t.spp, 5.0);
    ASSERT_EQ(t.plan.size(), 14u);
    // The turn (5 s × 0.4 = 60 frames) is longer than the card, which keeps one frame still.
    EXPECT_EQ(t.plan.front(), std::make_pair(1, 59));
    // 5 s at 30 fps is 150 frames: a 60-frame turn and 90 held.
    EXPECT_EQ(t.plan[1], std::make_pair(90, 60));
    // The last card holds its 2 s, 60 frames, and never turns.
    EXPECT_EQ(t.plan.back(), std::make_pair(60, 0));
    // 60 + 12 × 150 + 60 = 1920 frames, exactly the 64 s asked for.
    EXPECT_EQ(t.total_frames, 64 * 30);
    EXPECT_TRUE(t.warnings.empty());

    // A blank text card or a video card is no still card.
    Options blank = o;
    // Spaces, the ideographic space U+3000 included, count as blank, so the title card falls away;
    // with a video as the last card, the pages share all 64 s.
    blank.intro_text = " \u3000";
    blank.outro_kind = "video";
    const auto no_cards = timing(12, blank);
    EXPECT_FALSE(no_cards.intro || no_cards.outro);
    EXPECT_NEAR(no_cards.spp, 64.0 / 12, 1e-12);
}

TEST(FlipTiming, WarnsWhenPagesGoByTooFast) {
    Options cards;
    cards.total_mode = true;
    cards.total_sec = 3.0;
    cards.intro_on = cards.outro_on = true;
    cards.intro_text = cards.outro_text = "x";
    // Three seconds cannot hold two cards and four pages: spp drops to 0 and a warning says the
    // total is shorter than the cards.
    const auto squeezed = timing(4, cards);
    EXPECT_EQ(squeezed.spp, 0.0);
    EXPECT_EQ(squeezed.warnings,
              std::vector<std::string>{"全体の秒数が、カードの秒数より短すぎます"});

    Options fast;
    fast.sec_per_page = 0.2;
    // Below the readable minimum, the warning gives the page length with two decimals.
    EXPECT_EQ(timing(4, fast).warnings,
              std::vector<std::string>{"1枚 0.20秒は、速すぎて読めません"});
    fast.sec_per_page = page_flip_video::MIN_READABLE_SEC;
    // Exactly MIN_READABLE_SEC raises no warning, so the check is strictly below it.
    EXPECT_TRUE(timing(4, fast).warnings.empty());
}

TEST(FlipTiming, WithTheReadingPaceAPageStaysAsLongAsItsWordsTake) {
    base::TempDir dir;
    // A page with balloons of words, and a blank one.
    const std::string words = (dir.path() / "P001.png").string();
    const std::string blank = (dir.path() / "P002.png").string();
    fixtures::write_image(words, fixtures::draw_page(fixtures::manga_layout(1000, 1400, 0), 1,
                                                     "今日は雨が降るらしいね"));
    fixtures::write_image(blank, cv::Mat(1400, 1000, CV_8UC3, cv::Scalar(255, 255, 255)));
    // Unlike named_pages, these entries are real images, because reading_auto reads what is on
    // each page.
    const PageList pages = {{1, words}, {2, blank}};
    Options o;
    o.flip_on = false;
    o.sec_per_page = 1.0;
    // Without reading_auto the page list changes nothing: 1 s is 30 frames a page, turns off.
    const auto plain = timing(2, o, &pages);
    o.reading_auto = true;
    o.read_speed = 2.0;
    const auto read = timing(2, o, &pages);
    EXPECT_EQ(plain.frames, (std::vector<int>{30, 30}));
    ASSERT_EQ(read.frames.size(), 2u);
    EXPECT_GT(read.frames[0], 60);  // several characters at two a second
    EXPECT_EQ(read.frames[1], 30);  // no words: its own time
    // A total length asked for decides alone.
    o.total_mode = true;
    o.total_sec = 4.0;
    // 4 s over two pages is 2 s, 60 frames each, whatever the words.
    EXPECT_EQ(timing(2, o, &pages).frames, (std::vector<int>{60, 60}));
}

TEST(FlipTiming, APageWhoseSoundPlaysInFullHoldsUntilItEnds) {
    base::TempDir dir;
    const std::string bell = (dir.path() / "bell.wav").string();
    const std::string blip = (dir.path() / "blip.wav").string();
    fixtures::write_wav(bell, fixtures::tone(0.0, 3.0, 0, 8000));  // 3.0 audible seconds
    fixtures::write_wav(blip, fixtures::tone(0.0, 0.2, 0, 8000));
    // Labels are enough here because page sounds are looked up by label.
    const PageList pages = named_pages(3);
    Options o;  // 1 s a page at 30 fps: (18, 12)
    o.intro_on = true;
    o.intro_text = "表紙";  // the pages are items 1 to 3
    // The third field is sfx_full. bell sounds for 3 s; blip sounds for only 0.2 s, shorter than
    // its page.
    o.page_sfx["P002"] = {bell, 100, true};
    o.page_sfx["P003"] = {blip, 100, true};

    const auto t = timing(3, o, &pages);
    // (3.0 + 0.25) × 30 = 97.5 rounds to 98.
    EXPECT_EQ(t.plan[2], std::make_pair(98, 12));
    EXPECT_EQ(t.frames[2], 110);
    EXPECT_EQ(t.plan[3], std::make_pair(30, 0));  // a short sound needs no more time
    // The title card's 60 frames plus 30, 110 and 30.
    EXPECT_EQ(t.total_frames, 60 + 30 + 110 + 30);

    o.page_sfx["P002"].sfx_full = false;
    // Without sfx_full the sound no longer holds the page.
    EXPECT_EQ(timing(3, o, &pages).plan[2], std::make_pair(18, 12));
    o.page_sfx["P002"].sfx_full = true;
    EXPECT_EQ(timing(3, o).plan[2], std::make_pair(18, 12));  // no page list, no lookup
}

// A narration of pages 1 to 3 (duration 6 s): the pages start at 0, 2 and 4 s, pages 1 and 2
// turn from 1.4 s after their start for 0.6 s.
class FlipVoiceTiming : public ::testing::Test {
protected:
    // The narration is the WAV named after the timeline: s_timeline.json needs s.wav, just as
    // q_timeline.json needs q.wav in the failure cases below. At 10 fps each 2 s page is 20
    // frames.
    void SetUp() override {
        o.voice_json = (dir.path() / "s_timeline.json").string();
        const nlohmann::json j = {{"duration", 6.0},
                                  {"page_turn", 1.2},
                                  {"pages",
                                   {{{"page", 1}, {"start", 0.0}},
                                    {{"page", 2}, {"start", 2.0}},
                                    {{"page", 3}, {"start", 4.0}}}},
                                  {"turns",
                                   {{{"from_page", 1}, {"start", 1.4}, {"end", 2.0}},
                                    {{"from_page", 2}, {"start", 3.4}, {"end", 4.0}}}}};
        fixtures::write_bytes(o.voice_json, j.dump());
        fixtures::write_wav(dir.path() / "s.wav", fixtures::tone(0.0, 6.0, 440, 8000, 1), 1);
        o.fps = 10;
        o.intro_on = true;
        o.intro_text = "第1話";
        pages = named_pages(3);
    }
    base::TempDir dir;
    Options o;
    PageList pages;
};

TEST_F(FlipVoiceTiming, TheTitleCardTurnsOntoTheFirstPageAndTheNarrationWaitsForIt) {
    // Page 1 spans 0 to 2 s and turns from 1.4 s: 14 frames held, then 6 turning; page 3 has no
    // turn and holds all 20.
    const auto t = timing(3, o, &pages);
    // The 2 s card holds 1 s and turns for min(1.2, 1.0) s; each page holds until its turn.
    EXPECT_EQ(t.plan, (Plan{{10, 10}, {14, 6}, {14, 6}, {20, 0}}));
    // 20 frames for the card plus 20 for each page.
    EXPECT_EQ(t.total_frames, 80);
    // The narration starts once the 20-frame title card is over: 20 / 10 = 2.0 s.
    EXPECT_DOUBLE_EQ(t.voice_offset, 2.0);
    EXPECT_DOUBLE_EQ(t.spp, 2.0);
    ASSERT_TRUE(t.voice);
    // segments is false for this one-timeline narration; the door-page build below gets true.
    EXPECT_FALSE(t.voice->segments);
    EXPECT_EQ(t.voice_trim, t.voice->trim);
    EXPECT_TRUE(t.warnings.empty());

    // A last card: the last page turns onto it for the standard turn once the narration ends.
    o.outro_on = true;
    o.outro_text = "つづく";
    const auto closed = timing(3, o, &pages);
    // After its 20 frames the last page turns for 12, which is 1.2 s at 10 fps, the timeline's
    // page_turn; the card holds 25. 20 + 20 + 20 + 32 + 25 = 117.
    EXPECT_EQ(closed.plan, (Plan{{10, 10}, {14, 6}, {14, 6}, {20, 12}, {25, 0}}));
    EXPECT_EQ(closed.total_frames, 117);

    o.flip_on = false;
    // With turns off, a turn's frames join the hold: the title card keeps 20 and the last page 20
    // + 12 = 32.
    EXPECT_EQ(timing(3, o, &pages).plan, (Plan{{20, 0}, {20, 0}, {20, 0}, {32, 0}, {25, 0}}));
}

TEST_F(FlipVoiceTiming, APageCountOtherThanTheNarrationsIsRefused) {
    try {
        // Two pages against a timeline of three must throw InputError, naming both counts.
        page_flip_video::_voice_timing(2, o, false, false);
        FAIL();
    } catch (const base::InputError& e) {
        EXPECT_STREQ(e.what(), "使うページ数（2）と音声のページ数（3）が合いません");
    }
}

// Each case checks the label-to-file map, which method won, and the notes shown to the user.
TEST(AudioFiles, MatchByPageNumberOrElseByNameOrder) {
    using page_flip_video::MATCH_BY_NUMBER;
    using page_flip_video::MATCH_BY_ORDER;
    struct Case {
        const char* name;
        std::vector<std::string> files, labels;
        std::map<std::string, std::string> expected;
        std::string method;
        std::vector<std::string> notes;
    } cases[] = {
        {"letters, bare numbers and p-numbers",
         {"/a/voice_P005a.wav", "/a/12.mp3", "/a/p003.m4a"},
         {"P003", "P005a", "P012"},
         {{"P003", "/a/p003.m4a"}, {"P005a", "/a/voice_P005a.wav"}, {"P012", "/a/12.mp3"}},
         MATCH_BY_NUMBER,
         {}},
        // Two hits of three with as many files as pages is not enough: natural name order.
        {"numbers that are takes",
         {"take10.wav", "take2.wav", "take3.wav"},
         {"P001", "P002", "P003"},
         {{"P001", "take2.wav"}, {"P002", "take3.wav"}, {"P003", "take10.wav"}},
         MATCH_BY_ORDER,
         {}},
        {"four files, five pages",
         {"/a/P001.wav", "/a/extra.wav", "/a/P002.wav", "/a/P003.wav"},
         {"P001", "P002", "P003", "P004", "P005"},
         {{"P001", "/a/P001.wav"}, {"P002", "/a/P002.wav"}, {"P003", "/a/P003.wav"}},
         MATCH_BY_NUMBER,
         {"音声の無いページ: P004, P005", "どのページにも当たらない音声: extra.wav"}},
        {"the first file of a page wins",
         {"P1_take2.wav", "P002.wav", "P001.wav"},
         {"P001", "P002"},
         {{"P001", "P001.wav"}, {"P002", "P002.wav"}},
         MATCH_BY_NUMBER,
         {"P1_take2.wav: 同じページ（P001）の音声が複数あります（先のものを使います）"}},
        {"long lists are cut",
         {"P001.wav"},
         {"P001", "P002", "P003", "P004", "P005", "P006", "P007", "P008", "P009", "P010"},
         {{"P001", "P001.wav"}},
         MATCH_BY_NUMBER,
         {"音声の無いページ: P002, P003, P004, P005, P006, P007, P008, P009 …"}},
        {"names without numbers",
         {"b.wav", "a.wav"},
         {"P001", "P002", "P003"},
         {{"P001", "a.wav"}, {"P002", "b.wav"}},
         MATCH_BY_ORDER,
         {"音声 2個・使うページ 3枚で、数が合いません（先頭から 2 個ぶん割り付けます）"}},
    };
    // In the first case a number is found after a prefix, alone, or after a lowercase p, with a
    // letter suffix as in P005a, and 12.mp3 reaches P012. In "the first file of a page wins",
    // P001.wav is kept over P1_take2.wav although it comes later in the list.
    for (const auto& c : cases) {
        // Paths may be full or bare names; notes name the files by their bare names.
        const auto m = page_flip_video::match_audio_files(c.files, c.labels);
        EXPECT_EQ(m.files, c.expected) << c.name;
        EXPECT_EQ(m.method, c.method) << c.name;
        EXPECT_EQ(m.notes, c.notes) << c.name;
    }

    // Unmatched files are listed five at most.
    std::vector<std::string> many;
    // Thirty files against 24 labels: P001 to P024 match, P025 to P030 do not.
    for (const char* f : {"P001.wav", "P002.wav", "P003.wav", "P004.wav", "P005.wav", "P006.wav",
                          "P007.wav", "P008.wav", "P009.wav", "P010.wav", "P011.wav", "P012.wav",
                          "P013.wav", "P014.wav", "P015.wav", "P016.wav", "P017.wav", "P018.wav",
                          "P019.wav", "P020.wav", "P021.wav", "P022.wav", "P023.wav", "P024.wav",
                          "P025.wav", "P026.wav", "P027.wav", "P028.wav", "P029.wav", "P030.wav"})
        many.push_back(f);
    std::vector<std::string> labels;
    for (int n = 1; n <= 24; ++n)
        labels.push_back(n < 10 ? "P00" + std::to_string(n) : "P0" + std::to_string(n));
    const auto m = page_flip_video::match_audio_files(many, labels);
    EXPECT_EQ(m.method, MATCH_BY_NUMBER);  // 24 hits ≥ 80 % of 30
    // Six files are unmatched; five are named and "…" stands for the rest.
    EXPECT_EQ(m.notes, std::vector<std::string>{
                           "どのページにも当たらない音声: P025.wav, P026.wav, P027.wav, "
                           "P028.wav, P029.wav …"});
}

TEST(AudioFiles, NaturalKeyComparesDigitRunsAsNumbers) {
    using page_flip_video::_natural_key;
    using page_flip_video::NaturalPart;
    // Text parts are lowercased and digit runs lose their leading zeros: "Take010.WAV" becomes
    // "take", "10", ".wav". The bool marks a text part.
    EXPECT_EQ(_natural_key("Take010.WAV"),
              (std::vector<NaturalPart>{{true, "take"}, {false, "10"}, {true, ".wav"}}));
    EXPECT_LT(_natural_key("take9"), _natural_key("take10"));
    // Both numbers are beyond the 64-bit range, yet they still compare by value.
    EXPECT_LT(_natural_key("take99999999999999999999"), _natural_key("take100000000000000000000"));
    EXPECT_LT(_natural_key("10"), _natural_key("a"));  // numbers before text
    EXPECT_EQ(_natural_key("p02"), _natural_key("P2"));
}

// Builds run the real ffmpeg on small frames.
class FlipBuild : public fixtures::SmallBuild<Options> {
protected:
    // SmallBuild supplies dir, folder, two pages and o. At 10 frames a page, the ratio below gives
    // the (4, 6) plan.
    void SetUp() override {
        SmallBuild::SetUp();
        o.flip_ratio = 0.6;  // six-frame turns: long enough to report progress
    }
    // Writes a tone of sec seconds into the temporary folder and returns its path.
    std::string wav(const std::string& name, double sec) {
        const std::string p = (dir.path() / name).string();
        fixtures::write_wav(p, fixtures::tone(0.02, sec, 660, 12000));
        return p;
    }
};

TEST_F(FlipBuild, WritesThePlannedFramesBesideTheFirstPage) {
    std::vector<std::string> messages;
    long long last_done = -1, total = 0;
    // build_video writes its choices back into o: the even width and, with none given, an output
    // path in the pages' folder.
    const std::string out = page_flip_video::build_video(
        pages, o, [&](long long done, long long all, const std::string& msg) {
            messages.push_back(msg);
            // done must never pass all, and it must end equal to the plan's frame total.
            EXPECT_LE(done, all);
            last_done = done;
            total = all;
        });
    EXPECT_EQ(o.width, 180);  // written back, even
    EXPECT_EQ(out, o.out_path);
    EXPECT_EQ(fs::path(out).parent_path(), folder);
    EXPECT_TRUE(std::regex_match(fs::path(out).filename().string(),
                                 std::regex(R"(pageflip_\d{8}_\d{6}\.mp4)")))
        << out;
    const auto t = timing(2, o, &pages);
    // 10 frames a page: P001 holds 4 and turns 6, and the last page holds all 10.
    EXPECT_EQ(t.plan, (Plan{{4, 6}, {10, 0}}));
    EXPECT_EQ(total, t.total_frames);
    EXPECT_EQ(last_done, total);
    // A message for each hold and for the turn, the last page's twice, then "完了".
    EXPECT_EQ(messages, (std::vector<std::string>{"P001（1/2）", "P001→P002 めくり中",
                                                  "P002（2/2）", "P002（2/2）", "完了"}));
    // The encoded file has exactly the planned number of frames.
    EXPECT_EQ(video_probe::frame_count(out), t.total_frames);
    EXPECT_EQ(video_probe::frame_size(out), "180x320");
    EXPECT_FALSE(page_flip_video::_probe("ffmpeg", out).second);  // no audio asked for
}

TEST_F(FlipBuild, PhoneFrameCardsTurnSoundAndPageAudioTogether) {
    o.width = 360;
    o.height = 640;
    o.phone_frame = true;
    o.style = "door";
    o.intro_on = o.outro_on = true;
    o.intro_text = "第1話\n始まり";
    o.card_vertical = true;
    o.outro_text = "つづく";
    o.outro_url = "https://example.com/next";
    o.intro_sec = o.outro_sec = 0.5;
    o.sfx = wav("swish.wav", 0.2);
    o.page_sfx["P002"] = {wav("line.wav", 1.5), 80, true};
    o.out_path = (dir.path() / "framed.mp4").string();
    // Counts the temporary WAVs before the build so that any left behind would show.
    const int wavs = video_probe::temp_wavs();
    std::vector<std::string> messages;
    page_flip_video::build_video(
        pages, o, [&](long long, long long, const std::string& msg) { messages.push_back(msg); });
    const auto t = timing(2, o, &pages);
    EXPECT_GT(t.plan[2].first, 10);  // lengthened for the sound played in full
    EXPECT_EQ(video_probe::frame_count(o.out_path), t.total_frames);
    EXPECT_EQ(video_probe::frame_size(o.out_path), "360x640");
    // This time the file must carry an audio stream.
    EXPECT_TRUE(page_flip_video::_probe("ffmpeg", o.out_path).second);
    // Among the messages: the sound tracks being made, the title card as item 1 of 4, and the last
    // page turning onto the last card.
    for (const char* m : {"効果音を作っています…", "ページ別の音声を置いています…",
                          "タイトル（1/4）", "P002→ラスト めくり中"})
        EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end()) << m;
    EXPECT_EQ(video_probe::temp_wavs(), wavs);  // the tracks are gone
}

TEST_F(FlipBuild, ANarrationWithADoorPageIsLaidOut) {
    fixtures::write_sample_pages(folder, 3, 400, 560);  // adds P002a (a door) and P003
    pages = page_flip_video::list_pages(folder);
    o.voice_json = (dir.path() / "s_timeline.json").string();
    const nlohmann::json j = {{"duration", 3.0},
                              {"pages",
                               {{{"page", 1}, {"start", 0.0}},
                                {{"page", 2}, {"start", 1.0}},
                                {{"page", 3}, {"start", 2.0}}}}};
    fixtures::write_bytes(o.voice_json, j.dump());
    fixtures::write_wav(dir.path() / "s.wav", fixtures::tone(0.0, 3.0, 440, 8000, 1), 1);
    o.door_sec = 0.5;
    o.out_path = (dir.path() / "narrated.mp4").string();
    std::vector<std::string> messages;
    page_flip_video::build_video(
        pages, o, [&](long long, long long, const std::string& msg) { messages.push_back(msg); });
    // The list now holds the door page too, and timing gets the same list the build used.
    const auto t = timing(static_cast<int>(pages.size()), o, &pages);
    // This narration is laid out in segments and is not trimmed.
    ASSERT_TRUE(t.voice && t.voice->segments);
    EXPECT_FALSE(t.voice_trim);
    EXPECT_EQ(video_probe::frame_count(o.out_path), t.total_frames);
    EXPECT_TRUE(page_flip_video::_probe("ffmpeg", o.out_path).second);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "声を並べています…"), messages.end());
}

TEST_F(FlipBuild, TheSameSeedGivesTheSameTurns) {
    auto frames_with_seed = [&](long long seed, const std::string& name) {
        Options x = o;
        x.seed = seed;
        // Zoom is off, so the frames differ only by what the seed decides.
        x.zoom = 0.0;
        x.out_path = (dir.path() / name).string();
        page_flip_video::build_video(pages, x);
        return video_probe::decoded_frames(x.out_path);
    };
    const std::string a = frames_with_seed(5, "a.mp4");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == frames_with_seed(5, "b.mp4"));
    EXPECT_FALSE(a == frames_with_seed(6, "c.mp4"));  // the seed does decide the turns
}

TEST_F(FlipBuild, TheTurnStartsWhereTheZoomEnded) {
    o.width = 180;
    o.zoom = 0.3;
    o.out_path = (dir.path() / "zoom.mp4").string();
    page_flip_video::build_video(pages, o);
    const std::string all = video_probe::decoded_frames(o.out_path);
    // decoded_frames returns raw frames of 3 bytes a pixel, 180 × 320 pixels each.
    const std::size_t size = 180 * 320 * 3;
    // Two pages of 10 frames.
    ASSERT_EQ(all.size(), 20 * size);
    // Mean absolute difference per byte between frames a and b.
    auto mean_diff = [&](int a, int b) {
        double sum = 0;
        for (std::size_t i = 0; i < size; ++i)
            sum += std::abs(static_cast<unsigned char>(all[a * size + i]) -
                            static_cast<unsigned char>(all[b * size + i]));
        return sum / static_cast<double>(size);
    };
    // Frames 0–3 hold P001 zooming to 1.3; frame 4 is the first of the turn, barely begun. Had
    // the turn started from the unzoomed page, it would jump back further than the whole zoom.
    EXPECT_LT(mean_diff(3, 4), mean_diff(0, 3) / 2) << mean_diff(3, 4) << " " << mean_diff(0, 3);
}

TEST_F(FlipBuild, CancellingDuringATurnRemovesTheHalfFile) {
    o.sfx = wav("swish.wav", 0.2);
    o.out_path = (dir.path() / "cancelled.mp4").string();
    const int wavs = video_probe::temp_wavs();
    std::atomic<bool> cancel = false;
    EXPECT_THROW(page_flip_video::build_video(
                     pages, o,
                     [&](long long, long long, const std::string& msg) {
                         // The flag is raised at the first turn's progress message, so the run
                         // stops partway through a turn.
                         if (msg.find("めくり中") != std::string::npos) cancel = true;
                     },
                     &cancel),
                 base::Cancelled);
    // Neither the half-written video nor any temporary WAV is left behind.
    EXPECT_FALSE(fs::exists(o.out_path));
    EXPECT_EQ(video_probe::temp_wavs(), wavs);
}

TEST_F(FlipBuild, FailuresSayWhatIsWrong) {
    const std::string none = (dir.path() / "none").string();
    const std::string empty_timing = (dir.path() / "e_timeline.json").string();
    // A timeline with an empty page list; the next has one page but no q.wav beside it.
    fixtures::write_bytes(empty_timing, R"({"duration": 1.0, "pages": []})");
    const std::string silent_timing = (dir.path() / "q_timeline.json").string();
    fixtures::write_bytes(silent_timing,
                          R"({"duration": 1.0, "pages": [{"page": 1, "start": 0}]})");
    struct Case {
        std::function<void(Options&, PageList&)> change;
        std::string message;
    } cases[] = {
        {[&](Options& x, PageList& p) {
             // An empty page list is reported before the missing music.
             p.clear();
             x.bgm = none + ".mp3";
         },
         "使うページがありません"},
        // Music is checked before a card's clip.
        {[&](Options& x, PageList&) {
             x.bgm = none + ".mp3";
             x.outro_on = true;
             x.outro_kind = "video";
             x.outro_image = none + ".mp4";
         },
         "BGMファイルが見つかりません: " + none + ".mp3"},
        {[&](Options& x, PageList&) { x.sfx = none + ".wav"; },
         "効果音ファイルが見つかりません: " + none + ".wav"},
        {[&](Options& x, PageList&) {
             x.intro_on = true;
             x.intro_kind = "video";
             x.intro_image = none + ".mp4";
         },
         "冒頭カードの動画が見つかりません: " + none + ".mp4"},
        {[&](Options& x, PageList&) { x.voice_json = empty_timing; },
         "音声の時間割にページがありません"},
        {[&](Options& x, PageList&) { x.voice_json = silent_timing; },
         "読み上げ音声が見つかりません: " + (dir.path() / "q.wav").string()},
        {[&](Options& x, PageList&) {
             x.outro_on = true;
             x.outro_kind = "image";
             x.outro_image = none + ".png";
         },
         "ラストカードの画像が見つかりません: " + none + ".png"},
        {[&](Options& x, PageList&) {
             x.total_mode = true;
             x.total_sec = 1.0;
             x.intro_on = true;
             x.intro_text = "第1話";
         },
         "全体の秒数が、カードの秒数より短すぎます"},
        {[&](Options& x, PageList&) {
             // A missing page sound is refused even when it need not play in full.
             x.page_sfx["P002"] = {none + ".wav", 100, false};
         },
         "P002 の音声ファイルが見つかりません: " + none + ".wav"},
    };
    // A page that turned unreadable after it was listed ends the run with the reader's words.
    {
        PageList p = pages;
        // Overwrites the last page's file with text after the list was made.
        fixtures::write_bytes(std::get<std::string>(p.back().src), "no picture in here");
        Options x = o;
        x.out_path = (dir.path() / "unreadable.mp4").string();
        try {
            build_video(p, x);
            ADD_FAILURE();
        } catch (const base::RunFailure& e) {
            // The message must name the unreadable page's path.
            EXPECT_NE(std::string(e.what()).find(std::get<std::string>(p.back().src)),
                      std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(fs::exists(x.out_path));
    }
    for (const auto& c : cases) {
        Options x = o;
        PageList p = pages;
        x.out_path = (dir.path() / "failed.mp4").string();
        // Each case changes copies of o and the pages and expects exactly its message.
        c.change(x, p);
        try {
            page_flip_video::build_video(p, x);
            ADD_FAILURE() << c.message;
        } catch (const base::RunFailure& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // A failed run leaves no output file.
        EXPECT_FALSE(fs::exists(x.out_path)) << c.message;
    }
}

}  // namespace
