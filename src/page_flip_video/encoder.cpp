/*
 * Builds and runs the ffmpeg command lines behind a video. _ffmpeg_cmd makes the main encoding
 * command: raw RGB frames arrive on standard input, and up to three audio files (music, effects,
 * voice) are filtered, optionally ducked under the voice, and mixed. attach_card_videos runs once
 * the main video exists at o.out_path. It re-encodes the intro and outro clips to the output's
 * size, frame rate and audio format, joins them around the main video, and moves the result over
 * o.out_path. _probe reads a file's length and whether it has audio from ffmpeg's error output,
 * and both steps use it.
 */
#include "page_flip_video/encoder.hpp"

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <system_error>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "page_flip_engine/phone.hpp"
#include "page_flip_video/encoder_internal.hpp"
#include "page_flip_video/items.hpp"
#include "page_flip_video/sfx.hpp"

namespace page_flip_video {

namespace fs = std::filesystem;
using base::fmt_fixed;
using base::fmt_shortest;

// An empty path stays empty, and when fs::absolute fails the path is passed as given.
std::string ffmpeg_file(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs.string();
}

// The arguments that open one media file: only the file protocol and the formats in MEDIA_FORMATS
// are allowed, and the path is made absolute first.
std::vector<std::string> media_input(const std::string& path) {
    return {"-protocol_whitelist", "file", "-format_whitelist",
            MEDIA_FORMATS,         "-i",   ffmpeg_file(path)};
}

// The compression ratio for a ducking strength. Any other value, the empty one included, gives
// none, and the music is then mixed without ducking.
std::optional<double> duck_ratio(const std::string& duck) {
    if (duck == "weak") return 1.6;
    if (duck == "mid") return 2.5;
    if (duck == "strong") return 4.0;
    return std::nullopt;
}

namespace {

// Ratios are written like any other number but without a needless ".0": 4, not 4.0.
std::string ratio_text(double r) {
    std::string s = fmt_shortest(r);
    // A text such as "4.0" becomes "4", while "2.5" is kept.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

// Ends each mix of two or more chains: it lowers the sum, limits its peaks and labels the result
// [a], the stream mapped as the audio.
const char* const MIX_TAIL = "volume=0.88,alimiter=limit=0.95:level=0[a]";

}  // namespace

// Frames of o.width × o.height at o.fps are input 0. The music, effects and voice follow as the
// next inputs when present, and each feeds one filter chain labelled [s0], [s1] and so on, in that
// order.
std::vector<std::string> _ffmpeg_cmd(const std::string& ffmpeg, const koma_video::Options& o,
                                     double total_sec, const std::string& sfx_wav,
                                     const std::optional<VoiceInput>& voice) {
    std::vector<std::string> cmd = {
        ffmpeg,      "-y",
        "-loglevel", "error",
        "-f",        "rawvideo",
        "-pix_fmt",  "rgb24",
        "-s",        std::to_string(o.width) + "x" + std::to_string(o.height),
        "-r",        std::to_string(o.fps),
        "-i",        "-"};
    // One chain per audio input, in input order.
    std::vector<std::string> chains;
    // Stays -1 without a voice; otherwise it holds the index of the voice's chain, which ducking
    // picks out.
    int voice_chain = -1;
    int input = 1;
    auto chain = [&](const std::string& filters) {
        const int k = static_cast<int>(chains.size());
        // Each call takes the next input number and the next chain number: with music and voice
        // only, the music is [1:a]…[s0] and the voice [2:a]…[s1].
        chains.push_back("[" + std::to_string(input++) + ":a]" + filters + "[s" +
                         std::to_string(k) + "]");
        return k;
    };
    if (!o.bgm.empty()) {
        // The music repeats endlessly; -t in the audio arguments below cuts the output to
        // total_sec.
        cmd.insert(cmd.end(), {"-stream_loop", "-1"});
        const auto in = media_input(o.bgm);
        cmd.insert(cmd.end(), in.begin(), in.end());
        std::string filters = "volume=" + fmt_shortest(o.bgm_volume);
        // The fade length is clamped to 0..total_sec: with total_sec 30 and fade_out 2 the fade
        // starts at 28.000 and lasts 2.000 seconds, and a negative fade_out adds none.
        const double f = std::min(std::max(0.0, o.fade_out), total_sec);
        if (f > 0)
            filters += ",afade=t=out:st=" + fmt_fixed(std::max(0.0, total_sec - f), 3) +
                       ":d=" + fmt_fixed(f, 3);
        chain(filters);
    }
    if (!sfx_wav.empty()) {
        const auto in = media_input(sfx_wav);
        cmd.insert(cmd.end(), in.begin(), in.end());
        // The effects track enters the mix unchanged.
        chain("anull");
    }
    if (voice) {
        // Placed before the voice's -i, -ss and -t apply to that input only: it is read from
        // trim->first for trim->second seconds.
        if (voice->trim)
            cmd.insert(cmd.end(), {"-ss", fmt_fixed(voice->trim->first, 3), "-t",
                                   fmt_fixed(voice->trim->second, 3)});
        const auto in = media_input(voice->path);
        cmd.insert(cmd.end(), in.begin(), in.end());
        // The offset in seconds becomes milliseconds rounded half to even, and the same delay goes
        // to both channels of the stereo layout set just before it.
        const std::string ms = std::to_string(base::round_half_even(voice->offset * 1000));
        voice_chain = chain("aformat=channel_layouts=stereo,adelay=" + ms + "|" + ms +
                            ",volume=" + fmt_shortest(o.voice_volume));
    }
    // Only input 0's video is mapped directly; any audio comes out of the filter graph.
    cmd.insert(cmd.end(), {"-map", "0:v"});

    if (chains.empty()) {
        // With no audio inputs the video gets no audio stream.
        cmd.push_back("-an");
    } else {
        std::vector<std::string> graph = chains;
        const auto ratio = duck_ratio(o.duck);
        const int n = static_cast<int>(chains.size());
        // Ducking needs a voice, at least one other chain and a known strength; otherwise every
        // chain is mixed at its own volume.
        if (voice_chain >= 0 && n >= 2 && ratio) {
            std::string others;
            for (int k = 0; k < n; ++k)
                if (k != voice_chain) others += "[s" + std::to_string(k) + "]";
            // The chains other than the voice become [bg]: mixed when there are two, passed
            // through when there is one.
            graph.push_back(n - 1 >= 2 ? others + "amix=inputs=" + std::to_string(n - 1) +
                                             ":duration=longest:normalize=0[bg]"
                                       : others + "anull[bg]");
            // The voice is split in two: [vm] is heard in the mix, while [vs0] only steers the
            // compressor.
            graph.push_back("[s" + std::to_string(voice_chain) + "]asplit=2[vm][vs0]");
            // The steering copy is padded with endless silence so the music carries on, no
            // longer lowered, after the voice ends.
            graph.push_back("[vs0]apad[vs]");
            // The background is lowered while the steering voice is above the threshold, with a
            // ratio of "2.5" for mid or "4" for strong.
            graph.push_back("[bg][vs]sidechaincompress=threshold=0.03:ratio=" + ratio_text(*ratio) +
                            ":attack=20:release=500:makeup=1[bgd]");
            // The lowered background and the voice are summed without normalising, then MIX_TAIL
            // limits the result.
            graph.push_back(std::string("[bgd][vm]amix=inputs=2:duration=longest:normalize=0,") +
                            MIX_TAIL);
        } else if (n >= 2) {
            std::string labels;
            for (int k = 0; k < n; ++k) labels += "[s" + std::to_string(k) + "]";
            graph.push_back(labels + "amix=inputs=" + std::to_string(n) +
                            ":duration=longest:normalize=0," + MIX_TAIL);
        } else {
            // A single chain is only limited, without the lowered volume the mixes get.
            graph.push_back("[s0]alimiter=limit=0.95:level=0[a]");
        }
        // The audio is encoded as AAC and cut to total_sec, which also bounds the endlessly looped
        // music.
        cmd.insert(cmd.end(), {"-filter_complex", base::join(graph, ";"), "-map", "[a]", "-c:a",
                               "aac", "-b:a", "192k", "-t", fmt_fixed(total_sec, 3)});
    }
    // The container is named, never left to the output name's extension.
    cmd.insert(cmd.end(),
               {"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p",
                "-movflags", "+faststart", "-f", "mp4", ffmpeg_file(o.out_path)});
    return cmd;
}

// Any `which` other than "intro" means the outro. The clip path comes back trimmed only when that
// card is on and of kind "video"; otherwise the result is empty.
std::string card_video(const koma_video::Options& o, const std::string& which) {
    const bool intro = which == "intro";
    const bool on = intro ? o.intro_on : o.outro_on;
    const std::string& kind = intro ? o.intro_kind : o.outro_kind;
    const std::string& clip = intro ? o.intro_image : o.outro_image;
    if (!on || kind != "video") return "";
    return base::trim(clip);
}

// Runs ffmpeg with an input and no output, then reads its error text. A "Duration: h:m:s" line
// gives the length in seconds (1:02:03.5 gives 3723.5), and any "Audio:" mention marks an audio
// stream. If ffmpeg cannot start the result is {0, false}, and with no duration line the length is
// 0.
std::pair<double, bool> _probe(const std::string& ffmpeg, const std::string& path) {
    std::string err;
    try {
        std::vector<std::string> cmd = {ffmpeg, "-hide_banner"};
        const auto in = media_input(path);
        cmd.insert(cmd.end(), in.begin(), in.end());
        err = base::run_process(cmd, {}, 60.0, false).err;
    } catch (const std::system_error&) {
        return {0.0, false};
    }
    double duration = 0.0;
    static const std::regex re(R"(Duration:\s*(\d+):(\d+):(\d+(?:\.\d*)?))");
    std::smatch m;
    if (std::regex_search(err, m, re))
        duration =
            std::stod(m[1].str()) * 3600 + std::stod(m[2].str()) * 60 + std::stod(m[3].str());
    return {duration, err.find("Audio:") != std::string::npos};
}

// Throws base::RunFailure naming `what` when the path is missing or is not a regular file; a path
// whose status cannot be read counts as missing.
void require_input_file(const std::string& what, const std::string& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (!fs::exists(st)) throw base::RunFailure(what + "が見つかりません: " + path);
    if (!fs::is_regular_file(st))
        throw base::RunFailure(what + "がふつうのファイルではありません: " + path);
}

namespace {

// Keeps only the last 300 characters of the error text.
[[noreturn]] void join_failed(const std::string& err) {
    throw base::RunFailure("動画のカードをつなげませんでした: " + base::utf8_tail(err, 300));
}

// Failing to start and a non-zero exit both end in join_failed; the cancel flag is passed to the
// process run.
void run_checked(const std::vector<std::string>& cmd, const std::atomic<bool>* cancel) {
    base::RunResult r;
    try {
        r = base::run_process(cmd, {}, 0.0, false, cancel);
    } catch (const std::system_error& e) {
        join_failed(e.what());
    }
    if (r.status != 0) join_failed(r.err);
}

// The encoding settings shared by the normalised cards and the joined video, the same as
// _ffmpeg_cmd gives the main video.
const std::vector<std::string> X264 = {"-c:v", "libx264", "-preset",  "medium",
                                       "-crf", "20",      "-pix_fmt", "yuv420p"};
const std::vector<std::string> AAC = {"-c:a", "aac", "-b:a", "192k"};

}  // namespace

// Throws for the first card clip that is missing or not a regular file. Cards that are off or not
// videos are skipped.
void require_card_videos(const koma_video::Options& o) {
    for (const bool intro : {true, false}) {
        const std::string clip = card_video(o, intro ? "intro" : "outro");
        if (!clip.empty()) require_input_file(std::string(card_name(intro)) + "カードの動画", clip);
    }
}

// Returns at once when neither card is a video; otherwise every clip is checked before any
// encoding starts.
void attach_card_videos(const std::string& ffmpeg, const koma_video::Options& o,
                        const std::function<void(const std::string&)>& tell,
                        const std::atomic<bool>* cancel) {
    const std::string intro = card_video(o, "intro");
    const std::string outro = card_video(o, "outro");
    if (intro.empty() && outro.empty()) return;
    require_card_videos(o);
    if (tell) tell("動画のカードをつないでいます…");

    // Every temporary file lives in this folder, which goes on every path out.
    base::TempDir tmp("sorvane_cards_");
    const std::string sr = std::to_string(SAMPLE_RATE);
    const std::string fps = std::to_string(o.fps);
    const std::string W = std::to_string(o.width), H = std::to_string(o.height);

    std::shared_ptr<const page_flip_engine::PhoneLayout> lay;
    std::string frame_png;
    // With a phone frame, the frame picture is written as a PNG, converted to BGR because OpenCV
    // writes BGR, and each clip is later laid over it at (sx, sy).
    if (o.phone_frame) {
        lay = page_flip_engine::phone_layout(o.width, o.height, o.phone_outside);
        frame_png = (tmp.path() / "frame.png").string();
        cv::Mat bgr;
        cv::cvtColor(lay->base, bgr, cv::COLOR_RGB2BGR);
        if (!cv::imwrite(frame_png, bgr)) join_failed("cannot write " + frame_png);
    }

    auto normalise = [&](const std::string& clip, const std::string& name) {
        const auto [duration, has_audio] = _probe(ffmpeg, clip);
        const std::string out = (tmp.path() / name).string();
        std::vector<std::string> cmd = {ffmpeg, "-y", "-loglevel", "error"};
        const auto in = media_input(clip);
        cmd.insert(cmd.end(), in.begin(), in.end());
        // The frame picture repeats at the output frame rate as input 1; shortest=1 in the overlay
        // ends it with the clip.
        if (lay) cmd.insert(cmd.end(), {"-loop", "1", "-framerate", fps, "-i", frame_png});
        // A clip without audio gets silence of its length, at least 0.1 s, so every part has the
        // audio stream concat needs. This silence is input 2 when framed, else input 1, as the
        // audio label below picks.
        if (!has_audio)
            cmd.insert(cmd.end(), {"-f", "lavfi", "-t", fmt_fixed(std::max(duration, 0.1), 3), "-i",
                                   "anullsrc=r=" + sr + ":cl=stereo"});
        std::string vf;
        if (lay) {
            const std::string sw = std::to_string(lay->sw), sh = std::to_string(lay->sh);
            // The clip is fitted inside the sw × sh screen area keeping its shape, padded black to
            // centre it, then put over the frame picture.
            vf = "[0:v]scale=" + sw + ":" + sh + ":force_original_aspect_ratio=decrease,pad=" + sw +
                 ":" + sh + ":(ow-iw)/2:(oh-ih)/2:black,setsar=1,fps=" + fps +
                 "[v];[1:v][v]overlay=" + std::to_string(lay->sx) + ":" + std::to_string(lay->sy) +
                 ":shortest=1,format=yuv420p[vo]";
        } else {
            vf = "[0:v]scale=" + W + ":" + H + ":force_original_aspect_ratio=decrease,pad=" + W +
                 ":" + H + ":(ow-iw)/2:(oh-ih)/2:black,setsar=1,fps=" + fps + ",format=yuv420p[vo]";
        }
        const std::string af = has_audio
                                   ? "[0:a]aresample=" + sr + ",aformat=channel_layouts=stereo[ao]"
                                   : "[" + std::string(lay ? "2" : "1") + ":a]anull[ao]";
        cmd.insert(cmd.end(), {"-filter_complex", vf + ";" + af, "-map", "[vo]", "-map", "[ao]",
                               "-t", duration > 0 ? fmt_fixed(duration, 3) : "3600"});
        cmd.insert(cmd.end(), X264.begin(), X264.end());
        cmd.insert(cmd.end(), AAC.begin(), AAC.end());
        cmd.push_back(out);
        run_checked(cmd, cancel);
        return out;
    };

    std::vector<std::string> parts;
    // Parts run intro, main video, outro; main_idx marks the main one, whose audio may come from a
    // silent input.
    if (!intro.empty()) parts.push_back(normalise(intro, "intro.mp4"));
    parts.push_back(o.out_path);
    const std::size_t main_idx = parts.size() - 1;
    if (!outro.empty()) parts.push_back(normalise(outro, "outro.mp4"));

    // The main video is probed too: one without audio gets a silent input of its length, numbered
    // after every part.
    const auto [main_sec, main_audio] = _probe(ffmpeg, o.out_path);
    std::vector<std::string> cmd = {ffmpeg, "-y", "-loglevel", "error"};
    for (const auto& p : parts) {
        const auto in = media_input(p);
        cmd.insert(cmd.end(), in.begin(), in.end());
    }
    const int silence = static_cast<int>(parts.size());
    if (!main_audio)
        cmd.insert(cmd.end(), {"-f", "lavfi", "-t", fmt_fixed(main_sec, 3), "-i",
                               "anullsrc=r=" + sr + ":cl=stereo"});
    std::vector<std::string> graph;
    std::string ins;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string ks = std::to_string(k);
        // With intro, main and outro and a silent main, the main's audio is taken from input 3 and
        // the others' from their own index.
        const int a = (!main_audio && k == main_idx) ? silence : static_cast<int>(k);
        // Every part's audio is resampled to stereo at one rate and its video set to one frame
        // rate before concat joins them in order.
        graph.push_back("[" + std::to_string(a) + ":a]aresample=" + sr +
                        ",aformat=channel_layouts=stereo[a" + ks + "];[" + ks + ":v]fps=" + fps +
                        "[v" + ks + "]");
        ins += "[v" + ks + "][a" + ks + "]";
    }
    const std::string joined = (tmp.path() / "joined.mp4").string();
    cmd.insert(cmd.end(), {"-filter_complex",
                           base::join(graph, ";") + ";" + ins +
                               "concat=n=" + std::to_string(parts.size()) + ":v=1:a=1[v][a]",
                           "-map", "[v]", "-map", "[a]"});
    cmd.insert(cmd.end(), X264.begin(), X264.end());
    cmd.insert(cmd.end(), AAC.begin(), AAC.end());
    cmd.insert(cmd.end(), {"-movflags", "+faststart", joined});
    run_checked(cmd, cancel);

    // Replace the output: a rename when both lie on one volume, else a copy beside the output
    // renamed over it, so the output is never half-written.
    std::error_code ec;
    fs::rename(joined, o.out_path, ec);
    if (ec) {
        // The side copy is a hidden ".{name}.part" in the output's own folder, so the last rename
        // stays within one volume.
        const fs::path side = fs::path(o.out_path).parent_path() /
                              ("." + fs::path(o.out_path).filename().string() + ".part");
        fs::copy_file(joined, side, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(side, o.out_path, ec);
        if (ec) {
            const std::string why = base::describe_error(ec);
            // The message is taken before remove, because remove writes its own result into ec.
            fs::remove(side, ec);
            throw base::RunFailure("動画のカードをつなげませんでした: " + o.out_path + "（" + why +
                                   "）");
        }
    }
}

}  // namespace page_flip_video
