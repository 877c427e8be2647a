// Small pieces the form tabs (timing, voice, sound, output, cards, bands) are made of, on top of
// the builders of layout.hpp: labels, comboboxes, entries and buttons placed in a row with
// their gaps, a column of row labels that share one width, and a key-release watcher for the
// text fields whose every key must restart the refresh.
//
// Window thread only.
#pragma once

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "koma_gui/labels.hpp"
#include "koma_gui/layout.hpp"
#include "page_flip_theme/theme.hpp"

namespace koma_gui::tabs {

// The row's left-to-right layout (rows are made by _row or _switch).
inline QBoxLayout* row_layout(QWidget* row) {
    return static_cast<QBoxLayout*>(row->layout());
}

inline void gap(QWidget* row, int px) {
    if (px > 0) row_layout(row)->addSpacing(px);
}

// A label in a row, in a named style when given, after `gap_left` pixels.
inline QLabel* label(QWidget* row, const QString& text, const char* style = nullptr,
                     int gap_left = 0) {
    auto* l = new QLabel(text, row);
    if (style) page_flip_theme::use_style(l, style);
    gap(row, gap_left);
    row_layout(row)->addWidget(l, 0, Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

// Row labels that start the rows of a tab and line them up: each is at least `chars`
// characters wide, and all of one column take the width of the widest, so a Japanese text
// longer than its nominal width moves the whole column instead of one row.
class Column {
public:
    explicit Column(int chars) : chars_(chars) {}

    QLabel* add(QWidget* row, const QString& text) {
        QLabel* l = label(row, text);
        labels_.push_back(l);
        return l;
    }

    // Sets the shared width; call once the column's labels are made.
    void align() const {
        int width = 0;
        for (QLabel* l : labels_) {
            l->ensurePolished();
            width = std::max({width, char_px(l, chars_), l->sizeHint().width()});
        }
        for (QLabel* l : labels_) l->setFixedWidth(width);
    }

private:
    int chars_;
    std::vector<QLabel*> labels_;
};

// A read-only combobox `chars` characters wide offering `choices`, bound to the variable.
inline QComboBox* combo(QWidget* row, TextVar& variable, const std::vector<QString>& choices,
                        int chars, int gap_left = 0) {
    auto* c = new QComboBox(row);
    for (const QString& s : choices) c->addItem(s);
    // The style's frame, padding and arrow come from Qt's own size for `chars` characters (an
    // "X" each, and room for an icon, which these comboboxes never show); the text part is
    // `chars` characters of "0", like every width of the tabs.
    c->ensurePolished();
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(chars);
    const int frame = c->sizeHint().width() -
                      c->fontMetrics().horizontalAdvance(QChar('X')) * chars -
                      c->iconSize().width() - 4;
    c->setFixedWidth(char_px(c, chars) + frame);
    bind_combo(c, variable);
    gap(row, gap_left);
    row_layout(row)->addWidget(c, 0, Qt::AlignLeft | Qt::AlignVCenter);
    return c;
}

// The labels of a label table, in order.
inline std::vector<QString> labels_of(std::span<const Label> table) {
    std::vector<QString> out;
    for (const Label& l : table) out.push_back(QString::fromUtf8(l.label));
    return out;
}

// An entry on the variable taking the row's spare width.
inline QLineEdit* entry(QWidget* row, TextVar& variable, int gap_left = 0) {
    row_layout(row)->setAlignment(Qt::Alignment());  // let the entry stretch
    auto* e = new QLineEdit(row);
    bind_line_edit(e, variable);
    gap(row, gap_left);
    row_layout(row)->addWidget(e, 1);
    return e;
}

inline QPushButton* button(QWidget* row, const QString& text, std::function<void()> fn,
                           int gap_left = 0, const char* style = nullptr) {
    auto* b = new QPushButton(text, row);
    if (style) page_flip_theme::use_style(b, style);
    QObject::connect(b, &QPushButton::clicked, [fn = std::move(fn)] {
        if (fn) fn();
    });
    gap(row, gap_left);
    row_layout(row)->addWidget(b, 0, Qt::AlignLeft | Qt::AlignVCenter);
    return b;
}

// A switch placed inside an existing row (the rows whose switch is not at the row's start or
// whose label does not flip it).
inline page_flip_theme::Toggle* toggle(QWidget* row, BoolVar& flag, std::function<void()> command,
                                       int gap_left = 0) {
    auto* t = new page_flip_theme::Toggle(row, flag, std::move(command));
    gap(row, gap_left);
    row_layout(row)->addWidget(t, 0, Qt::AlignVCenter);
    return t;
}

// A plain container with a top-to-bottom layout, added to `parent`.
inline QWidget* box(QWidget* parent, int left = 0, int top = 0, int right = 0, int bottom = 0) {
    auto* b = new QWidget(parent);
    auto* l = new QVBoxLayout(b);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(0);
    if (auto* pl = qobject_cast<QBoxLayout*>(parent->layout())) {
        pl->addWidget(b);
    } else {
        auto* nl = new QVBoxLayout(parent);
        nl->setContentsMargins(0, 0, 0, 0);
        nl->setSpacing(0);
        nl->addWidget(b);
    }
    return b;
}

// A horizontal separator with `above` and `below` pixels around it.
inline QFrame* separator(QWidget* parent, int above, int below) {
    QWidget* holder = box(parent, 0, above, 0, below);
    auto* sep = new QFrame(holder);
    sep->setFrameShape(QFrame::HLine);
    holder->layout()->addWidget(sep);
    return sep;
}

// Calls `fn` after every key release in the watched widget (installed as its event filter,
// owned by it).
class KeyReleaseWatch : public QObject {
public:
    KeyReleaseWatch(QObject* target, std::function<void()> fn)
        : QObject(target), fn_(std::move(fn)) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyRelease && fn_) fn_();
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void()> fn_;
};

}  // namespace koma_gui::tabs
