// The panel video's command line: options into a KomaOptions record, sources listed, pages
// selected and filtered, notes printed, then the video built with throttled progress lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "koma_options/options.hpp"

namespace koma_video {

// What the arguments say: the record and the sources named.
struct CommandLine {
    KomaOptions options;
    std::string folder;      // empty: none
    std::string pdf;         // empty: none
    bool plan_only = false;  // --plan: print how each page is shown and stop before building
};

// Parses the arguments (without the program name) into a record. Throws
// cli::UsageError for values the parser's checks let through but that cannot
// be used (a --size that is not two numbers, for example). Parser errors themselves are
// handled by main().
CommandLine parse_command_line(const std::vector<std::string>& args);

// The same parsing with the parser made once: each parse starts from the defaults, so one
// parser reads any number of argument lists (making the parser costs more than a parse).
class CommandLineParser {
public:
    CommandLineParser();
    ~CommandLineParser();
    CommandLine parse(const std::vector<std::string>& args);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs the command; returns the exit status (0 success, 2 usage error, 1 other failure).
int main(const std::vector<std::string>& args);

}  // namespace koma_video
