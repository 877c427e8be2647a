// The two checks that need ffmpeg: a real panel video built from the synthetic page, and the
// encoder's audio mix of voice, music and effects in five combinations.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "koma_options/options.hpp"
#include "koma_selftest/checks_internal.hpp"
#include "koma_selftest/selftest.hpp"
#include "koma_video/build.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/ffmpeg.hpp"
#include "page_flip_video/sfx.hpp"
#include "page_flip_video/sound_file.hpp"
#include "raster/image.hpp"

namespace koma_selftest {

namespace {

using base::RunFailure;

// Generous limits for the short runs below, so a hung ffmpeg cannot hang the self-test.
constexpr double FFMPEG_TIMEOUT_SEC = 300.0;

// Whether `path` lies in `folder`, by name: a bundled ffmpeg may well be a link to a copy
// elsewhere, and it is still the bundled one.
bool inside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec).lexically_normal();
    fs::path f = fs::absolute(folder, ec).lexically_normal();
    if (f.filename().empty()) f = f.parent_path();  // "share/sorvane/" names the same folder
    const auto [fend, pend] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return fend == f.end() && pend != p.end();
}

// The page written under a passing name and moved over the final one, so the page folder
// never holds a half-written page.
void write_page(const fs::path& work, int n, const cv::Mat& img) {
    const std::string num = (n < 10 ? "00" : "0") + std::to_string(n);
    const fs::path tmp = work / ("Q" + num + ".png");
    raster::write_image(tmp.string(), img);
    fs::rename(tmp, work / ("P" + num + ".png"));
}

// A mono 16-bit WAV of a sine wave at full scale, each sample cut toward zero.
void write_sine(const fs::path& path, double freq, double amp, double sec) {
    const int rate = page_flip_video::SAMPLE_RATE;
    const auto n = static_cast<sf_count_t>(rate * sec);
    std::vector<short> samples(static_cast<std::size_t>(n));
    for (sf_count_t i = 0; i < n; ++i)
        samples[static_cast<std::size_t>(i)] = static_cast<short>(
            32767.0 * amp *
            std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    page_flip_video::SoundFile f(path, SFM_WRITE, info);
    if (!f.is_open()) throw RunFailure("見本の音を書き出せません: " + path.string());
    const sf_count_t written = sf_write_short(f.get(), samples.data(), n);
    f.close();
    if (written != n) throw RunFailure("見本の音を書き出せません: " + path.string());
}

// The mono samples of an audio file's first track, as ffmpeg decodes them.
std::vector<float> decode_mono(const std::string& ffmpeg, const fs::path& file) {
    const auto r = base::run_process({ffmpeg, "-v", "error", "-i", file.string(), "-f", "f32le",
                                      "-ac", "1", "-ar", "44100", "-"},
                                     {}, FFMPEG_TIMEOUT_SEC);
    std::vector<float> samples(r.out.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    return samples;
}

// Root mean square of the samples from `from` to `to` seconds; 0 when there are none.
double rms(const std::vector<float>& s, double from, double to) {
    const int rate = page_flip_video::SAMPLE_RATE;
    const auto a = static_cast<std::size_t>(from * rate);
    const auto b = std::min(s.size(), static_cast<std::size_t>(to * rate));
    if (b <= a) return 0.0;
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(b - a));
}

}  // namespace

std::string check_video(const CheckContext& c) {
    std::optional<std::string> ffmpeg;
    {
        // An application started from a desktop launcher gets a minimal search path; the
        // search must find ffmpeg there too.
        base::ScopedEnv path("PATH", "/usr/bin:/bin");
        ffmpeg = c.find_ffmpeg();
    }
    if (!ffmpeg)
        throw Warning(
            std::string("ffmpeg が見つかりません（動画の書き出しには、別途 ffmpeg が必要です。") +
            page_flip_video::FFMPEG_INSTALL_COMMAND + "）");

    const cv::Mat img = synthetic_page();
    write_page(c.work, 1, img);
    write_page(c.work, 2, img);
    const page_flip_video::PageList pages = {{1, (c.work / "P001.png").string()},
                                             {2, (c.work / "P002.png").string()}};
    koma_video::KomaOptions o;
    o.width = 360;
    o.height = 640;
    o.fps = 10;
    o.panel_sec = 0.5;
    o.page_factor = 1.2;
    o.intro_on = true;
    o.intro_text = "テスト";
    o.intro_sec = 0.6;
    o.out_path = (c.work / "out.mp4").string();
    const fs::path out = koma_video::build_video(pages, o);

    const auto size = fs::file_size(out);
    if (size < 1000)
        throw RunFailure("できた動画が小さすぎます（" + std::to_string(size) + " bytes）");
    const auto probe =
        base::run_process({*ffmpeg, "-i", out.string()}, {}, FFMPEG_TIMEOUT_SEC, false);
    if (probe.err.find("Video:") == std::string::npos)
        throw RunFailure("動画に、映像が入っていません");

    const bool bundled = c.resources && inside(*ffmpeg, *c.resources);
    return "ffmpeg=" + *ffmpeg + "（" + (bundled ? "同梱" : "外部") + "） / 動画 " +
           std::to_string(size / 1024) + "KB";
}

std::string check_mix(const CheckContext& c) {
    const auto found = c.find_ffmpeg();
    if (!found) throw Warning("ffmpeg が見つかりません");
    const std::string& ffmpeg = *found;

    const fs::path voice = c.work / "v.wav", music = c.work / "b.wav", sfx = c.work / "s.wav";
    write_sine(voice, 220, 0.9, 1.2);
    write_sine(music, 330, 0.9, 3.0);
    write_sine(sfx, 660, 0.5, 3.0);

    struct Case {
        bool music;
        std::optional<page_flip_video::VoiceInput> voice;
        bool sfx;
        const char* duck;
    };
    const Case cases[] = {
        {true, page_flip_video::VoiceInput{voice.string(), 0.0, std::nullopt}, true, "mid"},
        {true, page_flip_video::VoiceInput{voice.string(), 0.5, std::make_pair(0.2, 1.5)}, false,
         "strong"},
        {false, page_flip_video::VoiceInput{voice.string(), 0.0, std::nullopt}, false, "weak"},
        {true, page_flip_video::VoiceInput{voice.string(), 0.0, std::nullopt}, false, ""},
        {true, std::nullopt, true, "mid"},
    };
    constexpr double LENGTH_SEC = 3.0;
    koma_video::Options common;
    common.width = 64;
    common.height = 64;
    common.fps = 10;
    common.fade_out = 0.5;
    common.out_path = (c.work / "mix.mp4").string();
    const std::string black(static_cast<std::size_t>(64 * 64 * 3 * 30), '\0');  // 30 frames

    int passed = 0;
    for (const Case& k : cases) {
        koma_video::Options o = common;
        o.bgm = k.music ? music.string() : "";
        o.duck = k.duck;
        const auto cmd =
            page_flip_video::_ffmpeg_cmd(ffmpeg, o, LENGTH_SEC, k.sfx ? sfx.string() : "", k.voice);
        const auto r = base::run_process(cmd, black, FFMPEG_TIMEOUT_SEC, false);
        if (r.status != 0)
            throw RunFailure("声・BGM・効果音の足し算が失敗しました: " +
                             base::utf8_tail(r.err, 300));
        if (k.music) {
            // Ducked music must carry on after the voice has ended, not stop with it.
            const std::vector<float> mix = decode_mono(ffmpeg, o.out_path);
            if (mix.size() < static_cast<std::size_t>(2.8 * page_flip_video::SAMPLE_RATE) ||
                rms(mix, 1.8, 2.3) < 0.01)
                throw RunFailure("声が終わったあと、BGM が続きません（音が途中で切れています）");
        }
        ++passed;
    }
    return "声・BGM・効果音の足し算（ダッキング・リミッター）" + std::to_string(passed) + "通り OK";
}

}  // namespace koma_selftest
