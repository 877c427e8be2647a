// The page-flip video's command line: options into an Options record, sources listed, pages
// chosen, the time plan printed, then the video built with throttled progress lines.
#pragma once

#include <string>
#include <vector>

#include "cli/video_options.hpp"
#include "koma_options/options.hpp"

namespace page_flip_video {

// What the arguments say: the record and the sources named.
using FlipCommandLine = cli::VideoCommandLine<koma_video::Options>;

// Parses the arguments (without the program name) into a record. Throws cli::UsageError for
// what the parser refuses and for values its checks let through but that cannot be used (a
// --fps out of range, for example), cli::HelpRequested for --help, and base::RunFailure for a
// --size it cannot use, which this command counts among a run's failures.
FlipCommandLine parse_flip_command_line(const std::vector<std::string>& args);

// The same parsing with the parser made once (its constructor is declared below).
using FlipCommandLineParser = cli::ReusableParser<FlipCommandLine>;

// Runs the command; returns the exit status (0 success, 2 usage error, 1 other failure).
int main(const std::vector<std::string>& args);

}  // namespace page_flip_video

template <>
page_flip_video::FlipCommandLineParser::ReusableParser();
