// The encoder: one ffmpeg process reads raw RGB frames on its standard input, mixes the music,
// the effects track and the narration (lowering music and effects under the voice), and
// writes an H.264/AAC MP4. Card videos (a user's clip as title or last card) are fitted to the
// frame and joined around the finished file in a second pass.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "koma_options/options.hpp"

namespace page_flip_video {

// The narration as the encoder takes it: the audio, its delay in the video (the title card's
// length), and optionally one stretch of the audio (start second, length).
struct VoiceInput {
    std::string path;
    double offset = 0.0;
    std::optional<std::pair<double, double>> trim;
};

// A file path as ffmpeg must be given it: absolute, so that a name beginning with "-" is never
// read as an option, "-" never as standard input, and "name:rest" never as a protocol.
std::string ffmpeg_file(const std::string& path);

// The demuxers ffmpeg may use on a file we give it: sound, video and still pictures. Lists and
// playlists (concat, HLS, …) name further files, which could be anything, a FIFO included.
inline constexpr const char* MEDIA_FORMATS =
    "wav,w64,mp3,flac,ogg,aac,aiff,caf,mov,matroska,avi,mpeg,mpegts,flv,asf,image2,png_pipe,"
    "jpeg_pipe,gif";

// The arguments that give ffmpeg `path` as an input: read as a plain file (no other protocol)
// by one of MEDIA_FORMATS, named as ffmpeg_file names it. Options of the input itself (such as
// "-stream_loop") go before these.
std::vector<std::string> media_input(const std::string& path);

// A file the build hands to ffmpeg or reads itself must be a regular file: a folder fails late
// with ffmpeg's own words, and a pipe or device can block ffmpeg for ever. Throws
// base::RunFailure "{what}が見つかりません: {path}" when nothing is there and
// "{what}がふつうのファイルではありません: {path}" for anything but a regular file.
void require_input_file(const std::string& what, const std::string& path);

// The compressor ratio for a `duck` setting; nullopt means no ducking.
std::optional<double> duck_ratio(const std::string& duck);

// The encoder's argument list (first element: the ffmpeg path). `total_sec` is the video's
// length; `sfx_wav` the effects track or empty; `voice` the narration or none.
std::vector<std::string> _ffmpeg_cmd(const std::string& ffmpeg, const koma_video::Options& o,
                                     double total_sec, const std::string& sfx_wav,
                                     const std::optional<VoiceInput>& voice);

// The clip to attach for "intro" or "outro": the card's image field trimmed, when the card is
// on and of kind "video"; else empty.
std::string card_video(const koma_video::Options& o, const std::string& which);

// Fails with base::RunFailure, as `require_input_file` does, when the title or the last card's
// clip is not a regular file.
void require_card_videos(const koma_video::Options& o);

// Joins the card videos around the file at `out_path` and replaces it; does nothing when no
// card video applies. Throws base::RunFailure (the main file then stays as it was), or
// base::Cancelled when `cancel` (null: none) is set while ffmpeg runs.
void attach_card_videos(const std::string& ffmpeg, const koma_video::Options& o,
                        const std::function<void(const std::string&)>& tell = {},
                        const std::atomic<bool>* cancel = nullptr);

}  // namespace page_flip_video
