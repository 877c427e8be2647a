// What the panel video's command does with hostile inputs: output names that would choose
// another format or replace a page, scripts it cannot read, lists given as music, an ffmpeg that
// writes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/hostile.hpp"
#include "fixtures/program.hpp"
#include "fixtures/video_probe.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::ProgramRun;

// Each test gets a temporary folder with two sample pages of 200×280 and runs the real command on
// it.
class KomaVideoInputs : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() / "pages";
        fixtures::write_sample_pages(folder, 2, 200, 280);
    }
    // The files of the folder, names only.
    std::vector<std::string> names(const fs::path& in) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(in)) out.push_back(e.path().filename());
        // Sorting keeps the comparisons from depending on directory order.
        std::sort(out.begin(), out.end());
        return out;
    }
    ProgramRun run(std::vector<std::string> args, const fixtures::ProgramEnv& env = {}) {
        // The page folder always comes first, and every run asks for a small 180×320 frame at 10
        // fps with 0.3 s panels to keep builds short.
        args.insert(args.begin(), folder.string());
        for (const char* a : {"--size", "180x320", "--fps", "10", "--panel-sec", "0.3"})
            args.push_back(a);
        return fixtures::run_program("koma_video", args, 120.0, env);
    }
    base::TempDir dir;
    fs::path folder;
};

TEST_F(KomaVideoInputs, OutputNamesThatAreNotAnMp4VideoAreRefused) {
    const fs::path page = folder / "P001.jpg";
    const std::string page_bytes = base::read_file(page);
    const std::vector<std::string> before = names(folder);
    const struct {
        std::string out;
        std::string says;
    } cases[] = {
        {page.string(), ".mp4 で終わるように"},
        {(folder / "v%d.png").string(), ".mp4 で終わるように"},
        {(folder / "v.m3u8").string(), ".mp4 で終わるように"},
        {(folder / ".mp4").string(), ".mp4 で終わるように"},
        {(dir.path() / "missing" / "v.mp4").string(),
         "出力先のフォルダがありません: " + (dir.path() / "missing").string()},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run({"--out", c.out});
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.out << ": " << r.err;
    }
    // The page's bytes and the folder listing must both be unchanged, so no refused name may have
    // been written even briefly.
    EXPECT_EQ(base::read_file(page), page_bytes);
    EXPECT_EQ(names(folder), before);
}

TEST_F(KomaVideoInputs, ALongOutputNameStillGetsItsVideo) {
    // The hidden working name adds some 30 bytes: it must not push a long name past 255.
    const fs::path out = dir.path() / (std::string(236, 'v') + ".mp4");
    const ProgramRun r = run({"--out", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(video_probe::frame_count(out.string()), 0);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"pages", out.filename().string()}));
}

TEST_F(KomaVideoInputs, AnEncoderThatWritesNothingFailsTheBuild) {
    // A stand-in ffmpeg that takes the frames and ends well having written nothing.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    const fs::path fake = bin / "ffmpeg";
    // The script answers -version so the build accepts it, then takes the piped frames and exits
    // 0. The PATH set below puts it ahead of the system directories.
    std::ofstream(fake) << "#!/bin/sh\n"
                           "[ \"$1\" = -version ] && { echo 'ffmpeg version 5.1'; exit 0; }\n"
                           "cat > /dev/null\nexit 0\n";
    fs::permissions(fake, fs::perms::owner_all);
    const fs::path out = dir.path() / "v.mp4";
    const ProgramRun r = run({"--out", out.string()}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("ffmpeg が動画を正しく書き出せませんでした"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    // Nothing may remain beside the folders: neither the output nor a working file.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"bin", "pages"}));
}

TEST_F(KomaVideoInputs, MusicThatIsAListOfOtherFilesIsRefused) {
    // A concat list passes as a regular file; what it names (a FIFO here) would stall ffmpeg.
    const fixtures::Fifo fifo(dir.path() / "f.wav");
    // Two list forms, one per run, each naming the FIFO; each run must end with status 1 and no
    // output instead of timing out.
    for (const char* body :
         {"ffconcat version 1.0\nfile 'f.wav'\n", "#EXTM3U\n#EXTINF:1,\nf.wav\n#EXT-X-ENDLIST\n"}) {
        const fs::path list = dir.path() / "music.wav";
        std::ofstream(list) << body;
        const fs::path out = dir.path() / "v.mp4";
        const ProgramRun r = run({"--bgm", list.string(), "--out", out.string()});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1) << body;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(KomaVideoInputs, ANamedScriptThatCannotBeReadEndsTheRunWithTheReason) {
    const fs::path d = dir.path();
    // After a valid first line, the key is made of bytes that are not valid UTF-8.
    fixtures::write_bytes(d / "sjis.yaml", "page: 1\n\x83\x65\x83\x58\x83\x67: 1\n");
    // The lengths 18 and 14 are given explicitly because the text holds zero bytes, which would
    // end a plain C string early.
    fixtures::write_bytes(d / "utf16.yaml", std::string("\xFF\xFEp\0a\0g\0e\0:\0 \0"
                                                        "1\0",
                                                        18));
    fixtures::write_bytes(d / "utf16_plain.yaml", std::string("p\0a\0g\0e\0:\0 \0"
                                                              "1\0",
                                                              14));
    fixtures::write_bytes(d / "empty.yaml", "");
    {
        std::ofstream(d / "huge.yaml") << "page: 1\n";
        // 17u << 20 is 17,825,792 bytes. The file keeps a valid first line, so size is the only
        // reason to refuse it.
        fs::resize_file(d / "huge.yaml", 17u << 20);
    }
    // A FIFO is not a regular file, and the run must refuse it for that reason.
    const fixtures::Fifo fifo(d / "fifo.yaml");
    const struct {
        fs::path script;
        const char* says;
    } cases[] = {
        {d / "none.yaml", "見つかりません"},
        {d / "sjis.yaml", "UTF-8 のテキストではありません"},
        {d / "utf16.yaml", "UTF-8 のテキストではありません"},
        {d / "utf16_plain.yaml", "UTF-8 のテキストではありません"},
        {d / "empty.yaml", "ページが一つも見つかりません"},
        {d / "huge.yaml", "大きすぎます"},
        {d / "fifo.yaml", "ではありません"},
        {d, "フォルダです"},
    };
    // With --plan no video is built, so each failure comes from reading the script. Every message
    // starts with the same prefix and the path, then gives the case's own reason.
    for (const auto& c : cases) {
        const ProgramRun r = run({"--script", c.script.string(), "--plan"});
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_NE(r.err.find("台本を読めません: " + c.script.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.script << ": " << r.err;
    }
}

TEST_F(KomaVideoInputs, SigtermStopsTheBuildWhileAPdfPageRenders) {
    const fs::path bomb = dir.path() / "bomb.pdf";
    // This page's rendering takes long enough that the signal arrives while it is still being
    // drawn.
    fixtures::write_form_bomb_pdf(bomb);
    const fs::path out = dir.path() / "v.mp4";
    const auto child = fixtures::start_program(
        "koma_video", {"--pdf", bomb.string(), "--size", "180x320", "--out", out.string()});
    // Once the summary is out, the build has begun with the page.
    ASSERT_TRUE(fixtures::wait_for_output(*child, "使うページ"));
    // The one-second pause lets the build move past the summary into the page rendering before the
    // signal arrives.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(child->pid(), SIGTERM);
    // The 8.0 s wait is a bound on the wait. A status must come back, and it must be 1, with the
    // stop message and no output file.
    const auto status = child->wait_for(8.0);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(child->stderr_text().find("中止しました"), std::string::npos) << child->stderr_text();
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
