// The panel video's command line with a narration, run as a user runs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/numeric.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/program.hpp"
#include "koma_video/planning.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/encoder_internal.hpp"
#include "page_flip_video/sources.hpp"
#include "page_flip_video/voice_pages.hpp"

namespace {

namespace fs = std::filesystem;

fixtures::ProgramRun koma_video(const std::vector<std::string>& args) {
    return fixtures::run_program("koma_video", args);
}

class NarratedCommand : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() / "pages";
        fixtures::write_sample_pages(folder, 4);  // P001, P002, P002a, P003, P004
        // What detection finds on each page decides which pages the narration can tour.
        const auto pages = page_flip_video::list_pages(folder);
        const auto plans = koma_video::plan_pages(pages, koma_video::KomaOptions());
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (!page_flip_video::_is_door(pages[i].src))
                found[pages[i].n] = static_cast<int>(plans[i].panels.size());
        timing = dir.path() / "story_panel_timeline.json";
    }

    // Narrates pages 1 to 3 with `counts[i]` panels each: every voice lasts 1.0 s after a 0.2 s
    // pause, starting at 0.5 s, and the audio ends 0.3 s after the last voice. `panel_pages`
    // limits the pages of the panel form. Returns the audio's length.
    double narrate(const std::vector<int>& counts, int panel_pages = 3) {
        nlohmann::json j;
        double t = 0.5;
        for (int page = 1; page <= 3; ++page) {
            j["pages"].push_back({{"page", page}, {"start", t}});
            for (int k = 1; k <= counts[page - 1]; ++k) {
                if (page <= panel_pages)
                    j["panels"].push_back(
                        {{"page", page}, {"panel", k}, {"start", t}, {"end", t + 1.0}});
                t += 1.2;
            }
        }
        const double duration = t - 0.2 + 0.3;
        j["duration"] = duration;
        fixtures::write_bytes(timing, j.dump(2));
        fixtures::write_wav(dir.path() / "story_panel.wav",
                            fixtures::tone(0.0, duration, 440, 8000, 1), 1);
        return duration;
    }

    base::TempDir dir;
    fs::path folder, timing;
    std::map<int, int> found;
};

TEST_F(NarratedCommand, PrintsTheSelectionNotesTheMismatchAndTheNarratedLength) {
    ASSERT_GT(found[1], 0);
    ASSERT_GT(found[3], 0);
    // Pages 1 and 3 as detected; page 2 with one panel more than detection finds.
    const double duration = narrate({found[1], found[2] + 1, found[3]});
    const std::string out = (dir.path() / "narrated.mp4").string();
    const auto r = koma_video({folder.string(), "--voice", timing.string(), "--door-sec", "1.5",
                               "--size", "180x320", "--out", out});
    EXPECT_EQ(r.status, 0) << r.err;

    // The narration plays from the first voice to the end of the audio; the door adds 1.5 s.
    const double seconds = duration - 0.5 + 1.5;
    const double total = static_cast<double>(base::to_frames(seconds, 30)) / 30;
    EXPECT_EQ(
        r.out.rfind("注意: 音声に無いページは使いません（1枚: P004〜P004）\n"
                    "注意: 扉・声の無いページ 1枚を、音のない静止ページ（各 1.5秒）として入れます\n"
                    "警告: P002: 見つけたコマ " +
                        std::to_string(found[2]) + " と音声のコマ " + std::to_string(found[2] + 1) +
                        " が合わないので、ページ全体で見せます\n"
                        "使うページ: 4枚（コマで見せるページ 2）\u3000動画の長さ: 約" +
                        base::fmt_fixed(total, 1) + "秒\n",
                    0),
        0u)
        << r.out;
    // The video lasts as long as the timeline says, with the narration in it.
    EXPECT_NE(r.out.find("出力: " + out + "\n"), std::string::npos) << r.out;
    const auto [sec, audio] = page_flip_video::_probe("ffmpeg", out);
    EXPECT_NEAR(sec, total, 0.05);
    EXPECT_TRUE(audio);

    // Without doors the door page is left out, and so are its 1.5 s.
    const auto no_doors = koma_video({folder.string(), "--voice", timing.string(), "--no-doors",
                                      "--size", "180x320", "--out", out});
    EXPECT_NE(no_doors.out.find("使うページ: 3枚（コマで見せるページ 2）\u3000動画の長さ: 約" +
                                base::fmt_fixed(seconds - 1.5, 1) + "秒\n"),
              std::string::npos)
        << no_doors.out;
}

TEST_F(NarratedCommand, PlanShowsWhatTheBuildDoesWithEachPage) {
    ASSERT_GT(found[1], 0);
    ASSERT_GT(found[2], 0);
    narrate({found[1], found[2] + 1, found[3]});
    const auto r = koma_video({folder.string(), "--voice", timing.string(), "--plan"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line :
         {"P001: コマ " + std::to_string(found[1]) + "\n",
          "P002: ページ全体（見つけたコマ " + std::to_string(found[2]) + " と音声のコマ " +
              std::to_string(found[2] + 1) + " が合わない）\n",
          std::string("P002a: ページ全体（音声のないページ）\n"),
          "P003: コマ " + std::to_string(found[3]) + "\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(NarratedCommand, NarrationProblemsStopTheRun) {
    // A timing file that is not there: the selection fails, a usage error.
    const auto missing =
        koma_video({folder.string(), "--voice", (dir.path() / "gone.json").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("音声の時間割（JSON）が見つかりません: "), std::string::npos)
        << missing.err;
    EXPECT_EQ(missing.out, "");

    // Page 3 narrated page by page but without panels: the timeline refuses it, a failure.
    narrate({1, 1, 1}, 2);
    const auto short_panels = koma_video({folder.string(), "--voice", timing.string()});
    EXPECT_EQ(short_panels.status, 1);
    EXPECT_NE(short_panels.err.find("P003 は、コマ用の音声の時間割にありません"), std::string::npos)
        << short_panels.err;
    EXPECT_EQ(short_panels.err.find("使い方"), std::string::npos);
}

}  // namespace
