// Looking into finished videos with the real ffmpeg (frames counted by decoding, the decoded
// pictures themselves, the frame size) and at what a build leaves in the
// temporary folder.
#pragma once

#include <filesystem>
#include <regex>
#include <string>

#include "base/process.hpp"

namespace video_probe {

// Frames in a video file, counted by decoding it; -1 when ffmpeg reports none.
inline long long frame_count(const std::string& path) {
    const auto r = base::run_process(
        {"ffmpeg", "-hide_banner", "-i", path, "-map", "0:v", "-f", "null", "-"}, {}, 120.0, false);
    static const std::regex re(R"(frame=\s*(\d+))");
    long long n = -1;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), re);
         it != std::sregex_iterator(); ++it)
        n = std::stoll((*it)[1].str());
    return n;
}

// Every decoded frame as raw RGB bytes, one after another.
inline std::string decoded_frames(const std::string& path) {
    return base::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-map",
                              "0:v", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                             {}, 120.0)
        .out;
}

// "WxH" of the video stream, or "" when there is none.
inline std::string frame_size(const std::string& path) {
    const auto err = base::run_process({"ffmpeg", "-hide_banner", "-i", path}, {}, 60.0, false).err;
    std::smatch m;
    static const std::regex re(R"(Video: .*?, (\d+x\d+))");
    return std::regex_search(err, m, re) ? m[1].str() : "";
}

// WAV files of ours in the temporary folder.
inline int temp_wavs() {
    namespace fs = std::filesystem;
    int n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
        const auto name = e.path().filename().string();
        n += name.rfind("sorvane_", 0) == 0 && e.path().extension() == ".wav";
    }
    return n;
}

}  // namespace video_probe
