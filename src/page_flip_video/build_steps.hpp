// The steps both video builders take around their own frames: the narration's audio checked
// up front, the output reserved under a working name, the picture size inside the phone frame,
// the sound (narration, transition sounds, per-page or per-panel sounds) and the encoder run
// that takes it, and the finished file joined to its card videos and given its name. Each
// builder keeps its own checks, in its own order, and calls these where it needs them.
//
// Thread safety: everything here belongs to the one building thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "koma_options/options.hpp"
#include "page_flip_engine/phone.hpp"
#include "page_flip_video/encode_run.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/sfx.hpp"
#include "page_flip_video/sources.hpp"
#include "page_flip_video/voice.hpp"

namespace page_flip_video {

// Progress text for the user while a step runs.
using Say = std::function<void(const std::string& msg)>;

// Runs a build and returns its result (the video's path). A page that cannot be read or a font
// that cannot be opened ends the run as base::RunFailure; their messages already name the file.
std::string run_build(const std::function<std::string()>& build);

// The narration's audio file, checked before anything is made: empty without a narration.
// Throws base::RunFailure when the timing file cannot be read or the audio is not a regular
// file.
std::string checked_voice_audio(const koma_video::Options& o);

// Where a build writes. Reserves the output beside the first page (an automatic name starts
// with `prefix`) and writes its final name into `o.out_path`, removes the temporary files of
// dead processes, and makes the frame size in `o` even, as the encoder needs it.
class BuildOutput {
public:
    BuildOutput(koma_video::Options& o, const PageList& pages, const std::string& prefix);

    // The options as ffmpeg is told them: the working file as the output.
    const koma_video::Options& work() const { return work_; }

    // Checks that the finished working file is an MP4 video of `frames` frames (an encoder that
    // ends well having written nothing, or something else, fails here), joins the card videos
    // around it, gives it its final name and says "完了". Throws base::RunFailure, or
    // base::Cancelled when `cancel` is set.
    void deliver(const std::string& ffmpeg, const Say& say, const std::atomic<bool>* cancel,
                 long long frames);

private:
    OutputFile file_;
    koma_video::Options work_;
};

// The size every picture is composed at: the frame, or the phone's screen inside it (then
// `phone` wraps each picture last).
struct Screen {
    std::shared_ptr<const page_flip_engine::PhoneLayout> phone;
    int width = 0;
    int height = 0;
};
Screen screen_of(const koma_video::Options& o);

// The sound of a build, in temporary tracks removed when it goes: it lives in the guarded part
// of a build, beside the encoder run it starts.
class BuildAudio {
public:
    BuildAudio(std::string ffmpeg, Say say);

    // The narration, `offset` seconds into the video: its pieces laid out in a track of
    // `duration` seconds when there are `segments`, else the audio file itself, cut to `trim`
    // when one is given.
    void narrate(const std::string& audio, const std::optional<std::vector<VoiceSegment>>& segments,
                 double duration, const std::optional<VoiceTrim>& trim, double offset);

    // The effects track: the transition sound of `o.sfx` at every event. Does nothing without a
    // sound or an event; says `msg` (when given) before it works.
    void add_transitions(const koma_video::Options& o, const std::vector<TransitionEvent>& events,
                         double total_sec, const char* msg = nullptr);

    // Mixes `sounds` over the effects track (or silence); the track becomes the mix. Does
    // nothing without sounds; says `msg` (when given) before it works.
    void mix(const std::vector<SoundEvent>& sounds, double total_sec, const char* msg = nullptr);

    // The encoder for `work` (frames of its size) with this sound.
    EncoderRun start_encoder(const koma_video::Options& work, double total_sec,
                             const std::atomic<bool>* cancel) const;

private:
    std::string ffmpeg_;
    Say say_;
    std::optional<base::TempFile> voice_wav_, sfx_wav_;
    std::optional<VoiceInput> voice_;
};

}  // namespace page_flip_video
