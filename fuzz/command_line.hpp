// What the two command-line targets share: the input cut into arguments and parsed. Usage
// errors and a request for help are a command's normal answers; anything else escaping is a
// fault.
#pragma once

#include "cli/command.hpp"
#include "fuzz_input.hpp"

namespace fuzz {

template <class Parse>
void parse_command_line(const std::uint8_t* data, std::size_t size, Parse parse) {
    try {
        parse(arguments(data, size));
    } catch (const cli::UsageError&) {
    } catch (const cli::HelpRequested&) {
    }
}

}  // namespace fuzz
