// The panel video's command line: options into a KomaOptions record, sources listed, pages
// selected and filtered, notes printed, then the video built with throttled progress lines.
#pragma once

#include <string>
#include <vector>

#include "cli/video_options.hpp"
#include "koma_options/options.hpp"

namespace koma_video {

// What the arguments say: the record and the sources named.
using CommandLine = cli::VideoCommandLine<KomaOptions>;

// Parses the arguments (without the program name) into a record. Throws cli::UsageError for
// what the parser refuses and for values its checks let through but that cannot be used (a
// --size that is not two numbers, for example), cli::HelpRequested for --help.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The same parsing with the parser made once (its constructor is declared below).
using CommandLineParser = cli::ReusableParser<CommandLine>;

// Runs the command; returns the exit status (0 success, 2 usage error, 1 other failure).
int main(const std::vector<std::string>& args);

}  // namespace koma_video

template <>
koma_video::CommandLineParser::ReusableParser();
