// The self-test behind `sorvane --selftest`: checks that an installed build is complete and
// works — its libraries and font are present, every imaging step gives sane pictures on a
// synthetic page, and a short video really encodes and mixes through ffmpeg. It takes no input
// material, opens no window and needs no display.
//
// It prints a report: a first line with the program's version, one line per check, ending in a
// PASS or FAIL summary; a failing check's line names what to do about it. The same lines go to
// the file named by KOMA_SELFTEST_OUT when that is set (a windowed program on Windows has no
// console to read them from); a file that cannot be written fails the run. The synthetic files
// stay in a working folder "koma_selftest_…", whose path the first check prints, so that a failed
// run can be looked into. That folder is made first: when the temporary folder cannot hold it,
// one line says so and the checks that write files are left out rather than failing one by one.
//
// Runs on one thread. While it searches for ffmpeg it changes the process's PATH for a moment,
// so nothing else should be running in the process then.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace koma_selftest {

// What a run uses; every field's default is what the program does.
struct RunOptions {
    // The folder the working folder is made in; empty: the system's temporary folder.
    std::filesystem::path work_parent;
    // The ffmpeg search; empty: the one every build uses (page_flip_video::find_ffmpeg).
    std::function<std::optional<std::string>()> find_ffmpeg;
    // Where the report goes; null: standard output.
    std::ostream* out = nullptr;
    // The console's character set (an iconv name such as "ISO-8859-1"); empty: the user's
    // locale's, with the plain C locale counted as UTF-8.
    std::string console_encoding;
    // The window program, which opens a window on the offscreen display and closes it again when
    // run with WINDOW_CHECK_ARG; empty: the window check is left out (a program without a
    // window).
    std::string window_program;
};

// The argument the window program takes for the self-test's window check.
inline constexpr const char* WINDOW_CHECK_ARG = "--selftest-window";

// Raised by a check for a condition outside the program's control (only a missing ffmpeg): it
// is reported as a warning and does not fail the self-test.
class Warning : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* STATUS_OK = "OK";
inline constexpr const char* STATUS_WARN = "WARN";
inline constexpr const char* STATUS_NG = "NG";
// Left out because the working folder could not be made.
inline constexpr const char* STATUS_SKIP = "SKIP";

// One check's outcome: status, the name shown, the detail (empty when there is none), and for a
// failure what to do about it.
struct Result {
    std::string status;
    std::string name;
    std::string detail;
    std::string remedy;

    bool operator==(const Result&) const = default;
};

class SelfTest {
public:
    explicit SelfTest(RunOptions options = {});

    // Runs every check, prints the report and returns the exit code: 1 when a check failed or
    // the report file could not be written, else 0 (warnings alone pass).
    int run();

    // Runs one check and records its result: "OK" with the detail `fn` returns, "WARN" with a
    // Warning's text, "NG" with "{kind}: {message}" and `remedy` for any other failure. Never
    // throws.
    void _check(const std::string& name, const std::function<std::string()>& fn,
                const std::string& remedy = "");

    // Adds a line to the log and prints it at once; characters the console cannot show are
    // replaced by "?" on the console (the log keeps them).
    void _say(const std::string& text);

    const std::vector<Result>& results() const { return results_; }
    const std::vector<std::string>& log() const { return log_; }

private:
    RunOptions options_;
    std::string codeset_;  // the console's character set, "" for UTF-8
    std::vector<Result> results_;
    std::vector<std::string> log_;
};

// `SelfTest(options).run()`.
int run(const RunOptions& options = {});

}  // namespace koma_selftest
