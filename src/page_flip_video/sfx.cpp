#include "page_flip_video/sfx.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

#include "base/cache.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/process.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/ffmpeg.hpp"
#include "page_flip_video/sfx_internal.hpp"
#include "page_flip_video/sound_file.hpp"

namespace page_flip_video {

namespace fs = std::filesystem;

namespace {

// Sounds are brought to this peak before they are placed, so every file sounds equally loud.
constexpr float PLACED_PEAK = 0.9f;
// Below this peak a file counts as silent: scaling it up would only amplify noise.
constexpr float SILENT_PEAK = 0.0001f;
// The onset for placement: the first sample above this, after scaling to PLACED_PEAK.
constexpr float PLACED_ONSET = 0.08f;
// The onset for the audible length: the first sample above this share of the peak.
constexpr float AUDIBLE_ONSET_SHARE = 0.08f;
// Fade-outs in samples: 0.12 s for the transition sound, 0.08 s for a per-panel sound with a
// longest time, 0.15 s for one without.
constexpr std::int64_t TRANSITION_FADE = 5292;
constexpr std::int64_t CUT_FADE = 3528;
constexpr std::int64_t FREE_FADE = 6615;
// The transition sound may ring this long past the end of its transition.
constexpr double TRANSITION_RING_SEC = 0.35;

float peak_of(const Sound& s) {
    float p = 0.0f;
    for (float v : s.lr) p = std::max(p, std::abs(v));
    return p;
}

// The first frame whose louder channel exceeds `threshold`; 0 when none does.
std::int64_t onset_of(const Sound& s, float threshold) {
    for (std::size_t i = 0; i < s.frames(); ++i)
        if (std::max(std::abs(s.lr[2 * i]), std::abs(s.lr[2 * i + 1])) > threshold)
            return static_cast<std::int64_t>(i);
    return 0;
}

// Brings the sound to the placement peak and returns its onset. `silent` is the message when
// there is nothing to hear.
std::int64_t prepare(Sound& s, const std::string& silent) {
    const float peak = peak_of(s);
    if (peak < SILENT_PEAK) throw base::RunFailure(silent);
    const float k = PLACED_PEAK / peak;
    for (float& v : s.lr) v *= k;
    return onset_of(s, PLACED_ONSET);
}

// Gain of sample i of a piece `len` long whose last `fade` samples ramp down to 0.
inline float fade_gain(std::int64_t i, std::int64_t len, std::int64_t fade) {
    const std::int64_t from = len - fade;
    if (fade <= 1 || i < from) return 1.0f;
    return 1.0f - static_cast<float>(i - from) / static_cast<float>(fade - 1);
}

// Adds frames [first, first + len) of `s` times `gain` (and the fade) into `buf` from frame
// `at` on; whatever falls before 0 or past the buffer's end is dropped.
void add_piece(std::vector<float>& buf, const Sound& s, std::int64_t first, std::int64_t len,
               std::int64_t fade, double gain, std::int64_t at) {
    const auto buf_frames = static_cast<std::int64_t>(buf.size() / 2);
    for (std::int64_t i = std::max<std::int64_t>(0, -at); i < len; ++i) {
        const std::int64_t pos = at + i;
        if (pos >= buf_frames) break;
        const float g = static_cast<float>(gain) * fade_gain(i, len, fade);
        const auto src = static_cast<std::size_t>(2 * (first + i));
        buf[2 * pos] += s.lr[src] * g;
        buf[2 * pos + 1] += s.lr[src + 1] * g;
    }
}

std::int64_t floor_samples(double sec) {
    return static_cast<std::int64_t>(std::floor(std::max(0.0, sec) * SAMPLE_RATE));
}

// Writes the first `keep` frames of `buf`, clipped, as a 16-bit stereo WAV. A failed write
// leaves no file behind.
void write_track(const std::vector<float>& buf, std::int64_t keep, const fs::path& out_wav) {
    const std::string failed = "効果音のトラックを書き出せません: " + out_wav.string();
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SoundFile f(out_wav, SFM_WRITE, info);
    if (!f.is_open()) throw base::RunFailure(failed);
    std::vector<short> pcm(static_cast<std::size_t>(2 * keep));
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double v = std::clamp(static_cast<double>(buf[i]), -1.0, 1.0);
        pcm[i] = static_cast<short>(v * 32767.0);  // cut toward zero
    }
    const bool ok = sf_writef_short(f.get(), pcm.data(), keep) == keep;
    if (!f.close() || !ok) {
        std::error_code ec;
        fs::remove(out_wav, ec);
        throw base::RunFailure(failed);
    }
}

// Adds a 16-bit WAV (mono or stereo) into `buf` from its start.
void add_base_track(std::vector<float>& buf, const std::string& path) {
    SF_INFO info{};
    SoundFile f(path, SFM_READ, info);
    if (!f.is_open()) throw base::RunFailure("効果音ファイルを読めません: " + path);
    const int ch = std::max(1, info.channels);
    std::vector<short> pcm(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(ch));
    const sf_count_t got = sf_readf_short(f.get(), pcm.data(), info.frames);
    f.close();
    const auto n = std::min<std::int64_t>(got, static_cast<std::int64_t>(buf.size() / 2));
    for (std::int64_t i = 0; i < n; ++i) {
        const short* fr = &pcm[static_cast<std::size_t>(i * ch)];
        buf[2 * i] += static_cast<float>(fr[0]) / 32767.0f;
        buf[2 * i + 1] += static_cast<float>(fr[ch > 1 ? 1 : 0]) / 32767.0f;
    }
}

double wav_length(const std::string& path) {
    SF_INFO info{};
    if (!SoundFile(path, SFM_READ, info).is_open()) return 0.0;
    return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0.0;
}

}  // namespace

Sound _decode_audio(const std::string& ffmpeg, const std::string& path, double max_sec) {
    const std::string failed = "効果音ファイルを読めません: " + path;
    base::RunResult r;
    try {
        std::vector<std::string> cmd = {ffmpeg, "-v", "error"};
        const auto in = media_input(path);
        cmd.insert(cmd.end(), in.begin(), in.end());
        cmd.insert(cmd.end(), {"-t", base::fmt_shortest(max_sec), "-f", "f32le", "-ac", "2", "-ar",
                               std::to_string(SAMPLE_RATE), "-"});
        r = base::run_process(cmd);
    } catch (const std::system_error&) {
        throw base::RunFailure(failed);
    }
    const std::size_t frames = r.out.size() / (2 * sizeof(float));
    if (r.status != 0 || frames == 0) throw base::RunFailure(failed);
    Sound s;
    s.lr.resize(2 * frames);
    std::memcpy(s.lr.data(), r.out.data(), s.lr.size() * sizeof(float));
    return s;
}

double _audible_sec(const std::optional<std::string>& ffmpeg, const std::string& path) {
    try {
        if (!ffmpeg) return wav_length(path);
        const Sound s = _decode_audio(*ffmpeg, path, PANEL_SFX_FULL_SEC);
        const float peak = std::max(peak_of(s), 0.000001f);
        const std::int64_t onset = onset_of(s, AUDIBLE_ONSET_SHARE * peak);
        return static_cast<double>(static_cast<std::int64_t>(s.frames()) - onset) / SAMPLE_RATE;
    } catch (const std::exception&) {
        return 0.0;
    }
}

double sfx_audible_sec(const std::string& path) {
    // Kept for the whole process: a panel's full-play length is asked for on every refresh.
    static base::FileCache<double> cache;
    const auto sec = cache.get_or_load(path, [&] { return _audible_sec(find_ffmpeg(), path); });
    return sec ? *sec : 0.0;  // with no time to key on, nothing is remembered
}

std::mt19937_64 sfx_rng(const koma_video::Options& o) {
    if (o.seed) return std::mt19937_64(static_cast<std::uint64_t>(*o.seed));
    std::random_device rd;
    return std::mt19937_64((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
}

void make_sfx_track(const std::string& ffmpeg, const koma_video::Options& o,
                    const std::vector<TransitionEvent>& events, double total_sec,
                    std::mt19937_64& rng, const fs::path& out_wav) {
    Sound s = _decode_audio(ffmpeg, o.sfx, TRANSITION_SFX_MAX_SEC);
    const std::int64_t onset = prepare(s, "効果音ファイルが無音です");
    const auto room = static_cast<std::int64_t>(std::ceil(std::max(0.0, total_sec) * SAMPLE_RATE));
    std::vector<float> buf(static_cast<std::size_t>(2 * (room + SAMPLE_RATE)), 0.0f);

    std::uniform_real_distribution<double> loudness(-0.15, 0.15);
    std::uniform_real_distribution<double> timing(-0.02, 0.02);
    const double fps = o.fps;
    const auto frames = static_cast<std::int64_t>(s.frames());
    for (const TransitionEvent& e : events) {
        const double d = e.frames / fps;
        // Always both draws, in this order, so a seed gives the same track whatever `human` is.
        const double u1 = loudness(rng);
        const double gain = o.sfx_volume * (1.0 + u1 * o.human);
        const double u2 = timing(rng);
        // The onset is heard one tenth into the transition.
        const double t0 = static_cast<double>(e.frame) / fps + 0.1 * d + u2 * o.human;
        const std::int64_t at = base::round_half_even(t0 * SAMPLE_RATE) - onset;
        const std::int64_t len = std::min(frames, floor_samples(d + TRANSITION_RING_SEC));
        add_piece(buf, s, 0, len, std::min(len, TRANSITION_FADE), gain, at);
    }
    write_track(buf, floor_samples(total_sec), out_wav);
}

void mix_panel_sfx(const std::string& ffmpeg, const std::string& base_wav,
                   const std::vector<SoundEvent>& events, double total_sec,
                   const fs::path& out_wav) {
    const std::int64_t keep = floor_samples(total_sec);
    std::vector<float> buf(static_cast<std::size_t>(2 * (keep + 5 * SAMPLE_RATE)), 0.0f);
    std::error_code ec;
    if (!base_wav.empty() && fs::exists(base_wav, ec)) add_base_track(buf, base_wav);

    struct Prepared {
        Sound sound;
        std::int64_t onset = 0;
    };
    // A sound used by many panels is decoded once; a full play needs a longer decode.
    std::map<std::pair<std::string, bool>, Prepared> decoded;
    for (const SoundEvent& e : events) {
        auto it = decoded.find({e.path, e.full});
        if (it == decoded.end()) {
            Prepared p{
                _decode_audio(ffmpeg, e.path, e.full ? PANEL_SFX_FULL_SEC : PANEL_SFX_MAX_SEC), 0};
            p.onset = prepare(p.sound, "効果音ファイルが無音です: " + e.path);
            it = decoded.emplace(std::make_pair(e.path, e.full), std::move(p)).first;
        }
        const Prepared& p = it->second;
        std::int64_t len = static_cast<std::int64_t>(p.sound.frames()) - p.onset;
        if (e.longest) len = std::min(len, std::max<std::int64_t>(1, floor_samples(*e.longest)));
        const std::int64_t fade = e.full ? 0 : std::min(len, e.longest ? CUT_FADE : FREE_FADE);
        // A moment before the start plays the sound whole from the first sample.
        const std::int64_t at =
            std::max<std::int64_t>(0, base::round_half_even(e.time * SAMPLE_RATE));
        add_piece(buf, p.sound, p.onset, len, fade, e.volume, at);
    }
    write_track(buf, keep, out_wav);
}

}  // namespace page_flip_video
