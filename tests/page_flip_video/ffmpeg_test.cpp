#include "page_flip_video/ffmpeg.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "page_flip_video/ffmpeg_internal.hpp"

namespace {

namespace fs = std::filesystem;
using page_flip_video::_find_ffmpeg_from;
using page_flip_video::_runs;

// A stand-in program: a shell script with the given body, executable unless told otherwise.
fs::path write_script(const fs::path& p, const std::string& body, bool executable = true) {
    fs::create_directories(p.parent_path());
    fixtures::write_bytes(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, executable
                           ? fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read
                           : fs::perms::owner_read | fs::perms::owner_write);
    return p;
}

TEST(FindFfmpeg, FindsTheInstalledProgramAndItRuns) {
    const auto found = page_flip_video::find_ffmpeg();
    ASSERT_TRUE(found) << "ffmpeg is needed for this test";
    EXPECT_TRUE(_runs(*found));
}

TEST(FindFfmpeg, TestRunPassesOnlyOnExitCodeZeroInTime) {
    base::TempDir dir;
    const fs::path d = dir.path();
    struct Case {
        fs::path program;
        bool runs;
    } cases[] = {
        {write_script(d / "ok", "exit 0"), true},
        {write_script(d / "fails", "exit 1"), false},
        {write_script(d / "plain", "exit 0", false), false},  // not executable
        {write_script(d / "hangs", "exec sleep 30"), false},  // past the time-out
        {d / "absent", false},
        {d, false},  // a folder
    };
    for (const auto& c : cases) EXPECT_EQ(_runs(c.program.string(), 0.5), c.runs) << c.program;
}

TEST(FindFfmpeg, PackagedCopyFirstThenPathThenFixedPlaces) {
    base::TempDir dir;
    const fs::path root = dir.path();
    const fs::path bin = root / "bin";
    const fs::path res = root / "share" / "sorvane";
    fs::create_directories(bin);
    const fs::path on_path = write_script(root / "path" / "ffmpeg", "exit 1");  // never test-run
    const std::string path_env =
        ":" + (root / "empty").string() + ":" + on_path.parent_path().string();

    // Outside an installed tree the executable's folder is not searched.
    write_script(bin / "ffmpeg", "exit 0");
    EXPECT_FALSE(base::packaged_resource_dir(bin));
    EXPECT_EQ(_find_ffmpeg_from(bin, path_env), on_path.string());

    fs::create_directories(res);
    ASSERT_EQ(base::packaged_resource_dir(bin), res);
    EXPECT_EQ(_find_ffmpeg_from(bin, path_env), (bin / "ffmpeg").string());
    write_script(res / "ffmpeg", "exit 0");
    EXPECT_EQ(_find_ffmpeg_from(bin, path_env), (res / "ffmpeg").string());

    // Bundled copies that fail their test run are passed over.
    write_script(res / "ffmpeg", "exit 3");
    write_script(bin / "ffmpeg", "exit 3");
    EXPECT_EQ(_find_ffmpeg_from(bin, path_env), on_path.string());

    // With nothing on PATH, the fixed places; the setup installs ffmpeg in /usr/bin.
    const auto fixed = _find_ffmpeg_from(bin, ":" + (root / "empty").string());
    ASSERT_TRUE(fixed) << "ffmpeg is needed for this test";
    EXPECT_TRUE(*fixed == "/usr/local/bin/ffmpeg" || *fixed == "/usr/bin/ffmpeg") << *fixed;
}

}  // namespace
