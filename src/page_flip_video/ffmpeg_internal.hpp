// Inside the module and for its tests: the steps of finding ffmpeg.
#pragma once

#include "page_flip_video/ffmpeg.hpp"

namespace page_flip_video {

// The same search as if the executable lived in `exe_dir` and PATH were `path_env`.
std::optional<std::string> _find_ffmpeg_from(const std::filesystem::path& exe_dir,
                                             const std::string& path_env);

// The test run: `path -version` ends with exit code 0 within `timeout_sec`. A program that cannot
// start, fails or hangs does not run.
bool _runs(const std::string& path, double timeout_sec = FFMPEG_TEST_RUN_SEC);

}  // namespace page_flip_video
