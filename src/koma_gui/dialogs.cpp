/*
 * Builds the real Dialogs record, in which each field is a lambda that shows a modal Qt message
 * box or file dialog. Each lambda captures a guarded pointer to the parent and a converter from
 * std::string to QString. Chosen paths return through toStdString as UTF-8, with an empty string
 * on cancel. A separate function installs Qt's own Japanese translations into the application.
 */
#include "koma_gui/dialogs.hpp"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTranslator>

namespace koma_gui {

Dialogs real_dialogs(QWidget* parent) {
    // A QPointer turns null if the parent is destroyed, so a lambda called later passes no parent
    // instead of a dangling one.
    QPointer<QWidget> p(parent);
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    Dialogs d;
    d.ask_yes_no = [p, q](const std::string& title, const std::string& text) {
        // Buttons of our own words: right in Japanese even where Qt's translations are missing.
        QMessageBox box(QMessageBox::Question, q(title), q(text), QMessageBox::NoButton, p);
        QPushButton* yes = box.addButton(QString::fromUtf8(YES_TEXT), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QString::fromUtf8(NO_TEXT), QMessageBox::NoRole);
        // Both Enter and Esc land on no, so a question is answered yes only by a deliberate click
        // on that button.
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        // Any way of closing other than clicking yes, including Esc, gives false.
        return box.clickedButton() == yes;
    };
    d.warning = [p, q](const std::string& title, const std::string& text) {
        QMessageBox::warning(p, q(title), q(text));
    };
    d.error = [p, q](const std::string& title, const std::string& text) {
        QMessageBox::critical(p, q(title), q(text));
    };
    d.info = [p, q](const std::string& title, const std::string& text) {
        QMessageBox::information(p, q(title), q(text));
    };
    // "PDF (*.pdf);;すべて (*.*)": Qt's filter syntax from (name, patterns) pairs.
    auto filter_text = [q](const Dialogs::Filters& filters) {
        QStringList parts;
        for (const auto& [name, patterns] : filters) {
            parts << q(name) + " (" + q(patterns) + ")";
        }
        return parts.join(";;");
    };
    d.choose_folder = [p, q](const std::string& title, const std::string& start) {
        return QFileDialog::getExistingDirectory(p, q(title), q(start)).toStdString();
    };
    d.open_file = [p, q, filter_text](const std::string& title, const Dialogs::Filters& f) {
        return QFileDialog::getOpenFileName(p, q(title), QString(), filter_text(f)).toStdString();
    };
    d.save_file = [p, q, filter_text](const std::string& title, const Dialogs::Filters& f,
                                      const std::string& ext) {
        // A dialog object is used instead of the static helper because only the object can be
        // given a default suffix.
        QFileDialog dialog(p, q(title), QString(), filter_text(f));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        QString suffix = q(ext);
        // setDefaultSuffix wants the suffix without its dot: ".mp4" becomes "mp4", which is added
        // when the user types a name with no extension.
        if (suffix.startsWith('.')) suffix.remove(0, 1);
        dialog.setDefaultSuffix(suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::string();
        return dialog.selectedFiles().front().toStdString();
    };
    return d;
}

bool load_qt_translations(QCoreApplication& app) {
    // The window speaks Japanese whatever the desktop's language, and so should Qt's own
    // buttons, menus and file dialogs.
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The translator is parented to the app so it lives as long as the app; when loading fails it
    // is deleted here instead.
    auto* qt = new QTranslator(&app);
    if (!qt->load(QLocale(QLocale::Japanese, QLocale::Japan), "qtbase", "_", dir)) {
        delete qt;
        return false;
    }
    app.installTranslator(qt);
    return true;
}

}  // namespace koma_gui
