/*
 * Locates a usable ffmpeg anew on each call. find_ffmpeg passes the executable's folder and PATH
 * to _find_ffmpeg_from, which tries the packaged resource folder and the executable's folder, then
 * PATH, then the fixed locations, and returns the first hit. Only the packaged copies must pass
 * the _runs test run; the others are taken as found.
 */
#include "page_flip_video/ffmpeg.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "page_flip_video/ffmpeg_internal.hpp"

namespace page_flip_video {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* PROGRAM_NAME = "ffmpeg.exe";
#else
constexpr const char* PROGRAM_NAME = "ffmpeg";
#endif

// Where package managers put ffmpeg; tried when PATH does not lead to one.
constexpr const char* FIXED_LOCATIONS[] = {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg",
                                           "/usr/bin/ffmpeg"};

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
            // The resource folder is tried before the executable's own folder. A copy that exists
            // but will not start, or exits nonzero, falls through to the next candidate.
            if (base::is_executable_file(candidate) && _runs(candidate.string()))
                return candidate.string();
        }
    }
    if (auto found = base::find_on_path(PROGRAM_NAME, path_env)) return found->string();
    for (const char* p : FIXED_LOCATIONS)
        if (base::is_file(p)) return std::string(p);
    return std::nullopt;
}

std::optional<std::string> find_ffmpeg() {
    const char* path_env = std::getenv("PATH");
    // An unset PATH is searched as empty, which leaves only the packaged and fixed locations.
    return _find_ffmpeg_from(base::executable_dir(), path_env ? path_env : "");
}

}  // namespace page_flip_video
