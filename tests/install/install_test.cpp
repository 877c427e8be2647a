// The installed tree: `cmake --install` puts the programs, their private library, the resource
// folder, the manual pages, the desktop entry and the icons where a desktop and the programs
// themselves look for them, nothing more, and the tree keeps working after it is moved (every
// program finds its library and resources from its own place). The Debian package holds the same
// tree, stripped.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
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
        "lib/sorvane/libsorvane.so",
        "share/doc/sorvane/copyright",
        "share/doc/sorvane/changelog.Debian.gz",
        "share/sorvane/sorvane.svg",
        "share/sorvane/sorvane.png",
        "share/applications/sorvane.desktop",
        "share/icons/hicolor/scalable/apps/sorvane.svg",
        "share/icons/hicolor/256x256/apps/sorvane.png",
    };
    for (const char* program : PROGRAMS) {
        expected.insert(std::string("bin/") + program);
        expected.insert(std::string("share/man/man1/") + program + ".1.gz");
    }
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

    // Each manual page is the page of its program, with the program's own options.
    for (const char* program : PROGRAMS) {
        const fs::path page = dir.path() / "share/man/man1" / (std::string(program) + ".1.gz");
        const auto text = base::run_process({"gzip", "-dc", page.string()}, {}, 30.0);
        ASSERT_EQ(text.status, 0) << page;
        std::string title = program;
        for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(text.out.starts_with(".TH " + title + " 1 ")) << text.out.substr(0, 200);
        EXPECT_NE(text.out.find(std::string("\n.B ") + program), std::string::npos) << program;
        EXPECT_NE(text.out.find("\\-\\-version"), std::string::npos) << program;
        EXPECT_NE(text.out.find(base::version()), std::string::npos) << program;
    }
    // The changelog's newest entry names the version the programs report.
    const auto changelog = base::run_process(
        {"gzip", "-dc", (dir.path() / "share/doc/sorvane/changelog.Debian.gz").string()}, {}, 30.0);
    EXPECT_TRUE(changelog.out.starts_with("sorvane (" + std::string(base::version()) + "-1) "))
        << changelog.out;
}

// The program that uses each library, by name, as the dynamic loader resolves them for `program`:
// "libsorvane.so" → "/…/lib/sorvane/libsorvane.so".
std::map<std::string, std::string> loaded_libraries(const fs::path& program) {
    const auto r = base::run_process({"ldd", program.string()}, {}, 30.0);
    std::map<std::string, std::string> found;
    for (const std::string& line : base::split(r.out, "\n")) {
        const auto arrow = line.find(" => ");
        if (arrow == std::string::npos) continue;
        const std::string name = base::trim(line.substr(0, arrow));
        std::string path = line.substr(arrow + 4);
        path = path.substr(0, path.find(" ("));
        found[name] = base::trim(path);
    }
    return found;
}

TEST(InstalledTree, WorksAfterBeingMoved) {
    ASSERT_TRUE(ffmpeg_on_path()) << "the installed programs need ffmpeg";
    base::TempDir dir("sorvane_install_");
    const fs::path first = dir.path() / "first", moved = dir.path() / "elsewhere" / "sorvane";
    ASSERT_NO_FATAL_FAILURE(install_into(first));
    fs::create_directories(moved.parent_path());
    fs::rename(first, moved);
    const fs::path resources = moved / "share" / "sorvane";

    // Every program loads the moved tree's copy of the library, and each reports the version.
    for (const char* program : PROGRAMS) {
        const fs::path exe = moved / "bin" / program;
        EXPECT_EQ(fs::path(loaded_libraries(exe)["libsorvane.so"]).lexically_normal(),
                  moved / "lib" / "sorvane" / "libsorvane.so")
            << program;
        const auto version =
            fixtures::run_program(exe.string(), {"--version"}, 30.0, {{"DISPLAY", std::nullopt}});
        EXPECT_EQ(version.status, 0) << program << version.err;
        EXPECT_EQ(version.out, std::string(program) + " " + base::version() + "\n");
    }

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
    EXPECT_TRUE(lines.front().starts_with(std::string("自己診断: sorvane ") + base::version() +
                                          "  frozen=true  "))
        << lines.front();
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

// The sections a program keeps only when it was not stripped.
bool has_symbols(const fs::path& file) {
    const auto r = base::run_process({"readelf", "-S", "-W", file.string()}, {}, 30.0);
    EXPECT_EQ(r.status, 0) << file << r.err;
    return r.out.find(" .symtab ") != std::string::npos ||
           r.out.find(" .debug_info ") != std::string::npos;
}

TEST(DebianPackage, HoldsStrippedProgramsTheirLibraryAndTheVersion) {
    base::TempDir dir("sorvane_package_");
    const auto made =
        base::run_process({SORVANE_CPACK_COMMAND, "-G", "DEB", "-B", dir.path().string(),
                           "--config", SORVANE_BUILD_DIR "/CPackConfig.cmake"},
                          {}, 600.0);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    fs::path deb;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty()) << made.out;

    const auto field = [&](const char* name) {
        return base::trim(base::run_process({"dpkg-deb", "-f", deb.string(), name}, {}, 30.0).out);
    };
    EXPECT_EQ(field("Version"), std::string(base::version()) + "-1");
    EXPECT_NE(field("Depends").find("fonts-noto-cjk | fonts-ipaexfont-gothic"), std::string::npos);

    const fs::path root = dir.path() / "root";
    ASSERT_EQ(base::run_process({"dpkg-deb", "-x", deb.string(), root.string()}, {}, 120.0).status,
              0);
    std::vector<fs::path> binaries = {root / "usr/lib/sorvane/libsorvane.so"};
    for (const char* program : PROGRAMS) binaries.push_back(root / "usr/bin" / program);
    // The build's own programs keep their symbols; the packaged ones do not.
    EXPECT_TRUE(has_symbols(fixtures::program_path("koma_video")));
    for (const fs::path& file : binaries) {
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_FALSE(has_symbols(file)) << file;
    }
    for (const char* program : PROGRAMS)
        EXPECT_TRUE(
            fs::is_regular_file(root / "usr/share/man/man1" / (std::string(program) + ".1.gz")))
            << program;
    EXPECT_TRUE(fs::is_regular_file(root / "usr/share/doc/sorvane/copyright"));
}

}  // namespace
