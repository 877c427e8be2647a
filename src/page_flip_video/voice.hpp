// The narration timing file: a JSON file written by the speech-synthesis tool beside its audio,
// saying when the narration of each page begins and where the page turns fall. This module reads
// its page-level form, finds the audio beside it, cuts out a continuous range of pages, and lays
// chosen stretches of the narration into one WAV file for the encoder.
//
// Thread safety: `load_voice` is called from the window thread and a build thread at once; its
// one-entry cache is guarded, and the record it hands out is shared and never changed. The other
// functions work on their arguments only.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "koma_options/options.hpp"

namespace page_flip_video {

// Times in seconds from the start of the audio (or of the cut range).
struct VoicePage {
    int page = 0;             // page number (P005 → 5)
    double start = 0.0;       // the page becomes visible (the previous page's turn has ended)
    double flip_start = 0.0;  // the turn to the next page begins
    double end = 0.0;         // that turn has ended
    double vstart = 0.0;      // the page's own narration begins

    bool operator==(const VoicePage&) const = default;
};

// A stretch of the audio: where it begins and how long it lasts, in seconds.
struct VoiceTrim {
    double start = 0.0;
    double length = 0.0;

    bool operator==(const VoiceTrim&) const = default;
};

// The page-level reading of a timing file, or a range cut from it.
struct VoiceReading {
    std::string audio;              // the audio file as found by `_find_audio` (it may not exist)
    double duration = 0.0;          // length of the narration (of the range, for a cut range)
    double turn = 1.2;              // standard length of a page turn
    std::vector<VoicePage> pages;   // ascending page number
    std::optional<VoiceTrim> trim;  // cut range only: the stretch of the audio it covers
    std::optional<std::vector<int>> all_pages;  // cut range only: every page number of the file

    bool operator==(const VoiceReading&) const = default;
};

// One piece of narration to lay out: `length` seconds from `src_start` in the audio, placed at
// `out_start` in the output.
struct VoiceSegment {
    double src_start = 0.0;
    double length = 0.0;
    double out_start = 0.0;

    bool operator==(const VoiceSegment&) const = default;
};

// What `render_voice_wav` lays out: pieces of `audio` in an output of `duration` seconds.
struct VoiceLayout {
    std::string audio;
    std::vector<VoiceSegment> segments;
    double duration = 0.0;
};

// The standard turn when the file gives none (absent, null, 0 or empty).
inline constexpr double DEFAULT_PAGE_TURN = 1.2;
// Every decode and WAV of the system uses this rate.
inline constexpr int VOICE_SAMPLE_RATE = 44100;

// Reads the timing file. An unchanged file (same path text, same modification time) gives the
// same shared record again. Throws base::InputError with the user's message on any problem.
std::shared_ptr<const VoiceReading> load_voice(const std::string& path);

// The bytes of a timing file (either form). Refuses anything but a regular file and files
// larger than base::DATA_FILE_MAX_BYTES. Throws base::InputError "音声の時間割（JSON）を読めません:
// …".
std::string read_timing_file(const std::string& path);

// A timing file's bytes (either form) parsed: UTF-8, nested no deeper than
// base::DATA_MAX_DEPTH, JSON with every number within a double's range. Throws
// base::InputError "音声の時間割（JSON）を読めません: …" with the reason.
nlohmann::json parse_timing_json(const std::string& bytes);

// The audio file beside a timing file: `folder` joined with `named` (the file's "audio" key) or,
// when that is empty, `stem` + ".wav"; when it is missing, the same name with the first existing
// of .wav, .mp3, .m4a, .aac, .flac, .ogg; when none exists, the first candidate anyway.
std::string _find_audio(const std::filesystem::path& folder, const std::string& named,
                        const std::string& stem);

// The reading cut to the pages `first` … `last` (0: the file's first / last page), with times
// moved so the range begins at 0. Throws base::InputError for pages outside the file or a
// reversed range.
VoiceReading voice_range(const VoiceReading& v, int first, int last);

// voice_range(load_voice(voice_json), voice_from, voice_to).
VoiceReading voice_for(const koma_video::Options& options);

// Writes `v`'s pieces at their places into a 16-bit mono 44100 Hz WAV `out_wav`, with silence
// between them and up to the duration. Throws base::RunFailure when the audio cannot be decoded
// or the WAV cannot be written (no half-written `out_wav` is left behind).
void render_voice_wav(const std::string& ffmpeg, const VoiceLayout& v,
                      const std::filesystem::path& out_wav);

}  // namespace page_flip_video
