/*
 * Runs build_video end to end on the small page set of the SmallBuild fixture and checks the
 * written video with the probe helpers. The frame count is checked against a timeline computed
 * from the same pages and options, along with the frame size and whether an audio stream is
 * present. Tests adjust the options o, which SetUp leaves at half a second a panel, before
 * building. Other tests follow the progress callback and cancel through an atomic flag. Failing
 * builds must throw base::RunFailure or base::Cancelled with no output file left, and temp_wavs
 * counted before and after shows temporary tracks are removed.
 */
#include "koma_video/build.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/small_build.hpp"
#include "fixtures/video_probe.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/encoder_internal.hpp"

namespace {

namespace fs = std::filesystem;
using koma_video::build_video;
using koma_video::KomaOptions;

using video_probe::frame_count;
using video_probe::frame_size;
using video_probe::temp_wavs;

// SmallBuild::SetUp runs first, so the panel_sec set after it is the starting value for the tests
// here; tests that need another pace overwrite it.
class Build : public fixtures::SmallBuild<KomaOptions> {
protected:
    void SetUp() override {
        SmallBuild::SetUp();
        o.panel_sec = 0.5;
    }
};

TEST_F(Build, WritesEveryFrameBesideTheFirstPage) {
    std::vector<std::string> messages;
    long long last_done = -1, total = 0;
    // The callback records every message and the last done/all pair, so the checks below can test
    // the final report.
    const std::string out =
        build_video(pages, o, [&](long long done, long long all, const std::string& msg) {
            messages.push_back(msg);
            last_done = done;
            total = all;
        });
    EXPECT_EQ(o.width, 180);  // written back, even
    EXPECT_EQ(out, o.out_path);
    EXPECT_EQ(fs::path(out).parent_path(), folder);
    EXPECT_TRUE(
        std::regex_match(fs::path(out).filename().string(), std::regex(R"(koma_\d{8}_\d{6}\.mp4)")))
        << out;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "完了");
    EXPECT_EQ(last_done, total);

    // The plan and timeline are recomputed from the same pages and options. Passing &plans makes
    // the timeline use this plan, and its total_frames must match both the reported total and the
    // frames in the file.
    const auto plans = koma_video::plan_pages(pages, o);
    const auto t = koma_video::timeline(pages, o, &plans);
    EXPECT_EQ(total, t.total_frames);
    EXPECT_EQ(frame_count(out), t.total_frames);
    EXPECT_EQ(frame_size(out), "180x320");
    // The second member of the probe result is read here as the presence of an audio track.
    EXPECT_FALSE(page_flip_video::_probe("ffmpeg", out).second);  // no audio asked for
}

TEST_F(Build, PhoneFrameCardsBandsAndSoundsTogether) {
    o.phone_frame = true;
    o.intro_on = o.outro_on = true;
    o.intro_text = "第1話";
    o.outro_text = "つづく";
    o.intro_sec = o.outro_sec = 0.5;
    o.header_on = true;
    o.header_text = "タイトル";
    o.footer_on = o.footer_page = true;
    o.sfx = (dir.path() / "swish.wav").string();
    fixtures::write_wav(o.sfx, fixtures::tone(0.05, 0.2, 880, 12000, 2), 2);
    o.out_path = (dir.path() / "framed.mp4").string();
    // Counting before the build lets the check compare against the earlier number instead of
    // assuming that no temporary WAV files exist.
    const int wavs = temp_wavs();
    build_video(pages, o);
    EXPECT_EQ(frame_size(o.out_path), "180x320");  // the file keeps its size around the phone
    EXPECT_TRUE(page_flip_video::_probe("ffmpeg", o.out_path).second);
    EXPECT_EQ(temp_wavs(), wavs);  // the effects track is gone
}

TEST_F(Build, ProgressMovesThroughSegmentsOfFewFrames) {
    // Three frames a panel: no segment is long enough to report on a count of its own frames.
    o.panel_sec = 0.3;
    std::set<long long> mid;
    long long total = 0, previous = 0;
    bool ordered = true;
    build_video(pages, o, [&](long long done, long long all, const std::string&) {
        total = all;
        // The first report (0) and the final one (all) are skipped; only intermediate counts must
        // rise without going back.
        if (done <= 0 || done >= all) return;
        ordered &= done >= previous;
        previous = done;
        // A slow listener lets the reporting interval pass between frames.
        if (mid.insert(done).second && mid.size() <= 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(110));
    });
    ASSERT_GT(total, 10);
    EXPECT_GE(mid.size(), 5u);
    EXPECT_TRUE(ordered);
}

TEST_F(Build, CancellingRemovesTheHalfFileAndTheTracks) {
    o.sfx = (dir.path() / "swish.wav").string();
    fixtures::write_wav(o.sfx, fixtures::tone(0.0, 0.2, 880, 12000, 2), 2);
    o.out_path = (dir.path() / "cancelled.mp4").string();
    o.panel_sec = 1.0;
    const int wavs = temp_wavs();
    std::atomic<bool> cancel = false;
    // The flag is passed as the fourth argument. The callback raises it after the first frame, so
    // the build stops part way and must throw base::Cancelled.
    EXPECT_THROW(build_video(
                     pages, o,
                     [&](long long done, long long, const std::string&) {
                         if (done >= 1) cancel = true;  // the first frame is always reported
                     },
                     &cancel),
                 base::Cancelled);
    // Both the partial video and the sound-effect track written for it must be gone after the
    // cancel.
    EXPECT_FALSE(fs::exists(o.out_path));
    EXPECT_EQ(temp_wavs(), wavs);
}

TEST_F(Build, FailuresSayWhatIsWrong) {
    struct Case {
        std::function<void(KomaOptions&)> change;
        std::string message;
    } cases[] = {
        {[](KomaOptions& x) {
             x.skip_pages = {"P001", "P002"};
         },
         "使うページがありません（全部のページが外れています）"},
        {[&](KomaOptions& x) { x.bgm = (dir.path() / "none.mp3").string(); },
         "BGMファイルが見つかりません: " + (dir.path() / "none.mp3").string()},
        {[&](KomaOptions& x) {
             x.outro_on = true;
             x.outro_kind = "video";
             x.outro_image = (dir.path() / "none.mp4").string();
         },
         "ラストカードの動画が見つかりません: " + (dir.path() / "none.mp4").string()},
        {[&](KomaOptions& x) {
             x.intro_on = true;
             x.intro_kind = "image";
             x.intro_image = (dir.path() / "none.png").string();
         },
         "冒頭カードの画像が見つかりません: " + (dir.path() / "none.png").string()},
        {[&](KomaOptions& x) {
             koma_video::EffectSpec spec;
             spec.sfx = (dir.path() / "none.wav").string();
             // n is the panel count the plan gives the second page under the same options. It is
             // stored with an effect for panel "1" whose sound file does not exist.
             const int n = static_cast<int>(koma_video::plan_pages(pages, x)[1].panels.size());
             x.panel_fx["P002"] = {n, {{"1", spec}}};
         },
         "P002 コマ2 の効果音ファイルが見つかりません: " + (dir.path() / "none.wav").string()},
        // A band font that is no font, and a page that turned unreadable after it was listed.
        {[&](KomaOptions& x) {
             x.header_on = true;
             x.header_text = "第1話";
             x.header_font = (dir.path() / "fake.ttf").string();
             fixtures::write_bytes(x.header_font, "not a font");
         },
         "フォントを開けません"},
        {[&](KomaOptions& x) {
             // pages[1].src holds a path string. Overwriting that file with non-image bytes and
             // skipping P001 leaves the broken page as the one page used.
             fixtures::write_bytes(std::get<std::string>(pages[1].src), "no picture in here");
             x.skip_pages = {"P001"};
         },
         "画像"},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh copy of o, so one case's changes do not carry into the next.
        KomaOptions x = o;
        x.out_path = (dir.path() / "failed.mp4").string();
        c.change(x);
        try {
            build_video(pages, x);
            ADD_FAILURE() << c.message;
        } catch (const base::RunFailure& e) {
            // The file-naming messages come from the readers; their start is what matters.
            const std::string msg = e.what();
            // These two cases carry only a fragment, so they are matched as substrings; the rest
            // must equal the whole message.
            if (c.message == "画像" || c.message == "フォントを開けません")
                EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
            else
                EXPECT_EQ(msg, c.message);
        }
        EXPECT_FALSE(fs::exists(x.out_path)) << c.message;
    }
}

TEST_F(Build, AnEncoderThatDiesMidwayIsReported) {
    // The BGM file holds bytes that are not audio, so the failure comes from the running encoder
    // rather than from a missing-file check.
    o.bgm = (dir.path() / "broken.mp3").string();
    fixtures::write_bytes(o.bgm, "no music in here");
    o.out_path = (dir.path() / "died.mp4").string();
    try {
        build_video(pages, o);
        FAIL();
    } catch (const base::RunFailure& e) {
        // rfind with position 0 only looks at the start, so this checks that the message begins
        // with the encoder-stopped prefix and its line break.
        EXPECT_EQ(std::string(e.what()).rfind("ffmpeg が途中で止まりました:\n", 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(o.out_path));
}

}  // namespace
