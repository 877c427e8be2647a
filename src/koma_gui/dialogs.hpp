// The window's dialogs, behind one small record of functions so that tests answer them without
// a modal loop. `real_dialogs` shows Qt's message boxes with the given titles and texts.
//
// Window thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Modal message boxes over `parent`.
Dialogs real_dialogs(QWidget* parent);

}  // namespace koma_gui
