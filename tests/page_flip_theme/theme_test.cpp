// The dark theme as the user sees it: fonts, the named styles read back from grabs of real
// widgets, the drawn switch and slider driven by real mouse events, group enabling and the dark
// text field.
#include "page_flip_theme/theme.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

#include "page_flip_theme/theme_internal.hpp"

// Failure messages show texts and colours as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace page_flip_theme {
namespace {

// The theme is applied once for the whole program, as the window does, at the window's scale
// for this system (−1).
class ThemeEnvironment : public testing::Environment {
public:
    // Runs once before any test. The root widget exists before apply_theme is called so the theme
    // can style it, and the returned Fonts is kept for every test to compare against.
    void SetUp() override {
        root = new QWidget;
        fonts = std::make_unique<Fonts>(apply_theme(root, -1));
    }
    // The root and everything parented to it are deleted before the fonts are dropped. Both are
    // static members so that free helpers and tests can reach the one environment's state.
    void TearDown() override {
        delete root;
        fonts.reset();
    }
    // Both stay null until SetUp runs, so fonts() and tests that snap the root are only usable
    // inside a test body.
    static inline QWidget* root = nullptr;
    static inline std::unique_ptr<Fonts> fonts;
};
// gtest takes ownership of the registered environment and deletes it after TearDown. The pointer
// exists only so the registration runs during static initialisation, hence maybe_unused.
[[maybe_unused]] testing::Environment* const theme_environment =
    testing::AddGlobalTestEnvironment(new ThemeEnvironment);

// Dereferences the environment's unique_ptr, so it is valid only between SetUp and TearDown.
const Fonts& fonts() {
    return *ThemeEnvironment::fonts;
}

// The grab repaints the widget into a pixmap. Converting to RGB32 gives every snapshot one pixel
// format, so pixelColor reads compare the same way whatever the platform's pixmap format.
QImage snap(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the window shows of `w` once pending repaints are done: unlike a grab, which paints the
// widget afresh, this catches a widget that does not repaint when its state changes.
QImage on_screen(QWidget* w) {
    // Flushes queued update and paint events, so a repaint that a state change scheduled lands
    // before the window is grabbed.
    QApplication::processEvents();
    // grabWindow works on the whole top-level window, so the widget's top-left corner is mapped
    // into window coordinates. The widget's own width and height then bound the grabbed area.
    const QPoint origin = w->mapTo(w->window(), QPoint(0, 0));
    return w->screen()
        ->grabWindow(w->window()->winId(), origin.x(), origin.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// "#rrggbb" of a pixel, so that a mismatch prints both colours.
QString at(const QImage& img, int x, int y) {
    // QColor::name gives lowercase "#rrggbb" without alpha, the same form hex() produces.
    return img.pixelColor(x, y).name();
}

// Brings a theme constant or a colour name to the same "#rrggbb" form as at(), so EXPECT_EQ
// compares strings of one shape; "white" becomes "#ffffff".
QString hex(const char* colour) {
    return QColor(colour).name();
}

// Compares each channel on its own and ignores alpha. For example, #102030 against #1a2a3a differs
// by 10 on every channel, so it matches at tolerance 10 but not at 9.
bool close_to(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of `img` (inside `area`, or everywhere) within `tolerance` of `colour` on every channel:
// text is antialiased, so its colour shows at the cores of the strokes only.
int count_close(const QImage& img, const char* colour, int tolerance = 24, QRect area = {}) {
    // A default-constructed QRect is null, so leaving out the area means the whole image.
    if (area.isNull()) area = img.rect();
    const QColor c(colour);
    int n = 0;
    // QRect's bottom() and right() are inclusive, which is why both loops use <= and cover every
    // pixel of the area.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (close_to(img.pixelColor(x, y), c, tolerance)) ++n;
        }
    }
    return n;
}

// A shown top-level window that the widgets of one test live in.
class Themed : public testing::Test {
protected:
    // The window is sized before it is shown so every test grabs from the same 480×320 layout. A
    // failed ASSERT here returns from show() only, after recording a fatal failure, and the
    // calling test carries on.
    void show() {
        host_.resize(480, 320);
        host_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
    }
    // Declared before the window so that they outlive the widgets bound to them.
    BoolVar flag_{false};
    RealVar value_{0.0};
    // Every widget a test creates with new is parented here, so Qt deletes them all when the
    // fixture is destroyed, before flag_ and value_.
    QWidget host_;
};

// ---------------------------------------------------------------------------------------------
// Fonts

TEST(ThemeFonts, SizesAndWeightsFollowTheSystemAndScale) {
    struct Case {
        bool macos;
        int scale;
        int base, small, title, big;
    };
    // In every row small is base − 2, title is base + 8 and big is base + 12. For example, macOS
    // at −2 gives 11, 9, 19 and 23.
    const Case cases[] = {
        {true, -2, 11, 9, 19, 23},
        {false, -1, 9, 7, 17, 21},
        {false, 0, 10, 8, 18, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "macos=" << c.macos << " scale=" << c.scale);
        // QFont::family reports the requested name, so these checks hold whether or not the
        // made-up family is installed.
        const Fonts f = fonts_for(QStringLiteral("Some Sans"), base_size(c.macos, c.scale));
        EXPECT_EQ(f.base.pointSize(), c.base);
        EXPECT_EQ(f.small.pointSize(), c.small);
        // bold shares base's size and section shares small's, so only the weight tells each pair
        // apart.
        EXPECT_EQ(f.bold.pointSize(), c.base);
        EXPECT_EQ(f.title.pointSize(), c.title);
        EXPECT_EQ(f.big.pointSize(), c.big);
        EXPECT_EQ(f.section.pointSize(), c.small);
        EXPECT_FALSE(f.base.bold());
        EXPECT_FALSE(f.small.bold());
        EXPECT_TRUE(f.bold.bold());
        EXPECT_TRUE(f.title.bold());
        EXPECT_TRUE(f.big.bold());
        EXPECT_TRUE(f.section.bold());
        EXPECT_EQ(f.title.family(), QStringLiteral("Some Sans"));
    }
}

TEST(ThemeFonts, FirstPreferredFamilyInstalledElseTheDefault) {
    const QString fallback = QStringLiteral("DejaVu Sans");
    struct Case {
        QStringList available;
        QString expected;
    };
    const Case cases[] = {
        // Preference order wins over the order of the installed list.
        {{"DejaVu Sans", "Noto Sans CJK JP", "Meiryo UI", "Yu Gothic UI"}, "Yu Gothic UI"},
        {{"Noto Sans CJK JP", "ヒラギノ角ゴシック"}, "ヒラギノ角ゴシック"},
        // Installed names are matched without regard to case and kept as installed.
        {{"noto sans cjk jp"}, "noto sans cjk jp"},
        // Near misses are not the preferred family.
        {{"Noto Sans CJK JP Bold", "Noto Sans CJK KR", "Hiragino"}, fallback},
        {{}, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.available.join(QStringLiteral(", ")).toStdString());
        // The expected results show that pick_family walks its own preference list and not the
        // installed list, compares names without regard to case, returns the installed spelling,
        // and needs a whole-name match before falling back.
        EXPECT_EQ(pick_family(c.available, fallback), c.expected);
    }
}

TEST(ThemeFonts, AppliedThemeUsesTheInstalledCjkFontAtTheWindowsScale) {
    // The setup installs fonts-noto-cjk; none of the other preferred families exist here.
    EXPECT_EQ(choose_family(), QStringLiteral("Noto Sans CJK JP"));
    EXPECT_EQ(fonts().base.family(), QStringLiteral("Noto Sans CJK JP"));
    // These sizes equal the non-macOS row at scale −1 in SizesAndWeightsFollowTheSystemAndScale,
    // the scale the environment passed to apply_theme.
    EXPECT_EQ(fonts().base.pointSize(), 9);
    EXPECT_EQ(fonts().small.pointSize(), 7);
    EXPECT_EQ(fonts().title.pointSize(), 17);
    EXPECT_EQ(fonts().big.pointSize(), 21);
    // apply_theme also set the application-wide font, so widgets without a named style start in
    // the base font.
    EXPECT_EQ(QApplication::font().family(), fonts().base.family());
    EXPECT_EQ(QApplication::font().pointSize(), 9);
    // The main window itself is drawn in the window background.
    const QImage root = snap(ThemeEnvironment::root);
    // The centre pixel of the freshly painted root shows the window background.
    EXPECT_EQ(at(root, root.width() / 2, root.height() / 2), hex(BG));
}

// ---------------------------------------------------------------------------------------------
// Named styles

TEST_F(Themed, LabelStylesDrawTheirColoursAndFonts) {
    struct Case {
        const char* style;  // "" for the plain label
        bool enabled;
        const char* bg;
        const char* fg;
        const char* not_fg;  // a colour the text must not have, or null
        QFont Fonts::*font;
    };
    // Pointers to Fonts members let each row name its expected font. They are resolved against
    // fonts() only after the widgets are built.
    constexpr auto base = &Fonts::base;
    constexpr auto small = &Fonts::small;
    const Case cases[] = {
        {"", true, PANEL, TEXT, nullptr, base},
        {"Sub.TLabel", true, PANEL, SUB, TEXT, small},
        {"Warn.TLabel", true, PANEL, WARN, nullptr, small},
        {"Ok.TLabel", true, PANEL, OK, nullptr, small},
        {"Section.TLabel", true, PANEL, ACCENT, nullptr, &Fonts::section},
        {"Big.TLabel", true, PANEL, TEXT, nullptr, &Fonts::big},
        {"Head.TLabel", true, BG, TEXT, nullptr, &Fonts::title},
        {"HeadSub.TLabel", true, BG, SUB, nullptr, small},
        {"Foot.TLabel", true, BG, SUB, nullptr, small},
        {"Prev.TLabel", true, FIELD, SUB, nullptr, base},
        // The plain label's disabled look holds for every label style, over their own colours.
        {"", false, PANEL, DIM, TEXT, base},
        {"Warn.TLabel", false, PANEL, DIM, WARN, small},
        {"Head.TLabel", false, PANEL, DIM, TEXT, &Fonts::title},
    };
    auto* layout = new QVBoxLayout(&host_);
    std::vector<QLabel*> labels;
    for (const Case& c : cases) {
        // The mix of kanji, Latin letters and digits leaves enough stroke cores in any font for
        // count_close to find at least three pixels of the text colour.
        auto* label = new QLabel(QStringLiteral("警告 WARN 88"), &host_);
        // An empty style string fails the first-character test, so the plain label keeps the look
        // apply_theme gave all labels.
        if (*c.style) use_style(label, c.style);
        label->setEnabled(c.enabled);
        layout->addWidget(label);
        labels.push_back(label);
    }
    // All labels are laid out in one window before it is shown, so each has its final size when it
    // is snapped.
    show();
    for (size_t i = 0; i < labels.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "style '" << c.style << "' enabled=" << c.enabled);
        const QImage img = snap(labels[i]);
        // Pixel (1, 1) lies in the label's corner, clear of the glyphs, so it shows the style's
        // background.
        EXPECT_EQ(at(img, 1, 1), hex(c.bg));
        EXPECT_GE(count_close(img, c.fg), 3);
        if (c.not_fg) {
            EXPECT_EQ(count_close(img, c.not_fg), 0);
        }
        // Only size and weight are compared against the expected Fonts member.
        EXPECT_EQ(labels[i]->font().pointSize(), (fonts().*c.font).pointSize());
        EXPECT_EQ(labels[i]->font().bold(), (fonts().*c.font).bold());
    }
    // Restyling a shown label takes effect at once.
    use_style(labels[0], "Warn.TLabel");
    // on_screen, unlike snap, shows what the window displays without a fresh paint, so a label
    // that changed style without repainting would fail here.
    EXPECT_GE(count_close(on_screen(labels[0]), WARN), 3);
    EXPECT_EQ(labels[0]->font().pointSize(), fonts().small.pointSize());
}

TEST_F(Themed, ButtonStylesDrawTheirColoursInEachState) {
    struct Case {
        const char* what;
        bool tool;          // QToolButton instead of QPushButton
        const char* style;  // "" for the plain button
        bool checked;       // checkable and checked
        bool enabled;
        const char* bg;
        const char* border;
        const char* fg;
        int font_pt;  // 0: the base font
    };
    const Case cases[] = {
        {"plain", false, "", false, true, RAISED, LINE, TEXT, 0},
        {"plain, disabled", false, "", false, false, PANEL, LINE, DIM, 0},
        {"main", false, "Accent.TButton", false, true, ACCENT, ACCENT, "white", 0},
        {"main, disabled", false, "Accent.TButton", false, false, "#3a2422", "#3a2422", "#8a6a66",
         0},
        // A chip is a plain button with its own padding and the small font.
        {"chip", false, "Chip.TButton", false, true, RAISED, LINE, TEXT, 7},
        {"chip, disabled", false, "Chip.TButton", false, false, PANEL, LINE, DIM, 7},
        {"segment", false, "Seg.Toolbutton", false, true, RAISED, RAISED, SUB, 0},
        {"segment, chosen", false, "Seg.Toolbutton", true, true, ACCENT, ACCENT, "white", 0},
        // The chosen segment keeps the accent even while disabled.
        {"segment, chosen, disabled", false, "Seg.Toolbutton", true, false, ACCENT, ACCENT, "white",
         0},
        {"segment, disabled", false, "Seg.Toolbutton", false, false, PANEL, PANEL, DIM, 0},
        {"tool segment, chosen", true, "Seg.Toolbutton", true, true, ACCENT, ACCENT, "white", 0},
    };
    auto* layout = new QVBoxLayout(&host_);
    std::vector<QAbstractButton*> buttons;
    for (const Case& c : cases) {
        // The cast gives both branches of the conditional the common type QAbstractButton*.
        QAbstractButton* b = c.tool ? static_cast<QAbstractButton*>(new QToolButton(&host_))
                                    : new QPushButton(&host_);
        b->setText(QStringLiteral("動画 88"));
        // Only the rows meant to be checked are made checkable, because Qt ignores setChecked on a
        // button that is not checkable.
        b->setCheckable(c.checked);
        b->setChecked(c.checked);
        if (*c.style) use_style(b, c.style);
        b->setEnabled(c.enabled);
        layout->addWidget(b);
        buttons.push_back(b);
    }
    show();
    for (size_t i = 0; i < buttons.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const QImage img = snap(buttons[i]);
        const int mid = img.height() / 2;
        // At mid height, x = 4 lies inside the button just past its border and x = 0 lies on the
        // border itself, both left of the centred text.
        EXPECT_EQ(at(img, 4, mid), hex(c.bg));
        EXPECT_EQ(at(img, 0, mid), hex(c.border));
        // A tolerance of 16, tighter than the default 24, keeps the white of the main button from
        // matching the light TEXT of the plain one.
        EXPECT_GE(count_close(img, c.fg, 16), 3);
        // A font_pt of 0 stands for the base font, read from fonts() so the check follows the
        // scale the environment applied.
        EXPECT_EQ(buttons[i]->font().pointSize(), c.font_pt ? c.font_pt : fonts().base.pointSize());
    }
}

TEST_F(Themed, PointerOverAButtonUsesTheActiveColours) {
    auto* layout = new QHBoxLayout(&host_);
    auto* plain = new QPushButton(QStringLiteral("plain"), &host_);
    auto* main = new QPushButton(QStringLiteral("main"), &host_);
    use_style(main, "Accent.TButton");
    auto* seg = new QPushButton(QStringLiteral("seg"), &host_);
    use_style(seg, "Seg.Toolbutton");
    layout->addWidget(plain);
    layout->addWidget(main);
    layout->addWidget(seg);
    show();
    struct Case {
        QPushButton* button;
        const char* bg;
        const char* border;
    };
    const Case cases[] = {
        {plain, "#2a3040", ACCENT},
        {main, ACCENT_HI, ACCENT_HI},
        {seg, "#2a3040", "#2a3040"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->text().toStdString());
        // With no position given, QTest::mouseMove moves the pointer to the widget's centre, which
        // gives the button the hover state the style draws.
        QTest::mouseMove(c.button);
        // Without the pointer really over the button, the idle colours would be drawn and the
        // checks below would compare the wrong state.
        ASSERT_TRUE(c.button->underMouse());
        const QImage img = snap(c.button);
        EXPECT_EQ(at(img, 4, img.height() / 2), hex(c.bg));
        EXPECT_EQ(at(img, 0, img.height() / 2), hex(c.border));
    }
}

TEST_F(Themed, EntryFieldsAreDarkAndGreyWhenDisabled) {
    auto* layout = new QVBoxLayout(&host_);
    // Holds the focus, which would otherwise go to the first field and colour its border.
    auto* focus = new QPushButton(QStringLiteral("focus"), &host_);
    layout->addWidget(focus);
    std::vector<QWidget*> fields;
    for (bool enabled : {true, false}) {
        auto* entry = new QLineEdit(QStringLiteral("入力 88"), &host_);
        auto* spin = new QSpinBox(&host_);
        spin->setValue(88);
        auto* combo = new QComboBox(&host_);
        combo->addItems({QStringLiteral("縦型 88"), QStringLiteral("横型")});
        // The casts make the braced list one of QWidget*, so the three different field types can
        // share one loop.
        for (QWidget* w : {static_cast<QWidget*>(entry), static_cast<QWidget*>(spin),
                           static_cast<QWidget*>(combo)}) {
            w->setEnabled(enabled);
            layout->addWidget(w);
            fields.push_back(w);
        }
    }
    show();
    focus->setFocus();
    for (QWidget* w : fields) {
        // The enabled state is read back from the widget because the list holds the enabled trio
        // first and then the disabled one.
        const bool enabled = w->isEnabled();
        SCOPED_TRACE(testing::Message() << w->metaObject()->className() << " enabled=" << enabled);
        const QImage img = snap(w);
        const int mid = img.height() / 2;
        EXPECT_EQ(at(img, 3, mid), hex(enabled ? FIELD : PANEL));
        EXPECT_EQ(at(img, 0, mid), hex(LINE));
        // Text in the left half, arrows at the right end.
        const QRect text_area(0, 0, img.width() / 2, img.height());
        EXPECT_GE(count_close(img, enabled ? TEXT : DIM, 24, text_area), 3);
        if (!enabled) {
            // A disabled field must not keep a single stroke core in the normal text colour.
            EXPECT_EQ(count_close(img, TEXT, 24, text_area), 0);
        }
        // A QLineEdit has no arrows, so only the spin box and the combo box are checked at their
        // right end.
        if (!qobject_cast<QLineEdit*>(w)) {
            // The rightmost 20 columns, inset one pixel at top and bottom to skip the border, hold
            // the arrow area. At least 20 exact RAISED pixels show its background, and at least 3
            // near SUB or DIM show the arrows.
            const QRect arrows(img.width() - 20, 1, 19, img.height() - 2);
            EXPECT_GE(count_close(img, RAISED, 0, arrows), 20);
            EXPECT_GE(count_close(img, enabled ? SUB : DIM, 8, arrows), 3);
        }
    }
}

TEST_F(Themed, ComboboxListIsDarkWithTheChoiceInTheAccent) {
    auto* combo = new QComboBox(&host_);
    combo->addItems({QStringLiteral("縦型"), QStringLiteral("横型"), QStringLiteral("正方形")});
    show();
    // The popup opens asynchronously, so events are processed before its list is checked for
    // visibility.
    combo->showPopup();
    QApplication::processEvents();
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(list->isVisible());
    // Making row 1 current gives it the highlighted look that the check below expects in the
    // accent.
    list->setCurrentIndex(combo->model()->index(1, 0));
    const QImage img = snap(list->viewport());
    // Intersecting with the image rectangle keeps count_close from reading outside the grabbed
    // viewport.
    const QRect chosen = list->visualRect(combo->model()->index(1, 0)) & img.rect();
    const QRect other = list->visualRect(combo->model()->index(2, 0)) & img.rect();
    EXPECT_EQ(at(img, chosen.left() + 1, chosen.center().y()), hex(ACCENT));
    EXPECT_GE(count_close(img, "white", 16, chosen), 3);
    EXPECT_EQ(at(img, other.left() + 1, other.center().y()), hex(FIELD));
    EXPECT_GE(count_close(img, TEXT, 24, other), 3);
    combo->hidePopup();
}

TEST_F(Themed, FocusedEntryGetsAnAccentBorder) {
    auto* layout = new QVBoxLayout(&host_);
    auto* entry = new QLineEdit(&host_);
    auto* other = new QLineEdit(&host_);
    layout->addWidget(entry);
    layout->addWidget(other);
    show();
    // Qt gives keyboard focus only inside the active window, so the window is activated and
    // awaited before focus and its border are checked.
    host_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host_));
    other->setFocus();
    // While other holds the focus, entry's left edge shows the idle LINE border.
    EXPECT_EQ(at(snap(entry), 0, entry->height() / 2), hex(LINE));
    entry->setFocus();
    ASSERT_TRUE(entry->hasFocus());
    EXPECT_EQ(at(snap(entry), 0, entry->height() / 2), hex(ACCENT));
}

TEST_F(Themed, TabsBarsSeparatorsAndScrollBarsAreDark) {
    auto* layout = new QVBoxLayout(&host_);
    auto* tabs = new QTabWidget(&host_);
    tabs->addTab(new QWidget, QStringLiteral("素材"));
    tabs->addTab(new QWidget, QStringLiteral("出力"));
    auto* progress = new QProgressBar(&host_);
    progress->setValue(50);
    auto* line = new QFrame(&host_);
    line->setFrameShape(QFrame::HLine);
    auto* bar = new QScrollBar(Qt::Horizontal, &host_);
    bar->setRange(0, 100);
    bar->setPageStep(10);
    layout->addWidget(tabs);
    layout->addWidget(progress);
    layout->addWidget(line);
    layout->addWidget(bar);
    show();

    const QImage t = snap(tabs);
    const QRect chosen = tabs->tabBar()->tabRect(0), other = tabs->tabBar()->tabRect(1);
    // The chosen tab is drawn in the page colour PANEL, the other in the window background BG.
    EXPECT_EQ(at(t, chosen.left() + 2, chosen.center().y()), hex(PANEL));
    EXPECT_EQ(at(t, other.left() + 2, other.center().y()), hex(BG));
    EXPECT_GE(count_close(t, TEXT, 24, chosen), 3);
    EXPECT_GE(count_close(t, SUB, 16, other), 3);
    // The unchosen tab's label is in SUB, with no core in the brighter TEXT colour.
    EXPECT_EQ(count_close(t, TEXT, 24, other), 0);
    // The chosen tab is padded wider (the two labels are equally wide).
    EXPECT_GT(chosen.width(), other.width());
    // Five pixels above the bottom edge lies inside the page area below the tab bar.
    EXPECT_EQ(at(t, t.width() / 2, t.height() - 5), hex(PANEL));  // the page

    // The theme fixes the bar's height at 8 pixels, so row 4 is its middle.
    EXPECT_EQ(progress->height(), 8);
    const QImage p = snap(progress);
    // At 50 % the left end is filled with the accent and the right end shows the LINE-coloured
    // groove.
    EXPECT_EQ(at(p, 5, 4), hex(ACCENT));
    EXPECT_EQ(at(p, p.width() - 5, 4), hex(LINE));

    EXPECT_EQ(line->height(), 1);
    EXPECT_EQ(at(snap(line), line->width() / 2, 0), hex(LINE));

    const QImage b = snap(bar);
    // At value 0 of a 0–100 range, the handle sits at the start and the far right shows the
    // trough.
    EXPECT_EQ(at(b, b.width() - 3, b.height() / 2), hex(PANEL));  // trough
    EXPECT_EQ(at(b, 12, b.height() / 2), hex(LINE));              // handle at the start
}

// ---------------------------------------------------------------------------------------------
// Toggle

// Points of the 44 × 24 switch: the centres of its two end discs; the knob sits on the right
// one when on.
constexpr QPoint LEFT_END(12, 12), RIGHT_END(32, 12);

TEST_F(Themed, ToggleDrawsTrackAndKnobForEachState) {
    struct Case {
        bool on;
        bool enabled;
        const char* track;
        const char* knob;
    };
    const Case cases[] = {
        {true, true, ACCENT, "white"},
        {false, true, "#3a4050", "white"},
        {true, false, "#5a2e2a", "#8a8f9c"},
        {false, false, "#232733", "#8a8f9c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "on=" << c.on << " enabled=" << c.enabled);
        BoolVar var(c.on);
        // The toggle is declared after var inside the loop, so it is destroyed first at the end of
        // each iteration. QObject's destructor also removes it from host_.
        Toggle toggle(&host_, var, {}, QColor(RAISED));
        toggle.set_enabled(c.enabled);
        EXPECT_EQ(toggle.size(), QSize(44, 24));
        const QImage img = snap(&toggle);
        const QPoint knob = c.on ? RIGHT_END : LEFT_END;
        const QPoint track = c.on ? LEFT_END : RIGHT_END;
        EXPECT_EQ(at(img, knob.x(), knob.y()), hex(c.knob));
        EXPECT_EQ(at(img, track.x(), track.y()), hex(c.track));
        // (22, 2) lies on the straight stretch of the track between the end discs, so it shows the
        // track colour in either state.
        EXPECT_EQ(at(img, 22, 2), hex(c.track));  // the straight part
        // The corner lies outside the rounded track, so it shows the background passed to the
        // constructor.
        EXPECT_EQ(at(img, 0, 0), hex(RAISED));    // the given background outside the track
        EXPECT_EQ(toggle.cursor().shape(), c.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

TEST_F(Themed, ToggleClickFlipsTheFlagThenCallsTheCommand) {
    BoolVar& var = flag_;
    var.set(false);
    std::vector<bool> seen;
    // The command records the flag as it is when called, which proves it runs after the flip.
    auto* toggle = new Toggle(&host_, var, [&] { seen.push_back(var.get()); });
    show();
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(var.get());
    EXPECT_EQ(at(snap(toggle), RIGHT_END.x(), RIGHT_END.y()), hex("white"));
    EXPECT_EQ(at(snap(toggle), LEFT_END.x(), LEFT_END.y()), hex(ACCENT));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(var.get());
    // The command ran after each flip and saw the new value.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // Other buttons do nothing.
    QTest::mouseClick(toggle, Qt::RightButton);
    EXPECT_FALSE(var.get());
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(Themed, ToggleRedrawsWhenItsFlagIsWrittenFromCodeWithoutTheCommand) {
    BoolVar& var = flag_;
    var.set(false);
    int calls = 0;
    auto* toggle = new Toggle(&host_, var, [&] { ++calls; });
    show();
    // The left end is white because the knob sits there while the flag is off.
    EXPECT_EQ(at(on_screen(toggle), LEFT_END.x(), LEFT_END.y()), hex("white"));
    var.set(true);
    const QImage img = on_screen(toggle);
    EXPECT_EQ(at(img, RIGHT_END.x(), RIGHT_END.y()), hex("white"));
    EXPECT_EQ(at(img, LEFT_END.x(), LEFT_END.y()), hex(ACCENT));
    // Writing the flag from code redraws the toggle but never runs its command.
    EXPECT_EQ(calls, 0);
}

TEST_F(Themed, ToggleInADisabledGroupIsMutedAndIgnoresClicks) {
    BoolVar& var = flag_;
    var.set(true);
    int calls = 0;
    auto* group = new QFrame(&host_);
    auto* layout = new QHBoxLayout(group);
    auto* toggle = new Toggle(group, var, [&] { ++calls; });
    layout->addWidget(toggle);
    show();

    // The group-level set_enabled reaches the custom toggle as well as Qt widgets, as is_enabled
    // shows.
    set_enabled(group, false);
    EXPECT_FALSE(toggle->is_enabled());
    QImage img = on_screen(toggle);
    // The flag is on, so the left end shows the muted on-track and the right end the grey knob.
    EXPECT_EQ(at(img, LEFT_END.x(), LEFT_END.y()), hex("#5a2e2a"));
    EXPECT_EQ(at(img, RIGHT_END.x(), RIGHT_END.y()), hex("#8a8f9c"));
    // The click is ignored, so the flag stays on and the command is not run.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(var.get());
    EXPECT_EQ(calls, 0);
    var.set(false);  // its state still shows, muted
    // The flag is off, so the muted off-track now shows at the right end.
    EXPECT_EQ(at(on_screen(toggle), RIGHT_END.x(), RIGHT_END.y()), hex("#232733"));

    set_enabled(group, true);
    var.set(true);
    img = on_screen(toggle);
    EXPECT_EQ(at(img, LEFT_END.x(), LEFT_END.y()), hex(ACCENT));
    EXPECT_EQ(at(img, RIGHT_END.x(), RIGHT_END.y()), hex("white"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(var.get());
    // Once re-enabled, a click flips the flag again and runs the command exactly once.
    EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------------------------
// Slider

TEST_F(Themed, SliderPressSetsTheValueFromThePointer) {
    // Length 160: the track runs from x = 10 to 150 (140 pixels) for the range 2 … 6.
    struct Case {
        int x;
        double value;
    };
    // The rows fit value = 2 + (x − 10) / 140 × 4, clamped to 2 … 6. For example, x = 45 gives 35
    // / 140 = 0.25, so 3; x = 115 gives 0.75, so 5.
    const Case cases[] = {
        {2, 2.0},    // left of the track: lo
        {10, 2.0},   // the track's start
        {45, 3.0},   // a quarter
        {115, 5.0},  // three quarters
        {150, 6.0},  // the track's end
        {158, 6.0},  // right of the track: hi
    };
    RealVar& var = value_;
    var.set(4.0);
    std::vector<double> seen;
    auto* slider = new Slider(&host_, var, 2.0, 6.0, 160, [&] { seen.push_back(var.get()); });
    show();
    ASSERT_EQ(slider->width(), 160);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x=" << c.x);
        seen.clear();
        // A press followed by a release at the same point must run the command only once in total.
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(c.x, 12));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(c.x, 12));
        EXPECT_DOUBLE_EQ(var.get(), c.value);
        // The command ran once, after the value was set.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_DOUBLE_EQ(seen[0], c.value);
    }
}

TEST_F(Themed, SliderFollowsADragAndIgnoresTheOtherButtons) {
    RealVar& var = value_;
    var.set(0.0);
    int calls = 0;
    auto* slider = new Slider(&host_, var, 0.0, 1.0, 160, [&] { ++calls; });
    show();
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(45, 12));
    EXPECT_DOUBLE_EQ(var.get(), 0.25);
    // The move is at y = 20, off the track's centre line, yet the value follows x alone: (115 −
    // 10) / 140 = 0.75.
    QTest::mouseMove(slider, QPoint(115, 20));
    EXPECT_DOUBLE_EQ(var.get(), 0.75);
    // The drag continues past the widget's right edge and clamps to hi.
    QTest::mouseMove(slider, QPoint(400, 12));  // dragged beyond the end
    EXPECT_DOUBLE_EQ(var.get(), 1.0);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(400, 12));
    // One press and two moves give three calls in all; the release at the last move's position
    // adds none.
    EXPECT_EQ(calls, 3);
    // A right press does nothing.
    QTest::mouseClick(slider, Qt::RightButton, {}, QPoint(45, 12));
    EXPECT_DOUBLE_EQ(var.get(), 1.0);
    EXPECT_EQ(calls, 3);
}

TEST_F(Themed, SliderDrawsTheFilledPartAndTheKnobAtTheValue) {
    struct Case {
        bool enabled;
        const char* fill;
        const char* knob;
    };
    const Case cases[] = {{true, ACCENT, "white"}, {false, "#5a2e2a", "#8a8f9c"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled=" << c.enabled);
        RealVar var(0.5);
        Slider slider(&host_, var, 0.0, 1.0, 160, {}, QColor(RAISED));
        slider.set_enabled(c.enabled);
        slider.resize(160, 24);
        // 0.5 of the 140-pixel track from x = 10 puts the knob at 10 + 70 = 80.
        EXPECT_DOUBLE_EQ(slider.knob_x(), 80.0);
        const QImage img = snap(&slider);
        EXPECT_EQ(at(img, 80, 12), hex(c.knob));  // knob centre
        // Row 4 is above the track but on the knob's rim, which is drawn in the fill colour.
        EXPECT_EQ(at(img, 80, 4), hex(c.fill));   // knob outline
        EXPECT_EQ(at(img, 40, 12), hex(c.fill));  // filled part
        EXPECT_EQ(at(img, 120, 12), hex(LINE));   // rest of the track
        // Row 6 at x = 40 lies above the 24-pixel track line, outside the knob, so it shows the
        // given background.
        EXPECT_EQ(at(img, 40, 6), hex(RAISED));   // background
        EXPECT_EQ(at(img, 150, 12), hex(LINE));   // the track reaches the right margin
        EXPECT_EQ(slider.cursor().shape(), c.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

TEST_F(Themed, SliderKnobFollowsValueRangeAndWidth) {
    RealVar& var = value_;
    var.set(3.0);
    auto* layout = new QHBoxLayout(&host_);
    // Zero margins make the slider exactly as wide as host_, so the pixel columns below map
    // straight onto its track.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* slider = new Slider(&host_, var, 0.0, 4.0, 160);
    layout->addWidget(slider);
    host_.setFixedWidth(160);
    show();
    // 3 of the range 0 … 4 is 0.75, so the knob sits at 10 + 0.75 × 140 = 115.
    EXPECT_DOUBLE_EQ(slider->knob_x(), 115.0);
    EXPECT_EQ(at(on_screen(slider), 115, 12), hex("white"));

    // The owner widens the range: the same value sits further left at once.
    slider->set_range(0.0, 12.0);
    // 3 of the range 0 … 12 is 0.25, so the knob sits at 10 + 35 = 45. set_range repaints at once,
    // as on_screen shows.
    EXPECT_DOUBLE_EQ(slider->knob_x(), 45.0);
    QImage img = on_screen(slider);
    EXPECT_EQ(at(img, 45, 12), hex("white"));
    EXPECT_EQ(at(img, 115, 12), hex(LINE));

    // Values outside the range pin the knob to an end.
    var.set(-5.0);
    // −5 is below lo, so the knob pins to the track's start at x = 10.
    EXPECT_DOUBLE_EQ(slider->knob_x(), 10.0);
    EXPECT_EQ(at(on_screen(slider), 10, 12), hex("white"));
    var.set(99.0);
    EXPECT_DOUBLE_EQ(slider->knob_x(), 150.0);

    // Wider than asked: the track stretches, and so does the pointer's scale.
    host_.setFixedWidth(320);
    // The new fixed width only reaches the slider after the layout runs, which processEvents
    // triggers.
    QApplication::processEvents();
    ASSERT_EQ(slider->width(), 320);
    var.set(6.0);
    // At a width of 320 the track runs from 10 to 310, so 6 of 12 is 10 + 150 = 160.
    EXPECT_DOUBLE_EQ(slider->knob_x(), 160.0);
    EXPECT_EQ(at(on_screen(slider), 160, 12), hex("white"));
    // (85 − 10) / 300 = 0.25 of 12 gives 3, so pointer positions use the widened track too.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(85, 12));
    EXPECT_DOUBLE_EQ(var.get(), 3.0);
}

TEST_F(Themed, DisabledSliderIgnoresThePointer) {
    RealVar& var = value_;
    var.set(0.5);
    int calls = 0;
    auto* slider = new Slider(&host_, var, 0.0, 1.0, 160, [&] { ++calls; });
    show();
    slider->set_enabled(false);
    // Press, drag and release on the disabled slider must change nothing and run no command.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(20, 12));
    QTest::mouseMove(slider, QPoint(140, 12));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(140, 12));
    EXPECT_DOUBLE_EQ(var.get(), 0.5);
    EXPECT_EQ(calls, 0);
    slider->set_enabled(true);
    // Re-enabled, a click at the track's end sets hi and runs the command once.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(150, 12));
    EXPECT_DOUBLE_EQ(var.get(), 1.0);
    EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------------------------
// Groups

// A group as the window builds them: a styled frame holding controls, a nested frame, a
// separator, a tab page and a scroll page.
struct Group {
    BoolVar flag{true};
    RealVar value{0.5};
    QFrame* frame;
    QFrame* inner;
    QFrame* line;
    QPushButton* button;
    QLineEdit* entry;
    QComboBox* combo;
    QSpinBox* spin;
    QCheckBox* check;
    QLabel* label;
    Toggle* toggle;
    Slider* slider;
    QPlainTextEdit* text;
    QTabWidget* tabs;
    QPushButton* tab_button;
    QScrollArea* scroll;
    QPushButton* scroll_button;

    // Every widget is parented into frame, directly or through the tab page and the scroll
    // content, so deleting frame removes them all.
    explicit Group(QWidget* parent) {
        frame = new QFrame(parent);
        use_style(frame, "Raised.TFrame");
        auto* layout = new QVBoxLayout(frame);
        button = new QPushButton(QStringLiteral("button"), frame);
        entry = new QLineEdit(QStringLiteral("entry"), frame);
        combo = new QComboBox(frame);
        combo->addItem(QStringLiteral("combo"));
        spin = new QSpinBox(frame);
        check = new QCheckBox(QStringLiteral("check"), frame);
        label = new QLabel(QStringLiteral("label"), frame);
        line = new QFrame(frame);
        line->setFrameShape(QFrame::HLine);
        inner = new QFrame(frame);
        auto* inner_layout = new QHBoxLayout(inner);
        toggle = new Toggle(inner, flag);
        slider = new Slider(inner, value);
        inner_layout->addWidget(toggle);
        inner_layout->addWidget(slider);
        text = make_text(frame, 2);
        text->setPlainText(QStringLiteral("テキスト text"));
        tabs = new QTabWidget(frame);
        auto* page = new QWidget;
        tab_button = new QPushButton(QStringLiteral("on a tab"), page);
        tabs->addTab(page, QStringLiteral("tab"));
        scroll = new QScrollArea(frame);
        auto* content = new QWidget;
        // Content 400 pixels tall in a scroll area fixed at 60 makes the vertical scroll bar
        // necessary.
        content->setMinimumHeight(400);
        scroll_button = new QPushButton(QStringLiteral("in a scroll page"), content);
        scroll->setWidget(content);
        scroll->setFixedHeight(60);
        // tab_button and scroll_button are not added here; they reach the frame through tabs and
        // scroll.
        for (QWidget* w : std::initializer_list<QWidget*>{button, entry, combo, spin, check, label,
                                                          line, inner, text, tabs, scroll}) {
            layout->addWidget(w);
        }
    }

    // The variables die with the group, so the widgets bound to them go first.
    ~Group() { delete frame; }

    // These are the controls that group disabling must reach, including the buttons nested in a
    // tab page and a scroll page. The frames, the separator and the scroll area are left out
    // because they keep their state.
    std::vector<QWidget*> controls() const {
        return {button, entry, combo, spin, check, label, text, tabs, tab_button, scroll_button};
    }
};

TEST_F(Themed, GroupDisablingReachesEveryControlButLeavesFramesAlone) {
    auto* layout = new QVBoxLayout(&host_);
    Group g(&host_);
    layout->addWidget(g.frame);
    host_.resize(480, 700);
    show();
    // Taken before disabling, so the separator's pixel can be compared across the change.
    const QImage before = snap(g.frame);

    // Disabling goes through frame, the group's outer widget, so every nested control is reached
    // from one call.
    set_enabled(g.frame, false);
    for (QWidget* w : g.controls()) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_FALSE(w->isEnabled());
    }
    EXPECT_FALSE(g.toggle->is_enabled());
    EXPECT_FALSE(g.slider->is_enabled());
    // Frames, separators and scroll pages keep their state, so the page still scrolls.
    for (QWidget* w : std::initializer_list<QWidget*>{g.frame, g.inner, g.line, g.scroll,
                                                      g.scroll->verticalScrollBar()}) {
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    }
    // ... and their colours: the frame's corner and the separator are drawn as before.
    const QImage after = snap(g.frame);
    EXPECT_EQ(at(after, 2, 2), hex(RAISED));
    // The middle of the separator's top row is mapped into the frame's coordinates to read it from
    // the frame snapshot.
    const QPoint on_line = g.line->mapTo(g.frame, QPoint(g.line->width() / 2, 0));
    EXPECT_EQ(at(after, on_line.x(), on_line.y()), at(before, on_line.x(), on_line.y()));
    EXPECT_EQ(at(after, on_line.x(), on_line.y()), hex(LINE));
    // The text field keeps its dark background but its text turns dim.
    const QImage text = snap(g.text);
    EXPECT_EQ(at(text, 3, 3), hex(FIELD));
    EXPECT_GE(count_close(text, DIM), 3);
    EXPECT_EQ(count_close(text, TEXT), 0);

    set_enabled(g.frame, true);
    for (QWidget* w : g.controls()) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_TRUE(w->isEnabled());
    }
    EXPECT_TRUE(g.toggle->is_enabled());
    EXPECT_TRUE(g.slider->is_enabled());
    // Re-enabling brings the text field's strokes back to the normal TEXT colour.
    EXPECT_GE(count_close(snap(g.text), TEXT), 3);
    // The tab bar, left to its tab widget, follows it back.
    EXPECT_TRUE(g.tabs->tabBar()->isEnabled());
}

TEST_F(Themed, EnablingAnOuterGroupReenablesAnInnerGroupDisabledBefore) {
    auto* layout = new QVBoxLayout(&host_);
    Group g(&host_);
    layout->addWidget(g.frame);
    show();
    // The inner group and the tab widget are disabled on their own, while the rest of the frame
    // stays enabled.
    set_enabled(g.inner, false);
    set_enabled(g.tabs, false);
    EXPECT_FALSE(g.toggle->is_enabled());
    EXPECT_FALSE(g.tab_button->isEnabled());
    EXPECT_TRUE(g.button->isEnabled());  // outside the inner group

    // Enabling the outer frame must also reach groups that were disabled separately before.
    set_enabled(g.frame, true);
    EXPECT_TRUE(g.toggle->is_enabled());
    EXPECT_TRUE(g.slider->is_enabled());
    EXPECT_TRUE(g.tabs->isEnabled());
    EXPECT_TRUE(g.tab_button->isEnabled());

    // A single control is a group of one.
    set_enabled(g.button, false);
    EXPECT_FALSE(g.button->isEnabled());
    set_enabled(g.toggle, false);
    EXPECT_FALSE(g.toggle->is_enabled());
}

// ---------------------------------------------------------------------------------------------
// Text field

TEST_F(Themed, TextFieldIsDarkWithAFocusBorderAndTheGivenHeight) {
    auto* layout = new QVBoxLayout(&host_);
    auto* one = make_text(&host_, 1);
    // With no line count given, the field is three lines high, as the height check below shows.
    auto* three = make_text(&host_);
    auto* big = make_text(&host_, 2, &fonts().big);
    auto* entry = new QLineEdit(&host_);
    for (QWidget* w : std::initializer_list<QWidget*>{one, three, big, entry}) {
        layout->addWidget(w);
    }
    show();
    host_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host_));
    // Focus goes to the line edit, so each text field first shows its unfocused border.
    entry->setFocus();

    // Each line adds one line spacing of the field's font.
    const int spacing = QFontMetrics(fonts().base).lineSpacing();
    // One line and three lines differ by two line spacings of the base font.
    EXPECT_EQ(three->height() - one->height(), 2 * spacing);
    EXPECT_EQ(big->font().pointSize(), fonts().big.pointSize());
    EXPECT_GE(big->viewport()->height(), 2 * QFontMetrics(fonts().big).lineSpacing());
    EXPECT_GE(three->viewport()->height(), 3 * spacing);
    // The three-line viewport fits three lines of the base font but not four.
    EXPECT_LT(three->viewport()->height(), 4 * spacing);

    QImage img = snap(three);
    EXPECT_EQ(at(img, 3, 3), hex(FIELD));
    EXPECT_EQ(at(img, 0, img.height() / 2), hex(LINE));
    three->setFocus();
    ASSERT_TRUE(three->hasFocus());
    img = snap(three);
    EXPECT_EQ(at(img, 0, img.height() / 2), hex(ACCENT));
    EXPECT_EQ(at(img, 3, 3), hex(FIELD));

    // Typed text is light; selected text is white on the accent.
    three->insertPlainText(QStringLiteral("選択 "));
    // keyClicks sends real key events, so typed text is checked as well as text inserted from
    // code.
    QTest::keyClicks(three, QStringLiteral("select"));
    EXPECT_GE(count_close(snap(three), TEXT), 3);
    three->selectAll();
    img = snap(three);
    // Selecting all paints at least 30 exact accent pixels behind the text, with white stroke
    // cores on top.
    EXPECT_GE(count_close(img, ACCENT, 0), 30);
    EXPECT_GE(count_close(img, "white", 16), 3);
}

TEST_F(Themed, TextFieldWrapsAtWordBoundaries) {
    auto* layout = new QVBoxLayout(&host_);
    auto* text = make_text(&host_, 4);
    layout->addWidget(text);
    // A width of 160 forces the sentence to wrap over several lines.
    host_.setFixedWidth(160);
    show();
    const QString words = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota");
    text->setPlainText(words);
    // Events are processed so the document is laid out at the field's final width before its lines
    // are read.
    QApplication::processEvents();
    const QTextLayout* lines = text->document()->firstBlock().layout();
    ASSERT_GT(lines->lineCount(), 1);
    for (int i = 1; i < lines->lineCount(); ++i) {
        const int start = lines->lineAt(i).textStart();
        // Each wrapped line must start right after a space, so no word is split across lines.
        EXPECT_EQ(words[start - 1], QLatin1Char(' ')) << "line " << i << " starts mid-word";
    }
    // Wrapping must keep all text inside the width, with no horizontal scroll bar shown.
    EXPECT_FALSE(text->horizontalScrollBar()->isVisible());
}

}  // namespace
}  // namespace page_flip_theme
