// The page-flip video's command line (one argument per input line).
#include "page_flip_video/flip_cli.hpp"

#include "command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::parse_command_line(data, size, page_flip_video::parse_flip_command_line);
    return 0;
}
