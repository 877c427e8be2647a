// The chapter files ("pacing_plan.json", "chapters.json"); the first byte says whether titles
// are cut short.
#include "fuzz_input.hpp"
#include "koma_tour/script.hpp"
#include "koma_tour/script_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    koma_tour::_read_chapters(fuzz::text(data + 1, size - 1), data[0] % 2 == 0);
    return 0;
}
