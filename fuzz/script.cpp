// The script as the panel video reads it (YAML document by document, the line-by-line reading
// where the YAML fails) and the typesetting tool's two readings of one page.
#include "base/errors.hpp"
#include "fuzz_input.hpp"
#include "koma_tour/script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::text(data, size);
    koma_tour::_read_script(bytes);
    for (const bool typed : {false, true}) {
        try {
            koma_tour::_read_dialogue(bytes, 1, typed);
        } catch (const base::InputError&) {
            // the typesetting tool's message for a script it cannot read
        }
    }
    return 0;
}
