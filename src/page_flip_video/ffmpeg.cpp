#include "page_flip_video/ffmpeg.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace page_flip_video {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* PROGRAM_NAME = "ffmpeg.exe";
constexpr const char* PATH_SEPARATOR = ";";
#else
constexpr const char* PROGRAM_NAME = "ffmpeg";
constexpr const char* PATH_SEPARATOR = ":";
#endif

// Where package managers put ffmpeg; tried when PATH does not lead to one.
constexpr const char* FIXED_LOCATIONS[] = {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg",
                                           "/usr/bin/ffmpeg"};

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_executable_file(const fs::path& p) {
    if (!is_regular(p)) return false;
#ifdef _WIN32
    return true;  // Windows has no executable bit; the test run decides.
#else
    return ::access(p.c_str(), X_OK) == 0;
#endif
}

// The first executable "ffmpeg" in the folders of `path_env`. Empty entries are skipped rather
// than read as the current folder, so a file dropped into whatever folder the program was started
// from is never picked up.
std::optional<std::string> on_path(const std::string& path_env) {
    for (const auto& dir : base::split(path_env, PATH_SEPARATOR)) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / PROGRAM_NAME;
        if (is_executable_file(candidate)) return candidate.string();
    }
    return std::nullopt;
}

}  // namespace

bool _runs(const std::string& path, double timeout_sec) {
    try {
        const auto r = base::run_process({path, "-version"}, {}, timeout_sec, true);
        return !r.timed_out && r.status == 0;
    } catch (const std::system_error&) {
        return false;  // cannot start here (wrong processor, missing loader, no permission)
    }
}

std::optional<std::string> _find_ffmpeg_from(const fs::path& exe_dir, const std::string& path_env) {
    if (const auto res = base::packaged_resource_dir(exe_dir)) {
        for (const fs::path& dir : {*res, exe_dir}) {
            const fs::path candidate = dir / PROGRAM_NAME;
            if (is_executable_file(candidate) && _runs(candidate.string()))
                return candidate.string();
        }
    }
    if (auto found = on_path(path_env)) return found;
    for (const char* p : FIXED_LOCATIONS)
        if (is_regular(p)) return std::string(p);
    return std::nullopt;
}

std::optional<std::string> find_ffmpeg() {
    const char* path_env = std::getenv("PATH");
    return _find_ffmpeg_from(base::executable_dir(), path_env ? path_env : "");
}

}  // namespace page_flip_video
