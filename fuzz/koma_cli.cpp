// The panel video's command line (one argument per input line). Usage errors and the parser's
// own errors are the command's normal answers; anything else escaping is a fault.
#include <CLI/CLI.hpp>

#include "fuzz_input.hpp"
#include "koma_video/cli.hpp"
#include "page_flip_video/cli_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        koma_video::parse_command_line(fuzz::arguments(data, size));
    } catch (const page_flip_video::cli::UsageError&) {
    } catch (const CLI::Error&) {
    }
    return 0;
}
