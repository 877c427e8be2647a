// Finding the ffmpeg program that encodes, decodes, mixes and probes for every build. ffmpeg is
// installed separately from Sorvane, so each call searches again: the user may install it while
// the window is open.
//
// Search order:
//   1. Only when running as the packaged application: the application's resource folder, then
//      the executable's own folder, for "ffmpeg" ("ffmpeg.exe" on Windows). Such a copy is used
//      only when it is a regular, executable file that passes the test run (`_runs`), because a
//      bundled copy may be built for another processor.
//   2. The first "ffmpeg" on PATH.
//   3. The first existing one of /opt/homebrew/bin, /usr/local/bin, /usr/bin (an application
//      started from the macOS Finder gets a minimal PATH).
//
// "Running as the packaged application" means the executable sits in an installed tree that
// carries Sorvane's resource folder beside it:
//   - Linux: <prefix>/bin/<program> with <prefix>/share/sorvane/ (the resource folder);
//   - macOS: <bundle>.app/Contents/MacOS/<program> with <bundle>.app/Contents/Resources/;
//   - Windows: <folder>\<program>.exe with <folder>\resources\.
// A program run from the build tree has no such folder and skips step 1.
//
// Every function may be called from any thread; nothing is remembered between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace page_flip_video {

// The command that installs ffmpeg on this system, as the messages about a missing one name it.
#if defined(__APPLE__)
inline constexpr const char* FFMPEG_INSTALL_COMMAND = "brew install ffmpeg";
#else
inline constexpr const char* FFMPEG_INSTALL_COMMAND = "sudo apt install ffmpeg";
#endif

// What the builders stop with when no ffmpeg is found.
#if defined(__APPLE__)
inline constexpr const char* FFMPEG_MISSING = "ffmpeg が見つかりません（brew install ffmpeg）";
#else
inline constexpr const char* FFMPEG_MISSING =
    "ffmpeg が見つかりません（ターミナルで sudo apt install ffmpeg を実行してください）";
#endif

// How long the test run of a bundled copy may take.
inline constexpr double FFMPEG_TEST_RUN_SEC = 8.0;

// Path of a usable ffmpeg, or nullopt.
std::optional<std::string> find_ffmpeg();

}  // namespace page_flip_video
