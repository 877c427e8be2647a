// The settings file: the controls (but the output path), the four text boxes, the per-panel
// effect specs and the left-out pages, kept between runs as one JSON object whose keys follow
// the control table. Read once at start-up, written when a build starts and when the window
// closes. A missing or broken file, or a value that does not fit, is dropped silently: the
// window then starts from its defaults for what was lost.
//
// Window thread only.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "koma_gui/controls.hpp"
#include "koma_options/options.hpp"

namespace koma_gui {

// The state the settings file holds besides the control variables.
struct SettingsExtra {
    TextBoxes texts;
    koma_video::PanelFx panel_fx;
    std::set<std::string> skip_pages;
};

// Where the settings live, worked out from the program's folder: for an installed program
// "$XDG_CONFIG_HOME/Veltorin/koma_settings.json" (~/.config when unset) on Linux, the
// "Application Support" and "APPDATA" folders on macOS and Windows, the folder made if missing
// (a failure is ignored); for a build tree "koma_gui.json" beside the program.
std::filesystem::path settings_path_for(const std::filesystem::path& exe_dir);

// The settings location of this process, worked out on the first call.
const std::filesystem::path& settings_path();

// Applies a settings file's text: each known key in file order, values outside the allowed
// labels or of the wrong type dropped one by one; "skip_pages" and "panel_fx" replace or add
// to `extra`; the text boxes' strings are put in front of their current texts. Text that is
// not a JSON object changes nothing.
void apply_settings_json(const std::string& text, Controls& v, SettingsExtra& extra);

// The whole file's text for the current state: keys in table order ("out" left out), then the
// text boxes, "panel_fx" and the sorted "skip_pages"; UTF-8 unescaped, one space per level.
std::string settings_json(const Controls& v, const SettingsExtra& extra);

// Reads the file at `path` into the state; a missing or unreadable file changes nothing.
void load_settings(const std::filesystem::path& path, Controls& v, SettingsExtra& extra);

// Writes the file anew through a temporary file renamed over it, so a crash or a full disk
// never leaves half a file. Failures are ignored.
void save_settings(const std::filesystem::path& path, const Controls& v,
                   const SettingsExtra& extra);

}  // namespace koma_gui
