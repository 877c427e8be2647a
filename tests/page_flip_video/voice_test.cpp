/*
 * Tests reading a narration timeline from JSON, cutting it to a page range, and laying pieces of
 * the narration audio into a new WAV with ffmpeg. load_voice parses a file into a shared record:
 * pages sorted by number, a turn length, a duration and an audio path found beside the file.
 * voice_range and voice_for derive a trimmed reading from that record, and render_voice_wav takes
 * a source path, a list of pieces and a total length. load_voice remembers its last reading by
 * file and modification time, so cases write each timeline to a file of its own. Layout output is
 * compared sample by sample against a synthetic source.
 */
#include "page_flip_video/voice.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/fixtures.hpp"
#include "page_flip_video/ffmpeg.hpp"
#include "page_flip_video/sound_file.hpp"

namespace {

namespace fs = std::filesystem;
using page_flip_video::load_voice;
using page_flip_video::voice_range;
using page_flip_video::VoicePage;
using page_flip_video::VoiceReading;

// Pages 1, 2, 3 narrated from 0.5, 10.0 and 20.0 s; page 1 turns from 8.0 to 9.2; 30 s in all.
const char* const THREE_PAGES = R"({
  "duration": 30.0,
  "pages": [{"page": 2, "start": 10.0}, {"page": 1, "start": 0.5}, {"page": 3, "start": 20.0}],
  "turns": [{"from_page": 1, "start": 8.0, "end": 9.2}]
})";

// Writes the JSON under the given name and returns its path; the default name ends in
// "_timeline.json", the part dropped when the audio name story.wav is derived.
fs::path write_timing(const fs::path& folder, const std::string& json,
                      const std::string& name = "story_timeline.json") {
    const fs::path p = folder / name;
    fixtures::write_bytes(p, json);
    return p;
}

// Runs load_voice and returns the InputError's message, or "(no error)" when the file was
// accepted; any other exception escapes and fails the test.
std::string input_error(const std::string& path) {
    try {
        load_voice(path);
    } catch (const base::InputError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(VoiceTiming, ThreePagesWithOneTurnInterval) {
    base::TempDir dir;
    const auto v = load_voice(write_timing(dir.path(), THREE_PAGES).string());
    EXPECT_EQ(v->duration, 30.0);
    // No page_turn key is given and 1.2 also equals 9.2 − 8.0; the numbers test shows 1.2 is what
    // an absent key yields.
    EXPECT_EQ(v->turn, 1.2);
    EXPECT_EQ(v->audio, (dir.path() / "story.wav").string());  // missing, named anyway
    // Page 1 is laid from 0 though its narration starts at 0.5; its second value, 8.0, is where
    // its turn starts and its third, 9.2, where the turn ends. Page 2 is laid from 9.2 up to page
    // 3's narration start at 20.0, with no turn, so both values match. Page 3 runs to the
    // duration, 30. The last field is each page's narration start in the source.
    const std::vector<VoicePage> want = {
        {1, 0.0, 8.0, 9.2, 0.5},
        {2, 9.2, 20.0, 20.0, 10.0},
        {3, 20.0, 30.0, 30.0, 20.0},
    };
    EXPECT_EQ(v->pages, want);
    // A whole file sets neither a trim nor the list of all pages; voice_range fills both.
    EXPECT_FALSE(v->trim);
    EXPECT_FALSE(v->all_pages);
}

TEST(VoiceTiming, TimesNeverRunBackwards) {
    base::TempDir dir;
    // Page 1's first turn entry is replaced by its later one; page 2's turn starts before page 1
    // has finished turning and ends before it starts.
    const auto v = load_voice(write_timing(dir.path(), R"({
      "duration": 20, "pages": [{"page": 1, "start": 0}, {"page": 2, "start": 5},
                                {"page": 3, "start": 12}],
      "turns": [{"from_page": 1, "start": 1, "end": 2}, {"from_page": 1, "start": 8, "end": 9},
                {"from_page": 2, "start": 7, "end": 6}, {"from_page": 3, "start": 1, "end": 2}]
    })")
                                  .string());
    // Page 1's later entry, 8 to 9, wins, so page 2 is laid from 9. Page 2's turn, 7 to 6, would
    // end before page 2 even starts, so it collapses to 9 to 9. Page 3 therefore starts at 9,
    // three seconds ahead of its narration at 12. As the last page, its turn entry is not used and
    // it runs to the duration, 20.
    const std::vector<VoicePage> want = {
        {1, 0.0, 8.0, 9.0, 0.0},
        {2, 9.0, 9.0, 9.0, 5.0},
        {3, 9.0, 20.0, 20.0, 12.0},
    };
    EXPECT_EQ(v->pages, want);
}

// Strings may hold numbers, with spaces allowed, and a full-width digit counts. Fractional page
// numbers are cut toward zero: 2.9 to 2, −1.7 to −1. For page_turn, a missing key, zero, null, an
// empty string and "0" all give 1.2, while 0.8 and " 1.5 " are kept.
TEST(VoiceTiming, NumbersAsTextAndWholeNumbersCutTowardZero) {
    base::TempDir dir;
    struct Case {
        const char* page_turn;  // JSON value, or nullptr for no key
        double turn;
    } cases[] = {
        {nullptr, 1.2}, {"0", 1.2},   {"null", 1.2},      {"\"\"", 1.2},
        {"\"0\"", 1.2}, {"0.8", 0.8}, {"\" 1.5 \"", 1.5},
    };
    for (const auto& c : cases) {
        std::string json = R"({"duration": "12.5", "pages": [
            {"page": 2.9, "start": "0"}, {"page": "７", "start": " 6.25 "},
            {"page": -1.7, "start": 0}]
            )";
        // The key is appended only when the case has one, so the first case omits it outright
        // rather than sending null.
        if (c.page_turn) json += std::string(R"(, "page_turn": )") + c.page_turn;
        json += "}";
        // A file of its own per case: rewriting one file within the clock's resolution could
        // leave its modification time, and so the remembered reading, unchanged.
        const std::string name = "case" + std::to_string(&c - cases) + "_timeline.json";
        const auto v = load_voice(write_timing(dir.path(), json, name).string());
        EXPECT_EQ(v->turn, c.turn) << json;
        EXPECT_EQ(v->duration, 12.5);
        ASSERT_EQ(v->pages.size(), 3u);
        // The pages come back sorted by number, −1, 2, 7, whatever their order in the file.
        EXPECT_EQ(v->pages[0].page, -1);
        EXPECT_EQ(v->pages[1].page, 2);
        EXPECT_EQ(v->pages[2].page, 7);
        EXPECT_EQ(v->pages[2].vstart, 6.25);
    }
}

// Each case has one fault: a page number repeated as text ("4" equals 4), an empty page list, or a
// missing or ill-typed duration, start, page, page_turn, pages or audio. Others are a top-level
// array, JSON cut short, raw bytes in the audio name, a number beyond double range, and nesting
// past the limit. Prefix cases must start with the common unreadable message.
TEST(VoiceTiming, RefusalsSayWhatIsWrong) {
    base::TempDir dir;
    const std::string unreadable = "音声の時間割（JSON）を読めません: ";
    struct Case {
        std::string json;
        std::string message;  // the whole message, or its start when `prefix`
        bool prefix;
        const char* mentions;  // a text the message must contain
    } cases[] = {
        {R"({"duration": 9, "pages": [{"page": 4, "start": 0}, {"page": "4", "start": 3}]})",
         "音声の時間割に、同じページ番号が2回出てきます", false, ""},
        {R"({"duration": 9, "pages": []})", "音声の時間割にページがありません", false, ""},
        {R"({"pages": [{"page": 1, "start": 0}]})", unreadable, true, "duration"},
        {R"({"duration": 9, "pages": [{"page": 1}]})", unreadable, true, "start"},
        {R"({"duration": 9, "pages": [{"start": 0}]})", unreadable, true, "page"},
        {R"({"duration": 9, "pages": [{"page": "1.5", "start": 0}]})", unreadable, true, "page"},
        {R"({"duration": "abc", "pages": [{"page": 1, "start": 0}]})", unreadable, true,
         "duration"},
        {R"({"duration": true, "pages": [{"page": 1, "start": 0}]})", unreadable, true, "duration"},
        {R"({"duration": 9, "page_turn": "x", "pages": [{"page": 1, "start": 0}]})", unreadable,
         true, "page_turn"},
        {R"({"duration": 9, "pages": [{"page": 1, "start": 0}], "turns": [{"from_page": 1}]})",
         unreadable, true, "start"},
        {R"({"duration": 9, "pages": {"page": 1}})", unreadable, true, "pages"},
        {R"({"duration": 9, "audio": 5, "pages": [{"page": 1, "start": 0}]})", unreadable, true,
         "audio"},
        {R"([1, 2])", unreadable, true, ""},
        {R"({"duration": 9, "pages": [)", unreadable, true, ""},
        {"{\"duration\": 9, \"audio\": \"\xff\xfe.wav\", \"pages\": [{\"page\": 1, \"start\": 0}]}",
         unreadable, true, ""},
        {R"({"duration": 1e400, "pages": [{"page": 1, "start": 0}]})",
         unreadable + "JSON として読めません（大きすぎる数があります）", false, ""},
        {R"({"duration": 9, "pages": [{"page": 1, "start": 0}], "x": )" + std::string(64, '[') +
             std::string(64, ']') + "}",
         unreadable + "入れ子が深すぎます（64 段まで）", false, ""},
    };
    for (const auto& c : cases) {
        const std::string name = "case" + std::to_string(&c - cases) + "_timeline.json";
        const std::string got = input_error(write_timing(dir.path(), c.json, name).string());
        // rfind(c.message, 0) can only match at position 0, so a result of 0 is a starts-with
        // test.
        if (c.prefix)
            EXPECT_EQ(got.rfind(c.message, 0), 0u) << c.json << " → " << got;
        else
            EXPECT_EQ(got, c.message) << c.json;
        // An empty `mentions` is always found at 0, so cases with "" make no such demand.
        EXPECT_NE(got.find(c.mentions), std::string::npos) << c.json << " → " << got;
    }
    const std::string missing = (dir.path() / "nothing_timeline.json").string();
    // A missing file has a message of its own, ending with the path as given.
    EXPECT_EQ(input_error(missing), "音声の時間割（JSON）が見つかりません: " + missing);
    // A FIFO is refused without waiting for a writer.
    const fixtures::Fifo fifo(dir.path() / "fifo_timeline.json");
    EXPECT_EQ(input_error(fifo.path().string()), unreadable + "普通のファイルではありません");
}

// With no audio named, the stem is the file name without "_timeline.json" and extensions are tried
// in a fixed order, .wav first, as the a.wav/a.mp3 case shows. In the table, a named file that is
// absent is sought under other extensions, .m4a before .flac, and a name without extension gets
// one. When nothing exists, the first candidate is returned anyway.
TEST(VoiceTiming, AudioFoundBesideTheFileUnderAnotherExtension) {
    base::TempDir dir;
    const fs::path d = dir.path();
    fixtures::write_bytes(d / "story.mp3", "");
    // Only story.mp3 exists here, so the search moves past .wav to it.
    EXPECT_EQ(load_voice(write_timing(d, THREE_PAGES).string())->audio, (d / "story.mp3").string());

    // The panel form keeps "_panel"; only "_timeline" is dropped from the default name.
    fixtures::write_bytes(d / "story_panel.ogg", "");
    EXPECT_EQ(load_voice(write_timing(d, THREE_PAGES, "story_panel_timeline.json").string())->audio,
              (d / "story_panel.ogg").string());

    struct Case {
        std::vector<std::string> present;
        std::string named, stem, want;
    } cases[] = {
        {{"a.wav", "a.mp3"}, "", "a", "a.wav"},
        {{"voice.m4a", "voice.flac"}, "voice.wav", "x", "voice.m4a"},  // first in the order
        {{"narr.flac"}, "narr", "x", "narr.flac"},                     // no extension: added
        {{"talk.aiff"}, "talk.aiff", "x", "talk.aiff"},                // named and present
        {{}, "gone.mp3", "x", "gone.mp3"},                             // none: first candidate
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps files of earlier cases out of the search.
        base::TempDir sub;
        for (const auto& name : c.present) fixtures::write_bytes(sub.path() / name, "");
        EXPECT_EQ(page_flip_video::_find_audio(sub.path(), c.named, c.stem),
                  (sub.path() / c.want).string())
            << c.named;
    }
    // An absolute name is taken as it is.
    fixtures::write_bytes(d / "abs.wav", "");
    EXPECT_EQ(page_flip_video::_find_audio("/elsewhere", (d / "abs.wav").string(), "x"),
              (d / "abs.wav").string());
}

// The handles compare equal only when they point at the same record, so equality here means the
// file was not read a second time.
TEST(VoiceTiming, CacheKeepsOneFileUntilItChanges) {
    base::TempDir dir;
    const fs::path a = write_timing(dir.path(), THREE_PAGES, "a_timeline.json");
    const auto first = load_voice(a.string());
    EXPECT_EQ(load_voice(a.string()), first);  // unchanged: the same record

    // A failed reading of another file leaves the remembered one in place.
    const fs::path bad = write_timing(dir.path(), "{", "bad_timeline.json");
    // The bad file throws before anything could replace the remembered reading.
    EXPECT_THROW(load_voice(bad.string()), base::InputError);
    EXPECT_EQ(load_voice(a.string()), first);

    // The same file with new contents and a new time is read again.
    fixtures::write_bytes(a, R"({"duration": 5, "pages": [{"page": 9, "start": 1}]})");
    // Pushing the modification time two seconds ahead makes the change visible however coarse the
    // file system's timestamps are.
    fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(2));
    const auto changed = load_voice(a.string());
    EXPECT_NE(changed, first);
    ASSERT_EQ(changed->pages.size(), 1u);
    EXPECT_EQ(changed->pages[0].page, 9);
    EXPECT_EQ(first->pages.size(), 3u);  // a holder of the old record keeps it whole
}

// The trim's two numbers are the start in the source and the length. Pages 2 to 3 begin at page
// 2's narration, 10.0, and run 20.0 seconds to the end at 30.0, matching the reading's duration.
// Laid times and narration starts shift back by 10, so page 3 is laid and narrated from 10.0.
TEST(VoiceRange, CutsPagesTwoToThree) {
    base::TempDir dir;
    const fs::path p = write_timing(dir.path(), THREE_PAGES);
    const auto v = load_voice(p.string());
    const VoiceReading r = voice_range(*v, 2, 3);
    EXPECT_EQ(r.audio, v->audio);
    EXPECT_EQ(r.turn, 1.2);
    EXPECT_EQ(r.duration, 20.0);
    ASSERT_TRUE(r.trim);
    EXPECT_EQ(*r.trim, (page_flip_video::VoiceTrim{10.0, 20.0}));
    // all_pages keeps every page of the file, not only those in the range.
    EXPECT_EQ(r.all_pages, (std::vector<int>{1, 2, 3}));
    const std::vector<VoicePage> want = {
        {2, 0.0, 10.0, 10.0, 0.0},
        {3, 10.0, 20.0, 20.0, 10.0},
    };
    EXPECT_EQ(r.pages, want);

    // Page 1 alone ends where its narration ends, before its turn.
    const VoiceReading one = voice_range(*v, 0, 1);
    // Page 1's narration starts at 0.5 and its turn at 8.0, giving a start of 0.5 and a length of
    // 7.5; a first page of 0 stands for the file's first page.
    EXPECT_EQ(*one.trim, (page_flip_video::VoiceTrim{0.5, 7.5}));
    EXPECT_EQ(one.pages, (std::vector<VoicePage>{{1, 0.0, 7.5, 7.5, 0.0}}));

    // voice_for builds the same reading from the options: the JSON path and a first page of 2,
    // with no last page set.
    koma_video::Options o;
    o.voice_json = p.string();
    o.voice_from = 2;
    EXPECT_EQ(page_flip_video::voice_for(o), r);  // 0 for the last page: the file's last
}

// Both ends are checked against the file's pages before their order. 7 to 0 (0 meaning the last
// page), 0 to 4 and −1 to 2 fall outside; only 3 to 2, with both ends inside, is reported as
// reversed.
TEST(VoiceRange, RefusesPagesOutsideTheFileAndReversedRanges) {
    base::TempDir dir;
    const auto v = load_voice(write_timing(dir.path(), THREE_PAGES).string());
    const std::string outside =
        "この音声に入っているのは P001〜P003 です（範囲の指定を直してください）";
    const std::string reversed = "音声の範囲が逆です（最初のページ ≦ 最後のページ にしてください）";
    struct Case {
        int first, last;
        std::string message;
    } cases[] = {{7, 0, outside}, {0, 4, outside}, {-1, 2, outside}, {3, 2, reversed}};
    for (const auto& c : cases) {
        try {
            voice_range(*v, c.first, c.last);
            ADD_FAILURE() << c.first << "–" << c.last << " accepted";
        } catch (const base::InputError& e) {
            EXPECT_EQ(e.what(), c.message) << c.first << "–" << c.last;
        }
    }
}

// --- laying out the narration (real ffmpeg) ---

constexpr int RATE = 44100;

// A sample value that tells every position of the first 65521 samples apart, so a piece copied
// from the wrong place cannot pass.
short source_sample(std::int64_t i) {
    // (i × 7919) mod 65521 lies in 0 to 65520, so subtracting 32760 keeps each value between
    // −32760 and 32760, inside a short. i stays below seven seconds at RATE, 308700, so the
    // product is far inside 64 bits.
    return static_cast<short>((i * 7919) % 65521 - 32760);
}

// Writes a mono 16-bit PCM WAV at RATE whose sample i is source_sample(i). A failed ASSERT here
// ends only this helper, and the calling test goes on.
void write_source_wav(const fs::path& p, std::int64_t frames) {
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    page_flip_video::SoundFile f(p, SFM_WRITE, info);
    ASSERT_TRUE(f.is_open()) << sf_strerror(nullptr);
    std::vector<short> s(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) s[static_cast<std::size_t>(i)] = source_sample(i);
    ASSERT_EQ(sf_write_short(f.get(), s.data(), frames), frames);
    ASSERT_TRUE(f.close());
}

// Reads a rendered file back, insisting on the source's rate, single channel and 16-bit WAV
// format. A file that cannot be opened yields an empty vector, so the caller's size assertion
// fails next.
std::vector<short> read_wav(const fs::path& p) {
    SF_INFO info{};
    page_flip_video::SoundFile f(p, SFM_READ, info);
    EXPECT_TRUE(f.is_open()) << p;
    if (!f.is_open()) return {};
    EXPECT_EQ(info.samplerate, RATE);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<short> s(static_cast<std::size_t>(info.frames));
    EXPECT_EQ(sf_read_short(f.get(), s.data(), info.frames), info.frames);
    return s;
}

// Compares out[from, from + n) with the source from `src` on, or with silence when src < 0.
void expect_stretch(const std::vector<short>& out, std::int64_t from, std::int64_t n,
                    std::int64_t src) {
    for (std::int64_t i = 0; i < n; ++i) {
        const short want = src < 0 ? 0 : source_sample(src + i);
        if (out[static_cast<std::size_t>(from + i)] != want) {
            ADD_FAILURE() << "sample " << from + i << ": "
                          << out[static_cast<std::size_t>(from + i)] << ", want " << want;
            return;
        }
    }
}

// Without ffmpeg the test is already marked failed; the fallback name lets the rest run and fail
// on its own errors.
std::string ffmpeg_path() {
    const auto f = page_flip_video::find_ffmpeg();
    EXPECT_TRUE(f) << "ffmpeg is needed for this test";
    return f.value_or("ffmpeg");
}

// A default-constructed directory_iterator is the end iterator, so equality means the folder has
// no entries.
bool empty_folder(const fs::path& p) {
    return fs::directory_iterator(p) == fs::directory_iterator();
}

// Each piece is {source start, length, output start}, and the last number is the output length in
// seconds. One second from 0 goes to 0 and one second from 5 goes to 2; the gaps from 1 to 2 and 3
// to 4 are silent.
TEST(VoiceLayout, TwoPiecesWithSilenceAroundThem) {
    const std::string ffmpeg = ffmpeg_path();
    base::TempDir dir;
    const fs::path src = dir.path() / "story.wav";
    write_source_wav(src, 7 * RATE);
    const fs::path scratch = dir.path() / "scratch";
    fs::create_directory(scratch);

    const fs::path out = dir.path() / "laid.wav";
    {
        // The temporary folder pointed at `scratch`, to see what the call leaves behind.
        const base::ScopedEnv redirect("TMPDIR", scratch.string());
        page_flip_video::render_voice_wav(
            ffmpeg, {src.string(), {{0.0, 1.0, 0.0}, {5.0, 1.0, 2.0}}, 4.0}, out);
    }
    EXPECT_TRUE(empty_folder(scratch));
    const auto s = read_wav(out);
    ASSERT_EQ(s.size(), 4u * RATE);
    expect_stretch(s, 0, RATE, 0);
    expect_stretch(s, RATE, RATE, -1);
    expect_stretch(s, 2 * RATE, RATE, 5 * RATE);
    expect_stretch(s, 3 * RATE, RATE, -1);

    // A piece running past the audio's end is shortened; one placed before the write position
    // follows on directly.
    page_flip_video::render_voice_wav(ffmpeg,
                                      {src.string(), {{6.5, 1.0, 0.0}, {0.0, 0.5, 0.2}}, 1.5}, out);
    // The source lasts 7 s, so the piece from 6.5 yields only 0.5 s, filling 0 to 0.5. The second
    // piece asks to start at 0.2, but writing has reached 0.5, so its half second fills 0.5 to
    // 1.0. Silence then runs on to 1.5.
    const auto t = read_wav(out);
    ASSERT_EQ(t.size(), 3u * RATE / 2);
    expect_stretch(t, 0, RATE / 2, 13 * RATE / 2);
    expect_stretch(t, RATE / 2, RATE / 2, 0);
    expect_stretch(t, RATE, RATE / 2, -1);
    EXPECT_EQ(read_wav(src).size(), 7u * RATE);  // the source is left as it was
}

// A junk file and a missing one must both raise a RunFailure whose message starts with the fixed
// prefix and names the file. Neither may leave a temporary file in scratch or create the output.
TEST(VoiceLayout, UndecodableAudioFailsWithFfmpegsComplaint) {
    const std::string ffmpeg = ffmpeg_path();
    base::TempDir dir;
    const fs::path scratch = dir.path() / "scratch";
    fs::create_directory(scratch);
    const fs::path junk = dir.path() / "junk.wav";
    fixtures::write_bytes(junk, "not audio at all");
    const fs::path out = dir.path() / "laid.wav";
    for (const fs::path& audio : {junk, dir.path() / "missing.wav"}) {
        const base::ScopedEnv redirect("TMPDIR", scratch.string());
        try {
            page_flip_video::render_voice_wav(ffmpeg, {audio.string(), {{0, 1, 0}}, 1.0}, out);
            ADD_FAILURE() << audio << " accepted";
        } catch (const base::RunFailure& e) {
            const std::string msg = e.what();
            EXPECT_EQ(msg.rfind("読み上げ音声を読めません: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(audio.filename().string()), std::string::npos) << msg;
        }
        EXPECT_TRUE(empty_folder(scratch));
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
