// The window's settings file, applied to controls at their defaults and written back. The
// controls are made once and put back to their defaults for each input, as the window does
// when it resets them.
#include "koma_gui/settings.hpp"

#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static koma_gui::Controls controls;
    controls.reset();
    koma_gui::SettingsExtra extra;
    koma_gui::apply_settings_json(fuzz::text(data, size), controls, extra);
    koma_gui::settings_json(controls, extra);
    return 0;
}
