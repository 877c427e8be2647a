// The panel video's command line (one argument per input line). One parser reads every input,
// as making it costs far more than a parse.
#include "command_line.hpp"
#include "koma_video/cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static koma_video::CommandLineParser parser;
    fuzz::parse_command_line(data, size, [](const auto& args) { parser.parse(args); });
    return 0;
}
