// Page image names ("P012a.jpg") and the page order's sort key.
#include "fuzz_input.hpp"
#include "page_flip_video/sources.hpp"
#include "page_flip_video/sources_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = fuzz::text(data, size);
    page_flip_video::match_page_name(name);
    page_flip_video::_page_sort_key({1, "/pages/" + name});
    return 0;
}
