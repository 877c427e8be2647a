#include "smooth_scroll/scroll.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"

namespace smooth_scroll {

namespace {

// Wheel delta per list line: the toolkit's own rate, so a notch of 120 is three lines.
constexpr int WHEEL_DELTA_PER_LINE = 40;
// One notch of a Windows wheel.
constexpr int WINDOWS_NOTCH = 120;
// A scroll area's unit is this fraction of its visible height (the usual canvas default).
constexpr int AREA_UNITS_PER_VIEW = 10;

// One step against the delta's direction: the least any non-zero wheel movement scrolls.
int one_step_against(int delta) {
    return delta > 0 ? -1 : (delta < 0 ? 1 : 0);
}

// The widget and its ancestors up to its window; a popup (a combobox's list) is a window of its
// own, so a page behind it never sees the popup's events.
template <class F>
QWidget* find_upwards(QWidget* w, F&& pred) {
    for (; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (pred(w)) return w;
    }
    return nullptr;
}

// The list or text field whose viewport, scroll bar or item widget `w` is (or `w` itself).
QAbstractScrollArea* list_or_text_of(QWidget* w) {
    return static_cast<QAbstractScrollArea*>(find_upwards(w, [](QWidget* c) {
        return qobject_cast<QAbstractItemView*>(c) || qobject_cast<QPlainTextEdit*>(c) ||
               qobject_cast<QTextEdit*>(c);
    }));
}

bool can_scroll(const QScrollBar* bar) {
    return bar && bar->maximum() > bar->minimum();
}

void scroll_steps(QScrollBar* bar, int steps, int step_px) {
    if (steps != 0) bar->setValue(bar->value() + steps * step_px);
}

struct AxisPair {
    Accumulator h;
    Accumulator v;
};

// Touchpad remainders of lists and text fields. An entry goes with its widget, so a widget
// made later at the same address starts from zero.
QHash<const QWidget*, AxisPair>& view_accumulators() {
    static auto* map = new QHash<const QWidget*, AxisPair>;
    return *map;
}

AxisPair& accumulators_of(QWidget* view) {
    auto& map = view_accumulators();
    auto it = map.find(view);
    if (it == map.end()) {
        it = map.insert(view, AxisPair{});
        const QWidget* key = view;
        QObject::connect(view, &QObject::destroyed, [key] { view_accumulators().remove(key); });
    }
    return *it;
}

// The attached scroll areas by region, and each area's own touchpad remainder.
struct Canvases {
    QHash<const QWidget*, QPointer<QScrollArea>> by_region;
    QHash<const QScrollArea*, Accumulator> remainder;
};

Canvases& canvases() {
    static auto* c = new Canvases;
    return *c;
}

// Applies the list and text-field rule; false when the event is of no use to the widget, so
// that the page around it can take it.
bool scroll_list_or_text(QAbstractScrollArea* view, const QWheelEvent& event) {
    QScrollBar* vbar = view->verticalScrollBar();
    const QPoint px = precise_deltas(event);
    if (px.isNull()) {
        const int delta = event.angleDelta().y();
        if (delta == 0 || !can_scroll(vbar)) return false;
        scroll_steps(vbar, _wheel_lines(delta), vbar->singleStep());
        return true;
    }
    bool handled = false;
    if (px.y() != 0 && can_scroll(vbar)) {
        scroll_steps(vbar, accumulators_of(view).v.feed(px.y()), vbar->singleStep());
        handled = true;
    }
    QScrollBar* hbar = view->horizontalScrollBar();
    if (px.x() != 0 && can_scroll(hbar)) {
        scroll_steps(hbar, accumulators_of(view).h.feed(px.x()), hbar->singleStep());
        handled = true;
    }
    return handled;
}

// The area whose region holds `w`; the innermost one when regions are nested.
QScrollArea* canvas_under(QWidget* w) {
    const auto& regions = canvases().by_region;
    if (regions.isEmpty()) return nullptr;
    QScrollArea* found = nullptr;
    find_upwards(w, [&](QWidget* c) {
        auto it = regions.constFind(c);
        if (it != regions.constEnd() && !it->isNull()) found = it->data();
        return found != nullptr;
    });
    return found;
}

void scroll_canvas(QScrollArea* area, const QWheelEvent& event) {
    const QWidget* content = area->widget();
    const int visible = area->viewport()->height();
    // Content that fits needs no scrolling, and its touchpad pixels are not kept for later.
    if (!content || content->height() <= visible) return;
    const QPoint px = precise_deltas(event);
    const int units = px.isNull() ? canvas_wheel_step(event.angleDelta().y())
                                  : canvases().remainder[area].feed(px.y());
    scroll_steps(area->verticalScrollBar(), units, std::max(1, visible / AREA_UNITS_PER_VIEW));
}

// Sees every wheel event of the application before its receiver does. Qt offers an ignored
// wheel event from the window system again to each parent of the receiver; each of those
// deliveries decides as the first one did (the parents of a widget outside every list and
// region are outside them too, and an event left alone has changed nothing), so nothing is
// scrolled twice. Only a list or text field nested in another one lets the outer one have what
// the inner one cannot use.
class WheelFilter : public QObject {
public:
    using QObject::QObject;

    // Whether install() has asked for the list and text-field rule; without it they keep Qt's
    // own handling and only the scroll areas are served.
    bool lists_and_texts = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
        auto* receiver = static_cast<QWidget*>(watched);
        const auto& wheel = *static_cast<QWheelEvent*>(event);
        if (QAbstractScrollArea* view = list_or_text_of(receiver)) {
            if (!lists_and_texts) return false;
            if (scroll_list_or_text(view, wheel)) {
                event->accept();
                return true;
            }
        }
        // While the pointer is over an area's region the area has the wheel, whatever control
        // (a spin box, a combobox) lies under it.
        if (QScrollArea* area = canvas_under(receiver)) {
            scroll_canvas(area, wheel);
            event->accept();
            return true;
        }
        return false;
    }
};

// The one filter of the application (made again only if the application itself was).
WheelFilter* wheel_filter() {
    static QPointer<WheelFilter> filter;
    if (!filter && qApp) {
        filter = new WheelFilter(qApp);
        qApp->installEventFilter(filter);
    }
    return filter;
}

}  // namespace

int _wheel_lines(int delta) {
    if (delta >= WHEEL_DELTA_PER_LINE || delta <= -WHEEL_DELTA_PER_LINE) {
        return static_cast<int>(
            -base::round_half_even(static_cast<double>(delta) / WHEEL_DELTA_PER_LINE));
    }
    return one_step_against(delta);
}

int canvas_wheel_step(int delta, System sys) {
    if (sys == System::windows) {
        const int step = -(delta / WINDOWS_NOTCH);  // integer division truncates towards zero
        return step != 0 ? step : one_step_against(delta);
    }
    return one_step_against(delta);
}

int Accumulator::feed(double delta) {
    px += delta;
    const double lines = std::trunc(px / SCROLL_PX_PER_LINE);
    px -= lines * SCROLL_PX_PER_LINE;
    return -static_cast<int>(lines);
}

QPoint precise_deltas(const QWheelEvent& event) {
    return event.pixelDelta();
}

void install(QWidget* /*root*/) {
    if (WheelFilter* filter = wheel_filter()) filter->lists_and_texts = true;
}

void attach_canvas_scroll(QScrollArea* area, QWidget* region) {
    if (!area) return;
    if (!region) region = area;
    wheel_filter();
    Canvases& c = canvases();
    if (!c.by_region.contains(region)) {
        const QWidget* key = region;
        QObject::connect(region, &QObject::destroyed, [key] { canvases().by_region.remove(key); });
    }
    c.by_region.insert(region, area);
    if (!c.remainder.contains(area)) {
        c.remainder.insert(area, Accumulator{});
        const QScrollArea* key = area;
        QObject::connect(area, &QObject::destroyed, [key] { canvases().remainder.remove(key); });
    }
}

}  // namespace smooth_scroll
