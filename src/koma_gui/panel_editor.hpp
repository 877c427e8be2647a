// The panel editor: a window of its own beside the main one, showing one page large with its
// panel boxes numbered in reading order and a list of the pages (hand-set ones marked). Boxes
// are moved, resized, drawn, deleted, nudged and renumbered with the mouse and keys; the page
// can be shown whole or given back to detection. A page's edits are written to its folder's
// panels file when the user leaves the page or closes the editor, and the controller is told so
// that it plans again.
//
// The editor never reads or detects a page itself: it asks the controller, which prepares the
// page on a background thread and hands the result back through its queue.
//
// Window thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "koma_gui/panel_edit_logic.hpp"

class QLabel;
class QListWidget;
class QPushButton;

namespace koma_gui {

class PanelEditor;

// The page view: draws the prepared picture and the boxes, and turns mouse and keys into edits.
class PanelView : public QWidget {
    Q_OBJECT
public:
    explicit PanelView(PanelEditor* editor);

    // Widget position of a page pixel, and the page pixel under a widget position.
    QPoint to_widget(cv::Point p) const;
    cv::Point to_page(const QPoint& p) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // Page pixels per widget pixel, and where the page's corner sits.
    double page_per_px() const;
    QPointF origin() const;

    PanelEditor* ed_;
    enum class Drag { none, box, draw } drag_ = Drag::none;
    Grip grip_ = Grip::none;
    cv::Point press_;      // page pixels
    cv::Point now_;        // page pixels, while drawing
    cv::Rect start_rect_;  // the dragged box as pressed
    EditState before_;     // the page before the drag, for undo
};

class PanelEditor : public QDialog {
    Q_OBJECT
public:
    struct Hooks {
        // Prepare the page at this path in the background and hand it to page_ready().
        std::function<void(const std::string& path)> prepare;
        // The page's entry was written (or removed): plan again, carry its effects along.
        std::function<void(const EditPage& page)> saved;
        // Show a problem to the user (title, text).
        std::function<void(const std::string&, const std::string&)> warn;
    };

    // `pages`: (label, file path) of every image page, in page order.
    PanelEditor(QWidget* parent, std::vector<std::pair<std::string, std::string>> pages,
                Hooks hooks);

    // Leaves the page on show (writing its edits) and opens the page at `index`.
    void show_page(int index);
    // A prepared page arrived from the background.
    void page_ready(PreparedEditPage page);
    // Writes the page on show when it was edited.
    void leave_page();

    // The page on show, or null while it is being prepared.
    EditPage* current();
    const PreparedEditPage* prepared() const;
    int index() const { return index_; }
    bool renumbering() const { return renumbering_; }
    const std::vector<int>& renumber_clicks() const { return clicks_; }

    // Edits of the page on show, used by the view and the buttons.
    void toggle_whole();
    void back_to_detection();
    void start_renumber();
    void renumber_click(int box);
    void do_undo();
    void do_redo();
    void delete_selected();
    void nudge(int dx, int dy);
    void changed_state();

    PanelView* view = nullptr;
    QListWidget* list = nullptr;
    QLabel* note = nullptr;
    QPushButton* whole_button = nullptr;
    QPushButton* detect_button = nullptr;
    QPushButton* renumber_button = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* redo_button = nullptr;
    QPushButton* close_button = nullptr;
    QImage picture;  // the page on show, reduced

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void refresh_list_item(int i);
    void update_buttons();

    std::vector<std::pair<std::string, std::string>> pages_;
    Hooks hooks_;
    std::map<std::string, PreparedEditPage> ready_;  // by path: pages prepared so far
    std::map<std::string, bool> hand_;               // by path: the page has an entry
    int index_ = -1;
    bool renumbering_ = false;
    std::vector<int> clicks_;
};

}  // namespace koma_gui
