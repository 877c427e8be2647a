// The page-flip video's command line (one argument per input line). One parser reads every
// input, as making it costs far more than a parse.
#include "page_flip_video/flip_cli.hpp"

#include "base/errors.hpp"
#include "command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static page_flip_video::FlipCommandLineParser parser;
    fuzz::parse_command_line(data, size, [](const auto& args) {
        try {
            parser.parse(args);
        } catch (const base::RunFailure&) {
            // this command's answer to a --size it cannot use
        }
    });
    return 0;
}
