/*
 * Checks the layout helpers that bind widgets to TextVar and BoolVar values: first the spin-step
 * arithmetic on its own, then real widgets driven by QTest clicks and keys. Each widget test
 * builds its controls under a parent on the stack and shows it. It then acts on the widgets and
 * reads the variable back, and sets the variable and reads the widget back, so both directions of
 * each binding are covered. The last test destroys a bound widget before writing its variable.
 */
#include "koma_gui/layout.hpp"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "page_flip_theme/theme.hpp"

namespace {

using koma_gui::BoolVar;
using koma_gui::TextVar;

// Each case steps text by step in direction dir and clamps the result to [low, high], keeping as
// many decimals as step. So 60 stepped up by 0.1 stays at the top as "60.0", 0.35 + 0.05 gives
// "0.40", and " 30 " is still read as 30. Empty or non-numeric text falls back to low.
TEST(Layout, SpinArrowsStepWithinTheirRangeAndKeepTheStepsDecimals) {
    struct Case {
        const char* text;
        int dir;
        double low, high, step;
        const char* want;
    } cases[] = {
        {"1.0", 1, 0.2, 60, 0.1, "1.1"},   {"1.0", -1, 0.2, 60, 0.1, "0.9"},
        {"60", 1, 0.2, 60, 0.1, "60.0"},   {"0.2", -1, 0.2, 60, 0.1, "0.2"},
        {"30", 1, 5, 60, 1, "31"},         {" 30 ", -1, 5, 60, 1, "29"},
        {"0.35", 1, 0.1, 2, 0.05, "0.40"}, {"abc", 1, 5, 60, 1, "5"},  // not a number: low
        {"", -1, 0.2, 60, 0.1, "0.2"},
    };
    for (const auto& c : cases) {
        // A failing case prints its input text and direction so it can be found among the others.
        EXPECT_EQ(koma_gui::spin_step_text(c.text, c.dir, c.low, c.high, c.step).toStdString(),
                  c.want)
            << c.text << " dir " << c.dir;
    }
}

// Typed text reaches the variable unfiltered, and a set from code shows in the line edit. The Up
// key steps from the variable's current 40 by 1, giving "41" in both the variable and the spin
// box.
TEST(Layout, SpinKeepsTypedTextAndArrowsWriteTheVariable) {
    QWidget parent;
    TextVar var("30");
    QAbstractSpinBox* spin = koma_gui::_spin(&parent, var, 5, 60, 1);
    parent.show();
    spin->setFocus();
    // The spin box's text field is its QLineEdit child; the test stops if it is absent, since
    // every later step types into it.
    auto* edit = spin->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, "abc");  // letters are not refused; the option checks report them
    EXPECT_EQ(var.get(), "abc");
    var.set("40");
    EXPECT_EQ(edit->text(), "40");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(var.get(), "41");
    EXPECT_EQ(spin->text(), "41");
}

TEST(Layout, SegmentsFollowTheirVariableAndRunTheCommandAfterSettingIt) {
    QWidget parent;
    QWidget* row = koma_gui::_row(&parent);
    TextVar var("all");
    std::vector<std::string> seen;
    // The command records the variable's value at the moment it runs, so "count" in seen shows the
    // variable is set before the command is called.
    auto cmd = [&] { seen.push_back(var.get()); };
    QToolButton* all = koma_gui::_seg(row, "すべて", var, "all", cmd, 7);
    QToolButton* count = koma_gui::_seg(row, "枚数", var, "count", cmd, 7, 6);
    parent.show();
    EXPECT_TRUE(all->isChecked());
    EXPECT_FALSE(count->isChecked());
    QTest::mouseClick(count, Qt::LeftButton);
    EXPECT_EQ(var.get(), "count");
    EXPECT_FALSE(all->isChecked());
    QTest::mouseClick(count, Qt::LeftButton);  // a pressed segment stays pressed
    EXPECT_TRUE(count->isChecked());
    // Two entries: a click on the already pressed segment still runs the command.
    EXPECT_EQ(seen, (std::vector<std::string>{"count", "count"}));
    var.set("all");  // from code: the buttons follow, the command is not run
    EXPECT_TRUE(all->isChecked());
    EXPECT_FALSE(count->isChecked());
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Layout, SwitchLabelFlipsTheFlagAndPickerClearsItsPath) {
    QWidget parent;
    BoolVar flag(false);
    int runs = 0;
    bool seen_at_run = false;
    QWidget* row = koma_gui::_switch(&parent, flag, "台本を使う", [&] {
        ++runs;
        seen_at_run = flag.get();
    });
    TextVar path("/tmp/x.pdf");
    int browsed = 0;
    QWidget* picker = koma_gui::_picker(&parent, path, [&] { ++browsed; });
    parent.resize(600, 200);
    parent.show();

    QLabel* label = nullptr;
    for (QLabel* l : row->findChildren<QLabel*>()) {
        // The label text carries two leading spaces, so the match has to include them.
        if (l->text() == "  台本を使う") label = l;
    }
    ASSERT_NE(label, nullptr);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(flag.get());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(seen_at_run);  // the command sees the new value
    auto* toggle = row->findChild<page_flip_theme::Toggle*>();
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(flag.get());
    EXPECT_EQ(runs, 2);

    auto* edit = picker->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "/tmp/x.pdf");
    QPushButton *pick = nullptr, *clear = nullptr;
    for (QPushButton* b : picker->findChildren<QPushButton*>()) {
        if (b->text() == "選ぶ…") pick = b;
        if (b->text() == "外す") clear = b;
    }
    ASSERT_TRUE(pick && clear);
    QTest::mouseClick(pick, Qt::LeftButton);
    EXPECT_EQ(browsed, 1);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(path.get(), "");
    EXPECT_EQ(edit->text(), "");
}

TEST(Layout, BoundWidgetsStopWatchingWhenDestroyed) {
    TextVar var("a");
    {
        QWidget parent;
        auto* edit = new QLineEdit(&parent);
        // The binding is made on a line edit owned by parent, and both are destroyed when this
        // block ends.
        koma_gui::bind_line_edit(edit, var);
    }
    var.set("b");  // would reach a destroyed entry if the binding outlived it
    EXPECT_EQ(var.get(), "b");
}

}  // namespace
