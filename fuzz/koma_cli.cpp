// The panel video's command line (one argument per input line).
#include "command_line.hpp"
#include "koma_video/cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::parse_command_line(data, size, koma_video::parse_command_line);
    return 0;
}
