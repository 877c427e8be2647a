#include "koma_gui/dialogs.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

namespace koma_gui {

Dialogs real_dialogs(QWidget* parent) {
    QPointer<QWidget> p(parent);
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    Dialogs d;
    d.ask_yes_no = [p, q](const std::string& title, const std::string& text) {
        return QMessageBox::question(p, q(title), q(text), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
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
        QFileDialog dialog(p, q(title), QString(), filter_text(f));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        QString suffix = q(ext);
        if (suffix.startsWith('.')) suffix.remove(0, 1);
        dialog.setDefaultSuffix(suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::string();
        return dialog.selectedFiles().front().toStdString();
    };
    return d;
}

}  // namespace koma_gui
