// The editor window's program. "--selftest" anywhere among the arguments runs the self-test
// instead and makes no window; "--help" and "--version" print and end, as the command-line tools
// do.
#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/files.hpp"
#include "base/version.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/dialogs.hpp"
#include "koma_selftest/selftest.hpp"

namespace {

std::atomic<bool> asked_to_end{false};

extern "C" void on_end_signal(int) {
    asked_to_end.store(true);
}

constexpr const char* HELP =
    "使い方: sorvane [オプション…]\n"
    "マンガのページ（画像のフォルダーか "
    "PDF）から、コマを順に見せる縦長の動画を作るウィンドウを開く\n"
    "\n"
    "オプション:\n"
    "  --selftest   ウィンドウを開かずに自己診断をして終わる（画面のない環境でも動く）\n"
    "  -h, --help   この説明を出して終わる\n"
    "  --version    版（バージョン）を出して終わる\n";

constexpr const char* NO_DISPLAY =
    "sorvane: 画面（デスクトップのセッション）に接続できないため、ウィンドウを開けません。\n"
    "デスクトップにログインした端末から起動してください。画面のない環境でも、自己診断は "
    "sorvane --selftest で実行できます。\n";

QtMessageHandler qt_handler = nullptr;  // Qt's own, for every message but the one below
// What precedes Qt's reason when it cannot start: the advice for a user starting the window; the
// self-test's window check wants the reason alone, on its last line.
const char* start_failure_text = NO_DISPLAY;

// Qt ends the process with its own English advice when no display plugin can start; while the
// application starts, the user gets ours instead, and status 1 rather than an abort.
void on_qt_start_message(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (type != QtFatalMsg) {
        if (qt_handler)
            qt_handler(type, context, message);
        else
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    std::fputs(start_failure_text, stderr);
    std::fprintf(stderr, "（Qt: %s）\n", message.section('\n', 0, 0).toLocal8Bit().constData());
    std::_Exit(1);
}

// Whether the session names a display to open the window on. Qt's own platform choice
// (QT_QPA_PLATFORM) is left to Qt.
bool has_display() {
#if defined(__linux__)
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
#else
    return true;
#endif
}

// The self-test's window check: a window on the offscreen display, shown and closed.
int window_check(int argc, char** argv) {
    start_failure_text = "";
    // What killed windows and builds left in the temporary folder goes first.
    base::remove_stale_temp_files();
    qt_handler = qInstallMessageHandler(on_qt_start_message);
    QApplication app(argc, argv);
    qInstallMessageHandler(qt_handler);
    // SIGTERM (a logout, kill) and SIGHUP end the window as closing it does, without a question:
    // the settings are saved, a build is cancelled and its files removed, and the temporary
    // folders go with the process. Caught from the start, as making the window takes a while.
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    QWidget window;
    window.resize(200, 100);
    window.show();
    QApplication::processEvents();
    return window.isVisible() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--selftest") == 0) {
            koma_selftest::RunOptions options;
            options.window_program =
                (base::executable_dir() / std::filesystem::path(argv[0]).filename()).string();
            return koma_selftest::run(options);
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << HELP;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "sorvane " << base::version() << "\n";
            return 0;
        }
        if (arg == koma_selftest::WINDOW_CHECK_ARG) return window_check(argc, argv);
    }
    if (!has_display()) {
        std::cerr << NO_DISPLAY;
        return 1;
    }
    qt_handler = qInstallMessageHandler(on_qt_start_message);
    QApplication app(argc, argv);
    qInstallMessageHandler(qt_handler);
    // Lets the desktop match the window to the menu entry (its icon and name).
    QGuiApplication::setDesktopFileName("sorvane");
    koma_gui::load_qt_translations(app);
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
