// The script as the panel video reads it (YAML document by document, the line-by-line reading
// where the YAML fails) and the typesetting tool's two readings of one page. The first byte
// picks the reading, so each input is parsed once.
#include "koma_tour/script.hpp"

#include "base/errors.hpp"
#include "fuzz_input.hpp"
#include "koma_tour/script_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string bytes = fuzz::text(data + 1, size - 1);
    const int reading = data[0] % 3;
    if (reading == 0) {
        koma_tour::_read_script(bytes);
        return 0;
    }
    try {
        koma_tour::_read_dialogue(bytes, 1, reading == 2);
    } catch (const base::InputError&) {
        // the typesetting tool's message for a script it cannot read
    }
    return 0;
}
