// A program's command line: a parser whose options keep the texts typed (so every complaint
// about a value can speak Japanese), Japanese help, and the rules every program follows on the
// way out: a usage error prints the usage line and ends with status 2, any other failure prints
// its message alone and ends with status 1, help ends with status 0.
//
// A `Parser` belongs to one thread at a time; `interrupt_flag` may be read from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A mistake in how the command was called; printed after the usage line, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by `Parser::parse` when the arguments ask for the help text.
class HelpRequested : public std::exception {
public:
    const char* what() const noexcept override { return "help"; }
};

// Thrown by `Parser::parse` when the arguments ask for the version ("--version").
class VersionRequested : public std::exception {
public:
    const char* what() const noexcept override { return "version"; }
};

// A check of an option's text: an empty string when the text is fine, otherwise the message.
using Check = std::function<std::string(const std::string&)>;

class Parser {
public:
    // `name` is the program's name as the usage line shows it. "-h,--help" and "--version" are
    // declared.
    Parser(std::string name, std::string description);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Declares an option ("--out", "--out,-o") or, for a name without a dash, a positional
    // argument; each keeps the text typed in `v` and shows its Japanese type word in the help.
    // When an option is given twice the last one wins, as command lines usually do.
    Parser& path(const char* names, std::string& v, const char* help = "");
    Parser& text(const char* names, std::string& v, const char* help = "");
    Parser& integer(const char* names, std::string& v, const char* help = "");  // 整数
    Parser& number(const char* names, std::string& v, const char* help = "");   // finite 数
    Parser& choice(const char* names, std::string& v, const std::vector<std::string>& choices,
                   const char* help = "");
    Parser& checked(const char* names, std::string& v, const std::string& type_word, Check check,
                    const char* help = "");
    Parser& flag(const char* names, bool& v, const char* help = "");
    // A positional argument taking every remaining text.
    Parser& paths(const char* name, std::vector<std::string>& v, const char* help = "");
    // The option declared last must be given.
    Parser& required();

    // Parses `args` (without the program name) into the declared variables; a variable whose
    // option is not given keeps its value. Throws HelpRequested, VersionRequested, or UsageError
    // with the parser's complaint in Japanese. Parsing again starts over.
    void parse(const std::vector<std::string>& args);

    const std::string& name() const;
    std::string help() const;
    // "使い方: {name} [オプション…]（詳しくは {name} --help）"
    std::string usage_line() const;
    // "{name} {version}", as `--version` prints it: no Japanese, for scripts and packagers.
    std::string version_line() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Parses `args` and runs `body`. Returns the exit status: 0 on success or after help or the
// version line (both on standard output), 2 for a
// usage error (from the parser or thrown by `body`), 1 for any other failure; every message
// goes to standard error.
int run_command(Parser& parser, const std::vector<std::string>& args,
                const std::function<int()>& body);

// The process's arguments without the program name.
std::vector<std::string> process_args(int argc, char** argv);

// A flag set when the user presses Ctrl-C (SIGINT) or the process is asked to stop (SIGTERM);
// the first call installs the handlers. Long work polls it and ends with "中止しました",
// removing its unfinished output.
const std::atomic<bool>* interrupt_flag();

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

}  // namespace cli
