/*
 * Checks the ffmpeg argument list built by _ffmpeg_cmd and the card-video choice, then runs real
 * ffmpeg to encode, mix and join videos. The command tests compare whole argument vectors or the
 * exact -filter_complex text, using arg_after and has to pick arguments out. The Encoding fixture
 * spawns ffmpeg with a stdin pipe, streams raw rgb24 frames into it, and reads the result back
 * with _probe or by decoding it to samples. Each Encoding test has its own TempDir, so outputs
 * never meet across tests. attach_card_videos is called only after encode has written out_path,
 * because it works on that finished file.
 */
#include "page_flip_video/encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "fixtures/fixtures.hpp"
#include "page_flip_video/encoder_internal.hpp"

namespace {

using koma_video::Options;
using page_flip_video::_ffmpeg_cmd;
using page_flip_video::VoiceInput;

std::string arg_after(const std::vector<std::string>& cmd, const std::string& flag, int nth = 0) {
    for (std::size_t i = 0; i + 1 < cmd.size(); ++i)
        if (cmd[i] == flag && nth-- == 0) return cmd[i + 1];
    return "<none>";
}

// Whole-argument match only: a flag that appears inside a longer argument, such as the filter
// graph, does not count.
bool has(const std::vector<std::string>& cmd, const std::string& arg) {
    return std::find(cmd.begin(), cmd.end(), arg) != cmd.end();
}

// With no music, effects or voice there are no audio inputs. Video comes from stdin as rgb24 at
// the default 1080x1920 and 30 fps, only 0:v is mapped and -an drops sound. The 5.0 s total
// appears nowhere, so no -t is written in this case.
TEST(EncoderCommand, WithoutAudioHasNoGraph) {
    Options o;
    o.out_path = "/o/out.mp4";
    const auto cmd = _ffmpeg_cmd("ffmpeg", o, 5.0, "", std::nullopt);
    const std::vector<std::string> want = {
        "ffmpeg",   "-y",        "-loglevel",  "error",     "-f",  "rawvideo",
        "-pix_fmt", "rgb24",     "-s",         "1080x1920", "-r",  "30",
        "-i",       "-",         "-map",       "0:v",       "-an", "-c:v",
        "libx264",  "-preset",   "medium",     "-crf",      "20",  "-pix_fmt",
        "yuv420p",  "-movflags", "+faststart", "-f",        "mp4", "/o/out.mp4"};
    EXPECT_EQ(cmd, want);
}

TEST(EncoderCommand, GraphEndingsAndNumberFormats) {
    // Input 0 is the video, so audio inputs follow as music, effects, voice, numbered from 1 and
    // labelled s0, s1… in that order. Worked: with a 10 s total and a 1.5 s fade, the music fade
    // starts at 10 − 1.5 = 8.500. A 30 s fade is cut to the whole 10 s from 0.000, and a 0 fade
    // writes no afade. Voice offsets become milliseconds on both channels (0.6 → 600|600, 0.0005 →
    // 0|0). Ducking needs music and voice together: "strong" gives ratio=4 and "weak" 1.6. With ""
    // or no music there is no sidechaincompress.
    struct Case {
        std::string bgm, sfx, duck;
        double fade;
        std::optional<VoiceInput> voice;
        std::string graph;
    } cases[] = {
        {"", "", "mid", 1.5, VoiceInput{"v.wav", 0.0, {}},
         "[1:a]aformat=channel_layouts=stereo,adelay=0|0,volume=1.0[s0];[s0]alimiter=limit=0.95:"
         "level=0[a]"},
        {"m.mp3", "", "", 1.5, VoiceInput{"v.wav", 0.6, {}},
         "[1:a]volume=0.8,afade=t=out:st=8.500:d=1.500[s0];"
         "[2:a]aformat=channel_layouts=stereo,adelay=600|600,volume=1.0[s1];"
         "[s0][s1]amix=inputs=2:duration=longest:normalize=0,volume=0.88,alimiter=limit=0.95:level="
         "0[a]"},
        {"m.mp3", "", "strong", 0.0, VoiceInput{"v.wav", 2.0, {}},
         "[1:a]volume=0.8[s0];[2:a]aformat=channel_layouts=stereo,adelay=2000|2000,volume=1.0[s1];"
         "[s0]anull[bg];[s1]asplit=2[vm][vs0];[vs0]apad[vs];"
         "[bg][vs]sidechaincompress=threshold=0.03:ratio=4:attack=20:release=500:makeup=1[bgd];"
         "[bgd][vm]amix=inputs=2:duration=longest:normalize=0,volume=0.88,alimiter=limit=0.95:"
         "level=0[a]"},
        {"m.mp3", "fx.wav", "weak", 30.0, VoiceInput{"v.wav", 0.0005, {}},
         "[1:a]volume=0.8,afade=t=out:st=0.000:d=10.000[s0];[2:a]anull[s1];"
         "[3:a]aformat=channel_layouts=stereo,adelay=0|0,volume=1.0[s2];"
         "[s0][s1]amix=inputs=2:duration=longest:normalize=0[bg];[s2]asplit=2[vm][vs0];[vs0]apad["
         "vs];"
         "[bg][vs]sidechaincompress=threshold=0.03:ratio=1.6:attack=20:release=500:makeup=1[bgd];"
         "[bgd][vm]amix=inputs=2:duration=longest:normalize=0,volume=0.88,alimiter=limit=0.95:"
         "level=0[a]"},
        {"", "fx.wav", "mid", 1.5, std::nullopt,
         "[1:a]anull[s0];[s0]alimiter=limit=0.95:level=0[a]"},
    };
    for (const auto& c : cases) {
        Options o;
        o.bgm = c.bgm;
        o.duck = c.duck;
        o.fade_out = c.fade;
        o.out_path = "out.mp4";
        // A 10 s total with any audio input gives -t 10.000 and never -an.
        const auto cmd = _ffmpeg_cmd("ffmpeg", o, 10.0, c.sfx, c.voice);
        EXPECT_EQ(arg_after(cmd, "-filter_complex"), c.graph);
        EXPECT_EQ(arg_after(cmd, "-t"), "10.000");
        EXPECT_FALSE(has(cmd, "-an"));
        // -stream_loop is present exactly when a music path is set, and is absent for the
        // effects-only and voice-only cases.
        EXPECT_EQ(has(cmd, "-stream_loop"), !c.bgm.empty());
    }
}

// A voice trim becomes -ss start and -t length placed directly before that input's -i, so only the
// voice is cut. The ten-argument window also fixes the whitelist flags that come with each media
// input. voice_volume 0.5 lands on the voice branch, labelled s1 because the music takes s0.
TEST(EncoderCommand, VoiceTrimAppliesToTheVoiceInputOnly) {
    Options o;
    o.bgm = "/a/m.mp3";
    o.voice_volume = 0.5;
    const auto cmd =
        _ffmpeg_cmd("ffmpeg", o, 3.0, "", VoiceInput{"/a/v.wav", 0.0, std::make_pair(0.2, 1.5)});
    const auto ss = std::find(cmd.begin(), cmd.end(), "-ss");
    ASSERT_NE(ss, cmd.end());
    // Times are written with three decimals: 0.2 → "0.200" and 1.5 → "1.500".
    EXPECT_EQ(std::vector<std::string>(ss, ss + 10),
              (std::vector<std::string>{"-ss", "0.200", "-t", "1.500", "-protocol_whitelist",
                                        "file", "-format_whitelist", page_flip_video::MEDIA_FORMATS,
                                        "-i", "/a/v.wav"}));
    EXPECT_LT(std::find(cmd.begin(), cmd.end(), "/a/m.mp3"),
              ss);  // the music input comes first, untrimmed
    // The voice gain appears as volume=0.5 on the branch that ends in s1.
    EXPECT_NE(arg_after(cmd, "-filter_complex").find("volume=0.5[s1]"), std::string::npos);
}

// card_video gives a path only for a card that is switched on and whose kind is "video". The path
// loses its outer blanks ("  /c/op.mp4 " → "/c/op.mp4").
TEST(CardVideos, OnlyOnVideoCardsWithTheirPathTrimmed) {
    Options o;
    o.intro_on = true;
    o.intro_kind = "video";
    o.intro_image = "  /c/op.mp4 ";
    o.outro_kind = "video";
    o.outro_image = "/c/ed.mp4";
    EXPECT_EQ(page_flip_video::card_video(o, "intro"), "/c/op.mp4");
    EXPECT_EQ(page_flip_video::card_video(o, "outro"), "");  // switched off
    // Changing only the kind to "image" is enough to make the result empty, even though the path
    // is still set.
    o.intro_kind = "image";
    EXPECT_EQ(page_flip_video::card_video(o, "intro"), "");
}

// Real ffmpeg from here on.
class Encoding : public ::testing::Test {
protected:
    // Encodes `frames` grey frames of o's size through the encoder command.
    void encode(const Options& o, int frames,
                const std::optional<VoiceInput>& voice = std::nullopt) {
        // The child needs a stdin pipe to receive frames. total = frames / fps, so 10 frames at 10
        // fps gives 1.0 s, which is passed as the command's duration.
        base::SpawnOptions so;
        so.stdin_pipe = true;
        const double total = static_cast<double>(frames) / o.fps;
        base::Child child(_ffmpeg_cmd("ffmpeg", o, total, "", voice), so);
        // One frame is width·height·3 bytes, all set to 90 (grey in rgb24): 180·320·3 = 172800
        // bytes for small(). The size_t cast comes first, so the product is computed in size_t and
        // not in int.
        std::vector<unsigned char> frame(static_cast<std::size_t>(o.width) * o.height * 3, 90);
        for (int i = 0; i < frames; ++i) ASSERT_TRUE(child.write_stdin(frame.data(), frame.size()));
        // wait() yields the exit status. stderr is printed only when it is not 0, to show ffmpeg's
        // own error.
        ASSERT_EQ(child.wait(), 0) << child.stderr_text();
    }
    // A clip made by ffmpeg's own test sources: a picture, and a tone when `audio`.
    std::string clip(const std::string& name, double sec, bool audio,
                     const std::string& size = "320x240") {
        const std::string p = (dir.path() / name).string();
        // testsrc at 10 fps gives the picture. With audio, a second lavfi sine input of the same
        // length adds a track. std::to_string writes the seconds with six decimals, e.g. 0.5 →
        // "0.500000".
        std::vector<std::string> cmd = {
            "ffmpeg",    "-y",
            "-loglevel", "error",
            "-f",        "lavfi",
            "-i",        "testsrc=size=" + size + ":rate=10:duration=" + std::to_string(sec)};
        if (audio)
            cmd.insert(cmd.end(),
                       {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(sec)});
        cmd.insert(cmd.end(), {"-pix_fmt", "yuv420p", p});
        const auto r = base::run_process(cmd, {}, 60.0, false);
        EXPECT_EQ(r.status, 0) << r.err;
        return p;
    }
    // Small 180x320 frames at 10 fps keep each real encode fast. The output goes inside the
    // fixture's TempDir.
    Options small() {
        Options o;
        o.width = 180;
        o.height = 320;
        o.fps = 10;
        o.out_path = (dir.path() / "out.mp4").string();
        return o;
    }
    base::TempDir dir;
};

// 10 frames at 10 fps must come out as 1.0 s (±0.05) with no audio stream. The second run has 15
// frames (1.5 s) and a voice trimmed to 1.0 s from 0.5 s and delayed 0.2 s, so it ends by 1.2 s.
// The file still lasts 1.5 s and has audio.
TEST_F(Encoding, WritesAVideoWithAndWithoutSound) {
    Options o = small();
    encode(o, 10);
    auto [sec, audio] = page_flip_video::_probe("ffmpeg", o.out_path);
    EXPECT_NEAR(sec, 1.0, 0.05);
    EXPECT_FALSE(audio);

    const std::string tone = (dir.path() / "tone.wav").string();
    ASSERT_EQ(base::run_process({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "sine=frequency=300:duration=3", tone})
                  .status,
              0);
    encode(o, 15, VoiceInput{tone, 0.2, std::make_pair(0.5, 1.0)});
    std::tie(sec, audio) = page_flip_video::_probe("ffmpeg", o.out_path);
    EXPECT_NEAR(sec, 1.5, 0.1);
    EXPECT_TRUE(audio);

    // _probe on a missing file returns (0.0, false) rather than throwing.
    EXPECT_EQ(page_flip_video::_probe("ffmpeg", (dir.path() / "missing.mp4").string()),
              std::make_pair(0.0, false));
}

// A mono 16-bit sine at 44100 Hz, full scale 32767, values cut toward zero.
std::vector<short> sine(double freq, double amplitude, double sec) {
    std::vector<short> s;
    // Sample i = amplitude·32767·sin(2π·freq·i/44100). The cast drops the fraction, so amplitude
    // 0.9 peaks at 29490. sec·44100 samples are made, e.g. 1.2 s → 52920.
    for (int i = 0; i < static_cast<int>(sec * 44100); ++i)
        s.push_back(static_cast<short>(amplitude * 32767 *
                                       std::sin(2 * 3.14159265358979323846 * freq * i / 44100)));
    return s;
}

TEST_F(Encoding, MixesKeepTheMusicGoingAfterTheVoice) {
    const auto v = dir.path() / "v.wav", b = dir.path() / "b.wav", fx = dir.path() / "s.wav";
    fixtures::write_wav(v, sine(220, 0.9, 1.2), 1);
    fixtures::write_wav(b, sine(330, 0.9, 3.0), 1);
    fixtures::write_wav(fx, sine(660, 0.5, 3.0), 1);
    struct Case {
        bool music;
        std::optional<VoiceInput> voice;
        bool effects;
        const char* duck;
    } cases[] = {
        {true, VoiceInput{v.string(), 0.0, {}}, true, "mid"},
        {true, VoiceInput{v.string(), 0.5, std::make_pair(0.2, 1.5)}, false, "strong"},
        {false, VoiceInput{v.string(), 0.0, {}}, false, "weak"},
        {true, VoiceInput{v.string(), 0.0, {}}, false, ""},
        {true, std::nullopt, true, "mid"},
    };
    for (const auto& c : cases) {
        Options o;
        o.width = o.height = 64;
        o.fps = 10;
        o.fade_out = 0.5;
        o.duck = c.duck;
        o.bgm = c.music ? b.string() : "";
        o.out_path = (dir.path() / "mix.mp4").string();
        base::SpawnOptions so;
        so.stdin_pipe = true;
        base::Child child(_ffmpeg_cmd("ffmpeg", o, 3.0, c.effects ? fx.string() : "", c.voice), so);
        // 368640 bytes is 30 frames of 64·64·3 = 12288 bytes, i.e. 3 s at 10 fps, matching the 3.0
        // s passed to _ffmpeg_cmd.
        const std::string black(368640, '\0');
        child.write_stdin(black.data(), black.size());
        ASSERT_EQ(child.wait(), 0) << child.stderr_text();

        // Decodes the mixed track to mono 32-bit little-endian floats at 44100 Hz on stdout, 4
        // bytes per sample.
        const auto pcm = base::run_process({"ffmpeg", "-v", "error", "-i", o.out_path, "-f",
                                            "f32le", "-ac", "1", "-ar", "44100", "-"});
        std::vector<float> x(pcm.out.size() / 4);
        std::memcpy(x.data(), pcm.out.data(), x.size() * 4);
        // Without music only the voice can be heard, so the only check is that more than 1 s of
        // samples came out.
        if (!c.music) {
            EXPECT_GT(x.size(), 44100u) << c.duck;
            continue;
        }
        // Requires at least 2.8 s of samples, so every index in the window below (up to 2.3·44100)
        // is in range.
        ASSERT_GE(x.size(), static_cast<std::size_t>(2.8 * 44100)) << c.duck;
        double sum = 0;
        // The window runs from sample 79380 to 101430. An RMS of at least 0.01 over it means
        // clearly audible music.
        const int from = static_cast<int>(1.8 * 44100), to = static_cast<int>(2.3 * 44100);
        for (int i = from; i < to; ++i) sum += x[i] * x[i];
        EXPECT_GE(std::sqrt(sum / (to - from)), 0.01)
            << "the music must go on after the voice (" << c.duck << ")";
    }
}

// The working directory is moved into the TempDir so the relative names reach ffmpeg exactly as
// written. A leading "-" must not be read as an option, and the shell-like characters must stay
// part of the file name.
TEST_F(Encoding, AwkwardFileNamesReachFfmpegAsFiles) {
    // Names that a shell or ffmpeg's own parser could take for something else.
    const std::string music = "-曲 $(id) 'q\" ;x.wav";
    const std::string out = "-出力 -y.mp4";
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    fixtures::write_wav(music, fixtures::tone(0.0, 2.0, 330, 9000, 2), 2);
    Options o = small();
    o.bgm = music;
    o.out_path = out;
    encode(o, 10);
    std::filesystem::current_path(old);
    // After changing back, the output is found under the TempDir path, which shows the relative
    // out name was used as a plain file.
    const auto [sec, audio] = page_flip_video::_probe("ffmpeg", (dir.path() / out).string());
    EXPECT_NEAR(sec, 1.0, 0.1);
    EXPECT_TRUE(audio);
}

// Worked: intro 0.5 s + main 1 s + outro 0.7 s ≈ 2.2 s. The 200x400 outro is fitted so the join
// stays 180x320. The joined file has audio because the outro clip brings a tone.
TEST_F(Encoding, CardVideosAreFittedAndJoinedAroundTheVideo) {
    Options o = small();
    encode(o, 10);  // 1 s, no sound: the join gives it silence of its own length
    o.intro_on = o.outro_on = true;
    o.intro_kind = o.outro_kind = "video";
    o.intro_image = clip("op.mp4", 0.5, false);
    o.outro_image = clip("ed.mp4", 0.7, true, "200x400");
    std::vector<std::string> told;
    page_flip_video::attach_card_videos("ffmpeg", o,
                                        [&](const std::string& m) { told.push_back(m); });
    // Exactly one progress message reaches the callback for the whole join.
    EXPECT_EQ(told, (std::vector<std::string>{"動画のカードをつないでいます…"}));
    const auto [sec, audio] = page_flip_video::_probe("ffmpeg", o.out_path);
    EXPECT_NEAR(sec, 2.2, 0.15);
    EXPECT_TRUE(audio);
    // Reads the output size from ffmpeg's stream report, which ffmpeg prints on stderr.
    const auto probe = base::run_process({"ffmpeg", "-hide_banner", "-i", o.out_path}).err;
    EXPECT_NE(probe.find("180x320"), std::string::npos) << probe;

    // Inside the phone frame: same size, the clip laid into the screen.
    o.outro_on = false;
    o.phone_frame = true;
    page_flip_video::attach_card_videos("ffmpeg", o);
    // This join starts from the 2.2 s file made above and adds only the 0.5 s intro, giving ≈ 2.7
    // s. The callback argument can be left out.
    EXPECT_NEAR(page_flip_video::_probe("ffmpeg", o.out_path).first, 2.7, 0.15);
}

// A missing card file throws RunFailure with a message that ends in the card's path. A file that
// is not a video throws with the join-failure prefix. After both failures the output's bytes must
// equal those read before.
TEST_F(Encoding, CardVideoFailuresLeaveTheVideoAsItWas) {
    Options o = small();
    encode(o, 10);
    const std::string before = base::read_file(o.out_path);
    o.intro_on = true;
    o.intro_kind = "video";
    o.intro_image = (dir.path() / "nowhere.mp4").string();
    try {
        page_flip_video::attach_card_videos("ffmpeg", o);
        FAIL();
    } catch (const base::RunFailure& e) {
        EXPECT_EQ(std::string(e.what()), "冒頭カードの動画が見つかりません: " + o.intro_image);
    }
    o.intro_image = (dir.path() / "junk.mp4").string();
    fixtures::write_bytes(o.intro_image, "not a video at all");
    try {
        page_flip_video::attach_card_videos("ffmpeg", o);
        FAIL();
    } catch (const base::RunFailure& e) {
        // rfind(prefix, 0) == 0 is a starts-with test on the message.
        EXPECT_EQ(std::string(e.what()).rfind("動画のカードをつなげませんでした: ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(base::read_file(o.out_path), before);
}

}  // namespace
