// The page-flip video's command line: options into an Options record, sources listed, pages
// chosen, the time plan printed, then the video built with throttled progress lines.
#pragma once

#include <string>
#include <vector>

#include "koma_video/options.hpp"

namespace page_flip_video {

// What the arguments say: the record and the sources named.
struct FlipCommandLine {
    koma_video::Options options;
    std::string folder;      // empty: none
    std::string pdf;         // empty: none
    bool plan_only = false;  // --plan: print each page's time and stop before building
};

// Parses the arguments (without the program name) into a record. Throws cli::UsageError for
// values the parser's checks let through but that cannot be used (a --size that is not two
// numbers, for example). Parser errors themselves are handled by main().
FlipCommandLine parse_flip_command_line(const std::vector<std::string>& args);

// Runs the command; returns the exit status (0 success, 2 usage error, 1 other failure).
int main(const std::vector<std::string>& args);

}  // namespace page_flip_video
