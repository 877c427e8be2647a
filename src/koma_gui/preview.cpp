// The live preview: single frames of the video at half its size, composed by the build's own
// functions (a segment's still state, the transition between two states, the text bands of the
// moment, the phone frame), so that what the user sees here is what the file will show.
#include "koma_gui/preview.hpp"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <variant>

#include "base/errors.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "koma_engine/bands.hpp"
#include "koma_engine/cut.hpp"
#include "koma_engine/transition.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/gui_internal.hpp"
#include "koma_video/compose.hpp"
#include "page_flip_engine/cards.hpp"
#include "page_flip_engine/phone.hpp"
#include "page_flip_video/pdf_render.hpp"
#include "page_flip_video/sources.hpp"

namespace koma_gui {

using koma_video::Seg;

// ---------------------------------------------------------------------------------------------
// Plain arithmetic

std::vector<long long> frame_starts(const std::vector<Seg>& segs) {
    // Returns one more entry than there are segments: entry i is the global frame count before
    // segment i, and the last entry is the total. Segments of 10 and 20 frames give {0, 10, 30}.
    // The range, strip and frame lookups below all index into this.
    std::vector<long long> starts{0};
    starts.reserve(segs.size() + 1);
    for (const Seg& s : segs) starts.push_back(starts.back() + s.frames);
    return starts;
}

// Maps the range menu's label to a number of scenes. RANGE_ALL gives 0, which preview_range reads
// as the whole timeline, and any label not listed falls back to 3.
int range_scenes(const std::string& label) {
    if (label == "1場面") return 1;
    if (label == "3場面") return 3;
    if (label == "5場面") return 5;
    if (label == RANGE_ALL) return 0;
    return 3;
}

PreviewRange preview_range(const std::vector<Seg>& segs, int j, const std::string& label, int fps) {
    PreviewRange r;
    r.starts = frame_starts(segs);
    const int n = static_cast<int>(segs.size());
    const long long total = r.starts.back();
    const int k = range_scenes(label);
    // With the whole timeline chosen, or with no segments at all, the range is simply [0, total].
    if (k == 0 || n == 0) {
        r.f0 = 0;
        r.f1 = total;
        return r;
    }
    j = std::clamp(j, 0, n - 1);
    // A lead-in from the previous segment makes the range open a little before scene j, so its
    // incoming transition is seen. The lead is capped both at PREVIEW_LEAD_SEC in frames and at
    // that segment's length, and the first scene has none.
    const long long lead =
        j > 0 ? std::min<long long>(segs[j - 1].frames, base::to_frames(PREVIEW_LEAD_SEC, fps)) : 0;
    // Example: segments of 10, 20 and 30 frames, j = 1, k = 3 and a 12-frame cap give lead = 10
    // and last = min(2, 3) = 2, so f0 = 10 - 10 = 0 and f1 = 60.
    const int last = std::min(n - 1, j + k - 1);
    r.f0 = r.starts[j] - lead;
    r.f1 = r.starts[last + 1];
    return r;
}

// Slider positions count frames from 1, so lo is the first frame after f0. Hi is kept at least one
// above lo, so an empty range (f0 = f1 = 0) still gives the slider {1, 2}.
SliderBounds slider_bounds(const PreviewRange& r) {
    return {r.f0 + 1, std::max(r.f0 + 2, r.f1)};
}

// The position the slider is set to when the chosen scene or range changes.
double key_position(const PreviewRange& r, const std::vector<Seg>& segs, int j,
                    std::optional<int> seek, bool settle) {
    const SliderBounds b = slider_bounds(r);
    const int n = static_cast<int>(segs.size());
    if (n == 0) return static_cast<double>(b.lo);
    // Settling on a sought segment lands two frames past its start plus its transition length,
    // just after the transition has ended, clamped into the bounds. The first segment has no
    // transition, so its tr is ignored.
    if (settle && seek) {
        const int s = std::clamp(*seek, 0, n - 1);
        const long long at = r.starts[s] + 2 + (s > 0 ? segs[s].tr : 0);
        return static_cast<double>(std::clamp(at, b.lo, b.hi));
    }
    j = std::clamp(j, 0, n - 1);
    // Otherwise the position is the middle of the transition into scene j: start 10 and tr 6 give
    // 10 + 1 + 3 = 14. Only the upper bound is applied here.
    const long long at = r.starts[j] + 1 + (j > 0 ? segs[j].tr / 2 : 0);
    return static_cast<double>(std::min(at, b.hi));
}

long long frame_at(double position, const SliderBounds& b) {
    const double x = std::clamp(position, static_cast<double>(b.lo), static_cast<double>(b.hi));
    return base::round_half_even(x);
}

// Frame g (counted from 1) belongs to segment i when starts[i] < g <= starts[i + 1]. Outside
// 1..total, or with no segments, the answer is -1.
int segment_of(const std::vector<long long>& starts, long long g) {
    const int n = static_cast<int>(starts.size()) - 1;
    if (n <= 0 || g <= 0 || g > starts.back()) return -1;
    // The last segment whose start lies below g.
    const auto it = std::lower_bound(starts.begin(), starts.begin() + n, g);
    // With starts {0, 10, 30}, g = 10 finds index 1 and gives segment 0. g = 11 finds index 2, the
    // end of the searched part, and gives segment 1.
    return static_cast<int>(it - starts.begin()) - 1;
}

// Decides what frame g shows: which segment, whether the frame lies in the transition into that
// segment, and how far along it is.
FrameChoice frame_choice(const std::vector<Seg>& segs, const std::vector<long long>& starts,
                         long long g) {
    FrameChoice c;
    const int n = static_cast<int>(segs.size());
    if (n == 0) return c;
    int i = 0;
    // Follows the same rule as segment_of but by a linear scan. A g at or below 0 stays in segment
    // 0 and a g past the total lands in the last segment, so a frame is always chosen.
    for (int k = 0; k < n; ++k)
        if (starts[k] < g) i = k;
    c.seg = i;
    c.jf = g - starts[i];
    const Seg& s = segs[i];
    // The first tr frames of each segment except the first are its transition. p = jf / (tr + 1)
    // stays strictly between 0 and 1, so tr = 4 gives 0.2 up to 0.8.
    if (i > 0 && s.tr > 0 && c.jf <= s.tr) {
        c.transition = true;
        c.p = static_cast<double>(c.jf) / (s.tr + 1);
        c.u = 0.0;
    } else {
        // After the transition p is 1 and u runs over the rest of the segment: 20 frames with tr =
        // 4 at jf = 12 give u = 8 / 16 = 0.5. The max(1, ...) keeps the divisor positive when tr
        // is not below frames. The clamp covers the first segment, where jf can be at or below tr.
        c.p = 1.0;
        c.u = std::clamp(static_cast<double>(c.jf - s.tr) / std::max(1, s.frames - s.tr), 0.0, 1.0);
    }
    return c;
}

// Collects the head (first frame) of each segment whose head lies inside (f0, f1], in order. Equal
// heads from zero-length segments appear once.
std::vector<long long> jump_heads(const PreviewRange& r) {
    std::vector<long long> heads;
    for (std::size_t i = 0; i + 1 < r.starts.size(); ++i) {
        const long long head = r.starts[i] + 1;
        if (r.f0 < head && head <= r.f1 && (heads.empty() || heads.back() != head))
            heads.push_back(head);
    }
    // A range with no head inside it still gets one, so jump_target always has something to
    // return.
    if (heads.empty()) heads.push_back(r.f0 + 1);
    return heads;
}

// Forward returns the first head after g, or the last head when there is none. Backward returns
// the last head before g, or the first. With heads {11, 31} and g = 11, going back returns 11
// itself. Needs heads to be non-empty.
long long jump_target(const std::vector<long long>& heads, long long g, int d) {
    if (d > 0) {
        for (long long h : heads)
            if (h > g) return h;
        return heads.back();
    }
    for (auto it = heads.rbegin(); it != heads.rend(); ++it)
        if (*it < g) return *it;
    return heads.front();
}

// Lays the range out across a strip of the given width (at least 60), with 2 pixels spare at each
// end. Each segment is clipped to the range and mapped linearly: with width 204 and range 0..100,
// a segment covering 0..10 spans x 2 to 22.
std::vector<StripCell> strip_cells(const PreviewRange& r, int width) {
    std::vector<StripCell> cells;
    const double W = std::max(width, 60);
    const double span = static_cast<double>(std::max<long long>(1, r.f1 - r.f0));
    for (std::size_t i = 0; i + 1 < r.starts.size(); ++i) {
        const long long a = std::max(r.starts[i], r.f0);
        const long long b = std::min(r.starts[i + 1], r.f1);
        if (b <= a) continue;
        StripCell c;
        c.x0 = 2 + (W - 4) * static_cast<double>(a - r.f0) / span;
        c.x1 = 2 + (W - 4) * static_cast<double>(b - r.f0) / span;
        // start keeps the segment's own first frame even when the cell is clipped, so a click
        // moves to the segment's head.
        c.start = r.starts[i];
        c.seg = static_cast<int>(i);
        cells.push_back(c);
    }
    return cells;
}

// Panel segments drop every コマ from their label to save room in the narrow cells.
std::string strip_label(const Seg& seg) {
    return seg.kind == "panel" ? base::replace_all(seg.label, "コマ", "") : seg.label;
}

// Gives seconds to one decimal from frame g, with fps floored at 1: frame 45 at 30 fps reads 1.5.
std::string position_text(long long g, int fps, double total_sec, const std::string& label) {
    return base::fmt_fixed(static_cast<double>(g) / std::max(1, fps), 1) + "秒 / 全体 " +
           base::fmt_fixed(total_sec, 1) + "秒　・　" + label;
}

// Finds the largest size with the picture's proportions that fits the box less a 4-pixel margin.
// The box is never taken below 80 per side and the result never below 1 pixel. A 540 x 960 picture
// in a 404 x 504 box gets f = min(400/540, 500/960) = 0.5208 and becomes 281 x 500.
cv::Size fit_size(cv::Size picture, cv::Size box) {
    const double bw = std::max(80, box.width - 4);
    const double bh = std::max(80, box.height - 4);
    const double pw = std::max(1, picture.width);
    const double ph = std::max(1, picture.height);
    const double f = std::min(bw / pw, bh / ph);
    return {static_cast<int>(std::max<std::int64_t>(1, base::round_half_even(pw * f))),
            static_cast<int>(std::max<std::int64_t>(1, base::round_half_even(ph * f)))};
}

cv::Mat fit_picture(const cv::Mat& rgb, cv::Size size) {
    // An equal size still returns a clone, so the result never shares pixels with the input.
    if (rgb.size() == size) return rgb.clone();
    cv::Mat out;
    // Area averaging keeps fine lines and screen tones calm when shrinking; enlarging (a very
    // large box) only needs to be smooth.
    const bool shrink = size.width < rgb.cols || size.height < rgb.rows;
    cv::resize(rgb, out, size, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
    return out;
}

// The cache key holds every input that changes the prepared page: the size, the scale, the
// background mode and the source. The source is a file path, the PDF path with the page index
// after #, or the item's text for other kinds. Card options and the QR text are set only for
// cards, so changing them leaves other entries valid.
PreviewPageKey page_key(const koma_video::Item& item, int width, int height,
                        const koma_video::KomaOptions& o, const std::string& qr, double scale) {
    PreviewPageKey k;
    k.scale = scale;
    k.kind = item.kind;
    if (item.kind == "page") {
        k.payload = std::visit(
            [](const auto& src) -> std::string {
                using T = std::decay_t<decltype(src)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    return src;
                } else {
                    return src.pdf + "#" + std::to_string(src.index);
                }
            },
            item.src);
    } else {
        k.payload = item.text;
    }
    k.width = width;
    k.height = height;
    k.bg_mode = o.bg_mode;
    if (item.kind == "card") {
        k.card_style = o.card_style;
        k.card_font = o.card_font;
        k.card_font_index = o.card_font_index;
        k.card_size = o.card_size;
        k.card_vertical = o.card_vertical;
        k.qr = qr;
    }
    k.page = item.kind == "page";
    return k;
}

// ---------------------------------------------------------------------------------------------
// The controller's preview

namespace {

// Widgets that use the arrow keys themselves.
bool takes_arrows(const QWidget* w) {
    // Focused widgets of these kinds keep the left and right keys for their own use.
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractItemView*>(w);
}

// The preview's events that Qt delivers to widgets the layout made: the strip's painting,
// presses and size, the preview box's size, and the arrow keys anywhere in the window.
class PreviewEvents : public QObject {
public:
    // Parented to the window, so the filter is deleted with it.
    explicit PreviewEvents(App* app) : QObject(app), app_(app) {}

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Paint:
                if (obj == app_->w.strip) {
                    paint_strip();
                    // The strip is painted entirely here, and returning true skips its own
                    // painting.
                    return true;
                }
                break;
            case QEvent::MouseButtonPress:
                if (obj == app_->w.strip) {
                    const auto* me = static_cast<QMouseEvent*>(e);
                    // Any press on the strip is consumed, but only the left button moves the
                    // preview, at the floored x.
                    if (me->button() == Qt::LeftButton)
                        app_->_strip_click(static_cast<int>(std::floor(me->position().x())));
                    return true;
                }
                break;
            case QEvent::Resize:
                // A resized strip lays its cells out again for the last shown frame. A resized
                // preview box asks for a delayed render so the picture is refitted.
                if (obj == app_->w.strip) app_->_draw_strip(app_->_pv_g);
                if (obj == app_->w.preview_box) app_->_schedule_preview();
                break;
            case QEvent::KeyPress: {
                const auto* ke = static_cast<QKeyEvent*>(e);
                const int key = ke->key();
                if (key != Qt::Key_Left && key != Qt::Key_Right) break;
                // The keypad flag is ignored so the keypad's arrows count too. With any other
                // modifier the key passes on.
                const auto mods = ke->modifiers() & ~Qt::KeypadModifier;
                if (mods != Qt::NoModifier) break;
                const auto* target = qobject_cast<const QWidget*>(obj);
                // The filter sees every key of the application, so keys meant for other windows
                // are left alone.
                if (!target || target->window() != app_) break;
                // The widget with the focus decides, not the one the key has propagated to.
                const QWidget* focus = app_->focusWidget();
                // When _step_key declines because the focused widget uses arrows itself, the key
                // goes on to that widget.
                if (app_->_step_key(focus ? focus : target, key == Qt::Key_Left ? -1 : 1))
                    return true;
                break;
            }
            default:
                break;
        }
        return QObject::eventFilter(obj, e);
    }

private:
    // Each cell is drawn as a box bordered in the panel colour. The current segment is filled in
    // the accent colour, marked ones in the warning colour, and the rest in the raised colour.
    void paint_strip() {
        QWidget* strip = app_->w.strip;
        QPainter p(strip);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(strip->rect(), QColor(page_flip_theme::PANEL));
        p.setFont(app_->fonts.small);
        const QFontMetrics fm(app_->fonts.small);
        for (const StripCell& c : app_->_strip_cells) {
            const QColor fill(c.fill == StripCell::Current  ? page_flip_theme::ACCENT
                              : c.fill == StripCell::Marked ? page_flip_theme::WARN
                                                            : page_flip_theme::RAISED);
            // The box is inset half a pixel at each side so neighbouring cells keep a visible gap.
            const QRectF r(QPointF(c.x0 + 0.5, 3), QPointF(c.x1 - 0.5, 23));
            p.setPen(QPen(QColor(page_flip_theme::PANEL), 1));
            p.setBrush(fill);
            p.drawRect(r);
            // Labels are drawn only in cells wider than STRIP_LABEL_MIN_W, elided to the cell
            // width less 4.
            if (c.x1 - c.x0 > STRIP_LABEL_MIN_W) {
                p.setPen(c.fill == StripCell::Current ? QColor(Qt::white)
                                                      : QColor(page_flip_theme::TEXT));
                const QRectF box(c.x0, 3, c.x1 - c.x0, 20);
                const int room = std::max(0, static_cast<int>(c.x1 - c.x0) - 4);
                p.drawText(box, Qt::AlignCenter, fm.elidedText(qs(c.label), Qt::ElideRight, room));
            }
        }
    }

    App* app_;
};

}  // namespace

// Both timers are single-shot, so each scheduled render or play step runs once unless started
// again.
void App::_wire_preview() {
    _prev_after.setSingleShot(true);
    connect(&_prev_after, &QTimer::timeout, this, &App::_render_preview);
    _play_after.setSingleShot(true);
    connect(&_play_after, &QTimer::timeout, this, &App::_play_step);

    // A chosen transition also selects its scene in the effect editor's list, then renders.
    connect(w.trans, &QComboBox::activated, this, [this](int) { _trans_picked(); });
    connect(w.range, &QComboBox::activated, this, [this](int) { _render_preview(); });
    connect(w.play, &QPushButton::clicked, this, [this] {
        if (_playing) {
            _stop_play();
        } else {
            _play();
        }
    });
    connect(w.prev, &QPushButton::clicked, this, [this] { _jump(-1); });
    connect(w.next, &QPushButton::clicked, this, [this] { _jump(1); });

    w.preview->setFixedWidth(PREVIEW_TEXT_W);
    // One filter on the application sees the strip's and the box's events and every key
    // pressed anywhere, before the focused widget gets it; it goes with the window.
    qApp->installEventFilter(new PreviewEvents(this));
}

// Restarting the single-shot timer means a burst of resizes gives one render, PREVIEW_REFIT_MS
// after the last.
void App::_schedule_preview() {
    _prev_after.start(PREVIEW_REFIT_MS);
}

// Clearing _photo drops the last picture. The fixed width is lifted again by _render_preview when
// a picture is shown.
void App::_show_text(const std::string& text) {
    _photo = cv::Mat();
    w.preview->setFixedWidth(PREVIEW_TEXT_W);  // texts wrap at this width
    w.preview->setText(qs(text));
}

// Without a timeline, the range is computed from no segments. A combo index of -1 counts as 0, and
// the chosen transition names its segment in _trans[pos].second. fps is taken as 30 when no
// options are loaded.
PreviewRange App::_preview_range() const {
    const std::vector<Seg> none;
    const std::vector<Seg>& segs = _tl ? _tl->segs : none;
    const int pos = std::max(0, w.trans->currentIndex());
    const int j = pos < static_cast<int>(_trans.size()) ? _trans[pos].second : 0;
    return koma_gui::preview_range(segs, j, preview_range.get(), _opts ? _opts->fps : 30);
}

namespace {

// What the preview shows while a PDF page is still being rendered elsewhere.
class PdfPagePending : public std::runtime_error {
public:
    PdfPagePending() : std::runtime_error("PDFのページを描いています…") {}
};

}  // namespace

// Returns the rendered PDF page for this size, or nothing while it is being rendered. A render
// that failed is rethrown as RunFailure with its message each time it is asked for.
std::optional<cv::Mat> App::_pdf_picture(const page_flip_video::PdfSrc& src, int width,
                                         int height) {
    const PdfPageKey key{src, width, height};
    if (auto it = _pdf_pages.find(key); it != _pdf_pages.end()) {
        if (!it->second.second.empty()) throw base::RunFailure(it->second.second);
        return it->second.first;
    }
    // The pending set starts at most one render per key, however often the preview asks. The
    // thread's result, a picture or error text, comes back as a PdfPageMsg through the queue.
    if (_pdf_pending.insert(key).second) {
        std::thread([queue = q, cancel = _pdf_cancel, src, width, height] {
            PdfPageMsg m{src, width, height, {}, {}};
            try {
                m.picture = page_flip_video::render_pdf_page(src, width, height, cancel.get());
            } catch (const std::exception& e) {
                // Errors are caught inside the thread and carried as text, since an exception must
                // not leave a detached thread.
                m.error = e.what();
            }
            queue->post(std::move(m));
        }).detach();
    }
    return std::nullopt;
}

// Pages are prepared once per key and shared. A PDF page that is not ready yet throws
// PdfPagePending, which _render_preview shows as a wait message.
std::shared_ptr<const page_flip_engine::Page> App::_page(const koma_video::Item& item, int width,
                                                         int height,
                                                         const koma_video::KomaOptions& o,
                                                         const std::string& qr, double scale) {
    const PreviewPageKey key = page_key(item, width, height, o, qr, scale);
    if (auto it = _cache.find(key); it != _cache.end()) return it->second;
    // Made exactly as the build makes the item's picture source.
    page_flip_engine::Page page;
    if (item.kind == "card") {
        page = page_flip_engine::make_card_page(item.text, width, height, o.card_style, o.card_font,
                                                o.card_font_index, o.card_size, o.card_vertical, qr,
                                                scale);
    } else if (const page_flip_video::PageSource src = page_flip_video::item_source(item);
               const auto* pdf = std::get_if<page_flip_video::PdfSrc>(&src)) {
        const std::optional<cv::Mat> picture = _pdf_picture(*pdf, width, height);
        if (!picture) throw PdfPagePending();
        page = koma_engine::prepare(*picture, width, height, o.bg_mode, koma_engine::Body::pixels,
                                    scale);
    } else {
        page = koma_engine::prepare(page_flip_video::load_source(src, width, height), width, height,
                                    o.bg_mode, koma_engine::Body::pixels, scale);
    }
    // Past PREVIEW_CACHE_MAX entries, the whole cache is emptied before the new page is stored.
    // Pages already handed out stay alive through their shared pointers.
    if (_cache.size() > PREVIEW_CACHE_MAX) _cache.clear();
    auto stored = std::make_shared<const page_flip_engine::Page>(std::move(page));
    _cache[key] = stored;
    return stored;
}

// Composes the still state of segment i at progress u, with fx choosing whether its effects are
// applied.
cv::Mat App::_pv_state(int i, double u, bool fx, int width, int height, double scale) {
    const koma_video::KomaOptions& o = *_opts;
    const Seg& seg = _tl->segs.at(i);
    const koma_video::Item& item = _tl->items.at(seg.item);
    const bool card = seg.kind == "card";
    std::string qr;
    // A card that is the timeline's first item, when there is an intro, carries the intro URL as
    // its QR text. Every other card carries the outro URL.
    if (card) qr = (_tl->intro && seg.item == 0) ? o.intro_url : o.outro_url;
    const auto page = _page(item, width, height, o, qr, scale);
    const koma_tour::PagePlan* plan = nullptr;
    // Plans are indexed from _off, so only non-card segments whose item falls inside _plans get
    // one. The rest are composed without a plan.
    const int k = seg.item - _off;
    if (!card && k >= 0 && k < static_cast<int>(_plans.size())) plan = &_plans[k];
    return koma_video::seg_state(seg, *page, plan, o, width, height, u, fx);
}

// Returns the frame for global frame g together with the segment it belongs to.
std::pair<cv::Mat, int> App::_pv_frame(long long g, int width, int height, double scale) {
    const koma_video::KomaOptions& o = *_opts;
    const std::vector<Seg>& segs = _tl->segs;
    const FrameChoice c = frame_choice(segs, frame_starts(segs), g);
    const Seg& seg = segs.at(c.seg);
    cv::Mat pic;
    if (c.transition) {
        // A transition blends the previous segment at its end, with effects on, into this segment
        // at its start, with effects off, by progress p.
        const cv::Mat from = _pv_state(c.seg - 1, 1.0, true, width, height, scale);
        const cv::Mat to = _pv_state(c.seg, 0.0, false, width, height, scale);
        pic = koma_engine::transition(from, to, c.p, seg.action, seg.dir);
    } else {
        pic = _pv_state(c.seg, c.u, true, width, height, scale);
    }
    const Seg* prev = c.seg > 0 ? &segs[c.seg - 1] : nullptr;
    // The text bands and other layers for the moment come from the segment pair and p, so they
    // follow the transition just as the build draws them.
    const auto pairs =
        koma_video::transition_pairs(prev, seg, c.p, o, width, height, nullptr, o.footer_total);
    return {koma_engine::apply_layers(pic, pairs), c.seg};
}

void App::_render_preview() {
    // Stopping the timer means a direct call also cancels a delayed render still waiting.
    _prev_after.stop();
    if (_trans.empty() || !_opts || !_tl || _tl->segs.empty()) return;
    const koma_video::KomaOptions& o = *_opts;
    const std::vector<Seg>& segs = _tl->segs;

    _rng = _preview_range();
    const SliderBounds b = slider_bounds(_rng);
    const int pos = std::max(0, w.trans->currentIndex());
    const int j = pos < static_cast<int>(_trans.size()) ? _trans[pos].second : 0;
    std::pair<int, std::string> key{pos, preview_range.get()};
    // The slider is placed anew only when the chosen transition or range label changes, so
    // scrubbing within one range keeps its position. The seek and settle requests are used once
    // and then cleared.
    if (_rng_key != key) {
        _rng_key = key;
        preview_pos.set(key_position(_rng, segs, j, _fx_seek, _settle_next));
    }
    _settle_next = false;
    _fx_seek.reset();
    w.slider->set_range(static_cast<double>(b.lo), static_cast<double>(b.hi));

    const long long g = frame_at(preview_pos.get(), b);
    _pv_g = g;
    // Renders at half size: a 1080-pixel-wide video renders 540 wide with scale 0.5, which the
    // page and phone layouts use to shrink their own measures.
    const int hw = o.width / 2;
    const int hh = o.height / 2;
    const double scale = static_cast<double>(hw) / o.width;
    cv::Mat pic;
    int seg_index = 0;
    try {
        std::shared_ptr<const page_flip_engine::PhoneLayout> phone;
        int cw = hw, ch = hh;
        // With the phone frame on, frames are composed at the phone screen's size and then wrapped
        // in the frame.
        if (o.phone_frame) {
            phone = page_flip_engine::phone_layout(hw, hh, o.phone_outside, scale);
            cw = phone->sw;
            ch = phone->sh;
        }
        auto [frame, i] = _pv_frame(g, cw, ch, scale);
        pic = phone ? page_flip_engine::phone_wrap(frame, *phone) : frame;
        seg_index = i;
    } catch (const PdfPagePending& e) {
        _show_text(e.what());
        return;
    } catch (const std::exception& e) {
        _show_text(std::string("プレビューを作れません\n") + e.what());
        return;
    }

    w.position->setText(qs(position_text(g, o.fps, _tl->total_sec, segs[seg_index].label)));
    _draw_strip(g);

    const QSize box = w.preview_box->size();
    _photo = fit_picture(pic, fit_size(pic.size(), {box.width(), box.height()}));
    // The QImage only wraps _photo's rows, with step covering any row padding, and copy() gives
    // the pixmap its own pixels. The width limits set for text are lifted for the picture.
    const QImage img(_photo.data, _photo.cols, _photo.rows, static_cast<int>(_photo.step),
                     QImage::Format_RGB888);
    w.preview->setMinimumWidth(0);
    w.preview->setMaximumWidth(QWIDGETSIZE_MAX);
    w.preview->setPixmap(QPixmap::fromImage(img.copy()));
}

// True when the panel effect table has an entry for this segment's item label and panel number.
// Out-of-range indices give false.
bool App::_has_spec(int i) const {
    if (!_tl || i < 0 || i >= static_cast<int>(_tl->segs.size())) return false;
    const Seg& seg = _tl->segs[i];
    const auto it = panel_fx.find(_tl->items.at(seg.item).label);
    return it != panel_fx.end() && it->second.panels.count(std::to_string(seg.panel)) > 0;
}

// Cells are rebuilt from the range of the last render, and a g at or below 0 marks no segment as
// current.
void App::_draw_strip(long long g) {
    _strip_cells.clear();
    if (_tl && !_trans.empty()) {
        const std::vector<Seg>& segs = _tl->segs;
        const int current = g > 0 ? segment_of(_rng.starts, g) : -1;
        _strip_cells = strip_cells(_rng, w.strip->width());
        for (StripCell& c : _strip_cells) {
            if (c.seg >= static_cast<int>(segs.size())) continue;
            const Seg& seg = segs[c.seg];
            // A segment is marked when it carries its own effect, or when it is a panel other than
            // the first segment with an entry in the panel effect table.
            const bool marked =
                seg.fx.has_value() || (seg.kind == "panel" && c.seg > 0 && _has_spec(c.seg));
            c.fill = c.seg == current ? StripCell::Current
                     : marked         ? StripCell::Marked
                                      : StripCell::Raised;
            c.label = strip_label(seg);
        }
    }
    w.strip->update();
}

// The first cell containing x wins, so a shared edge goes to the left cell. The preview moves to
// that segment's head frame.
void App::_strip_click(int x) {
    for (const StripCell& c : _strip_cells) {
        if (c.x0 <= x && x <= c.x1) {
            _stop_play();
            preview_pos.set(static_cast<double>(c.start + 1));
            _render_preview();
            return;
        }
    }
}

// Jumps to the next or previous segment head of the range last rendered, starting from the frame
// the slider currently shows.
void App::_jump(int d) {
    if (_trans.empty() || !_tl) return;
    _stop_play();
    const long long g = frame_at(preview_pos.get(), slider_bounds(_rng));
    preview_pos.set(static_cast<double>(jump_target(jump_heads(_rng), g, d)));
    _render_preview();
}

// Returns false, leaving the key to the focused widget, when that widget uses arrows itself.
bool App::_step_key(const QWidget* focus, int d) {
    if (focus && takes_arrows(focus)) return false;
    _stop_play();
    // The render keeps the frame inside the range; the position itself may run past it.
    preview_pos.set(preview_pos.get() + d);
    _render_preview();
    return true;
}

// During playback each play step renders, so scrubbing adds no render of its own.
void App::_on_scrub() {
    if (!_playing) _render_preview();
}

// Renders first so _rng is current. A position at or within one frame of the end restarts from the
// first frame.
void App::_play() {
    if (_playing || _trans.empty() || !_opts || !_tl) return;
    _render_preview();
    const SliderBounds b = slider_bounds(_rng);
    if (preview_pos.get() >= static_cast<double>(b.hi - 1))
        preview_pos.set(static_cast<double>(b.lo));
    _playing = true;
    w.play->setText("■ 停止");
    // Playback is timed by the clock: each step computes the position from elapsed time times fps,
    // so a slow render skips frames rather than slowing playback down.
    _play_t0 = std::chrono::steady_clock::now();
    _play_g0 = preview_pos.get();
    _play_fps = _opts->fps;
    _play_step();
}

// Stops once the window has closed. It also stops after rendering the last frame, when the
// computed position reaches the end.
void App::_play_step() {
    if (!_playing) return;
    if (closed()) {
        _stop_play();
        return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - _play_t0).count();
    const double g = _play_g0 + elapsed * _play_fps;
    const double hi = static_cast<double>(slider_bounds(_rng).hi);
    preview_pos.set(std::min(hi, g));
    _render_preview();
    if (g >= hi) {
        _stop_play();
    } else {
        _play_after.start(PLAY_STEP_MS);
    }
}

// Every jump, strip click, arrow step and window close goes through here, so any of them ends
// playback.
void App::_stop_play() {
    _playing = false;
    _play_after.stop();
    w.play->setText("▶ 再生");
}

}  // namespace koma_gui
