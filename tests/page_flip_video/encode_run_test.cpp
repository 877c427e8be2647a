#include "page_flip_video/encode_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "page_flip_video/encoder.hpp"

namespace {

namespace fs = std::filesystem;

class EncoderRunTest : public ::testing::Test {
protected:
    koma_video::Options small() {
        koma_video::Options o;
        o.width = 64;
        o.height = 96;
        o.fps = 10;
        o.out_path = (dir.path() / "out.mp4").string();
        return o;
    }
    cv::Mat frame(int shade) {
        return cv::Mat(96, 64, CV_8UC3, cv::Scalar(shade, 255 - shade, 40));
    }
    base::TempDir dir;
};

TEST_F(EncoderRunTest, WritesEveryFrameAndFinishes) {
    const auto o = small();
    page_flip_video::EncoderRun run(
        page_flip_video::_ffmpeg_cmd("ffmpeg", o, 2.5, "", std::nullopt), o.out_path, o.width,
        o.height);
    for (int i = 0; i < 25; ++i) run.write(frame(i * 10));
    run.finish();
    EXPECT_EQ(run.frames_written(), 25);
    EXPECT_NEAR(page_flip_video::_probe("ffmpeg", o.out_path).first, 2.5, 0.05);
}

TEST_F(EncoderRunTest, AnEncoderThatDiesMidwayIsReportedWithItsComplaint) {
    auto o = small();
    o.bgm = (dir.path() / "broken.mp3").string();
    fixtures::write_bytes(o.bgm, "this is no music");
    page_flip_video::EncoderRun run(
        page_flip_video::_ffmpeg_cmd("ffmpeg", o, 100.0, "", std::nullopt), o.out_path, o.width,
        o.height);
    try {
        for (int i = 0; i < 100000; ++i) run.write(frame(i % 255));
        run.finish();
        FAIL() << "the encoder cannot have succeeded";
    } catch (const base::RunFailure& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.rfind("ffmpeg が途中で止まりました:\n", 0), 0u) << msg;
        EXPECT_NE(msg.find("broken.mp3"), std::string::npos) << msg;  // ffmpeg names the bad input
    }
    EXPECT_FALSE(fs::exists(o.out_path));
}

TEST_F(EncoderRunTest, AbortKillsTheEncoderAndRemovesTheHalfFile) {
    const auto o = small();
    {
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
    run.abort();
    EXPECT_FALSE(fs::exists(o.out_path));
}

}  // namespace

namespace {

TEST(AutoOutputPath, NamesTheFileByTheLocalTimeInTheGivenFolder) {
    const std::string p = page_flip_video::auto_output_path("/m/pages", "koma_");
    ASSERT_EQ(p.size(), std::string("/m/pages/koma_20250131_235959.mp4").size()) << p;
    EXPECT_EQ(p.rfind("/m/pages/koma_20", 0), 0u) << p;
    EXPECT_EQ(p[22], '_');
    EXPECT_EQ(p.substr(p.size() - 4), ".mp4");
    for (std::size_t i : {14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28})
        EXPECT_TRUE(std::isdigit(p[i])) << p;
}

}  // namespace
