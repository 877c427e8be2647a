#include "page_flip_video/sfx.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "page_flip_video/ffmpeg.hpp"
#include "page_flip_video/sfx_internal.hpp"
#include "page_flip_video/sound_file.hpp"

namespace {

namespace fs = std::filesystem;
using page_flip_video::SoundEvent;
using page_flip_video::TransitionEvent;

constexpr std::int64_t RATE = 44100;
constexpr short LEVEL = 16384;  // half of full scale: scaled to the 0.9 peak by exactly 1.8

std::string ffmpeg_path() {
    const auto f = page_flip_video::find_ffmpeg();
    EXPECT_TRUE(f) << "ffmpeg is needed for this test";
    return f.value_or("ffmpeg");
}

// The left channel of a 16-bit stereo 44100 Hz WAV (both channels are checked to be equal).
std::vector<int> read_left(const fs::path& p) {
    SF_INFO info{};
    page_flip_video::SoundFile f(p, SFM_READ, info);
    EXPECT_TRUE(f.is_open()) << p;
    if (!f.is_open()) return {};
    EXPECT_EQ(info.samplerate, RATE);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<short> s(static_cast<std::size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_short(f.get(), s.data(), info.frames), info.frames);
    std::vector<int> left(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = s[2 * i];
        if (s[2 * i] != s[2 * i + 1]) {
            ADD_FAILURE() << "channels differ at " << i;
            break;
        }
    }
    return left;
}

// The first sample at or after `from` that is not zero; -1 when there is none.
std::int64_t first_sound(const std::vector<int>& s, std::int64_t from = 0) {
    for (auto i = static_cast<std::size_t>(from); i < s.size(); ++i)
        if (s[i] != 0) return static_cast<std::int64_t>(i);
    return -1;
}

// The last sample before `to` that is not zero; -1 when there is none.
std::int64_t last_sound(const std::vector<int>& s, std::int64_t to) {
    for (auto i = std::min<std::int64_t>(to, static_cast<std::int64_t>(s.size())) - 1; i >= 0; --i)
        if (s[static_cast<std::size_t>(i)] != 0) return i;
    return -1;
}

// A placed sound's value: `gain` × 0.9 of full scale, written cut toward zero (give or take the
// last bit of float arithmetic).
void expect_level(int got, double gain, const std::string& where) {
    EXPECT_NEAR(got, 0.9 * gain * 32767, 1.0) << where;
}

class SoundTracks : public ::testing::Test {
protected:
    fs::path wav(const std::string& name, const std::vector<short>& samples) {
        const fs::path p = dir.path() / name;
        fixtures::write_wav(p, samples);
        return p;
    }
    base::TempDir dir;
    std::string ffmpeg = ffmpeg_path();
};

TEST_F(SoundTracks, TransitionSoundWithoutHumanVariationLandsExactly) {
    koma_video::Options o;
    // 0.1 s of silence first: the onset is 4410 samples into the file.
    o.sfx = wav("whoosh.wav", fixtures::tone(0.1, 1.0, 0, LEVEL)).string();
    o.sfx_volume = 0.5;
    o.human = 0.0;
    const fs::path out = dir.path() / "track.wav";
    std::mt19937_64 rng(1);
    // A 12-frame flip (0.4 s) at frame 300: the onset is heard 0.04 s in, at 10.04 s.
    page_flip_video::make_sfx_track(ffmpeg, o, {{30, 12}, {300, 12}}, 12.0, rng, out);
    const auto s = read_left(out);
    ASSERT_EQ(s.size(), 12u * RATE);

    for (const std::int64_t onset : {45864, 442764}) {  // round(1.04 × 44100), round(10.04 × …)
        const std::string at = std::to_string(onset);
        EXPECT_EQ(first_sound(s, onset - 10000), onset) << at;
        expect_level(s[onset], 0.5, at);
        // Cut 0.75 s (33075 samples) after the placed start, which lies 4410 samples before the
        // onset; the last 5292 samples fade to 0, the very last one at 0.
        const std::int64_t end = onset - 4410 + 33075;
        EXPECT_EQ(last_sound(s, end + 10000), end - 2) << at;
        expect_level(s[end - 5292], 0.5, at + " fade start");
        EXPECT_NEAR(s[end - 5292 + 2645], 0.45 * 32767 * (1 - 2645.0 / 5291), 2.0) << at;
        expect_level(s[end - 5293], 0.5, at + " before the fade");
    }
}

TEST_F(SoundTracks, TransitionSoundBeforeTheStartLosesItsHead) {
    koma_video::Options o;
    // Half a second of silence: the placed start of a transition at frame 0 lies before 0.
    o.sfx = wav("whoosh.wav", fixtures::tone(0.5, 1.0, 0, LEVEL)).string();
    o.sfx_volume = 1.0;
    o.human = 0.0;
    const fs::path out = dir.path() / "track.wav";
    std::mt19937_64 rng(1);
    page_flip_video::make_sfx_track(ffmpeg, o, {{0, 12}}, 1.0, rng, out);
    const auto s = read_left(out);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(RATE));
    EXPECT_EQ(first_sound(s), 1764);  // the onset still falls 0.04 s in
    expect_level(s[1764], 1.0, "onset");
    EXPECT_EQ(last_sound(s, RATE), 1764 - 22050 + 33075 - 2);  // cut counted from the placed start
}

TEST_F(SoundTracks, TheSameSeedGivesTheSameTrack) {
    koma_video::Options o;
    o.sfx = wav("whoosh.wav", fixtures::tone(0.0, 0.3, 440, LEVEL)).string();
    o.human = 1.0;
    const std::vector<TransitionEvent> events = {{10, 8}, {40, 8}, {70, 8}};
    auto render = [&](std::uint64_t seed, const std::string& name) {
        std::mt19937_64 rng(seed);
        const fs::path out = dir.path() / name;
        page_flip_video::make_sfx_track(ffmpeg, o, events, 3.0, rng, out);
        return out;
    };
    const auto a = render(7, "a.wav"), b = render(7, "b.wav"), c = render(8, "c.wav");
    EXPECT_EQ(base::read_file(a), base::read_file(b));
    EXPECT_NE(base::read_file(a), base::read_file(c));

    // With variation every sound still starts within 20 ms of one tenth into its transition.
    const auto s = read_left(a);
    for (const auto& e : events) {
        const double nominal = (e.frame / 30.0 + 0.1 * e.frames / 30.0) * RATE;
        const std::int64_t got = first_sound(s, static_cast<std::int64_t>(nominal) - 1000);
        EXPECT_LE(std::abs(got - nominal), 0.02 * RATE + 1) << e.frame;
    }
}

TEST_F(SoundTracks, SilentOrUnreadableSoundsAreRefused) {
    koma_video::Options o;
    o.sfx = wav("quiet.wav", fixtures::tone(1.0, 0.0, 0, 0)).string();
    std::mt19937_64 rng(1);
    const fs::path out = dir.path() / "track.wav";
    try {
        page_flip_video::make_sfx_track(ffmpeg, o, {{0, 10}}, 1.0, rng, out);
        FAIL();
    } catch (const base::RunFailure& e) {
        EXPECT_STREQ(e.what(), "効果音ファイルが無音です");
    }
    try {
        page_flip_video::mix_panel_sfx(ffmpeg, "", {{0.0, o.sfx, 1.0, std::nullopt, false}}, 1.0,
                                       out);
        FAIL();
    } catch (const base::RunFailure& e) {
        EXPECT_EQ(e.what(), "効果音ファイルが無音です: " + o.sfx);
    }
    const fs::path junk = dir.path() / "junk.wav";
    fixtures::write_bytes(junk, "not a sound");
    try {
        page_flip_video::mix_panel_sfx(ffmpeg, "", {{0.0, junk.string(), 1.0, std::nullopt, false}},
                                       1.0, out);
        FAIL();
    } catch (const base::RunFailure& e) {
        EXPECT_EQ(e.what(), "効果音ファイルを読めません: " + junk.string());
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(SoundTracks, PanelSoundsFadeByHowLongTheyMayPlay) {
    // Five seconds at a steady level, from its first sample on.
    const std::string boom = wav("boom.wav", fixtures::tone(0.0, 5.0, 0, LEVEL)).string();
    struct Case {
        std::optional<double> longest;
        bool full;
        std::int64_t length, fade;
    } cases[] = {
        {0.5, false, 22050, 3528},              // cut: 0.08 s fade
        {std::nullopt, false, 4 * RATE, 6615},  // at most 4 s decoded, 0.15 s fade
        {std::nullopt, true, 5 * RATE, 0},      // in full: the whole file, no fade
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.length);
        const fs::path out = dir.path() / (name + ".wav");
        page_flip_video::mix_panel_sfx(ffmpeg, "", {{1.0, boom, 1.0, c.longest, c.full}}, 8.0, out);
        const auto s = read_left(out);
        ASSERT_EQ(s.size(), 8u * RATE);
        EXPECT_EQ(first_sound(s), RATE) << name;
        const std::int64_t end = RATE + c.length;
        if (c.fade == 0) {
            EXPECT_EQ(last_sound(s, 8 * RATE), end - 1) << name;
            expect_level(s[end - 1], 1.0, name + " last sample");
        } else {
            EXPECT_EQ(last_sound(s, 8 * RATE), end - 2) << name;  // the ramp ends at 0
            expect_level(s[end - c.fade], 1.0, name + " fade start");
            EXPECT_LT(s[end - c.fade + 1], s[end - c.fade]) << name;
            expect_level(s[end - c.fade - 1], 1.0, name + " before the fade");
        }
    }
}

TEST_F(SoundTracks, PanelSoundsPutTheirOnsetOnTheMoment) {
    // One second of silence first: the sound moves one second earlier.
    const std::string late = wav("late.wav", fixtures::tone(1.0, 1.0, 0, LEVEL)).string();
    const std::string now = wav("now.wav", fixtures::tone(0.0, 0.5, 0, LEVEL)).string();
    // A transition track underneath: a steady 1000 for its first 0.5 s.
    const fs::path base_wav = dir.path() / "base.wav";
    fixtures::write_wav(base_wav, fixtures::tone(0.0, 0.5, 0, 1000));
    const fs::path out = dir.path() / "mix.wav";
    page_flip_video::mix_panel_sfx(ffmpeg, base_wav.string(),
                                   {{2.0, late, 0.5, std::nullopt, false},
                                    {-0.3, now, 1.0, 0.2, false}},  // before 0: starts whole at 0
                                   4.0, out);
    const auto s = read_left(out);
    ASSERT_EQ(s.size(), 4u * RATE);
    EXPECT_EQ(first_sound(s, static_cast<std::int64_t>(0.5 * RATE)), 2 * RATE);
    expect_level(s[2 * RATE], 0.5, "late onset");
    // The early sound, 0.2 s long, over the base track, then the base alone.
    EXPECT_NEAR(s[0], 0.9 * 32767 + 1000, 2.0);
    EXPECT_NEAR(s[static_cast<std::size_t>(0.2 * RATE)], 1000, 1.0);
    EXPECT_EQ(s[static_cast<std::size_t>(0.5 * RATE)], 0);
}

TEST_F(SoundTracks, AudibleLengthCountsFromTheOnset) {
    const fs::path p = wav("bell.wav", fixtures::tone(1.0, 2.0, 0, LEVEL));
    EXPECT_DOUBLE_EQ(page_flip_video::sfx_audible_sec(p.string()), 2.0);
    // Without ffmpeg a WAV's whole length answers, its leading silence included.
    EXPECT_DOUBLE_EQ(page_flip_video::_audible_sec(std::nullopt, p.string()), 3.0);

    // Remembered per (path, modification time): the same time gives the old answer.
    const auto t = fs::last_write_time(p);
    fixtures::write_wav(p, fixtures::tone(0.0, 0.5, 0, LEVEL));
    fs::last_write_time(p, t);
    EXPECT_DOUBLE_EQ(page_flip_video::sfx_audible_sec(p.string()), 2.0);
    fs::last_write_time(p, t + std::chrono::seconds(1));
    EXPECT_DOUBLE_EQ(page_flip_video::sfx_audible_sec(p.string()), 0.5);

    const fs::path junk = dir.path() / "junk.wav";
    fixtures::write_bytes(junk, "not a sound");
    for (const fs::path& bad : {dir.path() / "missing.wav", junk}) {
        EXPECT_EQ(page_flip_video::sfx_audible_sec(bad.string()), 0.0) << bad;
        EXPECT_EQ(page_flip_video::_audible_sec(std::nullopt, bad.string()), 0.0) << bad;
    }
}

}  // namespace
