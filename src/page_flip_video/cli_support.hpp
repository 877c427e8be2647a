// What the command lines share: Japanese-speaking value checks for the argument parser, the
// conversions of the option texts both commands accept, and the exit-code rules (usage errors
// end with status 2 after the usage line, other failures with status 1 and the message alone).
#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace page_flip_video::cli {

// A mistake in how the command was called; printed after the usage line, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parser checks whose messages are Japanese.
CLI::Validator integer_check();
CLI::Validator decimal_check();
CLI::Validator choice_check(const std::vector<std::string>& choices);

// Whole number / decimal from an option text that passed the checks above.
long long to_integer(const std::string& text);
double to_decimal(const std::string& text);

// The limits of the values both commands accept: beyond them no sensible video comes out (a
// day of video, 240 frames a second, a frame side of 8192 pixels), and frame arithmetic or
// memory would overflow long before the encoder complained.
inline constexpr int MIN_FPS = 1, MAX_FPS = 240;
inline constexpr int MIN_SIDE = 32, MAX_SIDE = 8192;
inline constexpr double MAX_SECONDS = 24 * 3600;
inline constexpr double MAX_PERCENT = 1000;
inline constexpr double MAX_GAIN = 100;
inline constexpr long long MAX_PAGES = 1000000;

// The value of a number option that must lie in [lo, hi]; otherwise throws UsageError
// "{option} は {lo}〜{hi} の数で指定してください（{text}）" ("整数" for whole numbers).
double decimal_in(const std::string& text, const char* option, double lo, double hi);
long long integer_in(const std::string& text, const char* option, long long lo, long long hi);

// Seconds (0 to a day), percent (0 to MAX_PERCENT) and gains (0 to MAX_GAIN): the common ranges.
double seconds_in(const std::string& text, const char* option);
double percent_in(const std::string& text, const char* option);
double gain_in(const std::string& text, const char* option);

// "1080x1920" (any case of x) → (width, height), each side within MIN_SIDE–MAX_SIDE. Throws
// UsageError on anything else.
std::pair<int, int> parse_size(const std::string& text);

// "3-6" → (3, 6); "3-" → (3, 0); "-6" → (0, 6); "5" → (5, 5); "" → (0, 0). Throws UsageError
// when a part is not a number.
std::pair<int, int> parse_voice_pages(const std::string& text);

// Every backslash-n pair becomes a line break (texts typed on a command line).
std::string unescape_newlines(const std::string& text);

// Gives the parser a Japanese help text (headings, columns padded by display width, so names
// with Japanese type words line up), lets the last of a repeated option win, as command lines
// usually do, and files every option under one heading. Call before adding options.
void prepare_parser(CLI::App& app);

// Parses `args` (without the program name) into `app`; CLI11's own errors propagate.
void parse_args(CLI::App& app, const std::vector<std::string>& args);

// Parses `args` (without the program name; empty means the process's own arguments, passed
// as `process_args`) and runs `body`. Returns the exit status: 0 on success or after help,
// 2 for a usage error, 1 for any other failure; every message goes to standard error.
int run_command(CLI::App& app, const std::vector<std::string>& args,
                const std::function<int()>& body);

// Progress lines for a terminal: "  {done}/{total} {unit}  {msg}", printed and flushed at once
// on the first call, when more than `interval` seconds passed since the last printed line, or
// when the message is "完了".
class ProgressPrinter {
public:
    explicit ProgressPrinter(std::string unit, double interval = 1.0)
        : unit_(std::move(unit)), interval_(interval) {}
    void operator()(long long done, long long total, const std::string& msg);

private:
    std::string unit_;
    double interval_;
    bool printed_ = false;
    double last_ = 0.0;  // seconds on a steady clock
};

// A flag set when the user presses Ctrl-C (SIGINT) or the process is asked to stop (SIGTERM);
// the builds poll it and end with "中止しました", removing their unfinished output.
const std::atomic<bool>* interrupt_flag();

// The process's arguments without the program name.
std::vector<std::string> process_args(int argc, char** argv);

}  // namespace page_flip_video::cli
