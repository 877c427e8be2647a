#include "page_flip_video/build_steps.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/errors.hpp"
#include "base/process.hpp"
#include "page_flip_video/encoder.hpp"
#include "raster/image.hpp"
#include "raster/text.hpp"

namespace page_flip_video {

namespace fs = std::filesystem;
using base::RunFailure;
using koma_video::Options;

namespace {

// A build makes and frees a few frame-sized pictures (6 MB at 1080×1920) for every frame. With
// glibc's defaults each is mapped and unmapped again, or the heap's top is handed back and taken
// again, and every page of every new picture faults on its first write: about a tenth of the
// build's own processor time. Keeping freed blocks up to 32 MB (the most glibc allows everywhere; a
// 4K frame is 25 MB) in the heap for reuse costs no peak memory (the same pictures are alive at
// once) and no pixel.
void keep_frame_blocks() {
#if defined(__GLIBC__)
    static const bool done = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
        return true;
    }();
    (void)done;
#endif
}

// The frames of the video stream of `path` read as an MP4 by ffmpeg, or -1 when it is not one
// (an empty file, a raw stream, a picture).
long long mp4_frames(const std::string& ffmpeg, const std::string& path,
                     const std::atomic<bool>* cancel) {
    std::vector<std::string> cmd = {ffmpeg,
                                    "-v",
                                    "error",
                                    "-nostdin",
                                    "-protocol_whitelist",
                                    "file",
                                    "-format_whitelist",
                                    "mov",
                                    "-i",
                                    ffmpeg_file(path),
                                    "-map",
                                    "0:v:0",
                                    "-c",
                                    "copy",
                                    "-f",
                                    "null",
                                    "-",
                                    "-progress",
                                    "pipe:1"};
    base::RunResult r;
    try {
        r = base::run_process(cmd, {}, 600.0, true, cancel);
    } catch (const std::system_error&) {
        return -1;
    }
    if (r.status != 0) return -1;
    // Progress comes in blocks of "key=value" lines; the last block's count is the whole.
    const auto at = r.out.rfind("\nframe=");
    if (at == std::string::npos) return -1;
    return std::atoll(r.out.c_str() + at + 7);
}

}  // namespace

std::string run_build(const std::function<std::string()>& build) {
    keep_frame_blocks();
    try {
        return build();
    } catch (const raster::ImageError& e) {
        throw RunFailure(e.what());
    } catch (const raster::FontError& e) {
        throw RunFailure(e.what());
    }
}

std::string checked_voice_audio(const Options& o) {
    if (o.voice_json.empty()) return "";
    std::string audio;
    try {
        audio = load_voice(o.voice_json)->audio;
    } catch (const base::InputError& e) {
        throw RunFailure(e.what());
    }
    require_input_file("読み上げ音声", audio);
    return audio;
}

BuildOutput::BuildOutput(Options& o, const PageList& pages, const std::string& prefix)
    : file_(o.out_path, source_dir(pages.front().src), prefix) {
    // The finished video replaces whatever has its name: never one of the pages it is made of.
    std::error_code ec;
    if (fs::exists(file_.final_path(), ec))
        for (const PageEntry& e : pages) {
            const std::string page = std::holds_alternative<PdfSrc>(e.src)
                                         ? std::get<PdfSrc>(e.src).pdf
                                         : std::get<std::string>(e.src);
            if (fs::equivalent(page, file_.final_path(), ec))
                throw RunFailure("出力ファイルがページのファイルと同じです: " + file_.final_path() +
                                 "。別の名前を指定してください");
        }
    o.out_path = file_.final_path();
    base::remove_stale_temp_files();
    o.width -= o.width % 2;
    o.height -= o.height % 2;
    work_ = o;
    work_.out_path = file_.work_path();
}

void BuildOutput::deliver(const std::string& ffmpeg, const Say& say,
                          const std::atomic<bool>* cancel, long long frames) {
    // ffmpeg ending well is not enough: a broken or stand-in program may have written nothing.
    const long long got = mp4_frames(ffmpeg, work_.out_path, cancel);
    base::check_cancel(cancel);
    if (got != frames)
        throw RunFailure("ffmpeg が動画を正しく書き出せませんでした（" +
                         (got < 0 ? std::string("MP4 の動画になっていません")
                                  : std::to_string(got) + " フレーム。" + std::to_string(frames) +
                                        " フレームのはずです") +
                         "）: " + file_.final_path() + "。ffmpeg を入れ直してください");
    attach_card_videos(ffmpeg, work_, say, cancel);
    file_.commit();
    say("完了");
}

Screen screen_of(const Options& o) {
    if (!o.phone_frame) return {nullptr, o.width, o.height};
    auto phone = page_flip_engine::phone_layout(o.width, o.height, o.phone_outside);
    const int w = phone->sw, h = phone->sh;
    return {std::move(phone), w, h};
}

BuildAudio::BuildAudio(std::string ffmpeg, Say say)
    : ffmpeg_(std::move(ffmpeg)), say_(std::move(say)) {}

void BuildAudio::narrate(const std::string& audio,
                         const std::optional<std::vector<VoiceSegment>>& segments, double duration,
                         const std::optional<VoiceTrim>& trim, double offset) {
    if (segments) {
        say_("声を並べています…");
        voice_wav_.emplace(".wav");
        render_voice_wav(ffmpeg_, {audio, *segments, duration}, voice_wav_->path());
        voice_ = VoiceInput{voice_wav_->path().string(), offset, std::nullopt};
    } else {
        std::optional<std::pair<double, double>> cut;
        if (trim) cut = std::make_pair(trim->start, trim->length);
        voice_ = VoiceInput{audio, offset, cut};
    }
}

void BuildAudio::add_transitions(const Options& o, const std::vector<TransitionEvent>& events,
                                 double total_sec, const char* msg) {
    if (o.sfx.empty() || events.empty()) return;
    if (msg) say_(msg);
    sfx_wav_.emplace(".wav");
    auto rng = sfx_rng(o);
    make_sfx_track(ffmpeg_, o, events, total_sec, rng, sfx_wav_->path());
}

void BuildAudio::mix(const std::vector<SoundEvent>& sounds, double total_sec, const char* msg) {
    if (sounds.empty()) return;
    if (msg) say_(msg);
    base::TempFile mixed(".wav");
    mix_panel_sfx(ffmpeg_, sfx_wav_ ? sfx_wav_->path().string() : "", sounds, total_sec,
                  mixed.path());
    sfx_wav_ = std::move(mixed);  // the transition track is deleted as the mix replaces it
}

EncoderRun BuildAudio::start_encoder(const Options& work, double total_sec,
                                     const std::atomic<bool>* cancel) const {
    return EncoderRun(
        _ffmpeg_cmd(ffmpeg_, work, total_sec, sfx_wav_ ? sfx_wav_->path().string() : "", voice_),
        work.out_path, work.width, work.height, cancel);
}

}  // namespace page_flip_video
