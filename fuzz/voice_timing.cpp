// The page-level narration timing file, and the whole range cut from what it reads.
#include "base/errors.hpp"
#include "fuzz_input.hpp"
#include "page_flip_video/voice.hpp"
#include "page_flip_video/voice_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto v = page_flip_video::_parse_timing(fuzz::text(data, size),
                                                      "/nonexistent/story_timeline.json");
        page_flip_video::voice_range(v, 0, 0);
        if (!v.pages.empty())
            page_flip_video::voice_range(v, v.pages.back().page, v.pages.front().page);
    } catch (const base::InputError&) {
        // the user's message for a file that cannot be used
    }
    return 0;
}
