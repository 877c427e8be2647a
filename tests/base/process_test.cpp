#include "base/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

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
