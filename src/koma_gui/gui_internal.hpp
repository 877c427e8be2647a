// Small pieces shared by the window's files.
#pragma once

#include <QString>
#include <string>

#include "koma_gui/dialogs.hpp"

namespace koma_gui {

inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The sound files every sound picker offers, then everything.
inline const Dialogs::Filters AUDIO_FILTERS = {{"音声", "*.mp3 *.wav *.m4a *.aac *.flac *.ogg"},
                                               {"すべて", "*.*"}};

}  // namespace koma_gui
