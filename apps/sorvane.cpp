// The editor window's program. "--selftest" anywhere among the arguments runs the self-test
// instead and makes no window.
#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <cstring>

#include "base/files.hpp"
#include "koma_gui/app.hpp"
#include "koma_selftest/selftest.hpp"

namespace {

std::atomic<bool> asked_to_end{false};

extern "C" void on_end_signal(int) {
    asked_to_end.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--selftest") == 0) return koma_selftest::run();
    }
    // What killed windows and builds left in the temporary folder goes first.
    base::remove_stale_temp_files();
    QApplication app(argc, argv);
    // SIGTERM (a logout, kill) and SIGHUP end the window as closing it does, without a question:
    // the settings are saved, a build is cancelled and its files removed, and the temporary
    // folders go with the process. Caught from the start, as making the window takes a while.
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Lets the desktop match the window to the menu entry (its icon and name).
    QGuiApplication::setDesktopFileName("sorvane");
    // Qt takes the user's locale for the C library too; numbers in the window's texts and in
    // the files it writes must not turn into "2,0" under a German desktop.
    std::setlocale(LC_NUMERIC, "C");
    koma_gui::App window;
    window.show();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!asked_to_end.load()) return;
        watch.stop();
        window.end_without_asking();
        QApplication::quit();
    });
    watch.start(100);
    return app.exec();
}
