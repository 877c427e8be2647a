// The temporary folder's choice, children that need no temporary folder and die with us, and
// the one wording of file errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/file_errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/process.hpp"

namespace {

namespace fs = std::filesystem;

TEST(TempFolder, AnUnusableTmpdirFallsBackToTheSystemFolder) {
    const base::TempDir scratch;
    const fs::path file = scratch.path() / "plain_file";
    std::ofstream(file) << "x";
    struct Case {
        std::optional<std::string> tmpdir;
        fs::path expected;
    } cases[] = {
        {std::nullopt, "/tmp"},
        {"", "/tmp"},
        {(scratch.path() / "missing").string(), "/tmp"},
        {file.string(), "/tmp"},  // a file, not a folder
        {scratch.path().string(), scratch.path()},
    };
    for (const Case& c : cases) {
        const base::ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(base::temp_dir(), c.expected) << c.tmpdir.value_or("(unset)");
        // Every temporary file goes there, whatever TMPDIR said.
        const base::TempFile made(".txt");
        EXPECT_EQ(made.path().parent_path(), c.expected);
    }
}

TEST(ChildProcess, ErrorOutputNeedsNoTemporaryFolder) {
    // The child's standard error is a file in memory, not one in /tmp that a read-only or full
    // folder would refuse.
    const base::ScopedEnv env("TMPDIR", std::string("/nonexistent_tmp"));
    const auto r = base::run_process({"/bin/sh", "-c", "readlink /proc/self/fd/2; echo err >&2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("/memfd:", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "err\n");
}

// Whether the process exists and is not a zombie waiting for its parent.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ChildProcess, DiesWithTheProcessThatStartedIt) {
    // A process killed outright (kill -9) runs no destructor: its children must not stay.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        base::Child child({"/bin/sleep", "30"}, {});
        const pid_t pid = child.pid();
        if (::write(pipe_fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(::read(pipe_fds[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    ::close(pipe_fds[0]);
    ASSERT_TRUE(running(grandchild));
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !running(grandchild);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!gone) ::kill(grandchild, SIGKILL);
    EXPECT_TRUE(gone);
}

TEST(FileErrors, SayWhatHappenedInJapaneseWithThePath) {
    const struct {
        int err;
        base::FileAccess access;
        const char* expected;
    } cases[] = {
        {ENOENT, base::FileAccess::read, "ファイルを読めません: /x/a.wav（見つかりません）"},
        {EACCES, base::FileAccess::read,
         "ファイルを読めません: /x/a.wav（読み書きの権限がありません）"},
        {EROFS, base::FileAccess::write,
         "ファイルに書き込めません: /x/a.wav（読み取り専用のファイルシステムです）"},
        {ENOSPC, base::FileAccess::write,
         "ファイルに書き込めません: /x/a.wav（ディスクに空きがありません）"},
        {ENOTDIR, base::FileAccess::write,
         "ファイルに書き込めません: /x/a.wav（フォルダではありません）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::file_error("/x/a.wav", c.access, {c.err, std::generic_category()}),
                  c.expected);
}

TEST(VideoLength, ATooLongLengthIsSaidInAFewDigits) {
    for (const double sec : {1e60, 1e12, -1e30}) {
        try {
            base::check_video_seconds(sec);
            FAIL() << sec;
        } catch (const base::InputError& e) {
            const std::string text = e.what();
            EXPECT_LT(text.size(), 120u) << text;
            EXPECT_NE(text.find("24時間まで"), std::string::npos) << text;
        }
    }
}

}  // namespace
