#include "koma_gui/layout.hpp"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "page_flip_theme/theme.hpp"
#include "smooth_scroll/scroll.hpp"

namespace koma_gui {

namespace {

using page_flip_theme::use_style;

// Runs `fn` whenever the variable is written, until `w` (or the variable) is destroyed.
template <class V>
void watch_while_alive(QWidget* w, V& var, std::function<void()> fn) {
    int id = var.watch(std::move(fn));
    QObject::connect(w, &QObject::destroyed, [&var, id, alive = var.lifetime()] {
        if (!alive.expired()) var.unwatch(id);
    });
}

// The parent's layout, made top-to-bottom on first use; a row gets a left-to-right one.
QBoxLayout* layout_of(QWidget* parent) {
    if (auto* l = qobject_cast<QBoxLayout*>(parent->layout())) return l;
    auto* l = new QVBoxLayout(parent);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

// Adds `w` to the parent's layout with the given margins around it.
void place(QWidget* parent, QWidget* w, int left, int top, int right, int bottom,
           Qt::Alignment align = {}) {
    QBoxLayout* l = layout_of(parent);
    if (left || top || right || bottom) {
        auto* box = new QWidget(parent);
        auto* bl = new QHBoxLayout(box);
        bl->setContentsMargins(left, top, right, bottom);
        bl->setSpacing(0);
        w->setParent(box);
        bl->addWidget(w, 1, align);
        l->addWidget(box);
    } else {
        l->addWidget(w, 0, align);
    }
}

int decimals_of(double x) {
    for (int d = 0; d < 6; ++d) {
        const double scaled = x * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) < 1e-9) return d;
    }
    return 6;
}

// A spin box whose text is free: the arrows step a number, typing is never refused, so that
// the user's text reaches the option checks as typed.
class TextSpin : public QAbstractSpinBox {
public:
    TextSpin(QWidget* parent, TextVar& var, double low, double high, double step)
        : QAbstractSpinBox(parent), var_(var), low_(low), high_(high), step_(step) {
        lineEdit()->setText(QString::fromStdString(var.get()));
        bind_line_edit(lineEdit(), var);
    }

    // As wide as the widest value the arrows give (the bound with the most digits), measured
    // in the box's own font through the style, so that no digit is scrolled out of view. Worked
    // out when the layout asks, after the style sheet has given the box its font and padding.
    QSize sizeHint() const override {
        ensurePolished();
        const QFontMetrics fm = lineEdit()->fontMetrics();
        int text_w = min_chars_ * fm.horizontalAdvance(QChar('0'));
        for (int dir : {-1, 1}) {
            const QString widest =
                spin_step_text(QString::number(dir * 1e300), dir, low_, high_, step_);
            text_w = std::max(text_w, fm.horizontalAdvance(widest));
        }
        // The entry's own margins (two pixels a side) and the cursor.
        QSize content(text_w + 2 * 2 + 2, lineEdit()->sizeHint().height());
        QStyleOptionSpinBox opt;
        initStyleOption(&opt);
        const QSize outer = style()->sizeFromContents(QStyle::CT_SpinBox, &opt, content, this);
        // Some styles give the arrows less than they take from the edit field; the field's
        // rectangle at that width says what is really left for the text.
        opt.rect = QRect(QPoint(0, 0), outer);
        const int field =
            style()
                ->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, this)
                .width();
        return {outer.width() + std::max(0, content.width() - field), outer.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
    void set_min_chars(int n) { min_chars_ = n; }

    void stepBy(int steps) override {
        QString t = text();
        const int dir = steps > 0 ? 1 : -1;
        for (int i = 0; i < std::abs(steps); ++i) t = spin_step_text(t, dir, low_, high_, step_);
        var_.set(t.toStdString());
    }
    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }

protected:
    StepEnabled stepEnabled() const override {
        return isEnabled() ? (StepUpEnabled | StepDownEnabled) : StepNone;
    }

private:
    TextVar& var_;
    double low_, high_, step_;
    int min_chars_ = 0;
};

// A label that reports a press of the primary button.
class ClickLabel : public QLabel {
public:
    ClickLabel(const QString& text, QWidget* parent, std::function<void()> on_click)
        : QLabel(text, parent), on_click_(std::move(on_click)) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && isEnabled()) {
            on_click_();
            e->accept();
            return;
        }
        QLabel::mousePressEvent(e);
    }

private:
    std::function<void()> on_click_;
};

}  // namespace

int char_px(const QWidget* w, int n) {
    return w->fontMetrics().horizontalAdvance(QChar('0')) * n;
}

QWidget* _tab(QTabWidget* notebook, const QString& title) {
    auto* area = new QScrollArea(notebook);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);  // the content is always as wide as the page
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* inner = new QFrame(area);
    use_style(inner, "Panel.TFrame");
    auto* l = new QVBoxLayout(inner);
    l->setContentsMargins(18, 4, 18, 12);
    l->setSpacing(0);
    l->setAlignment(Qt::AlignTop);
    area->setWidget(inner);
    notebook->addTab(area, title);
    smooth_scroll::attach_canvas_scroll(area);
    return inner;
}

QLabel* _sec(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    use_style(label, "Section.TLabel");
    place(parent, label, 0, 8, 0, 2, Qt::AlignLeft);
    return label;
}

QWidget* _row(QWidget* parent, int indent) {
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(indent, 2, 0, 2);
    l->setSpacing(0);
    l->setAlignment(Qt::AlignLeft);
    layout_of(parent)->addWidget(row);
    return row;
}

QLabel* _hint(QWidget* parent, const QString& text, int indent) {
    auto* box = new QWidget(parent);
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(indent, 0, 0, 1);
    bl->setSpacing(0);
    auto* label = new QLabel(text, box);
    use_style(label, "Sub.TLabel");
    label->setWordWrap(true);
    label->setMaximumWidth(HINT_WRAP);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label takes the width up to where it wraps, the spacer the rest, so it stays at the
    // left; with an alignment instead it would keep its narrow size hint and never wrap.
    bl->addWidget(label, 1);
    bl->addStretch(0);
    layout_of(parent)->addWidget(box);
    return label;
}

QString spin_step_text(const QString& text, int dir, double low, double high, double step) {
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        v = low;
    } else {
        v = std::clamp(v + dir * step, low, high);
    }
    const int d = std::max({decimals_of(step), decimals_of(low), decimals_of(high)});
    return QString::number(v, 'f', d);
}

QAbstractSpinBox* make_text_spin(QWidget* parent, TextVar& variable, double low, double high,
                                 double step) {
    return new TextSpin(parent, variable, low, high, step);
}

QAbstractSpinBox* _spin(QWidget* parent, TextVar& variable, double low, double high, double step,
                        int width) {
    auto* spin = new TextSpin(parent, variable, low, high, step);
    spin->set_min_chars(width);
    spin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout_of(parent)->addWidget(spin, 0, Qt::AlignLeft);
    return spin;
}

QToolButton* _seg(QWidget* parent, const QString& text, TextVar& variable, const QString& value,
                  std::function<void()> command, int width, int gap_left, int gap_right) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setCheckable(true);
    b->setAutoRaise(false);
    b->setCursor(Qt::PointingHandCursor);
    use_style(b, "Seg.Toolbutton");
    if (width > 0) b->setMinimumWidth(char_px(b, width));
    const std::string v = value.toStdString();
    auto show = [b, &variable, v] { b->setChecked(variable.get() == v); };
    show();
    watch_while_alive(b, variable, show);
    QObject::connect(b, &QToolButton::clicked, [b, &variable, v, command] {
        // A segment stays pressed when clicked again, like a radio button.
        if (variable.get() != v) {
            variable.set(v);
        } else {
            b->setChecked(true);
        }
        if (command) command();
    });
    QBoxLayout* l = layout_of(parent);
    if (gap_left) l->addSpacing(gap_left);
    l->addWidget(b, 0, Qt::AlignLeft);
    if (gap_right) l->addSpacing(gap_right);
    return b;
}

QWidget* _switch(QWidget* parent, BoolVar& flag, const QString& text,
                 std::function<void()> command) {
    QWidget* row = _row(parent);
    auto* toggle = new page_flip_theme::Toggle(row, flag, command);
    auto* label = new ClickLabel("  " + text, row, [&flag, command] {
        flag.set(!flag.get());
        if (command) command();
    });
    label->setCursor(Qt::PointingHandCursor);
    auto* l = static_cast<QBoxLayout*>(row->layout());
    l->addWidget(toggle, 0, Qt::AlignVCenter);
    l->addWidget(label, 0, Qt::AlignVCenter);
    return row;
}

QWidget* _picker(QWidget* parent, TextVar& variable, std::function<void()> browse) {
    QWidget* row = _row(parent);
    auto* l = static_cast<QBoxLayout*>(row->layout());
    l->setAlignment(Qt::Alignment());
    auto* edit = new QLineEdit(row);
    bind_line_edit(edit, variable);
    auto* pick = new QPushButton("選ぶ…", row);
    auto* clear = new QPushButton("外す", row);
    QObject::connect(pick, &QPushButton::clicked, [browse] {
        if (browse) browse();
    });
    QObject::connect(clear, &QPushButton::clicked, [&variable] { variable.set(""); });
    l->addWidget(edit, 1);
    l->addSpacing(6);
    l->addWidget(pick);
    l->addSpacing(6);
    l->addWidget(clear);
    return row;
}

void bind_line_edit(QLineEdit* edit, TextVar& variable) {
    edit->setText(QString::fromStdString(variable.get()));
    watch_while_alive(edit, variable, [edit, &variable] {
        const QString t = QString::fromStdString(variable.get());
        // Leave the text (and the cursor) alone when the write came from this very entry.
        if (edit->text() != t) edit->setText(t);
    });
    QObject::connect(edit, &QLineEdit::textEdited,
                     [&variable](const QString& t) { variable.set(t.toStdString()); });
}

void bind_combo(QComboBox* combo, TextVar& variable) {
    combo->setEditable(false);
    auto show = [combo, &variable] {
        const int i = combo->findText(QString::fromStdString(variable.get()));
        if (i >= 0 && i != combo->currentIndex()) combo->setCurrentIndex(i);
    };
    show();
    watch_while_alive(combo, variable, show);
    QObject::connect(combo, &QComboBox::activated,
                     [combo, &variable](int) { variable.set(combo->currentText().toStdString()); });
}

}  // namespace koma_gui
