// The per-panel tab: every panel, page shown whole and card in playing order, with tick boxes
// to leave panels and pages out and an editor for the transition out of a scene, an effect on
// it and a sound. The logic lives in fx_logic; this file binds it to the list and the fields.
#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <cstdlib>
#include <filesystem>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/gui_internal.hpp"
#include "koma_gui/layout.hpp"
#include "koma_gui/tabs_internal.hpp"
#include "koma_video/effects.hpp"

namespace koma_gui {

namespace fs = std::filesystem;
using page_flip_theme::use_style;

namespace {

// The item data role that marks a line as left out; FxDelegate reads it to pick colours.
constexpr int DIMMED_ROLE = Qt::UserRole + 1;
// A press this close to the list's left edge is on the line's tick box.
constexpr int TICK_BOX_PX = 34;

// Dimmed lines (left out) keep a muted colour even when selected, so the selection still shows
// that the line is out of the video.
class FxDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Keeps the base styling, then overrides both the normal and the selected text colour for
    // dimmed lines. Without the HighlightedText override, a selected dimmed line would look like
    // any other selected line.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(DIMMED_ROLE).toBool()) {
            option->palette.setColor(QPalette::Text, QColor(page_flip_theme::DIM));
            option->palette.setColor(QPalette::HighlightedText, QColor(0xf3, 0xd2, 0xcc));
        }
    }
};

// Routes the list's presses and space key to the editor before the list sees them.
class FxListEvents : public QObject {
public:
    // The viewport is kept from the start: events still arrive while the list is being
    // destroyed, when calling into it is no longer allowed.
    FxListEvents(App* app, QListWidget* list)
        : QObject(list), app_(app), list_(list), viewport_(list->viewport()) {
        // Both objects are filtered: mouse presses arrive at the viewport, key presses at the list
        // itself.
        list->installEventFilter(this);
        viewport_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (obj == viewport_ && e->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(e);
            // Passing on _fx_click's result means a press on the tick box is consumed, while any
            // other press still reaches the list and selects as usual.
            if (me->button() == Qt::LeftButton) return app_->_fx_click(me->position().toPoint());
        }
        if (obj == list_ && e->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space) {
            app_->_fx_toggle_selected();
            return true;  // the list's own handling of space is never wanted
        }
        return false;
    }

private:
    App* app_;
    QListWidget* list_;
    QWidget* viewport_;
};

// Puts the optional `first` label ahead of the table's labels. With null, the result is just the
// table's labels, in table order.
std::vector<QString> labels_with_default(std::span<const Label> table, const char* first) {
    std::vector<QString> out;
    if (first) out.push_back(QString::fromUtf8(first));
    for (const Label& l : table) out.push_back(QString::fromUtf8(l.label));
    return out;
}

}  // namespace

// Builds the per-panel tab: the list with its delegate and event filter, a note label, the
// panel-editor button, and a box of seven rows. The field variables of those rows all feed
// _fx_edit. The box starts disabled and the list empty until rows are set.
void App::_tab_fx(QWidget* page) {
    using namespace tabs;
    _hint(page,
          "☑のコマが動画に入ります（☐は外れる。設定は残ります）／ 効果＝このコマの間に掛かる動き "
          "／ 次への切替＝このコマから次への移り方（🎴＝カード）");

    fx_list = new QListWidget(page);
    fx_list->setSelectionMode(QAbstractItemView::SingleSelection);
    fx_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fx_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fx_list->setFont(fonts.base);
    fx_list->setItemDelegate(new FxDelegate(fx_list));
    fx_list->setFocusPolicy(Qt::StrongFocus);
    const int line = QFontMetrics(fonts.base).lineSpacing() + 2;
    // Makes the list seven lines tall. For example, a line spacing of 20 gives 22 per line, so 154
    // plus two frame widths plus 4.
    fx_list->setFixedHeight(line * 7 + 2 * fx_list->frameWidth() + 4);
    static_cast<QBoxLayout*>(page->layout())->addWidget(fx_list);
    new FxListEvents(this, fx_list);
    // Only a selection made in the list itself passes true, which moves the preview. Selections
    // made by code block this signal and call _fx_pick(false) instead.
    connect(fx_list, &QListWidget::itemSelectionChanged, this, [this] { _fx_pick(true); });

    fx_note = new QLabel(page);
    use_style(fx_note, "Sub.TLabel");
    fx_note->setWordWrap(true);
    fx_note->setMaximumWidth(HINT_WRAP);
    static_cast<QBoxLayout*>(page->layout())->addWidget(fx_note);

    // The panels themselves are corrected in the panel editor, on the selected row's page.
    auto* panels_btn = new QPushButton("✂ このページのコマ割りを直す", page);
    // Takes the file path of the page whose label matches the selected row. With no selection, or
    // a page source that is not a file, the editor opens with an empty path.
    connect(panels_btn, &QPushButton::clicked, this, [this] {
        std::string path;
        if (const FxRow* row = _fx_selected())
            for (const auto& p : pages)
                if (page_flip_video::page_label(p.n, p.src) == row->label)
                    if (const auto* file = std::get_if<std::string>(&p.src)) path = *file;
        _open_panel_editor(path);
    });
    static_cast<QBoxLayout*>(page->layout())->addWidget(panels_btn, 0, Qt::AlignLeft);

    fx_box = box(page, 0, 6, 0, 0);
    Column col(10);
    QWidget* r1 = _row(fx_box);
    col.add(r1, "次への切替");
    // FX_DEFAULT is offered ahead of the ACTION_LABELS entries; _fx_clear sets the field back to
    // it.
    combo(r1, fx_action, labels_with_default(ACTION_LABELS, FX_DEFAULT), 30);

    QWidget* r2 = _row(fx_box);
    col.add(r2, "効果");
    combo(r2, fx_effect, labels_of(EFFECT_LABELS), 30);
    label(r2, "　移動の向き");
    combo(r2, fx_dir, labels_of(MOVE_DIR_LABELS), 11);

    QWidget* r3 = _row(fx_box);
    col.add(r3, "強さ");
    _spin(r3, fx_strength, 0, 200, 10, 5);
    label(r3, "%（ズーム=拡大、移動=動く量、集中線=本数）　色");
    combo(r3, fx_color, labels_of(FLASH_COLOR_LABELS), 4);

    QWidget* r4 = _row(fx_box);
    col.add(r4, "効果音");
    entry(r4, fx_sfx);
    button(
        r4, "選ぶ…", [this] { _fx_pick_sfx(); }, 6);
    button(
        r4, "外す", [this] { fx_sfx.set(""); }, 6);
    button(
        r4, "♪聴く", [this] { _fx_listen(); }, 6);

    QWidget* r5 = _row(fx_box);
    col.add(r5, "");
    label(r5, "音量");
    gap(r5, 6);
    _spin(r5, fx_sfx_vol, 0, 300, 10, 5);
    label(r5, "%　鳴らす", nullptr, 2);
    _seg(r5, "コマの頭", fx_sfx_at, "trans", {}, 0, 6);
    _seg(r5, "移り終わり", fx_sfx_at, "effect", {}, 0, 4);

    QWidget* r6 = _row(fx_box);
    col.add(r6, "");
    toggle(r6, fx_sfx_full, {});
    label(r6, "  全再生（終わるまで次へ移らない）");
    toggle(r6, fx_sfx_cut, {}, 16);
    label(r6, "  コマの終わりで止める");
    col.align();

    QWidget* r7 = _row(fx_box);
    r7->layout()->setContentsMargins(0, 8, 0, 2);
    button(r7, "基本の動きに戻す", [this] { _fx_clear(); });
    button(
        r7, "同じページの全コマに", [this] { _fx_page_all(); }, 6);
    fx_on_switch = new QWidget(r7);
    auto* sl = new QHBoxLayout(fx_on_switch);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(0);
    sl->addWidget(new page_flip_theme::Toggle(fx_on_switch, fx_on, [this] { _fx_page_toggle(); }));
    sl->addWidget(new QLabel("  動画に入れる", fx_on_switch));
    row_layout(r7)->addSpacing(16);
    row_layout(r7)->addWidget(fx_on_switch, 0, Qt::AlignLeft | Qt::AlignVCenter);

    // Every field write stores the selected row's spec again. _fx_loading suppresses this while
    // the fields are being filled from a stored spec.
    for (TextVar* t : {&fx_action, &fx_effect, &fx_strength, &fx_color, &fx_dir, &fx_sfx,
                       &fx_sfx_vol, &fx_sfx_at}) {
        t->watch([this] { _fx_edit(); });
    }
    for (BoolVar* b : {&fx_sfx_cut, &fx_sfx_full}) b->watch([this] { _fx_edit(); });

    // The box stays disabled until an editable row is selected. Setting an empty row list shows
    // the note for having no pages.
    page_flip_theme::set_enabled(fx_box, false);
    _fx_set_rows({});
}

// Needs both a current row and a non-empty selection, since a current row can remain after
// clearSelection. The index is also checked against _fx_rows.
const FxRow* App::_fx_selected() const {
    if (!fx_list) return nullptr;
    const int i = fx_list->currentRow();
    const auto sel = fx_list->selectedItems();
    if (sel.isEmpty() || i < 0 || i >= static_cast<int>(_fx_rows.size())) return nullptr;
    return &_fx_rows[i];
}

FxFields App::_fx_fields() const {
    FxFields f;
    f.action = fx_action.get();
    f.effect = fx_effect.get();
    f.strength = fx_strength.get();
    f.color = fx_color.get();
    f.dir = fx_dir.get();
    f.sfx = fx_sfx.get();
    f.sfx_vol = fx_sfx_vol.get();
    f.sfx_at = fx_sfx_at.get();
    f.sfx_cut = fx_sfx_cut.get();
    f.sfx_full = fx_sfx_full.get();
    return f;
}

// Restores the previous _fx_loading value instead of clearing it, so a nested call does not end an
// outer loading guard early.
void App::_fx_show_fields(const FxFields& f) {
    const bool was = _fx_loading;
    _fx_loading = true;
    fx_action.set(f.action);
    fx_effect.set(f.effect);
    fx_strength.set(f.strength);
    fx_color.set(f.color);
    fx_dir.set(f.dir);
    fx_sfx.set(f.sfx);
    fx_sfx_vol.set(f.sfx_vol);
    fx_sfx_at.set(f.sfx_at);
    fx_sfx_cut.set(f.sfx_cut);
    fx_sfx_full.set(f.sfx_full);
    _fx_loading = was;
}

void App::_fx_refresh() {
    // Runs only once the timeline, the options and the list all exist. Specs for the pages that
    // stale_fx_pages reports are erased from panel_fx, judged against a copy of the options that
    // carries the current panel_fx, before the rows are rebuilt.
    if (!_tl || !_opts || !fx_list) return;
    koma_video::KomaOptions o = *_opts;
    o.panel_fx = panel_fx;
    for (const std::string& label : koma_video::stale_fx_pages(o, _tl->items, &_plans, _off)) {
        panel_fx.erase(label);
    }
    _fx_set_rows(fx_rows(panel_fx, skip_pages, _chosen_all, *_tl, _plans, _off));
}

void App::_fx_refresh_pages_only() {
    // Builds rows from the chosen pages alone, without consulting the timeline.
    _fx_set_rows(fx_rows_pages_only(_chosen_all));
}

void App::_fx_set_rows(std::vector<FxRow> rows) {
    // Chooses the row to reselect. A key forced by _fx_page_toggle wins and is used only once;
    // otherwise the selected row's label and panel are kept. Matching by key rather than by index
    // keeps the selection when rows are inserted or removed.
    std::optional<std::pair<std::string, int>> keep = _fx_force_key;
    _fx_force_key.reset();
    if (!keep) {
        if (const FxRow* r = _fx_selected()) keep = std::make_pair(r->label, r->panel);
    }
    // Saves the old scroll position, which is restored after the refill, clamped to the new
    // maximum, so the list does not jump to the top.
    const int top = fx_list->count() ? fx_list->verticalScrollBar()->value() : 0;
    _fx_rows = std::move(rows);
    {
        // Signals are blocked while the list is cleared and reselected, so a rebuild never runs
        // _fx_pick or re-renders the preview.
        const QSignalBlocker block(fx_list);
        fx_list->clear();
        for (const FxRow& r : _fx_rows) {
            auto* item = new QListWidgetItem(qs(fx_row_text(r, panel_fx)), fx_list);
            // The role serves the delegate's selected colours, and the foreground serves
            // unselected dimmed lines.
            item->setData(DIMMED_ROLE, r.dimmed());
            if (r.dimmed()) item->setForeground(QColor(page_flip_theme::DIM));
        }
        fx_list->verticalScrollBar()->setValue(
            std::min(top, fx_list->verticalScrollBar()->maximum()));
        if (keep) {
            for (std::size_t i = 0; i < _fx_rows.size(); ++i) {
                if (_fx_rows[i].label == keep->first && _fx_rows[i].panel == keep->second) {
                    fx_list->setCurrentRow(static_cast<int>(i));
                    fx_list->scrollToItem(fx_list->item(static_cast<int>(i)),
                                          QAbstractItemView::EnsureVisible);
                    break;
                }
            }
        }
    }
    fx_note->setText(_fx_rows.empty()
                         ? "コマで見せるページがありません（素材を選ぶと、ここに一覧が出ます）"
                         : "");
    // Runs with the list's signals unblocked again, and sets the box and the on switch for
    // whichever row ended up selected.
    _fx_sync_state();
}

void App::_fx_sync_state() {
    const FxRow* r = _fx_selected();
    if (!r) {
        page_flip_theme::set_enabled(fx_box, false);
        return;
    }
    // The box edits only a row that has a slot and is in the video. The on switch is disabled for
    // cards, which cannot be left out.
    const bool on = fx_row_on(*r, panel_fx, skip_pages);
    fx_on.set(on);
    page_flip_theme::set_enabled(fx_box, r->slot().has_value() && on);
    page_flip_theme::set_enabled(fx_on_switch, !r->is_card());
}

void App::_fx_pick(bool from_list) {
    const FxRow* r = _fx_selected();
    if (!r) return;
    const FxRow row = *r;
    if (!row.slot()) {  // a page left out has nothing to edit
        _fx_sync_state();
        return;
    }
    const koma_video::EffectSpec* spec = fx_spec(panel_fx, row.label, *row.slot());
    // Fields come from the stored spec, or from defaults when the slot has none. _fx_was_kind
    // records the effect kind so that _fx_edit can detect when the kind changes.
    _fx_show_fields(fx_fields_from_spec(spec ? std::optional(*spec) : std::nullopt));
    _fx_was_kind = spec && spec->effect ? *spec->effect : "";
    _fx_sync_state();
    // A pick made by code stops once the fields are shown; only a selection made in the list moves
    // the preview.
    if (!from_list) return;
    // Show the row's scene: the transition out of it, else the one into it.
    int pick = -1;
    // For example, a row in segment 3 prefers the transition that reaches segment 4, which is the
    // one leaving its scene. Failing that, it takes the transition that reaches segment 3.
    for (std::size_t i = 0; i < _trans.size() && pick < 0; ++i) {
        if (_trans[i].second == row.seg + 1) pick = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < _trans.size() && pick < 0; ++i) {
        if (_trans[i].second == row.seg) pick = static_cast<int>(i);
    }
    if (pick >= 0) {
        // Blocked so that setting the combobox does not fire its own change handlers.
        const QSignalBlocker block(w.trans);
        w.trans->setCurrentIndex(pick);
    }
    // A negative segment means there is no scene, and leaves the seek target unchanged.
    if (row.seg >= 0) _fx_seek = row.seg;
    _stop_play();
    _settle_next = true;
    _forget_range_key();
    _render_preview();
}

void App::_trans_picked() {
    // Maps the chosen transition to its source scene: a transition into segment j leaves j−1. So
    // j=4 selects the first row of segment 3, while an out-of-range index or j=0 gives segment 0.
    const int pos = w.trans->currentIndex();
    const int j = pos >= 0 && pos < static_cast<int>(_trans.size()) ? _trans[pos].second : 0;
    const int source = j > 0 ? j - 1 : 0;
    for (std::size_t i = 0; i < _fx_rows.size(); ++i) {
        if (_fx_rows[i].seg != source) continue;
        {
            const QSignalBlocker block(fx_list);
            fx_list->setCurrentRow(static_cast<int>(i));
            fx_list->scrollToItem(fx_list->item(static_cast<int>(i)),
                                  QAbstractItemView::EnsureVisible);
        }
        _fx_pick(false);
        break;
    }
    _render_preview();
}

// Ignores writes made while loading, writes with no selected row that has a slot, and writes to a
// slot whose spec is marked off, so a left-out panel's stored spec stays untouched.
void App::_fx_edit() {
    if (_fx_loading) return;
    const FxRow* r = _fx_selected();
    if (!r || !r->slot()) return;
    const FxRow row = *r;
    if (const auto* spec = fx_spec(panel_fx, row.label, *row.slot()); spec && spec->off) return;

    const std::string kind = value_of(EFFECT_LABELS, fx_effect.get()).value_or("");
    // The guard keeps the automatic strength and colour writes below from re-entering _fx_edit.
    _fx_loading = true;
    // When the kind changes, strength resets only if the two kinds' defaults differ, so a strength
    // the user set survives a switch between kinds that share a default.
    if (std::string(fx_strength_default(kind)) != fx_strength_default(_fx_was_kind)) {
        fx_strength.set(fx_strength_default(kind));
    }
    // Entering "shuchu" sets the colour to black, and leaving it sets white; switches between
    // other kinds keep the colour as it is.
    if (kind != _fx_was_kind && (kind == "shuchu" || _fx_was_kind == "shuchu")) {
        fx_color.set(kind == "shuchu" ? "黒" : "白");
    }
    _fx_loading = false;
    _fx_was_kind = kind;
    // Stores the spec built from all the fields, then rewrites only the current line's text rather
    // than rebuilding the list.
    fx_store(panel_fx, row.label, *row.slot(), row.count, fx_spec_from_fields(_fx_fields()));
    if (auto* item = fx_list->item(fx_list->currentRow())) {
        item->setText(qs(fx_row_text(row, panel_fx)));
    }
    _changed();
}

// Resets the action, the effect and the sound under the guard, then a single _fx_edit stores them.
// That call may also reset strength and colour because of the kind change.
void App::_fx_clear() {
    _fx_loading = true;
    fx_action.set(FX_DEFAULT);
    fx_effect.set(EFFECT_LABELS[0].label);
    fx_sfx.set("");
    _fx_loading = false;
    _fx_edit();
}

void App::_fx_page_all() {
    const FxRow* r = _fx_selected();
    // Acts only on a panel row (panel ≥ 0) of a page that has panels; pages shown whole and cards
    // are ignored.
    if (!r || r->panel < 0 || r->count <= 0) return;
    fx_page_all(panel_fx, r->label, r->count, fx_spec_from_fields(_fx_fields()));
    _changed();
}

// Treats fx_on as the wanted state. A whole-page row adds its label to or removes it from
// skip_pages, while a panel row marks its panel on or off in panel_fx. The forced key keeps this
// row selected through the next _fx_set_rows.
void App::_fx_page_toggle() {
    const FxRow* r = _fx_selected();
    if (!r) return;
    const FxRow row = *r;
    if (row.is_card()) return;
    if (row.panel < 0) {
        if (fx_on.get()) {
            skip_pages.erase(row.label);
        } else {
            skip_pages.insert(row.label);
        }
    } else {
        fx_set_panel_off(panel_fx, row.label, row.panel, row.count, !fx_on.get());
    }
    _fx_force_key = std::make_pair(row.label, row.panel);
    _changed();
}

void App::_fx_toggle_selected() {
    const FxRow* r = _fx_selected();
    if (!r || r->is_card()) return;
    // Flips the row's stored state rather than fx_on, which may not yet reflect this row.
    fx_on.set(!fx_row_on(*r, panel_fx, skip_pages));
    _fx_page_toggle();
}

bool App::_fx_click(const QPoint& pos) {
    if (!fx_list->count()) return false;
    QListWidgetItem* item = fx_list->itemAt(pos);
    if (!item) {
        // Below the last line: the nearest line is the last one, but the press is not on it.
        return false;
    }
    const QRect rect = fx_list->visualItemRect(item);
    // Only presses left of TICK_BOX_PX, and within the item's rectangle, toggle the row; other
    // presses fall through to normal selection.
    if (pos.x() >= TICK_BOX_PX || pos.y() > rect.bottom()) return false;
    {
        // The selection is set with signals blocked, so _fx_pick runs once with false and a tick
        // does not move the preview.
        const QSignalBlocker block(fx_list);
        fx_list->clearSelection();
        fx_list->setCurrentItem(item);
        item->setSelected(true);
    }
    _fx_pick(false);
    _fx_toggle_selected();
    return true;
}

void App::_fx_listen() {
    const std::string path = base::trim(fx_sfx.get());
    if (!base::is_file(path)) {
        dialogs_.info("試し聴き", "効果音のファイルを選んでください。");
        return;
    }
#if defined(__APPLE__)
    // On macOS, afplay plays the file directly.
    constexpr const char* PLAYER = "afplay";
#else
    // Elsewhere, xdg-open hands the file to the desktop's default application.
    constexpr const char* PLAYER = "xdg-open";
#endif
    const char* path_env = std::getenv("PATH");
    const auto opener = base::find_on_path(PLAYER, path_env ? path_env : "");
    if (!opener) {
        dialogs_.info("試し聴き", "この形式は、ここでは再生できません（動画には入ります）。");
        return;
    }
    // Played by the desktop's own player; the window does not wait for it.
    Worker::start([argv = std::vector<std::string>{opener->string(), path}] {
        base::run_process(argv, {}, 0.0, false);
    });
}

void App::_fx_pick_sfx() {
    const std::string path = dialogs_.open_file("このコマの効果音を選ぶ", AUDIO_FILTERS);
    // A cancelled dialog returns an empty path, which leaves the current sound unchanged.
    if (!path.empty()) fx_sfx.set(path);
}

}  // namespace koma_gui
