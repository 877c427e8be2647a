// The line-by-line script reading on its own (the YAML reading takes most inputs first).
#include "fuzz_input.hpp"
#include "koma_tour/script.hpp"
#include "koma_tour/script_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    koma_tour::_read_script_lines(fuzz::text(data, size));
    return 0;
}
