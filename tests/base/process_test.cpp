#include "base/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.hpp"

namespace {

TEST(ChildProcess, CatEchoesLargeInputWithoutDeadlock) {
    std::string input(3 * 1024 * 1024, 'x');  // far more than a pipe holds
    for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = static_cast<char>('a' + i % 26);
    const auto r = base::run_process({"/bin/cat"}, input, 30.0);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, input);
}

TEST(ChildProcess, ReportsExitStatusAndStandardError) {
    const auto r = base::run_process({"/bin/sh", "-c", "echo oops >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "oops\n");
}

TEST(ChildProcess, ArgumentsAreNeverInterpretedByAShell) {
    const auto r = base::run_process({"/bin/echo", "a; rm -rf /nonexistent", "$(id)"});
    EXPECT_EQ(r.out, "a; rm -rf /nonexistent $(id)\n");
}

TEST(ChildProcess, SleeperIsKilledOnTimeout) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = base::run_process({"/bin/sleep", "30"}, {}, 0.3);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(secs, 10.0);  // a kill, not a 30-second wait
}

TEST(ChildProcess, MissingProgramThrows) {
    EXPECT_THROW(base::run_process({"/nonexistent/program"}), std::system_error);
    EXPECT_THROW(base::run_process({"no-such-program-anywhere-xyz"}), std::system_error);
}

TEST(ChildProcess, WriteToAChildThatStoppedReadingFailsInsteadOfKillingUs) {
    base::SpawnOptions opts;
    opts.stdin_pipe = true;
    base::Child child({"/bin/sh", "-c", "exit 0"}, opts);
    ASSERT_EQ(child.wait_for(10.0).value_or(-99), 0);
    std::string block(1 << 20, 'z');
    EXPECT_FALSE(child.write_stdin(block.data(), block.size()));
    EXPECT_FALSE(child.lend_stdin(block.data(), block.size()));
}

// Lent bytes are read from our memory after the call returns: the promise the encoder's
// writer relies on is that once a pipe's worth more has been handed over, the earlier bytes may
// change. The reader stops for a while with half a pipe of the first buffer unread, so a reuse
// that came too early would show in what it wrote.
TEST(ChildProcess, LentBytesMayChangeOnceAPipesWorthFollowedThem) {
    base::TempDir dir;
    const std::string out = (dir.path() / "out.bin").string();
    base::SpawnOptions opts;
    opts.stdin_pipe = true;
    const std::size_t pipe = 1 << 20;  // what a child's input pipe is given
    const std::size_t first = 2 * pipe + 4096 + 7;
    base::Child child({"/bin/sh", "-c", "{ head -c \"$1\"; sleep 0.3; cat; } > \"$0\"", out,
                       std::to_string(first - pipe / 2)},
                      opts);
    ASSERT_EQ(child.stdin_pipe_bytes(), pipe);

    // Two buffers used in turn, as the encoder's frames are; not page-aligned and not a whole
    // number of pages, as a frame of any size may be.
    std::vector<char> one(2 * pipe + 4096 + 10), two(pipe + 10);
    std::string expected;
    auto hand_over = [&](std::vector<char>& buffer, char seed, std::size_t size) {
        std::fill(buffer.begin(), buffer.end(), seed);  // all of it, what is lent and what not
        char* start = buffer.data() + 3;
        for (std::size_t i = 0; i < size; ++i) start[i] = static_cast<char>(seed + i * 7 % 251);
        expected.append(start, size);
        ASSERT_TRUE(child.lend_stdin(start, size));
    };
    hand_over(one, 'a', first);
    hand_over(two, 'k', pipe + 1);  // now `one` may change
    hand_over(one, 'u', pipe);      // and `two`
    hand_over(two, 'D', 5);
    child.close_stdin();
    ASSERT_EQ(child.wait_for(30.0).value_or(-99), 0);
    const std::string got = base::read_file(out);
    ASSERT_EQ(got.size(), expected.size());
    const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_EQ(diff.first, got.end())
        << "the encoder would read changed bytes from offset " << (diff.first - got.begin());
}

TEST(ChildProcess, KillEndsARunningChild) {
    base::SpawnOptions opts;
    opts.stdin_pipe = true;
    base::Child child({"/bin/cat"}, opts);
    EXPECT_FALSE(child.wait_for(0.05).has_value());
    child.kill();
    EXPECT_TRUE(child.finished());
    EXPECT_EQ(child.wait(), -9);
}

}  // namespace
