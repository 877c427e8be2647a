/*
 * Gives a Qt application its dark look: a palette, the Fusion style, fonts picked from a preferred
 * family list, and a style sheet made from a template whose @NAME@ placeholders are filled with
 * colours, font sizes and the folder of arrow pictures drawn on first use. Widgets choose a named
 * rule of the sheet through a style property, and each property change is followed by a repolish
 * so that Qt evaluates the rules again. Two self-painted controls, a switch and a slider, show a
 * watched bool or real variable and repaint whenever it changes. set_enabled walks a widget tree,
 * switching these controls through their own flag while leaving containers, and the inner parts of
 * compound controls, as they are.
 */
#include "page_flip_theme/theme.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTextDocument>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "base/files.hpp"
#include "page_flip_theme/theme_internal.hpp"
#include "smooth_scroll/scroll.hpp"

namespace page_flip_theme {

namespace {

// Fixed colours outside the palette.
constexpr const char* NEUTRAL_ACTIVE = "#2a3040";  // neutral buttons under the pointer
constexpr const char* ACCENT_OFF_BG = "#3a2422";   // disabled main button: background and border
constexpr const char* ACCENT_OFF_FG = "#8a6a66";   // disabled main button: text
constexpr const char* SWITCH_OFF = "#3a4050";      // switch track when off
constexpr const char* MUTED_ACCENT = "#5a2e2a";    // accent parts of a disabled switch or slider
constexpr const char* MUTED_TRACK = "#232733";     // track of a disabled switch that is off
constexpr const char* MUTED_KNOB = "#8a8f9c";      // knob of a disabled switch or slider
// Also the palette's BrightText and HighlightedText colour, besides the knob of both self-painted
// controls.
constexpr const char* KNOB = "white";

#if defined(__APPLE__)
// Chooses the base font size in base_size through make_fonts: 13 points on macOS, 10 elsewhere,
// before the user's scale is added.
constexpr bool IS_MACOS = true;
#else
constexpr bool IS_MACOS = false;
#endif

// The style table. Qt's cascade does the inheritance between styles: the plain style's rule
// matches every widget of its class and a named style's rule (same class plus the property)
// refines it. Where a plain style's state map must beat a named style's own settings (a disabled
// "Head.TLabel" is still drawn like a disabled label), the state rule comes later at equal
// specificity. Within one style, of two states that can hold together the one listed later
// wins, so the order of the state rules is the order of precedence, lowest first.
constexpr const char* SHEET = R"qss(
QWidget[sorvaneRoot="true"] { background: @BG@; }

QWidget[sorvaneStyle="TFrame"], QWidget[sorvaneStyle="Panel.TFrame"] { background: @PANEL@; }
QWidget[sorvaneStyle="Bg.TFrame"] { background: @BG@; }
QWidget[sorvaneStyle="Raised.TFrame"] { background: @RAISED@; }

/* Separators: a bare line. */
QFrame[frameShape="4"] { background: @LINE@; border: none; min-height: 1px; max-height: 1px; }
QFrame[frameShape="5"] { background: @LINE@; border: none; min-width: 1px; max-width: 1px; }

QLabel { background: @PANEL@; color: @TEXT@; }
QLabel[sorvaneStyle="Sub.TLabel"] { color: @SUB@; font-size: @SMALL@pt; }
QLabel[sorvaneStyle="Section.TLabel"] {
    color: @ACCENT@; font-size: @SMALL@pt; font-weight: bold;
}
QLabel[sorvaneStyle="Warn.TLabel"] { color: @WARN@; font-size: @SMALL@pt; }
QLabel[sorvaneStyle="Ok.TLabel"] { color: @OK@; font-size: @SMALL@pt; }
QLabel[sorvaneStyle="Big.TLabel"] { font-size: @BIG@pt; font-weight: bold; }
QLabel[sorvaneStyle="Head.TLabel"] { background: @BG@; font-size: @TITLE@pt; font-weight: bold; }
QLabel[sorvaneStyle="HeadSub.TLabel"], QLabel[sorvaneStyle="Foot.TLabel"] {
    background: @BG@; color: @SUB@; font-size: @SMALL@pt;
}
QLabel[sorvaneStyle="Prev.TLabel"] {
    background: @FIELD@; color: @SUB@; qproperty-alignment: AlignCenter;
}
QLabel:disabled { background: @PANEL@; color: @DIM@; }

QToolTip { background: @RAISED@; color: @TEXT@; border: 1px solid @LINE@; padding: 3px; }

QPushButton, QToolButton {
    background: @RAISED@; color: @TEXT@; border: 1px solid @LINE@; padding: 6px 12px;
    outline: none;
}
QPushButton[sorvaneStyle="Accent.TButton"] {
    background: @ACCENT@; color: white; border-color: @ACCENT@; font-weight: bold;
    padding: 12px 28px;
}
QPushButton[sorvaneStyle="Chip.TButton"] { padding: 4px 10px; font-size: @SMALL@pt; }
/* The file dialog's toolbar keeps its icons: its buttons are laid out at their icon's size. */
QFileDialog QToolButton { padding: 1px; }
QPushButton:hover, QToolButton:hover { background: @NEUTRAL_ACTIVE@; border-color: @ACCENT@; }
QPushButton:disabled, QToolButton:disabled { background: @PANEL@; color: @DIM@; }
QPushButton[sorvaneStyle="Accent.TButton"]:hover {
    background: @ACCENT_HI@; border-color: @ACCENT_HI@;
}
QPushButton[sorvaneStyle="Accent.TButton"]:disabled {
    background: @ACCENT_OFF_BG@; border-color: @ACCENT_OFF_BG@; color: @ACCENT_OFF_FG@;
}

/* Segmented choice buttons: a checkable button per choice, the chosen one in the accent. */
QPushButton[sorvaneStyle="Seg.Toolbutton"], QToolButton[sorvaneStyle="Seg.Toolbutton"] {
    background: @RAISED@; color: @SUB@; padding: 7px 12px; border: none; outline: none;
}
QPushButton[sorvaneStyle="Seg.Toolbutton"]:hover,
QToolButton[sorvaneStyle="Seg.Toolbutton"]:hover { background: @NEUTRAL_ACTIVE@; }
QPushButton[sorvaneStyle="Seg.Toolbutton"]:disabled,
QToolButton[sorvaneStyle="Seg.Toolbutton"]:disabled { background: @PANEL@; color: @DIM@; }
QPushButton[sorvaneStyle="Seg.Toolbutton"]:checked,
QToolButton[sorvaneStyle="Seg.Toolbutton"]:checked { background: @ACCENT@; color: white; }

QLineEdit, QAbstractSpinBox, QComboBox {
    background: @FIELD@; color: @TEXT@; border: 1px solid @LINE@; padding: 5px;
    selection-background-color: @ACCENT@; selection-color: white;
}
QLineEdit:read-only, QComboBox:read-only {
    selection-background-color: @FIELD@; selection-color: @TEXT@;
}
QLineEdit:focus, QAbstractSpinBox:focus, QComboBox:focus { border-color: @ACCENT@; }
QLineEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled {
    background: @PANEL@; color: @DIM@;
}
QComboBox { padding-right: 22px; }
QComboBox::drop-down {
    subcontrol-origin: border; subcontrol-position: top right; width: 20px;
    background: @RAISED@; border: none; border-left: 1px solid @LINE@;
}
QAbstractSpinBox { padding-right: 20px; }
/* The entry inside a spin box is already padded by the box around it. */
QAbstractSpinBox QLineEdit { padding: 0; border: none; background: transparent; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button {
    subcontrol-origin: border; width: 18px; background: @RAISED@; border: none;
    border-left: 1px solid @LINE@;
}
QAbstractSpinBox::up-button { subcontrol-position: top right; }
QAbstractSpinBox::down-button { subcontrol-position: bottom right; }
QComboBox::down-arrow, QAbstractSpinBox::down-arrow {
    image: url("@ARROWS@/down.png"); width: 9px; height: 5px;
}
QAbstractSpinBox::up-arrow { image: url("@ARROWS@/up.png"); width: 9px; height: 5px; }
QComboBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:disabled {
    image: url("@ARROWS@/down_off.png");
}
QAbstractSpinBox::up-arrow:disabled { image: url("@ARROWS@/up_off.png"); }
/* Lists, the combobox's pop-down list among them. */
QAbstractItemView {
    background: @FIELD@; color: @TEXT@; border: 1px solid @LINE@; outline: none;
    selection-background-color: @ACCENT@; selection-color: white;
}
QComboBox QAbstractItemView::item { min-height: 20px; }
QComboBox QAbstractItemView::item:selected { background: @ACCENT@; color: white; }

QPlainTextEdit, QTextEdit {
    background: @FIELD@; color: @TEXT@; border: 1px solid @LINE@; padding: 6px 8px;
    selection-background-color: @ACCENT@; selection-color: white;
}
QPlainTextEdit:focus, QTextEdit:focus { border-color: @ACCENT@; }
QPlainTextEdit:disabled, QTextEdit:disabled { color: @DIM@; }

QRadioButton, QCheckBox {
    background: @PANEL@; color: @TEXT@; padding: 3px 0px; spacing: 6px;
}
QRadioButton::indicator, QCheckBox::indicator {
    width: 12px; height: 12px; background: @FIELD@; border: 1px solid @LINE@;
}
QRadioButton::indicator { border-radius: 7px; }
QRadioButton:disabled, QCheckBox:disabled { color: @DIM@; }
QRadioButton::indicator:disabled, QCheckBox::indicator:disabled { background: @PANEL@; }
QCheckBox::indicator:checked { background: @ACCENT@; border-color: @ACCENT@; }
QRadioButton::indicator:checked {
    background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5,
                                stop: 0 @ACCENT@, stop: 0.5 @ACCENT@, stop: 0.6 @FIELD@,
                                stop: 1 @FIELD@);
}

QTabWidget { background: @BG@; }
QTabWidget::pane { background: @PANEL@; border: none; top: 0px; }
QTabBar { background: @BG@; }
QTabBar::tab {
    background: @BG@; color: @SUB@; padding: 7px 15px; border: none; margin: 0px;
}
QTabBar::tab:selected { background: @PANEL@; color: @TEXT@; padding: 11px 17px; }

QProgressBar {
    background: @LINE@; border: none; min-height: 8px; max-height: 8px; color: transparent;
}
QProgressBar::chunk { background: @ACCENT@; }

QScrollArea { background: @PANEL@; border: none; }
QScrollBar:vertical { background: @PANEL@; width: 12px; margin: 0px; border: none; }
QScrollBar:horizontal { background: @PANEL@; height: 12px; margin: 0px; border: none; }
QScrollBar::handle { background: @LINE@; border-radius: 4px; }
QScrollBar::handle:hover { background: @DIM@; }
QScrollBar::handle:vertical { min-height: 24px; margin: 2px; }
QScrollBar::handle:horizontal { min-width: 24px; margin: 2px; }
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0px; height: 0px; border: none; background: none;
}
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QAbstractScrollArea::corner { background: @PANEL@; }

QMenu { background: @FIELD@; color: @TEXT@; border: 1px solid @LINE@; }
QMenu::item:selected { background: @ACCENT@; color: white; }
QMenu::item:disabled { color: @DIM@; }
)qss";

// The arrows of comboboxes and spin boxes: a stylesheet colours an arrow only through a picture,
// so the pictures are drawn once per process into a temporary folder removed at exit. The folder
// is one of ours (the process id in its name), so one a killed window leaves is swept away by the
// next run like every other stale temporary file.
QString arrow_folder() {
    // Static, so the folder and its pictures last as long as the process and every later call
    // returns the same path.
    static std::optional<base::TempDir> made;
    // Set before the attempt, so a failed folder creation is not retried: every later call finds
    // `made` empty and returns an empty string, and the sheet's arrow urls then carry no folder.
    static bool drawn = false;
    if (!drawn) {
        drawn = true;
        try {
            made.emplace("sorvane_theme_");
        } catch (const std::exception&) {
            return {};
        }
        const QDir dir(QString::fromStdString(made->path().string()));
        const struct {
            const char* name;
            bool up;
            const char* colour;
        } arrows[] = {{"down", false, SUB},
                      {"down_off", false, DIM},
                      {"up", true, SUB},
                      {"up_off", true, DIM}};
        for (const auto& a : arrows) {
            // 9 × 5 pixels, the same width and height the sheet gives every arrow, so the picture
            // is shown without scaling.
            QImage img(9, 5, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(a.colour));
            QPolygonF tri;
            if (a.up) {
                // Up arrow: base along the bottom edge (y = 5), tip at the top centre (x = 4.5).
                tri << QPointF(0, 5) << QPointF(9, 5) << QPointF(4.5, 0);
            } else {
                // Down arrow: base along the top edge, tip at the bottom centre.
                tri << QPointF(0, 0) << QPointF(9, 0) << QPointF(4.5, 5);
            }
            p.drawPolygon(tri);
            // Painting is finished before the image is written, so the file holds the whole
            // triangle.
            p.end();
            // The file name is the entry's name plus ".png", e.g. "down_off" gives down_off.png,
            // which the sheet uses for the arrow of a disabled combobox or spin box.
            img.save(dir.filePath(QString::fromUtf8(a.name) + QStringLiteral(".png")));
        }
    }
    // The folder's path, or an empty string when it could not be made.
    return made ? QString::fromStdString(made->path().string()) : QString();
}

QPalette dark_palette() {
    QPalette p;
    // Every colour group is set to the normal colour first and only then is Disabled overridden;
    // in the other order the All call would overwrite the disabled colour. Active and Inactive
    // therefore always share the same colours.
    const auto set = [&p](QPalette::ColorRole role, const char* normal, const char* disabled) {
        p.setColor(QPalette::All, role, QColor(normal));
        p.setColor(QPalette::Disabled, role, QColor(disabled));
    };
    set(QPalette::Window, PANEL, PANEL);
    set(QPalette::WindowText, TEXT, DIM);
    set(QPalette::Base, FIELD, PANEL);
    set(QPalette::AlternateBase, PANEL, PANEL);
    set(QPalette::Text, TEXT, DIM);
    set(QPalette::PlaceholderText, DIM, DIM);
    set(QPalette::Button, RAISED, PANEL);
    set(QPalette::ButtonText, TEXT, DIM);
    set(QPalette::BrightText, KNOB, DIM);
    set(QPalette::Highlight, ACCENT, LINE);
    set(QPalette::HighlightedText, KNOB, DIM);
    set(QPalette::ToolTipBase, RAISED, RAISED);
    set(QPalette::ToolTipText, TEXT, TEXT);
    set(QPalette::Link, ACCENT, DIM);
    set(QPalette::LinkVisited, ACCENT_HI, DIM);
    set(QPalette::Light, LINE, LINE);
    set(QPalette::Midlight, LINE, LINE);
    set(QPalette::Mid, LINE, LINE);
    set(QPalette::Dark, BG, BG);
    set(QPalette::Shadow, BG, BG);
    return p;
}

// Unpolish and polish make the style match the sheet's rules against the widget's current dynamic
// properties again; updateGeometry lets layouts see a size hint changed by new padding or font
// size, and update repaints the widget.
void repolish(QWidget* w) {
    QStyle* style = w->style();
    style->unpolish(w);
    style->polish(w);
    w->updateGeometry();
    w->update();
}

// Containers that keep their look and state when a group is switched: disabling one in Qt
// would also disable everything it holds, whatever the group operation decides for it.
bool is_frame(const QWidget* w) {
    // Plain QWidget and QFrame are matched by their exact meta-object, so subclasses such as
    // QLabel (a QFrame) do not count as frames; stacked widgets, group boxes and splitters count
    // with their subclasses.
    const QMetaObject* m = w->metaObject();
    return m == &QWidget::staticMetaObject || m == &QFrame::staticMetaObject ||
           qobject_cast<const QStackedWidget*>(w) || qobject_cast<const QGroupBox*>(w) ||
           qobject_cast<const QSplitter*>(w);
}

// Controls whose child widgets are their own parts (arrows, inner editors, pop-ups, scroll
// bars): they follow the control, and some are switched by the control itself, so the group
// operation leaves them to it.
bool has_own_parts(const QWidget* w) {
    // A QPlainTextEdit is a QAbstractScrollArea, so a text field is switched whole and its
    // viewport is not visited; QScrollArea never reaches this test because visit_enabled handles
    // it first.
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QTabBar*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QProgressBar*>(w);
}

void visit_enabled(QWidget* w, bool ok) {
    // A switch or slider is switched through its own flag, which mutes its colours and makes it
    // ignore clicks; its Qt enabled state is left untouched.
    if (auto* t = qobject_cast<Toggle*>(w)) {
        t->set_enabled(ok);
        return;
    }
    if (auto* s = qobject_cast<Slider*>(w)) {
        s->set_enabled(ok);
        return;
    }
    // A scroll page stays scrollable; only what it shows is switched.
    if (auto* area = qobject_cast<QScrollArea*>(w)) {
        // A scroll area without a content widget has nothing to switch.
        if (area->widget()) visit_enabled(area->widget(), ok);
        return;
    }
    // A frame is neither disabled nor enabled itself, only searched, so each child keeps the state
    // this walk gives it.
    if (!is_frame(w)) {
        // Text fields go here too: their disabled look is the dim text of the stylesheet.
        w->setEnabled(ok);
        if (has_own_parts(w)) return;
    }
    // Only widget children are visited, and any that is a window of its own (a dialog parented
    // here) is skipped.
    for (QObject* child : w->children()) {
        auto* cw = qobject_cast<QWidget*>(child);
        if (cw && !cw->isWindow()) visit_enabled(cw, ok);
    }
}

}  // namespace

// E.g. scale 2 gives 15 points on macOS and 12 elsewhere; a negative scale makes the fonts
// smaller.
int base_size(bool macos, int scale) {
    return (macos ? 13 : 10) + scale;
}

QString pick_family(const QStringList& available, const QString& fallback) {
    // The outer loop runs over FONT_FAMILIES, so their order decides the choice, not the order of
    // `available`; the first preferred name found wins.
    for (const char* preferred : FONT_FAMILIES) {
        const QString name = QString::fromUtf8(preferred);
        for (const QString& have : available) {
            // Compared without case, and returned as spelled in `available`, so Qt receives a
            // family name it knows.
            if (have.compare(name, Qt::CaseInsensitive) == 0) return have;
        }
    }
    // No preferred family is installed.
    return fallback;
}

Fonts fonts_for(const QString& family, int base) {
    // The point sizes derive from `base`: for base 10, small and section are 8, bold is 10, title
    // is 18 and big is 22.
    const auto font = [&family](int size, bool bold) {
        QFont f(family);
        f.setPointSize(size);
        f.setWeight(bold ? QFont::Bold : QFont::Normal);
        return f;
    };
    return Fonts{.base = font(base, false),
                 .small = font(base - 2, false),
                 .bold = font(base, true),
                 .title = font(base + 8, true),
                 .big = font(base + 12, true),
                 .section = font(base - 2, true)};
}

QString style_sheet(const Fonts& fonts) {
    // Each key is closed by @ on both sides, so no key is found inside another: "@ACCENT@" does
    // not match within "@ACCENT_HI@". The sheet's small, title and big sizes come from the fonts,
    // so they follow the user's scale; calling arrow_folder here draws the arrows on first use.
    const std::pair<const char*, QString> subst[] = {
        {"@BG@", BG},
        {"@PANEL@", PANEL},
        {"@RAISED@", RAISED},
        {"@FIELD@", FIELD},
        {"@LINE@", LINE},
        {"@TEXT@", TEXT},
        {"@SUB@", SUB},
        {"@DIM@", DIM},
        {"@ACCENT_HI@", ACCENT_HI},
        {"@ACCENT_OFF_BG@", ACCENT_OFF_BG},
        {"@ACCENT_OFF_FG@", ACCENT_OFF_FG},
        {"@ACCENT@", ACCENT},
        {"@OK@", OK},
        {"@WARN@", WARN},
        {"@NEUTRAL_ACTIVE@", NEUTRAL_ACTIVE},
        {"@SMALL@", QString::number(fonts.small.pointSize())},
        {"@TITLE@", QString::number(fonts.title.pointSize())},
        {"@BIG@", QString::number(fonts.big.pointSize())},
        {"@ARROWS@", arrow_folder()},
    };
    QString sheet = QString::fromUtf8(SHEET);
    // Every occurrence of each key is replaced, one key after another.
    for (const auto& [key, value] : subst) sheet.replace(QLatin1String(key), value);
    return sheet;
}

QString choose_family() {
    // Falls back to the application's current font family when no preferred one is installed.
    return pick_family(QFontDatabase::families(), QGuiApplication::font().family());
}

Fonts make_fonts(int scale) {
    return fonts_for(choose_family(), base_size(IS_MACOS, scale));
}

Fonts apply_theme(QWidget* root, int scale) {
    // Called before the root check, so it also receives a null root.
    smooth_scroll::install(root);
    const Fonts fonts = make_fonts(scale);
    // The base font becomes the application default; widgets needing the other sizes use the
    // returned Fonts.
    QApplication::setFont(fonts.base);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(dark_palette());
    qApp->setStyleSheet(style_sheet(fonts));
    // Without a root only the application-wide settings are made.
    if (root) {
        // Marks the root for the sheet's root rule; the repolish that follows is what lets the
        // rule take effect.
        root->setProperty(ROOT_PROPERTY, true);
        repolish(root);
    }
    return fonts;
}

void use_style(QWidget* w, const char* style) {
    // The value names a rule of the sheet, e.g. "Accent.TButton"; a changed dynamic property does
    // not reapply the sheet by itself, hence the repolish.
    w->setProperty(STYLE_PROPERTY, QString::fromUtf8(style));
    repolish(w);
}

// ---------------------------------------------------------------------------------------------
// Toggle

Toggle::Toggle(QWidget* master, BoolVar& variable, std::function<void()> command, const QColor& bg)
    : QWidget(master), var_(variable), command_(std::move(command)), bg_(bg) {
    // Fixed at the class's W × H, the same constants paintEvent draws with.
    setFixedSize(W, H);
    // Clicking the switch does not take the keyboard focus away from another widget.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Repaints on every change of the variable, including changes made elsewhere; the id is kept
    // for unwatching in the destructor.
    watch_id_ = var_.watch([this] { update(); });
    // A weak handle on the variable's lifetime, letting the destructor tell whether the variable
    // still exists.
    var_alive_ = var_.lifetime();
}

Toggle::~Toggle() {
    // The variable may already be gone when the window's owner destroyed it first.
    if (!var_alive_.expired()) var_.unwatch(watch_id_);
}

// Stores the flag read by paintEvent and mousePressEvent instead of calling QWidget::setEnabled.
void Toggle::set_enabled(bool ok) {
    enabled_ = ok;
    setCursor(ok ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void Toggle::paintEvent(QPaintEvent*) {
    const bool on = var_.get();
    // Enabled: accent when on, SWITCH_OFF when off; disabled: MUTED_ACCENT when on, MUTED_TRACK
    // when off.
    const QColor track(enabled_ ? (on ? ACCENT : SWITCH_OFF) : (on ? MUTED_ACCENT : MUTED_TRACK));
    const QColor knob(enabled_ ? KNOB : MUTED_KNOB);
    constexpr double w = W, h = H;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The rounded ends leave the corners uncovered, so the whole widget is first filled with the
    // owner's background.
    p.fillRect(rect(), bg_);
    // Track: two end discs joined by a rectangle, all in the track colour.
    p.setPen(QPen(track, 1));
    p.setBrush(track);
    // The left disc spans 1 … h − 1 and the right one w − h + 1 … w − 1, joined by a rectangle
    // between their centres, h/2 … w − h/2: a track inset one pixel all round.
    p.drawEllipse(QRectF(QPointF(1, 1), QPointF(h - 1, h - 1)));
    p.drawEllipse(QRectF(QPointF(w - h + 1, 1), QPointF(w - 1, h - 1)));
    p.drawRect(QRectF(QPointF(h / 2, 1), QPointF(w - h / 2, h - 1)));
    // Knob: right when on.
    const double x = on ? w - h + 3 : 3;
    p.setPen(Qt::NoPen);
    p.setBrush(knob);
    p.drawEllipse(QRectF(QPointF(x, 3), QPointF(x + h - 6, h - 3)));
}

void Toggle::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !enabled_) return;
    // The value is flipped first, so the command already sees the new state; the watch callback
    // repaints the switch.
    var_.set(!var_.get());
    if (command_) command_();
}

// ---------------------------------------------------------------------------------------------
// Slider

Slider::Slider(QWidget* master, RealVar& variable, double lo, double hi, int length,
               std::function<void()> command, const QColor& bg)
    : QWidget(master),
      var_(variable),
      lo_(lo),
      hi_(hi),
      length_(length),
      command_(std::move(command)),
      bg_(bg) {
    // Fixed height; at least `length` wide and free to grow sideways in a layout.
    setFixedHeight(H);
    setMinimumWidth(length_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    watch_id_ = var_.watch([this] { update(); });
    var_alive_ = var_.lifetime();
}

Slider::~Slider() {
    // The variable may already be gone when the window's owner destroyed it first.
    if (!var_alive_.expired()) var_.unwatch(watch_id_);
}

// The variable itself is not clamped to the new range; knob_x clamps it only for drawing.
void Slider::set_range(double lo, double hi) {
    lo_ = lo;
    hi_ = hi;
    update();
}

void Slider::set_enabled(bool ok) {
    enabled_ = ok;
    setCursor(ok ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

namespace {

// The width the slider draws in: before the first layout the widget may be narrower than it
// asked to be.
double drawn_width(const QWidget* w, int length) {
    return std::max(w->width(), length);
}

}  // namespace

double Slider::knob_x() const {
    // At least one pixel, so the division below stays finite even when the widget is no wider than
    // 2·PAD.
    const double span = std::max(1.0, drawn_width(this, length_) - 2 * PAD);
    // An empty or reversed range (the owner's mistake) pins the knob to the left end.
    if (!(hi_ > lo_)) return PAD;
    // Safe for std::clamp, whose low bound must not exceed the high one: the test above returns
    // before a reversed range. A value outside the range is drawn at the nearer end.
    const double v = std::clamp(var_.get(), lo_, hi_);
    // E.g. lo 0, hi 10 and value 2.5 put the knob a quarter of the span right of PAD.
    return PAD + span * (v - lo_) / (hi_ - lo_);
}

void Slider::paintEvent(QPaintEvent*) {
    const double w = drawn_width(this, length_);
    const double x = knob_x();
    const QColor fill(enabled_ ? ACCENT : MUTED_ACCENT);
    const QColor knob(enabled_ ? KNOB : MUTED_KNOB);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), bg_);
    // The whole track in the line colour, 4 pixels thick at y = 12, with round caps; the fill then
    // covers it from the left end to the knob.
    p.setPen(QPen(QColor(LINE), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QLineF(PAD, 12, w - PAD, 12));
    p.setPen(QPen(fill, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QLineF(PAD, 12, x, 12));
    p.setPen(QPen(fill, 2));
    p.setBrush(knob);
    // A 16-pixel knob centred on the track at (x, 12).
    p.drawEllipse(QRectF(QPointF(x - 8, 4), QPointF(x + 8, 20)));
}

void Slider::set_from_pointer(double x) {
    const double span = std::max(1.0, drawn_width(this, length_) - 2 * PAD);
    // The reverse of knob_x: a pointer at PAD + span/2 gives r = 0.5 and the value lo + (hi −
    // lo)/2; pointers past either end give lo or hi.
    const double r = std::clamp((x - PAD) / span, 0.0, 1.0);
    var_.set(lo_ + r * (hi_ - lo_));
    // Runs on every press and every drag step, even when the value has not changed.
    if (command_) command_();
}

void Slider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !enabled_) return;
    set_from_pointer(e->position().x());
}

void Slider::mouseMoveEvent(QMouseEvent* e) {
    // buttons() is the set of buttons held during the move, unlike button() in a press, so only
    // drags with the left button held move the knob.
    if (!(e->buttons() & Qt::LeftButton) || !enabled_) return;
    set_from_pointer(e->position().x());
}

// ---------------------------------------------------------------------------------------------
// Groups and text fields

void set_enabled(QWidget* w, bool ok) {
    // Applies visit_enabled to the whole tree under `w`, `w` included.
    visit_enabled(w, ok);
}

QPlainTextEdit* make_text(QWidget* master, int height, const QFont* font) {
    auto* text = new QPlainTextEdit(master);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WordWrap);
    // No frame, so the sheet's border and padding alone draw the edge.
    text->setFrameShape(QFrame::NoFrame);
    // The stylesheet's padding is the whole inner margin.
    text->document()->setDocumentMargin(0);
    if (font) text->setFont(*font);
    // Polishing applies the sheet's padding to the contents margins before they are measured
    // below.
    text->ensurePolished();
    const QMargins m = text->contentsMargins();
    // `height` counts text lines, at least one.
    const int lines = std::max(1, height);
    // Lines times line spacing plus the top and bottom margins: e.g. 4 lines of 17 pixels with
    // 7-pixel margins give 82 pixels.
    text->setFixedHeight(lines * QFontMetrics(text->font()).lineSpacing() + m.top() + m.bottom());
    return text;
}

}  // namespace page_flip_theme
