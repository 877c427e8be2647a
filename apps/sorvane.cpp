// The editor window's program. "--selftest" anywhere among the arguments runs the self-test
// instead and makes no window.
#include <QApplication>
#include <clocale>
#include <cstring>

#include "koma_gui/app.hpp"
#include "koma_gui/dialogs.hpp"
#include "koma_selftest/selftest.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--selftest") == 0) return koma_selftest::run();
    }
    QApplication app(argc, argv);
    // Lets the desktop match the window to the menu entry (its icon and name).
    QGuiApplication::setDesktopFileName("sorvane");
    koma_gui::load_qt_translations(app);
    // Qt takes the user's locale for the C library too; numbers in the window's texts and in
    // the files it writes must not turn into "2,0" under a German desktop.
    std::setlocale(LC_NUMERIC, "C");
    koma_gui::App window;
    window.show();
    return app.exec();
}
