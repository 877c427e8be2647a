#include "koma_gui/app.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "koma_gui/gui_internal.hpp"
#include "koma_gui/layout.hpp"
#include "koma_gui/settings.hpp"
#include "koma_video/build.hpp"
#include "page_flip_engine/cards.hpp"

namespace koma_gui {

namespace {

using page_flip_theme::use_style;

QLabel* styled_label(const QString& text, QWidget* parent, const char* style) {
    auto* l = new QLabel(text, parent);
    use_style(l, style);
    return l;
}

// A push button `chars` characters wide (0: as wide as its text).
QPushButton* button(const QString& text, QWidget* parent, int chars = 0) {
    auto* b = new QPushButton(text, parent);
    if (chars > 0) b->setFixedWidth(char_px(b, chars) + 16);
    return b;
}

// The warnings under the summary: as tall as their text while the column has room, and
// scrolling once they would push the preview below its smallest size. App::_set_warnings tells
// the column's layout when the text changes.
class WarnArea : public QScrollArea {
public:
    WarnArea(QWidget* parent, QLabel* label) : QScrollArea(parent), label_(label) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(true);
        setWidget(label);
        viewport()->setAutoFillBackground(false);
        label->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return {width(), text_h()}; }
    QSize minimumSizeHint() const override {
        const int lines = label_->fontMetrics().lineSpacing() * WARN_MIN_LINES;
        return {width(), std::min(text_h(), lines)};
    }

private:
    int text_h() const {
        return label_->text().isEmpty() ? 0 : label_->heightForWidth(label_->width());
    }
    QLabel* label_;
};

int clamp_int(long long x) {
    return static_cast<int>(std::clamp<long long>(x, 0, INT_MAX));
}

}  // namespace

QRect initial_geometry(int screen_w, int screen_h) {
    const int x = std::max(0, (screen_w - WINDOW_W) / 2);
    const int y = std::max(30, (screen_h - WINDOW_H) / 2 - 40);
    return {x, y, WINDOW_W, WINDOW_H};
}

int theme_scale() {
#if defined(__APPLE__)
    return -2;
#else
    return -1;
#endif
}

App::App(AppSetup setup)
    : dialogs_(setup.dialogs ? *setup.dialogs : real_dialogs(this)),
      settings_file_(setup.settings_file ? *setup.settings_file : settings_path()) {
    // 1. Title, place and size.
    // The version in the title bar, so a report about the window can say which build it was.
    setWindowTitle(QString::fromUtf8(WINDOW_TITLE) + " " + QString::fromUtf8(base::version()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize s = screen ? screen->geometry().size() : QSize(WINDOW_W, WINDOW_H);
    setGeometry(initial_geometry(s.width(), s.height()));
    setMinimumSize(WINDOW_MIN_W, WINDOW_MIN_H);
    // 2. The look.
    fonts = page_flip_theme::apply_theme(this, theme_scale());
    // 3. The state (members), with the font table's standard entry and the vertical-text check.
    font_map.emplace_back(FONT_DEFAULT, FontChoice{});
    _can_v = page_flip_engine::can_vertical();
    // 4. The widgets.
    _build();
    _wire_preview();
    // 5. The settings of the last run (before the watchers, so loading triggers no refresh).
    _load_settings();
    // 6. Enabled states and visibility from the controls.
    _sync();
    // 7. From now on every change of a control is watched.
    v.watch_all([this](const std::string&) { _changed(); });
    // 8. Closing goes through closeEvent. 9. The queue poll.
    poll_timer_.setSingleShot(true);
    connect(&poll_timer_, &QTimer::timeout, this, &App::_poll);
    poll_timer_.start(POLL_MS);
    refresh_timer_.setSingleShot(true);
    connect(&refresh_timer_, &QTimer::timeout, this, &App::_refresh);
    // 10. The installed fonts are listed in the background.
    _scan_fonts();
    // 11.
    _changed();
}

App::~App() {
    poll_timer_.stop();
    // Widgets watch the control variables; they go first, while the variables still exist.
    delete takeCentralWidget();
}

void App::_build() {
    auto* root = new QFrame(this);
    use_style(root, "Bg.TFrame");
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(24, 0, 24, 0);
    outer->setSpacing(0);

    QWidget* head = _build_header();
    head->setParent(root);
    outer->addWidget(head);

    auto* body = new QFrame(root);
    use_style(body, "Bg.TFrame");
    auto* bl = new QHBoxLayout(body);
    bl->setContentsMargins(0, 6, 0, 6);
    bl->setSpacing(0);
    w.notebook = new QTabWidget(body);
    w.notebook->setDocumentMode(false);
    for (size_t i = 0; i < std::size(TAB_TITLES); ++i) {
        w.tabs[i] = _tab(w.notebook, TAB_TITLES[i]);
    }
    w.voice_page = w.notebook->widget(VOICE_TAB);
    bl->addWidget(w.notebook, 1);
    bl->addSpacing(16);
    QWidget* right = _build_right();
    right->setParent(body);
    bl->addWidget(right);
    outer->addWidget(body, 1);

    QWidget* foot = _build_foot();
    foot->setParent(root);
    outer->addWidget(foot);

    // The tabs' contents.
    _tab_source(w.tabs[0]);
    _tab_timing(w.tabs[1]);
    _tab_fx(w.tabs[2]);
    _tab_cards(w.tabs[3]);
    _tab_bands(w.tabs[4]);
    _tab_audio(w.tabs[5]);
    _tab_voice(w.tabs[6]);
    _tab_output(w.tabs[7]);
    // Whatever height a page has beyond its rows stays below them.
    for (QWidget* page : w.tabs) static_cast<QBoxLayout*>(page->layout())->addStretch(1);

    setCentralWidget(root);
}

QWidget* App::_build_header() {
    auto* head = new QFrame;
    use_style(head, "Bg.TFrame");
    auto* l = new QHBoxLayout(head);
    l->setContentsMargins(0, 16, 0, 6);
    l->setSpacing(0);
    l->addWidget(styled_label("Sorvane", head, "Head.TLabel"), 0, Qt::AlignTop);
    auto* sub =
        styled_label("　マンガをコマごとに見せる、SNS向けの縦型動画に", head, "HeadSub.TLabel");
    sub->setContentsMargins(0, 8, 0, 0);
    l->addWidget(sub, 0, Qt::AlignTop);
    l->addStretch(1);
    return head;
}

QWidget* App::_build_right() {
    auto* col = new QFrame;
    use_style(col, "Panel.TFrame");
    auto* l = new QVBoxLayout(col);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(4);

    auto wrapped = [col](const QString& text, const char* style) {
        QLabel* label = styled_label(text, col, style);
        label->setWordWrap(true);
        label->setFixedWidth(RIGHT_WRAP);
        return label;
    };
    w.length = wrapped("—", "Big.TLabel");
    w.info = wrapped("画像フォルダを選んでください", "Sub.TLabel");
    w.warn = wrapped("", "Warn.TLabel");
    w.pages = wrapped("", "Sub.TLabel");
    l->addWidget(w.length);
    l->addWidget(w.info);
    auto* warn_area = new WarnArea(col, w.warn);
    warn_area->setFixedWidth(RIGHT_WRAP);
    // The text wraps short of the scroll bar, which shows only when the lines do not all fit.
    w.warn->setFixedWidth(RIGHT_WRAP - warn_area->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    l->addWidget(warn_area);
    w.warn_area = warn_area;
    l->addWidget(w.pages);

    auto* sep = new QFrame(col);
    sep->setFrameShape(QFrame::HLine);
    use_style(sep, "TSeparator");
    l->addSpacing(4);
    l->addWidget(sep);
    l->addSpacing(4);

    auto* sel_row = new QWidget(col);
    auto* sl = new QHBoxLayout(sel_row);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(0);
    w.trans = new QComboBox(sel_row);
    w.trans->setEditable(false);
    w.trans->setMinimumContentsLength(20);
    w.trans->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    w.trans->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    w.range = new QComboBox(sel_row);
    for (const char* c : RANGE_CHOICES) w.range->addItem(c);
    w.range->setMinimumContentsLength(9);
    w.range->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bind_combo(w.range, preview_range);
    sl->addWidget(w.trans, 1);
    sl->addSpacing(6);
    sl->addWidget(w.range);
    l->addWidget(sel_row);

    w.position = wrapped("", "Sub.TLabel");
    l->addWidget(w.position);

    // The preview box takes all the spare height; with many warnings it shrinks down to its
    // smallest size (the picture is fitted to it), and only then do the warnings scroll.
    w.preview_box = new QFrame(col);
    w.preview_box->setObjectName("previewBox");
    w.preview_box->setStyleSheet(
        QString("QFrame#previewBox { background: %1; }").arg(page_flip_theme::FIELD));
    w.preview_box->setMinimumSize(PREVIEW_W, PREVIEW_MIN_H);
    w.preview_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* pl = new QVBoxLayout(w.preview_box);
    pl->setContentsMargins(0, 0, 0, 0);
    w.preview = styled_label(PREVIEW_PLACEHOLDER, w.preview_box, "Prev.TLabel");
    w.preview->setWordWrap(true);
    w.preview->setAlignment(Qt::AlignCenter);
    w.preview->setMaximumWidth(250);
    // The label is centred across the box and as tall as it, and centres what it shows. The
    // picture is fitted to the box, so the label must not hold the box at the picture's size
    // when the window shrinks (no vertical alignment either: a wrapping label would be given
    // the height of its text, which a picture has not).
    w.preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    pl->addWidget(w.preview, 1, Qt::AlignHCenter);
    l->addWidget(w.preview_box, 1);

    w.strip = new QFrame(col);
    use_style(w.strip, "Panel.TFrame");
    w.strip->setFixedHeight(26);
    l->addWidget(w.strip);

    auto* play_row = new QWidget(col);
    auto* rl = new QHBoxLayout(play_row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    w.play = button("▶ 再生", play_row, 8);
    w.prev = button("◀", play_row, 3);
    w.next = button("▶", play_row, 3);
    w.slider =
        new page_flip_theme::Slider(play_row, preview_pos, 1.0, 2.0, 120, [this] { _on_scrub(); });
    rl->addWidget(w.play);
    rl->addSpacing(6);
    rl->addWidget(w.prev);
    rl->addSpacing(2);
    rl->addWidget(w.next);
    rl->addSpacing(10);
    rl->addWidget(w.slider, 1);
    l->addWidget(play_row);
    return col;
}

void App::_set_warnings(const QString& text) {
    w.warn->setText(text);
    w.warn_area->updateGeometry();
}

QWidget* App::_build_foot() {
    auto* foot = new QFrame;
    use_style(foot, "Bg.TFrame");
    auto* l = new QVBoxLayout(foot);
    l->setContentsMargins(0, 6, 0, 16);
    l->setSpacing(0);
    w.progress = new QProgressBar(foot);
    w.progress->setTextVisible(false);
    w.progress->setRange(0, 1);
    w.progress->setValue(0);
    l->addWidget(w.progress);
    l->addSpacing(8);

    auto* row = new QWidget(foot);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    w.status = styled_label(STATUS_IDLE, row, "Foot.TLabel");
    w.reveal = button("📂 保存先を開く", row);
    w.stop = button("■ 中止", row);
    w.run = button("🎬 動画を作る", row);
    use_style(w.run, "Accent.TButton");
    w.stop->setEnabled(false);
    w.reveal->setEnabled(false);
    connect(w.run, &QPushButton::clicked, this, &App::_start);
    connect(w.stop, &QPushButton::clicked, this, &App::_stop);
    connect(w.reveal, &QPushButton::clicked, this, &App::_reveal);
    rl->addWidget(w.status, 1);
    rl->addWidget(w.reveal);
    rl->addSpacing(8);
    rl->addWidget(w.stop);
    rl->addSpacing(8);
    rl->addWidget(w.run);
    l->addWidget(row);
    return foot;
}

void App::_sync() {
    const SyncState st = sync_state(v, _can_v);
    auto en = [](QWidget* group, bool ok) {
        if (group) page_flip_theme::set_enabled(group, ok);
    };
    en(g.folder_box, st.folder_box);
    en(g.pdf_box, st.pdf_box);
    en(g.count_box, st.count_box);
    en(g.count_box_more, st.count_box);
    en(g.start_page, st.start_page);
    en(g.random_box, st.random_box);
    w.notebook->setTabVisible(w.notebook->indexOf(w.voice_page), st.voice_tab);
    en(g.voice_volume, st.voice_volume);
    en(g.door_row, st.door_row);
    _voice_info();
    en(g.per_row, st.length_rows);
    en(g.total_row, st.length_rows);
    en(g.panel_sec, st.panel_sec);
    en(g.total_sec, st.total_sec);
    en(g.panel_zoom, st.panel_zoom);
    en(g.read_speed, st.read_speed);
    en(g.script_row, st.script_row);
    en(g.phone_box, st.phone_box);
    if (g.page_seconds) g.page_seconds->setText(qs(st.page_seconds));
    en(g.page_action, st.page_action);
    en(g.header_box, st.header_box);
    en(g.footer_box, st.footer_box);
    en(g.intro_box, st.intro_box);
    en(g.outro_box, st.outro_box);
    // A card shows either its text group or its file group; the other leaves the layout.
    auto swap = [](QWidget* text, QWidget* file, bool show_file) {
        if (text) text->setVisible(!show_file);
        if (file) file->setVisible(show_file);
    };
    swap(g.intro_text_group, g.intro_file_group, st.intro_file);
    swap(g.outro_text_group, g.outro_file_group, st.outro_file);
    en(g.card_text, st.card_text);
    en(g.card_size, st.card_size);
    en(g.vertical_seg, st.vertical_seg);
}

void App::_changed() {
    _sync();
    refresh_timer_.start(REFRESH_MS);  // restarting drops the pending one
}

TextBoxes App::text_boxes() const {
    return {w.intro_text->toPlainText().toStdString(), w.outro_text->toPlainText().toStdString(),
            w.header_text->toPlainText().toStdString(), w.footer_text->toPlainText().toStdString()};
}

void App::set_text_boxes(const TextBoxes& t) {
    w.intro_text->setPlainText(qs(t.intro));
    w.outro_text->setPlainText(qs(t.outro));
    w.header_text->setPlainText(qs(t.header));
    w.footer_text->setPlainText(qs(t.footer));
}

void App::_load_settings() {
    SettingsExtra extra{text_boxes(), panel_fx, skip_pages};
    load_settings(settings_file_, v, extra);
    set_text_boxes(extra.texts);
    panel_fx = std::move(extra.panel_fx);
    skip_pages = std::move(extra.skip_pages);
}

void App::_save_settings() {
    save_settings(settings_file_, v, SettingsExtra{text_boxes(), panel_fx, skip_pages});
}

void App::start_build(const koma_video::KomaOptions& options,
                      const page_flip_video::PageList& build_pages) {
    cancel->store(false);
    w.progress->setRange(0, 1);
    w.progress->setValue(0);
    w.run->setEnabled(false);
    w.stop->setEnabled(true);
    w.reveal->setEnabled(false);
    w.status->setText("準備中…");
    // The thread gets its own copies and shares only the queue and the cancel flag, so it may
    // outlive the window.
    worker = Worker::start([queue = q, flag = cancel, o = options, p = build_pages]() mutable {
        try {
            auto progress = [&queue](long long done, long long total, const std::string& msg) {
                queue->post(ProgMsg{done, total, msg});
            };
            std::string out = koma_video::build_video(p, o, progress, flag.get());
            queue->post(DoneMsg{std::move(out)});
        } catch (const base::Cancelled&) {
            queue->post(StoppedMsg{});
        } catch (const std::exception& e) {
            queue->post(ErrMsg{e.what()});
        } catch (...) {
            queue->post(ErrMsg{"不明なエラー"});
        }
    });
}

void App::_stop() {
    cancel->store(true);
    w.status->setText("中止しています…");
}

void App::_finish_ui() {
    w.run->setEnabled(true);
    w.stop->setEnabled(false);
}

void App::_poll() {
    for (const Msg& m : q->take_all()) {
        try {
            handle(m);
        } catch (...) {
            // One bad message must not stop the window from hearing the next ones.
        }
    }
    if (!closed_) poll_timer_.start(POLL_MS);
}

void App::handle(const Msg& m) {
    if (const auto* p = std::get_if<ProgMsg>(&m)) {
        w.progress->setRange(0, std::max(1, clamp_int(p->total)));
        w.progress->setValue(std::min(clamp_int(p->done), w.progress->maximum()));
        w.status->setText(QString("%1/%2 コマ　%3").arg(p->done).arg(p->total).arg(qs(p->text)));
    } else if (std::holds_alternative<PlansMsg>(m)) {
        _plans_busy = false;
        _changed();
    } else if (const auto* f = std::get_if<FontsMsg>(&m)) {
        _set_fonts(f->fonts);
    } else if (const auto* pm = std::get_if<PrepMsgMsg>(&m)) {
        w.status->setText(qs(pm->text));
    } else if (const auto* prep = std::get_if<PrepMsg>(&m)) {
        _start_continue(*prep);
    } else if (const auto* pe = std::get_if<PrepErrMsg>(&m)) {
        w.run->setEnabled(true);
        w.status->setText(STATUS_IDLE);
        dialogs_.warning("確認", pe->text);
    } else if (const auto* pdf = std::get_if<PdfPageMsg>(&m)) {
        const PdfPageKey key{pdf->src, pdf->width, pdf->height};
        _pdf_pending.erase(key);
        // A page is a few megabytes: the pictures of a long book are not all kept.
        if (_pdf_pages.size() >= 64) _pdf_pages.clear();
        _pdf_pages[key] = {pdf->picture, pdf->error};
        if (!closed_) _render_preview();
    } else if (const auto* d = std::get_if<DoneMsg>(&m)) {
        last_out = d->path;
        w.progress->setValue(w.progress->maximum());
        w.status->setText("完了！");
        w.reveal->setEnabled(true);
        _finish_ui();
    } else if (std::holds_alternative<StoppedMsg>(m)) {
        w.status->setText("中止しました（途中の動画は残していません）");
        _finish_ui();
    } else if (const auto* pp = std::get_if<PanelPageMsg>(&m)) {
        if (panel_editor) panel_editor->page_ready(pp->page);
    } else if (const auto* e = std::get_if<ErrMsg>(&m)) {
        w.status->setText("失敗しました");
        _finish_ui();
        dialogs_.error("失敗", e->text);
    }
}

void App::end_without_asking() {
    if (closed_) return;
    _on_close(false);
    hide();
}

bool App::_on_close(bool ask) {
    const bool building = worker && worker->alive();
    if (building) {
        if (ask &&
            !dialogs_.ask_yes_no("終了", "動画を作っている途中です。中止して終了しますか？")) {
            return false;
        }
        cancel->store(true);
    }
    _pdf_cancel->store(true);
    // The editor writes the page on show as it closes, as when the user closes it.
    if (panel_editor) panel_editor->close();
    _save_settings();
    // The four pending timers: queue poll, refresh, preview re-fit, playback step.
    poll_timer_.stop();
    refresh_timer_.stop();
    _prev_after.stop();
    _stop_play();
    closed_ = true;
    // A cancelled build stops at its next frame, kills the encoder and removes the unfinished
    // file; give it a moment to do so before the process ends.
    if (building) worker->wait_for(CLOSE_WAIT);
    return true;
}

void App::closeEvent(QCloseEvent* e) {
    if (_on_close()) {
        e->accept();
    } else {
        e->ignore();
    }
}

}  // namespace koma_gui
