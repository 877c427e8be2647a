/*
 * Lookups over the label tables: linear scans that return the first matching row, mapping label to
 * value, value to label or label to size preset. The file also gives the default strength text per
 * effect and the short form of a label.
 */
#include "koma_gui/labels.hpp"

namespace koma_gui {

const char* fx_strength_default(std::string_view effect) {
    if (effect == "zoomin" || effect == "zoomout") return "30";
    if (effect == "move") return "10";
    return "100";
}

// With duplicate labels, the first row wins.
std::optional<std::string> value_of(std::span<const Label> table, std::string_view label) {
    for (const Label& l : table) {
        if (label == l.label) return std::string(l.value);
    }
    return std::nullopt;
}

std::optional<std::string> label_of(std::span<const Label> table, std::string_view value) {
    for (const Label& l : table) {
        if (value == l.value) return std::string(l.label);
    }
    return std::nullopt;
}

const SizePreset* size_preset(std::string_view label) {
    for (const SizePreset& p : SIZE_PRESETS) {
        if (label == p.label) return &p;
    }
    return nullptr;
}

std::string short_label(std::string_view label) {
    // Cuts only at the full-width parenthesis, so "右開き（マンガ）" becomes "右開き".
    const size_t i = label.find("（");
    return std::string(i == std::string_view::npos ? label : label.substr(0, i));
}

}  // namespace koma_gui
