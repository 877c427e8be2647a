#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "base/cache.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"

namespace {

TEST(Rounding, HalvesGoToEvenAndFramesComeFromSeconds) {
    struct Case {
        double x;
        std::int64_t want;
    } cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},    {-0.5, 0},
                 {-1.5, -2}, {2.4999, 2}, {2.5001, 3}, {7.0, 7}};
    for (const auto& c : cases) EXPECT_EQ(base::round_half_even(c.x), c.want) << c.x;
    EXPECT_EQ(base::to_frames(0.35, 30), 10);  // 10.499999… in binary, not a half
    EXPECT_EQ(base::to_frames(0.25, 30), 8);   // exactly 7.5: up to the even 8
    EXPECT_EQ(base::to_frames(0.25, 10), 2);   // exactly 2.5: down to the even 2
    // Beyond a day, or not a number at all, no frame count is made (it would overflow).
    EXPECT_EQ(base::to_frames(base::MAX_VIDEO_SEC, 240), 20736000);
    for (double sec : {1e12, -1e12, base::MAX_VIDEO_SEC + 1, std::nan(""), HUGE_VAL}) {
        try {
            base::to_frames(sec, 30);
            ADD_FAILURE() << sec;
        } catch (const base::InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("動画が長すぎます（", 0), 0u) << e.what();
        }
    }
}

TEST(Formatting, ShortestFixedAndPageTags) {
    EXPECT_EQ(base::fmt_shortest(1.0), "1.0");
    EXPECT_EQ(base::fmt_shortest(0.35), "0.35");
    EXPECT_EQ(base::fmt_shortest(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(base::fmt_shortest(1e-7), "1e-07");
    EXPECT_EQ(base::fmt_shortest(-2.5), "-2.5");
    EXPECT_EQ(base::fmt_fixed(12.345, 1), "12.3");
    EXPECT_EQ(base::fmt_fixed(3.0, 3), "3.000");
    EXPECT_EQ(base::page_tag(5), "P005");
    EXPECT_EQ(base::page_tag(1234), "P1234");
}

TEST(Text, DisplayWidthCountsWideCharactersTwice) {
    struct Case {
        const char* text;
        std::size_t width;
    } cases[] = {{"", 0},     {"--pdf", 5}, {"パス", 4},    {"整数", 4},
                 {"１２", 4}, {"ｶﾅ", 2},    {"e\u0301", 1}, {"（％）", 6}};
    for (const auto& c : cases) EXPECT_EQ(base::display_width(c.text), c.width) << c.text;
}

TEST(Text, DecodesAndClassifiesCharacters) {
    const std::u32string u = base::utf8_decode("P１２٣a　");
    ASSERT_EQ(u.size(), 6u);
    EXPECT_EQ(base::decimal_value(u[1]), 1);
    EXPECT_EQ(base::decimal_value(u[3]), 3);  // Arabic-Indic three
    EXPECT_FALSE(base::is_decimal_digit(U'a'));
    EXPECT_FALSE(base::is_decimal_digit(U'²'));  // superscript: a digit, but not decimal
    EXPECT_TRUE(base::is_space(U'\u3000'));
    EXPECT_TRUE(base::is_space(U'\t'));
    EXPECT_FALSE(base::is_space(U'x'));
    EXPECT_EQ(base::utf8_encode(u), "P１２٣a　");
    // Broken bytes become replacement characters instead of failing.
    EXPECT_EQ(base::utf8_sanitize("a\xff"
                                  "b"),
              "a\uFFFD"
              "b");
    EXPECT_EQ(base::utf8_tail("あいうえお", 2), "えお");
    EXPECT_EQ(base::trim("\u3000 P003 \t"), "P003");
    EXPECT_EQ(base::split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(base::replace_all("a\\nb\\n", "\\n", "\n"), "a\nb\n");
}

TEST(TempFiles, AreRemovedOnEveryPathOut) {
    base::fs::path file, dir;
    try {
        base::TempFile f(".wav");
        base::TempDir d;
        file = f.path();
        dir = d.path();
        EXPECT_TRUE(base::fs::exists(file));
        EXPECT_EQ(file.extension(), ".wav");
        base::fs::create_directories(dir / "sub");
        throw base::RunFailure("x");
    } catch (const base::RunFailure&) {
    }
    EXPECT_FALSE(base::fs::exists(file));
    EXPECT_FALSE(base::fs::exists(dir));
}

// A file is read whole whatever size it claims: larger than one read step, and one that says it
// is empty while it is not (the kernel's files under /proc).
TEST(TempFiles, ReadFileReadsToTheEnd) {
    base::TempDir d;
    std::string big(300'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    base::write_file_atomic(d.path() / "big.bin", big);
    EXPECT_EQ(base::read_file(d.path() / "big.bin"), big);
    ASSERT_EQ(base::fs::file_size("/proc/self/status"), 0u);
    EXPECT_NE(base::read_file("/proc/self/status").find("Name:"), std::string::npos);
    EXPECT_THROW(base::read_file(d.path() / "missing"), base::fs::filesystem_error);
}

TEST(TempFiles, WriteAtomicReplacesWholeFile) {
    base::TempDir d;
    const auto p = d.path() / "out.json";
    base::write_file_atomic(p, "first");
    base::write_file_atomic(p, "second");
    EXPECT_EQ(base::read_file(p), "second");
    EXPECT_EQ(std::distance(base::fs::directory_iterator(d.path()), base::fs::directory_iterator()),
              1);
    EXPECT_THROW(base::mtime_ns(d.path() / "missing"), base::fs::filesystem_error);

    // A target that cannot be replaced fails and leaves no half-way copy beside it.
    const auto blocked = d.path() / "blocked";
    base::fs::create_directories(blocked / "inside");
    EXPECT_THROW(base::write_file_atomic(blocked, "data"), base::fs::filesystem_error);
    EXPECT_TRUE(base::fs::is_directory(blocked / "inside"));
    EXPECT_FALSE(base::fs::exists(d.path() / ".blocked.part"));
}

TEST(TempFiles, WriteAtomicKeepsModeAndWritesThroughLinks) {
    base::TempDir d;
    namespace fs = base::fs;
    // A private file stays private when replaced.
    const auto priv = d.path() / "private.json";
    base::write_file_atomic(priv, "old");
    fs::permissions(priv, fs::perms::owner_read | fs::perms::owner_write);
    base::write_file_atomic(priv, "new");
    EXPECT_EQ(base::read_file(priv), "new");
    EXPECT_EQ(fs::status(priv).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A linked file (relative link, through a second link) is updated where it lives.
    fs::create_directories(d.path() / "real");
    const auto real = d.path() / "real" / "settings.json";
    base::write_file_atomic(real, "before");
    fs::create_symlink("real/settings.json", d.path() / "hop");
    fs::create_symlink("hop", d.path() / "link.json");
    base::write_file_atomic(d.path() / "link.json", "after");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d.path() / "link.json")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d.path() / "hop")));
    EXPECT_EQ(base::read_file(real), "after");
    EXPECT_FALSE(fs::exists(d.path() / ".link.json.part"));
    EXPECT_FALSE(fs::exists(d.path() / "real" / ".settings.json.part"));
}

TEST(GuardedCache, ClearsWhenFullAndKeepsValuesAlive) {
    base::GuardedCache<int, std::string> cache(2);
    auto a = cache.put(1, "a");
    cache.put(2, "b");
    cache.put(2, "b2");  // replacing a key never clears
    EXPECT_EQ(cache.size(), 2u);
    cache.put(3, "c");  // a third key empties the cache first
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.get(1), nullptr);
    EXPECT_EQ(*a, "a");  // a reader's value outlives its eviction
    EXPECT_EQ(*cache.get_or_compute(3, [] { return std::string("never"); }), "c");

    base::GuardedCache<int, int> shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 1000; ++i) shared.get_or_compute(i % 50, [i] { return i % 50; });
            (void)t;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(*shared.get(i), i);
}

TEST(FileCache, ReadsAFileAgainOnlyWhenItsTimeChanges) {
    base::TempDir d;
    const auto p = d.path() / "data.txt";
    base::write_file_atomic(p, "one");
    int loads = 0;
    auto read = [&] {
        ++loads;
        return base::read_file(p);
    };

    base::FileCache<std::string, int> cache(1);  // the last file read only
    EXPECT_EQ(*cache.get_or_load(p, read, 0), "one");
    EXPECT_EQ(*cache.get_or_load(p, read, 0), "one");  // same time: a hit
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(cache.contains(p, 0), true);
    EXPECT_EQ(cache.contains(p, 1), false);  // another reading of the same file is its own entry

    // New content with another modification time is read again, and replaces the old reading.
    base::write_file_atomic(p, "two");
    base::fs::last_write_time(p, base::fs::last_write_time(p) + std::chrono::seconds(5));
    EXPECT_EQ(cache.contains(p, 0), false);
    EXPECT_EQ(*cache.get_or_load(p, read, 0), "two");
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(cache.size(), 1u);

    // A file with no time to key on is neither read nor remembered.
    const auto missing = d.path() / "missing.txt";
    EXPECT_EQ(cache.get_or_load(missing, read, 0), nullptr);
    EXPECT_EQ(cache.contains(missing, 0), std::nullopt);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
