// The installed tree: `cmake --install` puts the programs, the resource folder, the desktop entry
// and the icons where a desktop and the programs themselves look for them, nothing more, and the
// tree keeps working after it is moved (every program finds its resources from its own place).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/program.hpp"
#include "fixtures/video_probe.hpp"

namespace {

namespace fs = std::filesystem;

const char* const PROGRAMS[] = {"sorvane", "koma_video", "page_flip_video", "typeset_bubbles"};

// Installs this build folder into `prefix`.
void install_into(const fs::path& prefix) {
    const auto r = base::run_process(
        {SORVANE_CMAKE_COMMAND, "--install", SORVANE_BUILD_DIR, "--prefix", prefix.string()}, {},
        120.0);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

bool ffmpeg_on_path() {
    try {
        return base::run_process({"ffmpeg", "-version"}, {}, 30.0).status == 0;
    } catch (const std::system_error&) {
        return false;  // not there at all
    }
}

// Every file and link under `root`, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) found.insert(fs::relative(e.path(), root).string());
    return found;
}

// The value of `key=` in a desktop entry's text, or "" when it has none.
std::string entry_value(const std::string& text, const std::string& key) {
    for (const std::string& line : base::split(text, "\n"))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

TEST(InstalledTree, HoldsTheProgramsResourcesAndDesktopEntryOnly) {
    base::TempDir dir("sorvane_install_");
    ASSERT_NO_FATAL_FAILURE(install_into(dir.path()));

    std::set<std::string> expected = {
        "share/sorvane/sorvane.svg",
        "share/sorvane/sorvane.png",
        "share/applications/sorvane.desktop",
        "share/icons/hicolor/scalable/apps/sorvane.svg",
        "share/icons/hicolor/256x256/apps/sorvane.png",
    };
    for (const char* program : PROGRAMS) expected.insert(std::string("bin/") + program);
    // The fonts folder goes as it is in the sources, whatever a developer put into it.
    for (const std::string& f : files_under(SORVANE_SOURCE_DIR "/fonts"))
        expected.insert("share/sorvane/fonts/" + f);
    EXPECT_EQ(files_under(dir.path()), expected);

    for (const char* program : PROGRAMS) {
        const fs::path p = dir.path() / "bin" / program;
        EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none) << p;
    }
    // The menu starts the program by its name and shows the icon by its name: both must be the
    // ones installed.
    const std::string entry =
        base::read_file(dir.path() / "share" / "applications" / "sorvane.desktop");
    EXPECT_TRUE(fs::exists(dir.path() / "bin" / entry_value(entry, "Exec"))) << entry;
    EXPECT_TRUE(fs::exists(dir.path() / "share/icons/hicolor/scalable/apps" /
                           (entry_value(entry, "Icon") + ".svg")))
        << entry;
    EXPECT_EQ(entry_value(entry, "Type"), "Application");
}

TEST(InstalledTree, WorksAfterBeingMoved) {
    ASSERT_TRUE(ffmpeg_on_path()) << "the installed programs need ffmpeg";
    base::TempDir dir("sorvane_install_");
    const fs::path first = dir.path() / "first", moved = dir.path() / "elsewhere" / "sorvane";
    ASSERT_NO_FATAL_FAILURE(install_into(first));
    fs::create_directories(moved.parent_path());
    fs::rename(first, moved);
    const fs::path resources = moved / "share" / "sorvane";

    // Nothing the programs write may land in the user's folders or the build tree.
    const fs::path tmp = dir.path() / "tmp", config = dir.path() / "config";
    fs::create_directories(tmp);
    fs::create_directories(config);
    const fixtures::ProgramEnv apart = {
        {"TMPDIR", tmp.string()}, {"XDG_CONFIG_HOME", config.string()}, {"LC_ALL", "C.UTF-8"}};

    const auto self =
        fixtures::run_program((moved / "bin" / "sorvane").string(), {"--selftest"}, 300.0, apart);
    std::vector<std::string> lines = base::split(self.out, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_EQ(self.status, 0) << self.out << self.err;
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("自己診断: frozen=true  ")) << lines.front();
    EXPECT_TRUE(lines.front().ends_with("  素材の置き場=" + resources.string())) << lines.front();
    EXPECT_TRUE(lines.back().starts_with("SELFTEST: PASS")) << self.out;

    const fs::path pages = dir.path() / "pages", out = dir.path() / "video.mp4";
    fixtures::write_sample_pages(pages, 2, 400, 560);
    const auto video = fixtures::run_program(
        (moved / "bin" / "koma_video").string(),
        {pages.string(), "--size", "360x640", "--fps", "10", "--out", out.string()}, 120.0, apart);
    ASSERT_EQ(video.status, 0) << video.out << video.err;
    EXPECT_EQ(video_probe::frame_size(out.string()), "360x640");
    EXPECT_GT(video_probe::frame_count(out.string()), 0);
}

}  // namespace
