// The window's control table: every setting the user edits and that survives between runs, as
// an observable text or flag, by key, in one fixed order (which is also the key order of the
// settings file). A text holds exactly what its widget shows, numbers included ("30", "1.0");
// comboboxes hold their Japanese label, segment buttons a short code.
//
// Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page_flip_theme/var.hpp"

namespace koma_gui {

using page_flip_theme::BoolVar;
using page_flip_theme::TextVar;

enum class ControlKind { text, flag };

// One row of the table: its key, kind and default (`text` for texts, `flag` for flags).
struct ControlDef {
    const char* key;
    ControlKind kind;
    const char* text;
    bool flag;
};

// Every control in its fixed order.
std::span<const ControlDef> control_table();

// The standard font's display name, the default of the three font controls.
inline constexpr const char* FONT_DEFAULT = "標準（源暎アンチック）";

// A font of the font table: the file and the face inside it; an empty path is the standard font.
struct FontChoice {
    std::string path;
    int index = 0;
    bool operator==(const FontChoice&) const = default;
};
// Font display name → font, in the order the font comboboxes offer them; the standard font
// first.
using FontMap = std::vector<std::pair<std::string, FontChoice>>;

// The four multi-line text boxes saved with the controls, as their texts.
struct TextBoxes {
    std::string intro;   // title card text
    std::string outro;   // last card text
    std::string header;  // header text
    std::string footer;  // footer chapter lines
    bool operator==(const TextBoxes&) const = default;
};

// The control variables, each at its table default when made.
class Controls {
public:
    Controls();

    // The variable of a key; std::out_of_range for an unknown key or one of the other kind.
    TextVar& text(std::string_view key);
    BoolVar& flag(std::string_view key);
    const TextVar& text(std::string_view key) const;
    const BoolVar& flag(std::string_view key) const;

    // Calls `fn(key)` after every write to any variable.
    void watch_all(const std::function<void(const std::string& key)>& fn);

    // Writes every variable back to its default.
    void reset();

private:
    struct Slot {
        const ControlDef* def;
        std::unique_ptr<TextVar> text;
        std::unique_ptr<BoolVar> flag;
    };
    const Slot& slot(std::string_view key, ControlKind kind) const;

    std::vector<Slot> slots_;
};

}  // namespace koma_gui
