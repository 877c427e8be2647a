// Inside the module and for its tests: decoding a sound and measuring how long it is heard.
#pragma once

#include "page_flip_video/sfx.hpp"

namespace page_flip_video {

// Decodes at most `max_sec` seconds of `path` through ffmpeg. Throws base::RunFailure
// "効果音ファイルを読めません: {path}" when ffmpeg fails or gives no samples.
Sound _decode_audio(const std::string& ffmpeg, const std::string& path,
                    double max_sec = TRANSITION_SFX_MAX_SEC);

// The same measure without the cache, with the given ffmpeg; without one, a WAV file's whole
// length (leading silence included).
double _audible_sec(const std::optional<std::string>& ffmpeg, const std::string& path);

}  // namespace page_flip_video
