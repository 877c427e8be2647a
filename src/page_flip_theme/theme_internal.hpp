// The pieces of the theme that depend on the machine (installed fonts, the system), split out as
// plain functions so they can be checked for any machine.
#pragma once

#include <QString>
#include <QStringList>

#include "page_flip_theme/theme.hpp"

namespace page_flip_theme {

// Base font size in points: 13 on macOS, 10 elsewhere, plus `scale`.
int base_size(bool macos, int scale);

// The first of FONT_FAMILIES found in `available` (compared without regard to case), spelled as
// `available` spells it; `fallback` when none is there.
QString pick_family(const QStringList& available, const QString& fallback);

// The named fonts of `family` for base size `base` (points).
Fonts fonts_for(const QString& family, int base);

// The application stylesheet: the style table with the sizes of `fonts`.
QString style_sheet(const Fonts& fonts);

// The dynamic property a widget's style name is stored in, and the one marking the main window.
inline constexpr const char* STYLE_PROPERTY = "sorvaneStyle";
inline constexpr const char* ROOT_PROPERTY = "sorvaneRoot";

}  // namespace page_flip_theme
