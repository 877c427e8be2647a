// The page-flip video's command line: options into an Options record, sources listed, pages
// chosen, the time plan printed, then the video built with throttled progress lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "koma_options/options.hpp"

namespace page_flip_video {

// What the arguments say: the record and the sources named.
struct FlipCommandLine {
    koma_video::Options options;
    std::string folder;      // empty: none
    std::string pdf;         // empty: none
    bool plan_only = false;  // --plan: print each page's time and stop before building
};

// Parses the arguments (without the program name) into a record. Throws cli::UsageError for
// values the parser's checks let through but that cannot be used (a --fps out of range, for
// example), and base::RunFailure for a --size it cannot use, which this command counts among
// a run's failures. Parser errors themselves are handled by main().
FlipCommandLine parse_flip_command_line(const std::vector<std::string>& args);

// The same parsing with the parser made once: each parse starts from the defaults, so one
// parser reads any number of argument lists (making the parser costs more than a parse).
class FlipCommandLineParser {
public:
    FlipCommandLineParser();
    ~FlipCommandLineParser();
    FlipCommandLine parse(const std::vector<std::string>& args);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs the command; returns the exit status (0 success, 2 usage error, 1 other failure).
int main(const std::vector<std::string>& args);

}  // namespace page_flip_video
