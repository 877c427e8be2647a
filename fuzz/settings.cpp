// The window's settings file, applied to fresh controls.
#include "koma_gui/settings.hpp"

#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    koma_gui::Controls controls;
    koma_gui::SettingsExtra extra;
    koma_gui::apply_settings_json(fuzz::text(data, size), controls, extra);
    koma_gui::settings_json(controls, extra);
    return 0;
}
