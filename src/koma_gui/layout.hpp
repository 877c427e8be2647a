// The small builders every tab is made of, and the bindings of Qt widgets to the control
// variables. Each builder adds its widget to the parent's layout, top to bottom (a row's
// widgets left to right), so a tab reads as the list of its rows.
//
// Window thread only. A bound widget stops watching its variable when it is destroyed.
#pragma once

#include <QString>
#include <functional>

#include "page_flip_theme/var.hpp"

class QAbstractSpinBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolButton;
class QWidget;

namespace koma_gui {

using page_flip_theme::BoolVar;
using page_flip_theme::TextVar;

// Hint texts of the tabs wrap at this width in pixels.
inline constexpr int HINT_WRAP = 560;

// Pixels of `n` average characters ("0") in `w`'s font: the widths the tabs give in characters.
int char_px(const QWidget* w, int n);

// A new scrollable notebook page titled `title`; returns its content frame (as wide as the
// page, padded 18/4/18/12), whose wheel and touchpad scrolling is attached.
QWidget* _tab(QTabWidget* notebook, const QString& title);

// A section heading (8 pixels above, 2 below).
QLabel* _sec(QWidget* parent, const QString& text);

// A full-width horizontal row, 2 pixels above and below, indented by `indent`.
QWidget* _row(QWidget* parent, int indent = 0);

// A small grey hint wrapped at HINT_WRAP, 1 pixel below.
QLabel* _hint(QWidget* parent, const QString& text, int indent = 0);

// A spin box on a text variable: the arrows step between `low` and `high` by `step`, but typed
// text is kept as typed (it is checked when the options are collected). The box is as wide as
// the widest value the arrows give and at least `width` digits.
QAbstractSpinBox* _spin(QWidget* parent, TextVar& variable, double low, double high, double step,
                        int width = 6);

// One segment of a segmented choice, placed right of the previous widget of the row `parent`
// with `gap_left`/`gap_right` pixels: checked while the variable holds `value`; a click sets it
// and then runs `command`.
QToolButton* _seg(QWidget* parent, const QString& text, TextVar& variable, const QString& value,
                  std::function<void()> command = {}, int width = 0, int gap_left = 0,
                  int gap_right = 0);

// A row with a switch on `flag` and the label "  text"; a click on the label flips the flag
// too, then runs `command`. Returns the row.
QWidget* _switch(QWidget* parent, BoolVar& flag, const QString& text,
                 std::function<void()> command = {});

// A row with an entry on the variable (taking the spare width), "選ぶ…" running `browse` and
// "外す" emptying the variable. Returns the row.
QWidget* _picker(QWidget* parent, TextVar& variable, std::function<void()> browse);

// Keeps the entry and the variable equal both ways.
void bind_line_edit(QLineEdit* edit, TextVar& variable);

// A read-only combobox on a variable holding one of its item texts.
void bind_combo(QComboBox* combo, TextVar& variable);

// The spin box class behind _spin (exposed for tests and for the tabs that read its range).
QAbstractSpinBox* make_text_spin(QWidget* parent, TextVar& variable, double low, double high,
                                 double step);

// The text one arrow press gives from `text` (a number or not): one step up (`dir` 1) or down
// (−1), kept within [low, high], written with as many decimals as the step and the bounds.
QString spin_step_text(const QString& text, int dir, double low, double high, double step);

}  // namespace koma_gui
