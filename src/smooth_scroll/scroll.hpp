// Wheel and touchpad scrolling for the whole window: every wheel event scrolls what is under
// the pointer by at least one line, and touchpad pixels add up to lines at a fixed rate with
// the remainder carried, so neither a small wheel step nor a slow swipe is lost. Lists and text
// fields scroll first; a scrollable tab page (see attach_canvas_scroll) scrolls when they
// cannot.
//
// Qt delivers both inputs as wheel events: `pixelDelta` is the touchpad (precise pixels),
// `angleDelta` the wheel (120 per notch). A positive delta means towards the top or the left.
//
// Window thread only.
#pragma once

#include <QPoint>

class QScrollArea;
class QWheelEvent;
class QWidget;

namespace smooth_scroll {

// Touchpad pixels per scrolled line (or scroll-area unit).
inline constexpr int SCROLL_PX_PER_LINE = 10;

// The operating system whose wheel rule a scroll area follows.
enum class System { windows, macos, other };
#if defined(_WIN32)
inline constexpr System THIS_SYSTEM = System::windows;
#elif defined(__APPLE__)
inline constexpr System THIS_SYSTEM = System::macos;
#else
inline constexpr System THIS_SYSTEM = System::other;
#endif

// Lines to scroll a list or text field for one wheel event (signed, negative = towards the
// start): one per 40 of delta rounded half to even, and at least one for any non-zero delta.
int _wheel_lines(int delta);

// Units to scroll a tab page for one wheel event on `sys` (signed like _wheel_lines).
int canvas_wheel_step(int delta, System sys = THIS_SYSTEM);

// Touchpad pixels carried between events along one axis.
struct Accumulator {
    double px = 0.0;
    // Adds one event's delta and returns the lines to scroll now (signed like _wheel_lines),
    // keeping what is left below SCROLL_PX_PER_LINE (truncation towards zero).
    int feed(double delta);
};

// The touchpad's pixel deltas of a wheel event, (0, 0) when it came from a wheel.
QPoint precise_deltas(const QWheelEvent& event);

// Installs the list and text-field rules for the application that shows `root`. Call once,
// after the main window exists; further calls do nothing.
void install(QWidget* root);

// Makes the scroll area respond to wheel and touchpad while the pointer is over `region`
// (default: the area itself), one unit being a tenth of its visible height, as long as its
// content is taller than what it shows. Lists and text fields inside it still come first.
void attach_canvas_scroll(QScrollArea* area, QWidget* region = nullptr);

}  // namespace smooth_scroll
