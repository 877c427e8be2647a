// The window's dialogs, behind one small record of functions so that tests answer them without
// a modal loop. `real_dialogs` shows Qt's message boxes with the given titles and texts.
//
// Window thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QCoreApplication;
class QWidget;

namespace koma_gui {

struct Dialogs {
    // A yes/no question; true for yes.
    std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
    std::function<void(const std::string& title, const std::string& text)> warning;
    std::function<void(const std::string& title, const std::string& text)> error;
    std::function<void(const std::string& title, const std::string& text)> info;

    // File dialogs; each returns the chosen path, or an empty text when the user cancels.
    // Filters are (name, patterns) pairs such as ("PDF", "*.pdf"), offered in order.
    using Filters = std::vector<std::pair<std::string, std::string>>;
    std::function<std::string(const std::string& title, const std::string& start)> choose_folder;
    std::function<std::string(const std::string& title, const Filters& filters)> open_file;
    std::function<std::string(const std::string& title, const Filters& filters,
                              const std::string& default_ext)>
        save_file;
};

// The question boxes' buttons.
inline constexpr const char* YES_TEXT = "はい";
inline constexpr const char* NO_TEXT = "いいえ";

// Modal message boxes over `parent`; a question's default (and Esc) answer is no.
Dialogs real_dialogs(QWidget* parent);

// Installs Qt's own Japanese translations (standard buttons, text fields' menus, file dialogs)
// on `app`; false when they are not installed (Debian package qt6-translations-l10n).
bool load_qt_translations(QCoreApplication& app);

}  // namespace koma_gui
