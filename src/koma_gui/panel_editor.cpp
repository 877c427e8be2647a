/*
 * Implements the panel editor dialog: a page list on the left, a PanelView that draws the current
 * page with its boxes, and buttons for whole page, back to detection, renumbering, undo and redo.
 * The dialog asks hooks_.prepare for a page, receives it through page_ready and keeps prepared
 * pages in ready_ by path; current() gives an EditPage only for a page that is ready and was read
 * without error. PanelView turns mouse and key input into calls of the panel_edit_logic functions
 * and the editor's actions, each ending in changed_state to refresh the buttons and repaint.
 * Switching pages or closing saves the shown page through leave_page, which also resets its counts
 * and ids.
 */
#include "koma_gui/panel_editor.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "koma_gui/gui_internal.hpp"

namespace koma_gui {

namespace {

// Appended to the list text of a page that has an entry in the panels file.
constexpr const char* HAND_MARK = "　✂手動";

// Pen colours of the boxes, alternating so that neighbours differ.
const QColor BOX_COLOURS[] = {QColor(230, 40, 40), QColor(30, 110, 240)};

}  // namespace

// ---- The view ----

PanelView::PanelView(PanelEditor* editor) : QWidget(editor), ed_(editor) {
    // Strong focus lets arrow keys, Delete and Ctrl+Z reach keyPressEvent after a click on the
    // view.
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, mouseMoveEvent arrives only while a button is held, which is all the drags
    // need.
    setMouseTracking(false);
    setMinimumSize(420, 560);
}

// Page pixels per widget pixel; the larger of the two axis ratios makes the whole page fit. E.g. a
// 2000×3000 page in a 500×600 view gives max(4, 5) = 5.
double PanelView::page_per_px() const {
    const EditPage* p = ed_->current();
    if (!p || p->size.empty()) return 1.0;
    return std::max(static_cast<double>(p->size.width) / std::max(1, width()),
                    static_cast<double>(p->size.height) / std::max(1, height()));
}

QPointF PanelView::origin() const {
    const EditPage* p = ed_->current();
    if (!p) return {0, 0};
    const double k = page_per_px();
    // Centres the fitted page: at 5 the page is 400×600 widget pixels, so in a 500×600 view it
    // starts at (50, 0).
    return {(width() - p->size.width / k) / 2, (height() - p->size.height / k) / 2};
}

QPoint PanelView::to_widget(cv::Point p) const {
    const double k = page_per_px();
    const QPointF o = origin();
    return QPoint(static_cast<int>(std::lround(o.x() + p.x / k)),
                  static_cast<int>(std::lround(o.y() + p.y / k)));
}

// The inverse of to_widget; a press beside the page gives coordinates outside it, which the
// geometry functions clamp.
cv::Point PanelView::to_page(const QPoint& p) const {
    const double k = page_per_px();
    const QPointF o = origin();
    return {static_cast<int>(std::lround((p.x() - o.x()) * k)),
            static_cast<int>(std::lround((p.y() - o.y()) * k))};
}

void PanelView::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), QColor(60, 60, 64));
    const EditPage* p = ed_->current();
    if (!p) {
        g.setPen(Qt::white);
        g.drawText(rect(), Qt::AlignCenter, "ページを用意しています…");
        return;
    }
    const double k = page_per_px();
    const QRectF page_rect(origin(), QSizeF(p->size.width / k, p->size.height / k));
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    // picture is the view image from page_ready, scaled again to fit page_rect.
    g.drawImage(page_rect, ed_->picture);
    g.setRenderHint(QPainter::Antialiasing);
    // A whole page gets an amber wash and frame, and its boxes are drawn faded.
    if (p->state.whole) {
        g.fillRect(page_rect, QColor(255, 200, 0, 40));
        g.setPen(QPen(QColor(240, 160, 0), 4));
        g.drawRect(page_rect.adjusted(2, 2, -2, -2));
    }
    const auto& boxes = p->state.boxes;
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
        const QRect r(to_widget(boxes[i].r.tl()), to_widget(boxes[i].r.br()));
        // Colours alternate, so neighbouring boxes in reading order differ.
        QColor c = BOX_COLOURS[i % 2];
        if (p->state.whole) c.setAlpha(90);
        const bool sel = i == p->selected;
        g.setPen(QPen(sel ? QColor(255, 190, 0) : c, sel ? 4 : 2));
        g.setBrush(Qt::NoBrush);
        g.drawRect(r);
        // The number: the new one while renumbering, else the reading position.
        std::string label = std::to_string(i + 1);
        // While renumbering, clicked boxes show their click order and the others "?".
        if (ed_->renumbering()) {
            const auto& clicks = ed_->renumber_clicks();
            const auto it = std::find(clicks.begin(), clicks.end(), i);
            label = it == clicks.end() ? "?" : std::to_string(it - clicks.begin() + 1);
        }
        const QRect badge(r.topLeft() + QPoint(4, 4), QSize(26, 26));
        g.setPen(Qt::NoPen);
        g.setBrush(sel ? QColor(255, 190, 0) : c);
        g.drawEllipse(badge);
        g.setPen(Qt::white);
        QFont f = font();
        f.setBold(true);
        g.setFont(f);
        g.drawText(badge, Qt::AlignCenter, qs(label));
        if (sel) {
            g.setBrush(QColor(255, 190, 0));
            // Small square handles mark the corners of the selected box.
            for (const QPoint& at : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
                g.drawRect(QRect(at - QPoint(4, 4), QSize(8, 8)));
        }
    }
    // The box being drawn is shown unsnapped; snapping is applied only on release.
    if (drag_ == Drag::draw) {
        g.setPen(QPen(QColor(0, 170, 90), 2, Qt::DashLine));
        g.setBrush(Qt::NoBrush);
        g.drawRect(QRect(to_widget(press_), to_widget(now_)).normalized());
    }
}

void PanelView::mousePressEvent(QMouseEvent* e) {
    EditPage* p = ed_->current();
    if (!p || e->button() != Qt::LeftButton) return;
    setFocus();
    const cv::Point at = to_page(e->position().toPoint());
    const int i = box_at(p->state.boxes, at);
    // In renumbering mode a click only picks a box, and no drag starts.
    if (ed_->renumbering()) {
        if (i >= 0) ed_->renumber_click(i);
        return;
    }
    // The reach is SNAP_SCREEN_PX widget pixels in page pixels: at 5 page pixels per widget pixel,
    // 30.
    const int reach = static_cast<int>(std::lround(SNAP_SCREEN_PX * page_per_px()));
    press_ = now_ = at;
    // before_ lets the release tell whether the drag changed anything.
    before_ = p->state;
    // The selected box's edges first: they may lie just outside it or over a neighbour.
    if (p->selected >= 0) {
        const Grip g = grip_at(p->state.boxes[p->selected].r, at, reach);
        if (g != Grip::none) {
            grip_ = g;
            drag_ = Drag::box;
            start_rect_ = p->state.boxes[p->selected].r;
            return;
        }
    }
    // A click on a box selects it; near its edges it resizes, elsewhere it moves.
    if (i >= 0) {
        p->selected = i;
        grip_ = grip_at(p->state.boxes[i].r, at, reach);
        if (grip_ == Grip::none) grip_ = Grip::inside;
        drag_ = Drag::box;
        start_rect_ = p->state.boxes[i].r;
    } else {
        // A press on empty space deselects and starts drawing a new box.
        p->selected = -1;
        drag_ = Drag::draw;
    }
    update();
}

void PanelView::mouseMoveEvent(QMouseEvent* e) {
    EditPage* p = ed_->current();
    if (!p || drag_ == Drag::none) return;
    now_ = to_page(e->position().toPoint());
    if (drag_ == Drag::box && p->selected >= 0) {
        const int reach = static_cast<int>(std::lround(SNAP_SCREEN_PX * page_per_px()));
        // Holding Alt drops snapping, and so does a page that has not been prepared.
        const bool free = e->modifiers() & Qt::AltModifier;
        const FrameLines* lines = free || !ed_->prepared() ? nullptr : &ed_->prepared()->lines;
        // Always computed from start_rect_ and the whole offset since the press, so snaps do not
        // pile up over moves.
        p->state.boxes[p->selected].r =
            drag_box(start_rect_, grip_, now_ - press_, p->size, lines, reach);
    }
    update();
}

void PanelView::mouseReleaseEvent(QMouseEvent* e) {
    EditPage* p = ed_->current();
    if (!p || e->button() != Qt::LeftButton || drag_ == Drag::none) return;
    // The release position is applied first, as a last move.
    mouseMoveEvent(e);
    const Drag was = drag_;
    drag_ = Drag::none;
    if (was == Drag::draw) {
        const int reach = static_cast<int>(std::lround(SNAP_SCREEN_PX * page_per_px()));
        const bool free = e->modifiers() & Qt::AltModifier;
        const FrameLines* lines = free || !ed_->prepared() ? nullptr : &ed_->prepared()->lines;
        const cv::Rect r = drawn_box(press_, now_, p->size, lines, reach);
        // Drawn boxes smaller than MIN_BOX are discarded, so a plain click on empty space only
        // deselects.
        if (r.width >= MIN_BOX && r.height >= MIN_BOX) {
            begin_edit(*p);
            // Drawing a box leaves whole-page mode.
            p->state.whole = false;
            p->state.boxes.push_back({r, -1});
            p->selected = static_cast<int>(p->state.boxes.size()) - 1;
        }
    } else if (p->state != before_) {
        // The drag already changed the state live, so the old state is put back for begin_edit to
        // snapshot and the result restored afterwards: one undo step per drag.
        const EditState after = p->state;
        p->state = before_;
        begin_edit(*p);
        p->state = after;
    }
    ed_->changed_state();
}

void PanelView::keyPressEvent(QKeyEvent* e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    // Shift makes the arrow keys move the box 10 page pixels instead of 1.
    const int step = shift ? 10 : 1;
    switch (e->key()) {
        case Qt::Key_Z:
            if (!ctrl) break;
            // Ctrl+Shift+Z redoes and Ctrl+Z undoes; Z without Ctrl goes on to QWidget.
            shift ? ed_->do_redo() : ed_->do_undo();
            return;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            ed_->delete_selected();
            return;
        case Qt::Key_Left:
            ed_->nudge(-step, 0);
            return;
        case Qt::Key_Right:
            ed_->nudge(step, 0);
            return;
        case Qt::Key_Up:
            ed_->nudge(0, -step);
            return;
        case Qt::Key_Down:
            ed_->nudge(0, step);
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(e);
}

// ---- The editor ----

PanelEditor::PanelEditor(QWidget* parent, std::vector<std::pair<std::string, std::string>> pages,
                         Hooks hooks)
    : QDialog(parent), pages_(std::move(pages)), hooks_(std::move(hooks)) {
    setWindowTitle("コマ割りを直す");
    setModal(false);
    resize(980, 860);
    auto* top = new QHBoxLayout(this);

    auto* side = new QVBoxLayout();
    list = new QListWidget(this);
    list->setFixedWidth(170);
    side->addWidget(new QLabel("ページ", this));
    side->addWidget(list, 1);
    top->addLayout(side);

    auto* main = new QVBoxLayout();
    view = new PanelView(this);
    main->addWidget(view, 1);
    note = new QLabel(this);
    note->setWordWrap(true);
    note->setText(
        "枠をドラッグで移動、辺や角で大きさ、空いた所をドラッグで新しいコマ。Delete で消す、矢印で"
        "1px（Shift で 10px）動かす、Ctrl+Z で元に戻す。枠は近くの線に吸い付きます（Alt "
        "を押すと自由に置けます）");
    main->addWidget(note);
    auto* buttons = new QHBoxLayout();
    // autoDefault is off so that Enter in the dialog presses no button.
    const auto button = [&](const char* text, auto slot) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    whole_button = button("ページ全体で見せる", [this] { toggle_whole(); });
    detect_button = button("検出に戻す", [this] { back_to_detection(); });
    renumber_button = button("番号を付けなおす", [this] { start_renumber(); });
    undo_button = button("元に戻す", [this] { do_undo(); });
    redo_button = button("やり直す", [this] { do_redo(); });
    buttons->addStretch(1);
    close_button = button("閉じる", [this] { close(); });
    main->addLayout(buttons);
    top->addLayout(main, 1);

    // A page is marked hand when its folder's panels file has an entry under its file name; a file
    // that fails to load leaves the mark off. first is the list text, second the path.
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        std::string name = pages_[i].second;
        bool hand = false;
        try {
            const auto file =
                koma_tour::load_panels_file(koma_tour::panels_file_path(pages_[i].second));
            hand = file && file->pages.count(std::filesystem::path(name).filename().string());
        } catch (const std::exception&) {
        }
        hand_[pages_[i].second] = hand;
        list->addItem(qs(pages_[i].first));
        refresh_list_item(static_cast<int>(i));
    }
    // Choosing a row opens that page; the row already shown is not reopened.
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row != index_) show_page(row);
    });
    // No page is shown yet, so the editing buttons start disabled.
    update_buttons();
}

EditPage* PanelEditor::current() {
    if (index_ < 0) return nullptr;
    const auto it = ready_.find(pages_[index_].second);
    // A page that failed to read stays in ready_ with its error but offers nothing to edit.
    return it == ready_.end() || !it->second.error.empty() ? nullptr : &it->second.page;
}

const PreparedEditPage* PanelEditor::prepared() const {
    if (index_ < 0) return nullptr;
    const auto it = ready_.find(pages_[index_].second);
    return it == ready_.end() ? nullptr : &it->second;
}

void PanelEditor::refresh_list_item(int i) {
    if (i < 0 || i >= list->count()) return;
    list->item(i)->setText(qs(pages_[i].first + (hand_[pages_[i].second] ? HAND_MARK : "")));
}

void PanelEditor::update_buttons() {
    const EditPage* p = current();
    for (QPushButton* b : {whole_button, detect_button, renumber_button, undo_button, redo_button})
        b->setEnabled(p != nullptr);
    if (!p) return;
    whole_button->setText(p->state.whole ? "コマで見せる" : "ページ全体で見せる");
    // Back to detection is offered only for a page with a hand entry or with unsaved edits.
    detect_button->setEnabled(p->hand || p->changed);
    // Renumbering needs at least two boxes and a page not shown whole.
    renumber_button->setEnabled(!p->state.whole && p->state.boxes.size() > 1);
    undo_button->setEnabled(!p->undo.empty());
    redo_button->setEnabled(!p->redo.empty());
}

void PanelEditor::changed_state() {
    update_buttons();
    view->update();
}

void PanelEditor::show_page(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    // The page being left is saved before the index moves.
    leave_page();
    index_ = index;
    renumbering_ = false;
    clicks_.clear();
    {
        // The blocker keeps the row change from firing currentRowChanged back into show_page.
        const QSignalBlocker block(list);
        list->setCurrentRow(index);
    }
    const std::string& path = pages_[index].second;
    // A page prepared before is reused with its edits; otherwise the picture is cleared and the
    // view shows its waiting text until page_ready.
    if (const auto it = ready_.find(path); it != ready_.end()) {
        page_ready(it->second);
    } else {
        picture = QImage();
        hooks_.prepare(path);
    }
    changed_state();
    view->setFocus();
}

void PanelEditor::page_ready(PreparedEditPage page) {
    const std::string path = page.path;
    // A result for a page no longer shown is dropped.
    const bool on_show = index_ >= 0 && pages_[index_].second == path;
    if (!on_show) return;  // the user moved on; it is prepared again if they come back
    if (!page.error.empty()) {
        note->setText(qs("⚠ " + path + " を読めません: " + page.error));
        ready_[path] = std::move(page);
        changed_state();
        return;
    }
    const cv::Mat& v = page.view;
    // copy() gives the QImage its own pixels, independent of the Mat's buffer.
    picture =
        QImage(v.data, v.cols, v.rows, static_cast<int>(v.step), QImage::Format_RGB888).copy();
    ready_[path] = std::move(page);
    changed_state();
}

void PanelEditor::leave_page() {
    EditPage* p = current();
    // Only pages with edits or a drop are written.
    if (!p || (!p->changed && !p->dropped)) return;
    try {
        save_page(*p);
    } catch (const std::exception& e) {
        // On failure the page keeps its changed flag, so saving is tried again the next time it is
        // left.
        if (hooks_.warn) hooks_.warn("コマ割りを保存できません", e.what());
        return;
    }
    if (hooks_.saved) hooks_.saved(*p);
    // The file now holds this state: effects and later edits count from it.
    hand_[p->path] = !p->dropped;
    p->hand = !p->dropped;
    p->changed = false;
    // start_n and the ids are reset to the saved layout, each box's id becoming its present index.
    p->start_n = p->state.whole ? 0 : static_cast<int>(p->state.boxes.size());
    for (std::size_t i = 0; i < p->state.boxes.size(); ++i)
        p->state.boxes[i].id = static_cast<int>(i);
    // Edits made before the save can no longer be undone.
    p->undo.clear();
    p->redo.clear();
    refresh_list_item(index_);
    if (p->dropped) ready_.erase(p->path);  // detection decides again when it is shown next
}

void PanelEditor::toggle_whole() {
    EditPage* p = current();
    if (!p) return;
    begin_edit(*p);
    p->state.whole = !p->state.whole;
    p->selected = -1;
    changed_state();
}

void PanelEditor::back_to_detection() {
    EditPage* p = current();
    if (!p) return;
    p->dropped = true;
    // changed is cleared so that leave_page writes only the removal that dropped asks for.
    p->changed = false;
    const int keep = index_;
    leave_page();
    // With index_ at −1, show_page's own leave_page finds no page and does not save again; the
    // entry was erased from ready_, so the page is prepared anew.
    index_ = -1;
    show_page(keep);
}

void PanelEditor::start_renumber() {
    EditPage* p = current();
    if (!p || p->state.boxes.size() < 2) return;
    renumbering_ = true;
    clicks_.clear();
    p->selected = -1;
    note->setText("新しい順にコマをクリックしてください");
    changed_state();
}

void PanelEditor::renumber_click(int box) {
    EditPage* p = current();
    // Clicking the same box twice is ignored.
    if (!p || std::find(clicks_.begin(), clicks_.end(), box) != clicks_.end()) return;
    clicks_.push_back(box);
    // Once all but one box are clicked, the order is complete: with 4 boxes the third click
    // finishes, and the last box takes place 4.
    if (clicks_.size() + 1 >= p->state.boxes.size()) {
        // The last box has only one place left.
        begin_edit(*p);
        p->state.boxes = renumbered(p->state.boxes, clicks_);
        renumbering_ = false;
        clicks_.clear();
        note->setText("番号を付けなおしました");
    }
    changed_state();
}

void PanelEditor::do_undo() {
    if (EditPage* p = current(); p && undo(*p)) changed_state();
}

void PanelEditor::do_redo() {
    if (EditPage* p = current(); p && redo(*p)) changed_state();
}

void PanelEditor::delete_selected() {
    EditPage* p = current();
    if (!p || p->selected < 0) return;
    begin_edit(*p);
    p->state.boxes.erase(p->state.boxes.begin() + p->selected);
    p->selected = -1;
    changed_state();
}

void PanelEditor::nudge(int dx, int dy) {
    EditPage* p = current();
    if (!p || p->selected < 0) return;
    begin_edit(*p);
    p->state.boxes[p->selected].r =
        drag_box(p->state.boxes[p->selected].r, Grip::inside, {dx, dy}, p->size, nullptr, 0);
    changed_state();
}

void PanelEditor::closeEvent(QCloseEvent* e) {
    // Closing saves the page shown, just like switching to another page.
    leave_page();
    QDialog::closeEvent(e);
}

}  // namespace koma_gui
