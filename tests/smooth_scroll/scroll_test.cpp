#include "smooth_scroll/scroll.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstddef>
#include <new>

namespace {

using smooth_scroll::Accumulator;
using smooth_scroll::System;

// Sends one wheel event to the middle of `target`, as Qt would deliver it to the widget under
// the pointer. A touchpad event carries pixels and, like the real ones, an angle as well. Sent
// events are not passed on to the parents (only the window system's are), so each send is one
// delivery and shows what the receiver alone did with it.
void send_wheel(QWidget* target, QPoint angle, QPoint pixels) {
    const QPointF pos(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(pos, target->mapToGlobal(pos), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

void wheel(QWidget* target, int delta) {
    send_wheel(target, {0, delta}, {});
}

// The same through the top-level window, which picks the widget under the pointer (for a spin
// box, its line edit) the way it does for input from the window system.
void wheel_over(QWidget* target, int delta) {
    QWidget* top = target->window();
    const QPointF pos = target->mapTo(top, QPointF(target->width() / 2.0, target->height() / 2.0));
    QWheelEvent event(pos, top->mapToGlobal(pos), {}, {0, delta}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(top->windowHandle(), &event);
}

void swipe(QWidget* target, int dx, int dy) {
    send_wheel(target, {dx, dy}, {dx, dy});
}

void show_and_settle(QWidget* w) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QApplication::processEvents();
}

int value(const QAbstractScrollArea& view) {
    return view.verticalScrollBar()->value();
}

// A tab page: a scroll area without frame or horizontal bar, so that its visible height is
// exactly `visible` and one unit is a tenth of it.
struct Page {
    QWidget window;
    QScrollArea* area = new QScrollArea(&window);
    QWidget* content = new QWidget;
    QVBoxLayout* layout = new QVBoxLayout(content);

    Page(int content_height, int visible = 300) {
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidgetResizable(true);
        content->setMinimumHeight(content_height);
        area->setWidget(content);
        area->setGeometry(0, 0, 300, visible);
        window.resize(300, visible);
    }
    int unit() const { return area->viewport()->height() / 10; }
};

QListWidget* list_of(int items, QWidget* parent = nullptr) {
    auto* list = new QListWidget(parent);
    for (int i = 0; i < items; ++i) list->addItem(QStringLiteral("item %1").arg(i));
    return list;
}

QString numbered_lines(int n) {
    QString text;
    for (int i = 0; i < n; ++i) text += QStringLiteral("line %1\n").arg(i);
    return text;
}

TEST(WheelLines, OneLinePerFortyHalvesToEvenAtLeastOne) {
    struct Case {
        int delta;
        int lines;
    } cases[] = {
        {120, -3}, {60, -2}, {100, -2}, {10, -1},  {-5, 1},   {0, 0},   {-120, 3},
        {40, -1},  {39, -1}, {140, -4}, {180, -4}, {-100, 2}, {-60, 2}, {-39, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(smooth_scroll::_wheel_lines(c.delta), c.lines) << c.delta;
}

TEST(CanvasWheelStep, WindowsCountsNotchesOthersOneUnitPerEvent) {
    struct Case {
        System sys;
        int delta;
        int step;
    } cases[] = {
        {System::windows, 240, -2}, {System::windows, 60, -1},  {System::windows, 120, -1},
        {System::windows, 359, -2}, {System::windows, -360, 3}, {System::windows, -1, 1},
        {System::windows, 0, 0},    {System::macos, 240, -1},   {System::macos, 3, -1},
        {System::macos, -1, 1},     {System::macos, 0, 0},      {System::other, 120, -1},
        {System::other, -360, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(smooth_scroll::canvas_wheel_step(c.delta, c.sys), c.step)
            << static_cast<int>(c.sys) << " " << c.delta;
    }
}

TEST(Accumulator, CarriesTheRemainderAndTruncatesTowardsZero) {
    Accumulator acc;
    EXPECT_EQ(acc.feed(4), 0);
    EXPECT_EQ(acc.feed(4), 0);
    EXPECT_EQ(acc.feed(4), -1);
    EXPECT_DOUBLE_EQ(acc.px, 2.0);
    EXPECT_EQ(acc.feed(-25), 2);
    EXPECT_DOUBLE_EQ(acc.px, -3.0);
    EXPECT_EQ(acc.feed(-7), 1);
    EXPECT_DOUBLE_EQ(acc.px, 0.0);
}

TEST(ListsAndTexts, EveryWheelEventMovesAListAtLeastOneLine) {
    QListWidget* list = list_of(100);
    QWidget window;
    list->setParent(&window);
    list->setGeometry(0, 0, 200, 200);
    window.resize(200, 200);
    smooth_scroll::install(&window);
    show_and_settle(&window);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 60);
    bar->setValue(50);

    struct Step {
        int delta;
        int lines;
    } steps[] = {{120, -3}, {60, -2}, {100, -2}, {10, -1}, {-5, 1}};
    for (const auto& s : steps) {
        const int before = bar->value();
        wheel(list->viewport(), s.delta);
        EXPECT_EQ(bar->value(), before + s.lines * bar->singleStep()) << s.delta;
    }
}

TEST(ListsAndTexts, TouchpadPixelsAddUpToLinesOnBothAxes) {
    QPlainTextEdit text;
    text.setLineWrapMode(QPlainTextEdit::NoWrap);
    text.setPlainText(QString(400, QLatin1Char('x')) + QStringLiteral("\n") + numbered_lines(200));
    text.resize(300, 200);
    smooth_scroll::install(&text);
    show_and_settle(&text);
    QScrollBar* vbar = text.verticalScrollBar();
    QScrollBar* hbar = text.horizontalScrollBar();
    vbar->setValue(vbar->maximum() / 2);
    const int middle = vbar->value();
    const int step = vbar->singleStep();

    swipe(text.viewport(), 0, 4);
    EXPECT_EQ(vbar->value(), middle);
    swipe(text.viewport(), 0, 4);
    EXPECT_EQ(vbar->value(), middle);
    swipe(text.viewport(), 0, 4);  // 12 px: one line up, 2 px kept
    EXPECT_EQ(vbar->value(), middle - step);
    swipe(text.viewport(), 0, -25);  // -23 px: two lines down, -3 px kept
    EXPECT_EQ(vbar->value(), middle + step);
    swipe(text.viewport(), 0, -7);  // exactly -10 with what was kept
    EXPECT_EQ(vbar->value(), middle + 2 * step);

    // The horizontal axis has its own remainder: the vertical pixels above are not in it.
    ASSERT_GT(hbar->maximum(), 0);
    swipe(text.viewport(), -8, 0);
    EXPECT_EQ(hbar->value(), 0);
    swipe(text.viewport(), -25, 0);
    EXPECT_EQ(hbar->value(), 3 * hbar->singleStep());
    EXPECT_EQ(vbar->value(), middle + 2 * step);
}

TEST(ListsAndTexts, RemaindersBelongToOneWidgetAndDieWithIt) {
    QWidget window;
    auto* first = new QPlainTextEdit(numbered_lines(200), &window);
    auto* second = new QPlainTextEdit(numbered_lines(200), &window);
    first->setGeometry(0, 0, 150, 150);
    second->setGeometry(150, 0, 150, 150);
    window.resize(300, 150);
    smooth_scroll::install(&window);
    show_and_settle(&window);
    first->verticalScrollBar()->setValue(50);
    second->verticalScrollBar()->setValue(50);

    swipe(first->viewport(), 0, 8);
    swipe(second->viewport(), 0, 4);  // 4 px of its own, not 12 shared
    EXPECT_EQ(value(*first), 50);
    EXPECT_EQ(value(*second), 50);

    // A text field made where a destroyed one lived starts from zero.
    alignas(QPlainTextEdit) std::byte storage[sizeof(QPlainTextEdit)];
    auto* old_text = new (storage) QPlainTextEdit(numbered_lines(200), &window);
    old_text->setGeometry(0, 0, 150, 150);
    old_text->show();
    QApplication::processEvents();
    old_text->verticalScrollBar()->setValue(50);
    swipe(old_text->viewport(), 0, 8);
    EXPECT_EQ(value(*old_text), 50);
    old_text->~QPlainTextEdit();

    auto* new_text = new (storage) QPlainTextEdit(numbered_lines(200), &window);
    new_text->setGeometry(0, 0, 150, 150);
    new_text->show();
    QApplication::processEvents();
    new_text->verticalScrollBar()->setValue(50);
    swipe(new_text->viewport(), 0, 4);
    EXPECT_EQ(value(*new_text), 50);
    swipe(new_text->viewport(), 0, 6);
    EXPECT_EQ(value(*new_text), 50 - new_text->verticalScrollBar()->singleStep());
    new_text->~QPlainTextEdit();
}

TEST(ScrollAreas, ListThatCannotScrollLeavesWheelAndTouchpadToItsPage) {
    Page page(1000);
    QListWidget* short_list = list_of(3);
    short_list->setFixedHeight(150);
    QListWidget* long_list = list_of(100);
    long_list->setFixedHeight(150);
    page.layout->addWidget(short_list);
    page.layout->addWidget(long_list);
    page.layout->addStretch();
    smooth_scroll::install(&page.window);
    smooth_scroll::attach_canvas_scroll(page.area);
    show_and_settle(&page.window);
    ASSERT_EQ(page.area->viewport()->height(), 300);
    ASSERT_EQ(short_list->verticalScrollBar()->maximum(), 0);
    QScrollBar* bar = page.area->verticalScrollBar();
    bar->setValue(300);

    wheel(short_list->viewport(), -120);
    EXPECT_EQ(bar->value(), 300 + smooth_scroll::canvas_wheel_step(-120) * 30);
    bar->setValue(300);
    swipe(short_list->viewport(), 0, -25);  // two units, 5 px kept by the page
    EXPECT_EQ(bar->value(), 360);
    swipe(short_list->viewport(), 0, -5);
    EXPECT_EQ(bar->value(), 390);

    // A list that can scroll keeps the wheel even where it cannot go further.
    ASSERT_EQ(long_list->verticalScrollBar()->value(), 0);
    wheel(long_list->viewport(), 120);
    swipe(long_list->viewport(), 0, 30);
    EXPECT_EQ(long_list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(bar->value(), 390);
}

TEST(ScrollAreas, PageUnderThePointerTakesTheWheelFromItsControls) {
    QWidget window;
    auto* outside = new QSpinBox(&window);
    auto* region = new QWidget(&window);
    auto* header = new QSpinBox(region);  // in the region, above the area
    Page page(1000);
    page.area->setParent(region);
    auto* inner = new QSpinBox;
    page.layout->addWidget(inner);
    page.layout->addStretch();
    for (QSpinBox* box : {outside, header, inner}) {
        box->setRange(0, 10);
        box->setValue(5);
    }
    outside->setGeometry(0, 0, 100, 30);
    region->setGeometry(0, 30, 300, 340);
    header->setGeometry(0, 0, 100, 30);
    page.area->setGeometry(0, 40, 300, 300);
    window.resize(300, 370);
    smooth_scroll::install(&window);
    smooth_scroll::attach_canvas_scroll(page.area, region);
    show_and_settle(&window);
    QScrollBar* bar = page.area->verticalScrollBar();
    const int down = smooth_scroll::canvas_wheel_step(-120) * page.unit();
    ASSERT_GT(down, 0);

    wheel(inner, -120);
    EXPECT_EQ(inner->value(), 5);
    EXPECT_EQ(bar->value(), down);
    wheel_over(header, -120);
    EXPECT_EQ(header->value(), 5);
    EXPECT_EQ(bar->value(), 2 * down);

    // Outside the region the spin box has the wheel as usual, and the page stays.
    wheel(outside, -120);
    EXPECT_EQ(outside->value(), 4);
    EXPECT_EQ(bar->value(), 2 * down);
}

TEST(ScrollAreas, ComboPopupListScrollsButNeverThePageBehindIt) {
    Page page(1000);
    auto* long_combo = new QComboBox;
    auto* short_combo = new QComboBox;
    for (int i = 0; i < 50; ++i) long_combo->addItem(QStringLiteral("item %1").arg(i));
    for (int i = 0; i < 3; ++i) short_combo->addItem(QStringLiteral("item %1").arg(i));
    page.layout->addWidget(long_combo);
    page.layout->addWidget(short_combo);
    page.layout->addStretch();
    smooth_scroll::install(&page.window);
    smooth_scroll::attach_canvas_scroll(page.area);
    show_and_settle(&page.window);
    QScrollBar* bar = page.area->verticalScrollBar();
    bar->setValue(300);

    long_combo->showPopup();
    QApplication::processEvents();
    QScrollBar* list_bar = long_combo->view()->verticalScrollBar();
    ASSERT_TRUE(long_combo->view()->isVisible());
    ASSERT_GT(list_bar->maximum(), 3);
    wheel(long_combo->view()->viewport(), -120);
    EXPECT_EQ(list_bar->value(), 3 * list_bar->singleStep());
    long_combo->hidePopup();

    // The popup is a window of its own: a list in it that cannot scroll is no part of the page.
    short_combo->showPopup();
    QApplication::processEvents();
    ASSERT_TRUE(short_combo->view()->isVisible());
    wheel(short_combo->view()->viewport(), -120);
    swipe(short_combo->view()->viewport(), 0, -30);
    EXPECT_EQ(bar->value(), 300);
    short_combo->hidePopup();
}

TEST(ScrollAreas, PageWhoseContentFitsIgnoresWheelAndTouchpad) {
    Page page(100);
    smooth_scroll::attach_canvas_scroll(page.area);
    show_and_settle(&page.window);
    QScrollBar* bar = page.area->verticalScrollBar();

    wheel(page.area->viewport(), -120);
    swipe(page.area->viewport(), 0, -8);
    EXPECT_EQ(bar->value(), 0);

    // Pixels swiped while it fitted are not kept for when it no longer does.
    page.content->setMinimumHeight(1000);
    QApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    swipe(page.area->viewport(), 0, -4);
    EXPECT_EQ(bar->value(), 0);
    swipe(page.area->viewport(), 0, -8);
    EXPECT_EQ(bar->value(), page.unit());
}

TEST(ScrollAreas, NestedPagesScrollTheInnermost) {
    Page outer(1000);
    Page inner(1000, 200);
    inner.area->setParent(outer.content);
    inner.area->setFixedHeight(200);
    outer.layout->addWidget(inner.area);
    outer.layout->addStretch();
    smooth_scroll::attach_canvas_scroll(outer.area);
    smooth_scroll::attach_canvas_scroll(inner.area);
    show_and_settle(&outer.window);

    wheel(inner.content, -120);
    EXPECT_EQ(inner.area->verticalScrollBar()->value(),
              smooth_scroll::canvas_wheel_step(-120) * inner.unit());
    EXPECT_EQ(outer.area->verticalScrollBar()->value(), 0);
}

}  // namespace
