// The chapter files ("pacing_plan.json", "chapters.json"), with titles cut short and whole.
#include "fuzz_input.hpp"
#include "koma_tour/script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::text(data, size);
    koma_tour::_read_chapters(bytes, true);
    koma_tour::_read_chapters(bytes, false);
    return 0;
}
