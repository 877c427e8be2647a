// The label tables of the window: comboboxes show these Japanese labels and the controls hold
// them, and the pipeline takes the values beside them. The settings file stores the labels, so
// these tables (their texts and order) are part of its format. The first row is the default
// unless said otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "koma_engine/kinds.hpp"

namespace koma_gui {

// A label and the value beside it: the kind tables' own record.
using Label = koma_engine::Choice;

struct SizePreset {
    const char* label;
    int width;
    int height;
};

inline constexpr SizePreset SIZE_PRESETS[] = {
    {"縦型 1080×1920（SNS）", 1080, 1920},
    {"縦型 720×1280（軽い）", 720, 1280},
    {"正方形 1080×1080", 1080, 1080},
    {"横型 1920×1080", 1920, 1080},
};

inline constexpr Label BG_LABELS[] = {{"ぼかし", "blur"}, {"黒", "black"}, {"白", "white"}};

inline constexpr Label DIR_LABELS[] = {{"右開き（マンガ）", "rtl"}, {"左開き（洋書）", "ltr"}};

// Transitions; the panel default is the first row, the page default the fourth.
inline constexpr const auto& ACTION_LABELS = koma_engine::TRANSITIONS;
inline constexpr int PAGE_ACTION_DEFAULT = 3;

// The effect editor's transition choice puts this in front of the transitions: no override.
inline constexpr const char* FX_DEFAULT = "基本の動きに従う";

// Panel effects after "なし", no effect (an empty value).
inline constexpr auto EFFECT_LABELS = [] {
    std::array<Label, std::size(koma_engine::EFFECTS) + 1> out{};
    out[0] = {"なし", ""};
    for (std::size_t i = 0; i < std::size(koma_engine::EFFECTS); ++i)
        out[i + 1] = koma_engine::EFFECTS[i];
    return out;
}();

// Directions of the "move" effect; the default is the third row.
inline constexpr const auto& MOVE_DIR_LABELS = koma_engine::MOVE_DIRECTION_CHOICES;
inline constexpr int MOVE_DIR_DEFAULT = 2;

// The strength spin box's text for an effect: "30" for the zooms, "10" for "move", else "100".
const char* fx_strength_default(std::string_view effect);

inline constexpr Label FLASH_COLOR_LABELS[] = {
    {"白", "white"}, {"赤", "red"}, {"黄", "yellow"}, {"黒", "black"}};

inline constexpr Label PHONE_OUT_LABELS[] = {{"白", "white"}, {"黒", "black"}};

// Header and footer text colours.
inline constexpr Label COLOR_LABELS[] = {
    {"白", "white"}, {"黒", "black"}, {"黄", "yellow"}, {"灰", "gray"}};

// Alignments; the default is "中央".
inline constexpr Label ALIGN_LABELS[] = {{"左", "left"}, {"中央", "center"}, {"右", "right"}};

inline constexpr Label CARD_LABELS[] = {{"黒", "black"}, {"濃紺", "navy"}, {"白", "white"}};

// Length modes.
inline constexpr const char* LEN_PER = "per";
inline constexpr const char* LEN_TOTAL = "total";

// The value beside `label`, or nullopt when the table has no such label.
std::optional<std::string> value_of(std::span<const Label> table, std::string_view label);
// The label of `value`, or nullopt.
std::optional<std::string> label_of(std::span<const Label> table, std::string_view value);
// The size preset of a label, or nullptr.
const SizePreset* size_preset(std::string_view label);
// The short form of a label: the text before the first "（" (the whole label when it has none).
std::string short_label(std::string_view label);

}  // namespace koma_gui
