// The window's one dark look: the palette, the fonts, the named styles that widgets pick by
// name, a drawn on/off switch and a thin slider, enabling or disabling a whole group of
// controls, and the dark multi-line text field.
//
// A widget names its look with use_style(w, "Sub.TLabel"); the names are those of the style
// table (a prefix before the dot refines the plain style after it, "Chip.TButton" over
// "TButton"). apply_theme turns the whole table into one application stylesheet and palette.
//
// Window thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "page_flip_theme/var.hpp"

class QPlainTextEdit;

namespace page_flip_theme {

// Palette.
inline constexpr const char* BG = "#101218";
inline constexpr const char* PANEL = "#171a21";
inline constexpr const char* RAISED = "#1f232c";
inline constexpr const char* FIELD = "#0d0f14";
inline constexpr const char* LINE = "#2a2f3b";
inline constexpr const char* TEXT = "#e9ecf3";
inline constexpr const char* SUB = "#8e97a8";
inline constexpr const char* DIM = "#565d6c";
inline constexpr const char* ACCENT = "#ff5d4a";
inline constexpr const char* ACCENT_HI = "#ff7a69";
inline constexpr const char* OK = "#3ddc97";
inline constexpr const char* WARN = "#ffb020";

// Font families in order of preference; the first one installed is used, else the toolkit's
// default family.
inline constexpr const char* FONT_FAMILIES[] = {
    "Hiragino Sans", "ヒラギノ角ゴシック", "Hiragino Kaku Gothic ProN",
    "Yu Gothic UI",  "Meiryo UI",          "Noto Sans CJK JP"};

// The named fonts of the window (sizes in points; b = base).
struct Fonts {
    QFont base;     // b
    QFont small;    // b − 2
    QFont bold;     // b, bold
    QFont title;    // b + 8, bold
    QFont big;      // b + 12, bold
    QFont section;  // b − 2, bold
};

// The family the window uses: the first of FONT_FAMILIES that Qt knows, else Qt's default.
QString choose_family();

// The font set for a base size of 10 (13 on macOS) plus `scale`.
Fonts make_fonts(int scale);

// Installs the scrolling rules, the palette and the style table for the application showing
// `root` (its background becomes BG) and returns the font set. Call once, before the window's
// widgets are made.
Fonts apply_theme(QWidget* root, int scale = 0);

// Gives `w` the named look ("Sub.TLabel", "Accent.TButton", "Seg.Toolbutton", …).
void use_style(QWidget* w, const char* style);

// A drawn 44 × 24 switch bound to a flag. A click on an enabled switch flips the flag, then
// calls `command`; writing the flag from code redraws it without calling `command`.
class Toggle : public QWidget {
    Q_OBJECT
public:
    static constexpr int W = 44;
    static constexpr int H = 24;

    Toggle(QWidget* master, BoolVar& variable, std::function<void()> command = {},
           const QColor& bg = QColor(PANEL));
    ~Toggle() override;

    void set_enabled(bool ok);
    bool is_enabled() const { return enabled_; }
    QSize sizeHint() const override { return {W, H}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    BoolVar& var_;
    int watch_id_;
    std::weak_ptr<const void> var_alive_;
    std::function<void()> command_;
    QColor bg_;
    bool enabled_ = true;
};

// A drawn slider, `length` pixels wide (it may grow) and 24 high, bound to a real number in
// [lo, hi]. A press or drag on an enabled slider sets the value from the pointer, then calls
// `command`; the value is continuous (the owner rounds when it needs steps).
class Slider : public QWidget {
    Q_OBJECT
public:
    static constexpr int PAD = 10;
    static constexpr int H = 24;

    Slider(QWidget* master, RealVar& variable, double lo = 0.0, double hi = 1.0, int length = 160,
           std::function<void()> command = {}, const QColor& bg = QColor(PANEL));
    ~Slider() override;

    // `hi` must stay greater than `lo`; the knob moves at once.
    void set_range(double lo, double hi);
    double lo() const { return lo_; }
    double hi() const { return hi_; }
    void set_enabled(bool ok);
    bool is_enabled() const { return enabled_; }
    QSize sizeHint() const override { return {length_, H}; }

    // The knob's x for the current value and width (what is drawn).
    double knob_x() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void set_from_pointer(double x);

    RealVar& var_;
    int watch_id_;
    std::weak_ptr<const void> var_alive_;
    double lo_, hi_;
    int length_;
    std::function<void()> command_;
    QColor bg_;
    bool enabled_ = true;
};

// Enables or disables `w` and every widget inside it: switches and sliders through their own
// set_enabled, everything else through its disabled state; plain frames and separators keep
// their look (disabling them would also disable what they hold).
void set_enabled(QWidget* w, bool ok);

// A dark multi-line text field `height` lines high, wrapping at words, in `font` (the
// application font when null).
QPlainTextEdit* make_text(QWidget* master, int height = 3, const QFont* font = nullptr);

}  // namespace page_flip_theme
