// Sound-effect tracks. Two kinds of sound are laid into one stereo WAV that the encoder mixes
// with the music and the narration: the transition sound, placed at every transition with a
// little random variation in loudness and timing so repeats do not sound mechanical, and the
// sounds chosen for single panels or pages, cut at the end of their scene or played in full.
// Sounds are decoded through ffmpeg and placed so that their onset (the first loud sample,
// after any leading silence) falls on the wanted moment.
//
// Thread safety: `sfx_audible_sec` is called from the window thread and a build thread at once;
// its cache is guarded and only ever added to. The track writers use their arguments only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "koma_options/options.hpp"

namespace page_flip_video {

// Every track and decode uses this rate.
inline constexpr int SAMPLE_RATE = 44100;
// A per-panel sound is decoded for at most this long…
inline constexpr double PANEL_SFX_MAX_SEC = 4.0;
// …and one played in full for at most this long.
inline constexpr double PANEL_SFX_FULL_SEC = 120.0;
// The quiet margin the timelines add after a sound played in full.
inline constexpr double FULL_TAIL_SEC = 0.25;
// The transition sound is decoded for at most this long.
inline constexpr double TRANSITION_SFX_MAX_SEC = 8.0;

// A decoded sound: interleaved stereo samples (left, right, left, …) as floats at SAMPLE_RATE,
// full scale ±1.0.
struct Sound {
    std::vector<float> lr;
    std::size_t frames() const { return lr.size() / 2; }
};

// A transition of the video: its first frame and its length, in video frames.
struct TransitionEvent {
    long long frame = 0;
    int frames = 0;
};

// A per-panel or per-page sound: the moment its onset is heard, the file, its volume factor
// (1.0 standard), the longest it may sound (none: as long as it is), and whether it plays in full
// (the whole file, without a fade).
struct SoundEvent {
    double time = 0.0;
    std::string path;
    double volume = 1.0;
    std::optional<double> longest;
    bool full = false;
};

// Seconds from the sound's onset to its end; 0.0 whenever that cannot be told. Remembered per
// (path, modification time) for the life of the process. Never throws.
double sfx_audible_sec(const std::string& path);

// The generator the transition track draws from: seeded with `o.seed`, or unpredictably when
// there is none.
std::mt19937_64 sfx_rng(const koma_video::Options& o);

// Writes the transition-sound track of `total_sec` seconds: `o.sfx` at every event, louder or
// softer by up to 15 % × `o.human` and earlier or later by up to 20 ms × `o.human`. The same
// generator state gives the same file. Throws base::RunFailure for an unreadable or silent sound
// or an unwritable file.
void make_sfx_track(const std::string& ffmpeg, const koma_video::Options& o,
                    const std::vector<TransitionEvent>& events, double total_sec,
                    std::mt19937_64& rng, const std::filesystem::path& out_wav);

// Writes a track of `total_sec` seconds holding the sound events, added onto `base_wav` (a
// transition track) when that is not empty and exists. Throws base::RunFailure for an
// unreadable or silent sound or an unwritable file.
void mix_panel_sfx(const std::string& ffmpeg, const std::string& base_wav,
                   const std::vector<SoundEvent>& events, double total_sec,
                   const std::filesystem::path& out_wav);

}  // namespace page_flip_video
