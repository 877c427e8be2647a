/*
 * Reads a narration timing file, turns it into per-page display intervals, cuts out a page range,
 * and writes the narration audio, laid out to a given schedule, as a 16-bit mono WAV.
 * _parse_timing validates the JSON through number_of, whole_of and key, builds the page timeline
 * and locates the audio with _find_audio. load_voice caches the last parsed file, and voice_for
 * applies the page range from the options. render_voice_wav has ffmpeg decode the audio to raw
 * samples in a temporary folder, maps that file into memory, and lets write_layout copy the pieces
 * through WavWriter, with silence between them.
 */
#include "page_flip_video/voice.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "base/cache.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/numeric.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/sound_file.hpp"
#include "page_flip_video/voice_internal.hpp"

namespace page_flip_video {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Tried in this order when the named or default audio file is missing.
constexpr const char* AUDIO_EXTENSIONS[] = {".wav", ".mp3", ".m4a", ".aac", ".flac", ".ogg"};

// Every timing-file fault goes through here, so all of them are InputError and carry the same
// prefix.
[[noreturn]] void unreadable(const std::string& reason) {
    throw base::InputError("音声の時間割（JSON）を読めません: " + reason);
}

// The text of a number as the speech tool may write it: white space around it, a sign, and
// digits of any script ("１２" is 12). Returns the ASCII form, or nullopt for anything else.
std::optional<std::string> ascii_number_text(const std::string& text) {
    std::string out;
    // The text is trimmed first. Digits become ASCII, other ASCII passes unchanged for from_chars
    // to judge, and any other non-ASCII character refuses the text: " １２.５ " gives "12.5".
    for (char32_t c : base::utf8_decode(base::trim(text))) {
        if (const auto d = base::decimal_value(c))
            out += static_cast<char>('0' + *d);
        else if (c < 0x80)
            out += static_cast<char>(c);
        else
            return std::nullopt;
    }
    // from_chars takes a minus but not a plus; a second sign after the plus stays refused.
    if (!out.empty() && out[0] == '+') {
        out.erase(0, 1);
        if (!out.empty() && (out[0] == '+' || out[0] == '-')) return std::nullopt;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// A number: a JSON number or a text holding one. Infinities and NaN are refused, since every
// time is compared and subtracted later.
double number_of(const json& j, const std::string& where) {
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        if (const auto t = ascii_number_text(j.get<std::string>())) {
            double v = 0.0;
            const char* end = t->data() + t->size();
            const auto r = std::from_chars(t->data(), end, v);
            // The whole text must be consumed, so "12abc" or "1 2" is refused; from_chars also
            // reads "inf" and "nan", which isfinite rejects.
            if (r.ec == std::errc() && r.ptr == end && std::isfinite(v)) return v;
        }
    }
    unreadable(where + " が数ではありません");
}

// A whole number: a JSON number (a fraction cut toward zero) or a text holding a whole number.
int whole_of(const json& j, const std::string& where) {
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    if (j.is_number_integer() || j.is_number_float()) {
        // A JSON number is truncated toward zero before the int range check: 3.7 gives 3 and −3.7
        // gives −3.
        const double v = std::trunc(j.get<double>());
        if (v < lo || v > hi) unreadable(where + " が大きすぎます");
        return static_cast<int>(v);
    }
    if (j.is_string()) {
        if (const auto t = ascii_number_text(j.get<std::string>())) {
            long long v = 0;
            const char* end = t->data() + t->size();
            // A text must be an integer outright: "3.0" stops at the dot and is refused, and a
            // value beyond long long fails with an error code and is reported as not whole.
            const auto r = std::from_chars(t->data(), end, v);
            if (r.ec == std::errc() && r.ptr == end) {
                if (v < lo || v > hi) unreadable(where + " が大きすぎます");
                return static_cast<int>(v);
            }
        }
    }
    unreadable(where + " が整数ではありません");
}

const json& key(const json& obj, const char* name, const std::string& where) {
    const auto it = obj.find(name);
    // For nested keys, where ends in ".", so the message reads like "pages[2].start".
    if (it == obj.end()) unreadable(where + name + " がありません");
    return *it;
}

const json& object_at(const json& list, std::size_t i, const std::string& where) {
    const json& e = list[i];
    if (!e.is_object()) unreadable(where + " がオブジェクトではありません");
    return e;
}

struct Turn {
    double start = 0.0;
    double end = 0.0;
};

}  // namespace

std::string read_timing_file(const std::string& path) {
    try {
        return base::read_data_file(path);
    } catch (const fs::filesystem_error& e) {
        unreadable(base::describe_error(e.code()));
    }
}

json parse_timing_json(const std::string& bytes) {
    // Bytes that sanitizing would change are not valid UTF-8 and are refused; nesting depth is
    // checked before the parser runs.
    if (base::utf8_sanitize(bytes) != bytes) unreadable("UTF-8 のテキストではありません");
    if (!base::json_depth_within(bytes))
        unreadable(base::make_error_code(base::DataFileError::too_deep).message());
    try {
        return json::parse(bytes);
    } catch (const json::parse_error& e) {
        unreadable("JSON として読めません（" + std::to_string(e.byte) + " バイト目）");
    } catch (const json::out_of_range&) {
        // The only range error of parsing: a number beyond what a double holds (1e400).
        unreadable("JSON として読めません（大きすぎる数があります）");
    } catch (const json::exception&) {
        unreadable("JSON として読めません");
    }
}

VoiceReading _parse_timing(const std::string& bytes, const std::string& path) {
    const json top = parse_timing_json(bytes);
    if (!top.is_object()) unreadable("中身が JSON のオブジェクトではありません");

    VoiceReading v;
    // duration is required; it becomes the end of the last page.
    v.duration = number_of(key(top, "duration", ""), "duration");

    if (const auto it = top.find("page_turn"); it != top.end() && !it->is_null()) {
        const bool empty_text = it->is_string() && base::trim(it->get<std::string>()).empty();
        const double t = empty_text ? 0.0 : number_of(*it, "page_turn");
        // A blank text or a zero means the default turn; an absent or null key leaves v.turn as
        // VoiceReading sets it.
        v.turn = t == 0.0 ? DEFAULT_PAGE_TURN : t;
    }

    const json& pages = key(top, "pages", "");
    if (!pages.is_array()) unreadable("pages がリストではありません");
    std::vector<std::pair<int, double>> starts;  // (page, its narration start)
    // Each entry must be an object with page and start; messages name the entry by its index.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string where = "pages[" + std::to_string(i) + "]";
        const json& e = object_at(pages, i, where);
        const int page = whole_of(key(e, "page", where + "."), where + ".page");
        starts.emplace_back(page, number_of(key(e, "start", where + "."), where + ".start"));
    }

    std::map<int, Turn> turns;  // by from_page; a later entry replaces an earlier one
    if (const auto it = top.find("turns"); it != top.end() && !it->is_null()) {
        if (!it->is_array()) unreadable("turns がリストではありません");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const std::string where = "turns[" + std::to_string(i) + "]";
            const json& e = object_at(*it, i, where);
            const int from = whole_of(key(e, "from_page", where + "."), where + ".from_page");
            turns[from] = {number_of(key(e, "start", where + "."), where + ".start"),
                           number_of(key(e, "end", where + "."), where + ".end")};
        }
    }

    if (starts.empty()) throw base::InputError("音声の時間割にページがありません");
    // Sorted by page number, so the timeline follows page order, not the order of narration
    // starts.
    std::sort(starts.begin(), starts.end());
    // After sorting, equal page numbers are adjacent, so comparing neighbours finds every
    // duplicate.
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i].first == starts[i - 1].first)
            throw base::InputError("音声の時間割に、同じページ番号が2回出てきます");

    // Each page stays visible until its turn ends; a page without a turn interval cuts at the
    // next page's narration. Times are pushed forward so they never run backwards.
    double prev_end = 0.0;
    // Take pages 1, 2 and 3 starting at 0, 5 and 9, duration 12, and a turn for page 1 from 4 to
    // 6. Page 1 gets (start 0, flip 4, end 6). Page 2 has no turn, so it flips and ends at 9: (6,
    // 9, 9). Page 3, the last, ends at the duration: (9, 12, 12).
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const auto [page, vstart] = starts[i];
        double flip_start = 0.0, end = 0.0;
        if (i + 1 == starts.size()) {
            flip_start = end = v.duration;
        } else if (const auto t = turns.find(page); t != turns.end()) {
            flip_start = t->second.start;
            end = t->second.end;
        } else {
            flip_start = end = starts[i + 1].second;
        }
        // Clamping keeps each page starting where the previous one ended and its end no earlier
        // than its flip, even if the file's times go backwards.
        flip_start = std::max(prev_end, flip_start);
        end = std::max(flip_start, end);
        v.pages.push_back({page, prev_end, flip_start, end, vstart});
        prev_end = end;
    }

    const fs::path p(path);
    // Every "_timeline" in the stem is removed for the default audio name: ch1_timeline.json looks
    // for ch1.wav.
    const std::string stem = base::replace_all(p.stem().string(), "_timeline", "");
    std::string named;  // absent, null or empty: the default name
    if (const auto it = top.find("audio"); it != top.end() && !it->is_null()) {
        if (!it->is_string()) unreadable("audio が文字列ではありません");
        named = it->get<std::string>();
    }
    v.audio = _find_audio(p.parent_path(), named, stem);
    return v;
}

namespace {

// A read-only mapping of a whole file, so a long narration is paged in piece by piece as it is
// copied instead of being loaded at once.
class MappedFile {
public:
    explicit MappedFile(const fs::path& p) {
        // Opened read-only with close-on-exec, so the descriptor is not inherited by child
        // processes.
        fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open");
        struct stat st {};
        // The destructor does not run when the constructor throws, so each failure path closes the
        // descriptor itself.
        if (::fstat(fd_, &st) != 0) {
            const int err = errno;
            ::close(fd_);
            throw std::system_error(err, std::generic_category(), "fstat");
        }
        size_ = static_cast<std::size_t>(st.st_size);
        // An empty file is not mapped; data() stays null and size() is zero.
        if (size_ == 0) return;
        void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (m == MAP_FAILED) {
            const int err = errno;
            ::close(fd_);
            throw std::system_error(err, std::generic_category(), "mmap");
        }
        data_ = static_cast<const unsigned char*>(m);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    int fd_ = -1;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Writes 16-bit samples to an open WAV, a chunk at a time.
class WavWriter {
public:
    // The writer does not own f; the caller closes the file.
    WavWriter(SNDFILE* f, const fs::path& path) : f_(f), path_(path) {}

    void zeros(std::int64_t count) {
        // The chunk is zeroed once and then written as many times as needed.
        chunk_.fill(0);
        while (count > 0) {
            const auto n = std::min<std::int64_t>(count, CHUNK);
            put(n);
            count -= n;
        }
    }

    // `count` samples of raw signed 16-bit little-endian data.
    void samples(const unsigned char* raw, std::int64_t count) {
        while (count > 0) {
            const auto n = std::min<std::int64_t>(count, CHUNK);
            for (std::int64_t i = 0; i < n; ++i)
                chunk_[i] = static_cast<short>(
                    static_cast<std::uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)));
            put(n);
            raw += 2 * n;
            count -= n;
        }
    }

private:
    // 16384 samples per write, a buffer of 32 KiB.
    static constexpr std::int64_t CHUNK = 16384;

    void put(std::int64_t n) {
        // A short write is treated as a failure of the whole output.
        if (sf_write_short(f_, chunk_.data(), n) != n)
            throw base::RunFailure("読み上げ音声を書き出せません: " + path_.string());
    }

    SNDFILE* f_;
    fs::path path_;
    std::array<short, CHUNK> chunk_{};
};

std::int64_t to_samples(double sec) {
    // Converts seconds to a sample index at VOICE_SAMPLE_RATE, with halves rounded to even.
    return base::round_half_even(sec * VOICE_SAMPLE_RATE);
}

// Lays the pieces out into `out_wav` from the decoded samples in `raw`.
void write_layout(const VoiceLayout& v, const MappedFile& raw, const fs::path& out_wav) {
    SF_INFO info{};
    info.samplerate = VOICE_SAMPLE_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SoundFile f(out_wav, SFM_WRITE, info);
    if (!f.is_open()) throw base::RunFailure("読み上げ音声を書き出せません: " + out_wav.string());
    try {
        // Allocated on the heap, so the 32 KiB chunk buffer does not sit on the stack.
        auto writer = std::make_unique<WavWriter>(f.get(), out_wav);
        // raw holds mono 16-bit samples, two bytes each; an odd last byte is ignored.
        const std::int64_t total = static_cast<std::int64_t>(raw.size() / 2);
        std::int64_t pos = 0;
        for (const auto& s : v.segments) {
            const std::int64_t d0 = to_samples(s.out_start);
            // Silence fills any gap before a piece. A piece that starts earlier than pos is not
            // overlaid but written right after what is already there: with pos 100 and d0 80 it is
            // written from 100.
            if (d0 > pos) {
                writer->zeros(d0 - pos);
                pos = d0;
            }
            // A piece starting before the audio begins is read from its start; one running past
            // the end of the audio is shortened.
            const std::int64_t s0 = std::max<std::int64_t>(0, to_samples(s.src_start));
            const std::int64_t want = std::max<std::int64_t>(0, to_samples(s.length));
            const std::int64_t take = std::min(want, std::max<std::int64_t>(0, total - s0));
            writer->samples(raw.data() + 2 * s0, take);
            pos += take;
        }
        // The output is padded with silence up to the layout's duration, but it is never cut when
        // the pieces run longer.
        const std::int64_t target = to_samples(v.duration);
        if (pos < target) writer->zeros(target - pos);
    } catch (...) {
        f.close();
        std::error_code ec;
        fs::remove(out_wav, ec);
        throw;
    }
    // A failed close can leave an incomplete WAV, so that file is removed too.
    if (!f.close()) {
        std::error_code ec;
        fs::remove(out_wav, ec);
        throw base::RunFailure("読み上げ音声を書き出せません: " + out_wav.string());
    }
}

}  // namespace

std::string _find_audio(const fs::path& folder, const std::string& named, const std::string& stem) {
    // named may carry its own extension; when neither it nor the stem.wav default exists, the same
    // name with each audio extension is tried.
    const fs::path first = folder / (named.empty() ? stem + ".wav" : named);
    std::error_code ec;
    // An error while checking counts as the file being absent.
    if (fs::exists(first, ec)) return first.string();
    for (const char* ext : AUDIO_EXTENSIONS) {
        const fs::path alt = fs::path(first).replace_extension(ext);
        if (fs::exists(alt, ec)) return alt.string();
    }
    // When nothing exists, the first candidate is returned unchanged, so a missing audio file is
    // reported by whatever opens it.
    return first.string();
}

std::shared_ptr<const VoiceReading> load_voice(const std::string& path) {
    // Holds only the most recently read file; a null result is reported as the file not being
    // found.
    static base::FileCache<VoiceReading> cache(1);  // the last file read
    auto voice =
        cache.get_or_load(path, [&] { return _parse_timing(read_timing_file(path), path); });
    if (!voice) throw base::InputError("音声の時間割（JSON）が見つかりません: " + path);
    return voice;
}

VoiceReading voice_range(const VoiceReading& v, int first, int last) {
    std::vector<int> numbers;
    for (const auto& p : v.pages) numbers.push_back(p.page);
    if (numbers.empty()) throw base::InputError("音声の時間割にページがありません");
    // Zero for either end means the first or last page in the timeline.
    const int a = first == 0 ? numbers.front() : first;
    const int b = last == 0 ? numbers.back() : last;
    const auto ia = std::find(numbers.begin(), numbers.end(), a);
    const auto ib = std::find(numbers.begin(), numbers.end(), b);
    if (ia == numbers.end() || ib == numbers.end())
        throw base::InputError("この音声に入っているのは " + base::page_tag(numbers.front()) +
                               "〜" + base::page_tag(numbers.back()) +
                               " です（範囲の指定を直してください）");
    // Positions, not page numbers, are compared; because _parse_timing sorts the pages, the two
    // orders agree.
    if (ia > ib)
        throw base::InputError("音声の範囲が逆です（最初のページ ≦ 最後のページ にしてください）");

    const auto i0 = static_cast<std::size_t>(ia - numbers.begin());
    const auto i1 = static_cast<std::size_t>(ib - numbers.begin());
    // The range runs from the first page's narration to the end of the last page's narration;
    // the turn that would follow the last page is not part of it.
    const double t0 = v.pages[i0].vstart;
    // t0 is the first page's narration start and t1 the last page's flip start, so the last page's
    // turn is left out.
    const double t1 = v.pages[i1].flip_start;

    VoiceReading out;
    out.audio = v.audio;
    out.turn = v.turn;
    out.duration = t1 - t0;
    // Continuing the three-page example with range 2..3: t0 = 5 and t1 = 12. Page 2 becomes (0, 4,
    // 4) with vstart 0, page 3 becomes (4, 7, 7) with vstart 4, and the duration is 7.
    for (std::size_t i = i0; i <= i1; ++i) {
        const VoicePage& p = v.pages[i];
        out.pages.push_back(
            {p.page, std::max(0.0, p.start - t0), p.flip_start - t0, p.end - t0, p.vstart - t0});
    }
    // The first page starts at time zero even if its display began before its narration.
    out.pages.front().start = 0.0;
    out.pages.back().flip_start = out.pages.back().end = t1 - t0;
    // trim records where the range lies in the full audio, offset t0 and length t1 − t0; all_pages
    // keeps every page number of the file.
    out.trim = VoiceTrim{t0, t1 - t0};
    out.all_pages = numbers;
    return out;
}

VoiceReading voice_for(const koma_video::Options& options) {
    return voice_range(*load_voice(options.voice_json), options.voice_from, options.voice_to);
}

void render_voice_wav(const std::string& ffmpeg, const VoiceLayout& v, const fs::path& out_wav) {
    const std::string failed = "読み上げ音声を読めません: ";
    base::TempDir tmp("sorvane_voice_");
    const fs::path raw = tmp.path() / "voice.raw";
    base::RunResult r;
    try {
        std::vector<std::string> cmd = {ffmpeg, "-y", "-v", "error"};
        const auto in = media_input(v.audio);
        cmd.insert(cmd.end(), in.begin(), in.end());
        // ffmpeg writes headerless signed 16-bit little-endian mono at VOICE_SAMPLE_RATE, the
        // format WavWriter::samples reads.
        cmd.insert(cmd.end(), {"-f", "s16le", "-ac", "1", "-ar", std::to_string(VOICE_SAMPLE_RATE),
                               raw.string()});
        r = base::run_process(cmd, {}, 0.0, false);
    } catch (const std::system_error& e) {
        // Failing to start the process becomes a RunFailure with the system's error description.
        throw base::RunFailure(failed + base::describe_error(e.code()));
    }
    std::error_code ec;
    const auto size = fs::file_size(raw, ec);
    // A non-zero exit, a missing output, or less than one sample (two bytes) fails with the end of
    // ffmpeg's error output.
    if (r.status != 0 || ec || size < 2)
        throw base::RunFailure(failed + base::utf8_tail(r.err, 300));

    // The raw file is mapped rather than read, so long audio is paged in as write_layout copies
    // it; map is declared after tmp, so it is destroyed first.
    std::unique_ptr<MappedFile> map;
    try {
        map = std::make_unique<MappedFile>(raw);
    } catch (const std::system_error& e) {
        throw base::RunFailure(failed + base::describe_error(e.code()));
    }
    write_layout(v, *map, out_wav);
}

}  // namespace page_flip_video
