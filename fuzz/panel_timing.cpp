// The panel narration timing file ("*_panel_timeline.json").
#include "base/errors.hpp"
#include "fuzz_input.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/planning_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        koma_video::_parse_panel_voice(fuzz::text(data, size));
    } catch (const base::InputError&) {
        // the user's message for a file that cannot be used
    }
    return 0;
}
