#include "koma_gui/dialogs.hpp"

#include <QMessageBox>
#include <QPointer>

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
    return d;
}

}  // namespace koma_gui
