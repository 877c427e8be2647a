/*
 * Tests the run that pipes raw frames into an ffmpeg child, the output file that is written under
 * a working name and renamed on commit, the input-file check, the sweep of temporary files left by
 * ended processes, and the time-based automatic output name. Each encoder test builds the command
 * with _ffmpeg_cmd from small 64×96, 10 fps options, writes frames, and then calls finish(), calls
 * abort() or lets the run leave scope. It then checks what is left on disk. The failure and cancel
 * cases use a music input that is not audio, or a FIFO nobody writes to, so that ffmpeg dies or
 * blocks.
 */
#include "page_flip_video/encode_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/video_probe.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/encoder_internal.hpp"

namespace {

namespace fs = std::filesystem;

class EncoderRunTest : public ::testing::Test {
protected:
    // Options small enough for quick encodes. The output lies in the fixture's temporary
    // directory, so each test has its own out.mp4.
    koma_video::Options small() {
        koma_video::Options o;
        o.width = 64;
        o.height = 96;
        o.fps = 10;
        o.out_path = (dir.path() / "out.mp4").string();
        return o;
    }
    cv::Mat frame(int shade) {
        // cv::Mat takes rows before columns, so 96×64 matches the options. Channel 0 holds the
        // shade and channel 1 its complement, so frame(60) is (60, 195, 40) and channel 0 of a
        // decoded frame tells which frame it was.
        return cv::Mat(96, 64, CV_8UC3, cv::Scalar(shade, 255 - shade, 40));
    }
    base::TempDir dir;
};

TEST_F(EncoderRunTest, WritesEveryFrameAndFinishes) {
    const auto o = small();
    // The duration passed is 2.5 because 25 frames at 10 fps last 2.5 s, and the probe at the end
    // checks that to within 0.05 s.
    page_flip_video::EncoderRun run(
        page_flip_video::_ffmpeg_cmd("ffmpeg", o, 2.5, "", std::nullopt), o.out_path, o.width,
        o.height);
    for (int i = 0; i < 25; ++i) run.write(frame(i * 10));
    run.finish();
    EXPECT_EQ(run.frames_written(), 25);
    EXPECT_GT(run.writer_cpu_seconds(), 0.0);
    // The first member of the probe's result is compared as the duration in seconds.
    EXPECT_NEAR(page_flip_video::_probe("ffmpeg", o.out_path).first, 2.5, 0.05);
}

// The encoder reads a frame's pages some time after write() returns (they are lent, not
// copied): each frame must still reach the video as it was written, though the caller lets go
// of it at once and the next frame is likely to take its memory.
TEST_F(EncoderRunTest, EachFrameArrivesAsWrittenThoughTheCallerLetsGoAtOnce) {
    const auto o = small();
    const int n = 40;
    page_flip_video::EncoderRun run(
        page_flip_video::_ffmpeg_cmd("ffmpeg", o, n / 10.0, "", std::nullopt), o.out_path, o.width,
        o.height);
    // The shades are 0, 6, …, 234. A frame replaced by its neighbour would be off by at least 6,
    // which is twice the tolerance of 3.
    for (int i = 0; i < n; ++i) run.write(frame(i * 6));
    run.finish();
    const std::string raw = video_probe::decoded_frames(o.out_path);
    // Each decoded frame takes 64 × 96 × 3 = 18432 bytes.
    const std::size_t bytes = 64 * 96 * 3;
    // ASSERT rather than EXPECT, so the loop below never reads past the end of raw.
    ASSERT_EQ(raw.size(), n * bytes);
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        // Wraps the decoded bytes without copying them. The const_cast is only there because this
        // constructor takes a non-const pointer; the Mat is only read.
        const cv::Mat f(96, 64, CV_8UC3, const_cast<char*>(raw.data()) + i * bytes);
        worst = std::max(worst, std::abs(cv::mean(f)[0] - i * 6));
    }
    EXPECT_LT(worst, 3.0) << "a frame's red differs from what was written by " << worst;
}

TEST_F(EncoderRunTest, AnEncoderThatDiesMidwayIsReportedWithItsComplaint) {
    auto o = small();
    // A text file given as the music, which ffmpeg cannot open as audio, so the encoder stops
    // after starting.
    o.bgm = (dir.path() / "broken.mp3").string();
    fixtures::write_bytes(o.bgm, "this is no music");
    page_flip_video::EncoderRun run(
        page_flip_video::_ffmpeg_cmd("ffmpeg", o, 100.0, "", std::nullopt), o.out_path, o.width,
        o.height);
    try {
        // 100000 frames is far more than the dying encoder takes, so either a write() or finish()
        // must throw.
        for (int i = 0; i < 100000; ++i) run.write(frame(i % 255));
        run.finish();
        FAIL() << "the encoder cannot have succeeded";
    } catch (const base::RunFailure& e) {
        const std::string msg = e.what();
        // rfind(prefix, 0) == 0 checks that the message begins with the fixed prefix, followed by
        // ffmpeg's own output.
        EXPECT_EQ(msg.rfind("ffmpeg が途中で止まりました:\n", 0), 0u) << msg;
        EXPECT_NE(msg.find("broken.mp3"), std::string::npos) << msg;  // ffmpeg names the bad input
    }
    EXPECT_FALSE(fs::exists(o.out_path));
}

TEST_F(EncoderRunTest, AbortKillsTheEncoderAndRemovesTheHalfFile) {
    const auto o = small();
    {
        // The destructor runs without finish(); it must stop the encoder and leave no partial
        // file.
        page_flip_video::EncoderRun run(
            page_flip_video::_ffmpeg_cmd("ffmpeg", o, 100.0, "", std::nullopt), o.out_path, o.width,
            o.height);
        for (int i = 0; i < 30; ++i) run.write(frame(i));
        // Leaving the scope without finish() is what a cancelled or failed build does.
    }
    EXPECT_FALSE(fs::exists(o.out_path));

    // A file already at the output path is removed too once the encoder was started.
    fixtures::write_bytes(o.out_path, "old");
    page_flip_video::EncoderRun run(
        page_flip_video::_ffmpeg_cmd("ffmpeg", o, 1.0, "", std::nullopt), o.out_path, o.width,
        o.height);
    // abort() comes with no frame written at all.
    run.abort();
    EXPECT_FALSE(fs::exists(o.out_path));
}

TEST_F(EncoderRunTest, ACancelEndsTheRunEvenWhenTheEncoderNeverReads) {
    // A music "file" that is a pipe nobody writes to: ffmpeg blocks opening it and never reads a
    // frame, so the frame queue and the pipe fill and every write would wait for ever.
    auto o = small();
    o.bgm = (dir.path() / "m.wav").string();
    // The FIFO is created with owner read/write; a return of 0 means it exists now.
    ASSERT_EQ(::mkfifo(o.bgm.c_str(), 0600), 0);
    std::atomic<bool> cancel{false};
    page_flip_video::EncoderRun run(
        page_flip_video::_ffmpeg_cmd("ffmpeg", o, 100.0, "", std::nullopt), o.out_path, o.width,
        o.height, &cancel);
    std::thread stopper([&] {
        // The 300 ms give the writes time to fill the queue and the pipe and block before the
        // cancel comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    EXPECT_THROW(
        {
            for (int i = 0; i < 1000000; ++i) run.write(frame(i % 255));
        },
        base::Cancelled);
    // The thread is joined before it is destroyed, which std::thread requires, and this happens
    // whether or not the throw came.
    stopper.join();
    EXPECT_FALSE(fs::exists(o.out_path));
}

TEST_F(EncoderRunTest, ACancelDuringTheFinalWaitKillsTheEncoder) {
    auto o = small();
    o.bgm = (dir.path() / "m.wav").string();
    ASSERT_EQ(::mkfifo(o.bgm.c_str(), 0600), 0);
    std::atomic<bool> cancel{false};
    page_flip_video::EncoderRun run(
        page_flip_video::_ffmpeg_cmd("ffmpeg", o, 1.0, "", std::nullopt), o.out_path, o.width,
        o.height, &cancel);
    run.write(frame(1));  // fits in the pipe; finish() then waits for an encoder that is stuck
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    EXPECT_THROW(run.finish(), base::Cancelled);
    stopper.join();
    EXPECT_FALSE(fs::exists(o.out_path));
}

// Checks that a regular file passes and that a FIFO, a directory and a missing path each give
// their exact message, prefixed by the label passed in.
TEST(RequireInputFile, RefusesWhatIsNotARegularFile) {
    base::TempDir dir;
    const fs::path fifo = dir.path() / "m.wav", file = dir.path() / "ok.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fixtures::write_bytes(file, "x");
    EXPECT_NO_THROW(page_flip_video::require_input_file("BGMファイル", file.string()));
    struct Case {
        fs::path path;
        std::string message;
    } cases[] = {
        {fifo, "BGMファイルがふつうのファイルではありません: " + fifo.string()},
        {dir.path(), "BGMファイルがふつうのファイルではありません: " + dir.path().string()},
        {dir.path() / "gone.wav",
         "BGMファイルが見つかりません: " + (dir.path() / "gone.wav").string()},
    };
    for (const auto& c : cases) {
        try {
            page_flip_video::require_input_file("BGMファイル", c.path.string());
            // ADD_FAILURE rather than FAIL, so the remaining cases still run after one wrongly
            // passes.
            ADD_FAILURE() << c.path;
        } catch (const base::RunFailure& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// The id of a process that has ended: a child started and reaped.
pid_t dead_pid() {
    const pid_t pid = ::fork();
    // The child leaves with _exit, so it runs none of the parent's exit handlers or test teardown.
    // waitpid then reaps it.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(OutputFile, WritesUnderAWorkingNameAndTakesTheFinalNameOnlyOnCommit) {
    base::TempDir dir;
    const std::string out = (dir.path() / "v.mp4").string();
    {
        // The arguments are the final path, the folder and the prefix. The working file sits
        // beside the final one, named "." + final name + ".sorvane-" + pid and ending in .mp4.
        page_flip_video::OutputFile file(out, dir.path(), "koma_");
        EXPECT_EQ(file.final_path(), out);
        const fs::path work(file.work_path());
        EXPECT_EQ(work.parent_path(), dir.path());
        EXPECT_EQ(work.extension(), ".mp4");  // ffmpeg picks the container by it
        EXPECT_EQ(work.filename().string().rfind(".v.mp4.sorvane-" + std::to_string(::getpid()), 0),
                  0u)
            << work;
        // The working file already exists once the constructor returns, before anything is
        // written.
        EXPECT_TRUE(fs::exists(work));
        EXPECT_FALSE(fs::exists(out));
        fixtures::write_bytes(work, "video");
        // commit() moves the working file to the final name, so the working name disappears and
        // out holds "video".
        file.commit();
        EXPECT_FALSE(fs::exists(work));
    }
    EXPECT_EQ(base::read_file(out), "video");

    // Unfinished: the working file goes, a file already under the final name stays as it was.
    {
        page_flip_video::OutputFile file(out, dir.path(), "koma_");
        fixtures::write_bytes(file.work_path(), "half");
    }
    EXPECT_EQ(base::read_file(out), "video");
    // Only v.mp4 remains in the folder, so the uncommitted working file was deleted.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(OutputFile, AutomaticNamesNeverMeetATakenName) {
    base::TempDir dir;
    // An empty output path asks for an automatic name in the given folder, built with the prefix.
    page_flip_video::OutputFile first("", dir.path(), "koma_");
    // The first build is still writing: a second one in the same second takes "_2", and once a
    // finished file holds that name the next takes "_3".
    page_flip_video::OutputFile second("", dir.path(), "koma_");
    const fs::path a(first.final_path()), b(second.final_path());
    EXPECT_EQ(a.parent_path(), dir.path());
    // A stem exactly two characters longer is the "_2" form. Otherwise the clock moved on and the
    // names differ by their time.
    if (a.stem().string().size() + 2 == b.stem().string().size()) {  // not a new second
        EXPECT_EQ(b.stem().string(), a.stem().string() + "_2");
    }
    EXPECT_NE(a, b);
    fixtures::write_bytes(second.work_path(), "v");
    second.commit();
    // The third name must avoid both the first, still being written, and the committed second.
    page_flip_video::OutputFile third("", dir.path(), "koma_");
    EXPECT_NE(third.final_path(), first.final_path());
    EXPECT_NE(third.final_path(), second.final_path());
}

TEST(OutputFile, WorkingFilesOfEndedProcessesAreRemoved) {
    base::TempDir dir;
    // Only the working file of the ended process should go. The parent's pid is live, and
    // "notours" does not match the marker.
    const fs::path stale = dir.path() / (".v.mp4.sorvane-" + std::to_string(dead_pid()) + "-1.mp4");
    const fs::path live = dir.path() / (".w.mp4.sorvane-" + std::to_string(::getppid()) + "-1.mp4");
    const fs::path other = dir.path() / ".v.mp4.notours-1-1.mp4";
    for (const auto& p : {stale, live, other}) fixtures::write_bytes(p, "x");
    page_flip_video::OutputFile file((dir.path() / "v.mp4").string(), dir.path(), "koma_");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
}

// The three cases are a missing folder, a path part that is a file, and a wrong extension. Each
// message is checked as a prefix only.
TEST(OutputFile, AFolderThatCannotTakeTheFileIsAFailure) {
    base::TempDir dir;
    fixtures::write_bytes(dir.path() / "v.mp4", "a file where a folder is named");
    const struct {
        std::string out;
        std::string says;
    } cases[] = {
        {(dir.path() / "missing" / "v.mp4").string(),
         "出力先のフォルダがありません: " + (dir.path() / "missing").string() + "。"},
        {(dir.path() / "v.mp4" / "x.mp4").string(), "出力先がフォルダではありません: "},
        {(dir.path() / "v.png").string(), "出力ファイルの名前は .mp4 で終わるようにしてください"},
    };
    for (const auto& c : cases) {
        try {
            page_flip_video::OutputFile file(c.out, dir.path(), "koma_");
            FAIL() << c.out;
        } catch (const base::RunFailure& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << e.what();
        }
    }
}

TEST(StaleTempFiles, OnlyThoseOfEndedProcessesGo) {
    base::TempDir dir;
    const std::string dead = std::to_string(dead_pid());
    const fs::path gone_file = dir.path() / ("sorvane_p" + dead + "_Ab3xYz.wav");
    const fs::path gone_dir = dir.path() / ("sorvane_voice_p" + dead + "_Ab3xYz");
    const fs::path mine = dir.path() / ("sorvane_p" + std::to_string(::getpid()) + "_Ab3xYz.wav");
    const fs::path foreign = dir.path() / ("other_p" + dead + "_Ab3xYz.wav");
    fs::create_directory(gone_dir);
    for (const auto& p : {gone_file, gone_dir / "a.wav", mine, foreign})
        fixtures::write_bytes(p, "x");
    // The count is 2: the file and the directory of the ended process, with the directory and its
    // content counting as one. The one carrying this process's pid and the one with another prefix
    // stay.
    EXPECT_EQ(base::remove_stale_temp_files(dir.path()), 2);
    EXPECT_FALSE(fs::exists(gone_file));
    EXPECT_FALSE(fs::exists(gone_dir));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(foreign));
    // The temporary files of this process carry its id, so the rule above applies to them.
    base::TempFile wav(".wav");
    // The name starts with "sorvane_p" + this pid + "_", the same shape the sweep above matches.
    EXPECT_EQ(
        wav.path().filename().string().rfind("sorvane_p" + std::to_string(::getpid()) + "_", 0),
        0u);
}

}  // namespace

namespace {

TEST(AutoOutputPath, NamesTheFileByTheLocalTimeInTheGivenFolder) {
    const std::string p = page_flip_video::auto_output_path("/m/pages", "koma_");
    // The literal only fixes the length: folder, "/", prefix, 8 digits, "_", 6 digits, ".mp4".
    ASSERT_EQ(p.size(), std::string("/m/pages/koma_20250131_235959.mp4").size()) << p;
    EXPECT_EQ(p.rfind("/m/pages/koma_20", 0), 0u) << p;
    EXPECT_EQ(p[22], '_');
    EXPECT_EQ(p.substr(p.size() - 4), ".mp4");
    // With "/m/pages/" taking indices 0–8 and "koma_" 9–13, the digits are at 14–21 and 23–28, and
    // the underscore is at 22.
    for (std::size_t i : {14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28})
        EXPECT_TRUE(std::isdigit(p[i])) << p;
}

}  // namespace
