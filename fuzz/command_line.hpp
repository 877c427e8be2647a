// What the two command-line targets share: the input cut into arguments and parsed. Usage
// errors and the parser's own errors are a command's normal answers; anything else escaping
// is a fault.
#pragma once

#include <CLI/CLI.hpp>

#include "fuzz_input.hpp"
#include "page_flip_video/cli_support.hpp"

namespace fuzz {

template <class Parse>
void parse_command_line(const std::uint8_t* data, std::size_t size, Parse parse) {
    try {
        parse(arguments(data, size));
    } catch (const page_flip_video::cli::UsageError&) {
    } catch (const CLI::Error&) {
    }
}

}  // namespace fuzz
