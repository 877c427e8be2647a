// What the panel editor computes, without widgets: the boxes of one page and their edits (move,
// resize, draw, delete, nudge, renumber, whole page), undo and redo, snapping to the page's frame
// lines, the page prepared for the editor in the background, and the page's entry in its
// folder's panels file.
//
// Plain values; `prepare_edit_page` runs on a background thread, the rest on the window thread.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "koma_options/options.hpp"
#include "koma_tour/panels_file.hpp"

namespace koma_gui {

// The editor's page picture is at most this many pixels wide (it is drawn scaled down again).
inline constexpr int EDIT_VIEW_WIDTH = 1000;
// A box is never made smaller than this many page pixels across.
inline constexpr int MIN_BOX = 8;
// Edges snap to a frame line this many screen pixels away or nearer.
inline constexpr int SNAP_SCREEN_PX = 6;

// A box on the page. `id` tells which panel of the plan it was when the page was opened (its
// index then), or -1 for a box drawn since: per-panel effects follow it through renumbering.
struct EditBox {
    cv::Rect r;
    int id = -1;

    bool operator==(const EditBox&) const = default;
};

struct EditState {
    std::vector<EditBox> boxes;  // reading order
    bool whole = false;          // show the page whole

    bool operator==(const EditState&) const = default;
};

// Long dark lines of the page, in full-size pixels: x of vertical ones, y of horizontal ones.
struct FrameLines {
    std::vector<int> xs, ys;

    bool operator==(const FrameLines&) const = default;
};

// One page as the editor holds it.
struct EditPage {
    std::string path;  // the page file
    cv::Size size;     // full-size pixels
    std::string hash;  // of the file as it was read
    EditState state;
    bool hand = false;     // the page had a matching entry in the panels file when opened
    bool changed = false;  // edited since opened (its entry is written when the page is left)
    bool dropped = false;  // "back to detection" was chosen: the entry is removed on leaving
    int start_n = 0;       // boxes the page's plan had when opened
    std::vector<EditState> undo, redo;
    int selected = -1;
};

// What the background preparation gives for one page.
struct PreparedEditPage {
    std::string path;
    cv::Mat view;      // RGB, at most EDIT_VIEW_WIDTH wide
    double scale = 1;  // view pixels per page pixel
    EditPage page;
    FrameLines lines;
    std::string error;  // set when the page could not be read
};

// Reads and reduces the page, detects it (mode and direction of `o`) unless the panels file
// holds it, and finds its frame lines. Never throws: failures land in `error`.
PreparedEditPage prepare_edit_page(const std::string& path, const koma_video::KomaOptions& o);

// The frame lines of a grey picture that is `scale` picture pixels per page pixel: rows and
// columns holding a dark run at least a tenth of the picture across.
FrameLines frame_lines(const cv::Mat& grey, double scale);

// Where a press at `p` (page pixels) takes hold of box `r`, `reach` page pixels around its
// edges and corners counting as the edge.
enum class Grip {
    none,
    inside,
    left,
    right,
    top,
    bottom,
    top_left,
    top_right,
    bottom_left,
    bottom_right
};
Grip grip_at(const cv::Rect& r, cv::Point p, int reach);

// The box `start` dragged by `d` page pixels at `grip`, kept on the page and at least MIN_BOX
// across. `lines` (null: none) pull the moved edges to a frame line `reach` pixels away or nearer.
cv::Rect drag_box(const cv::Rect& start, Grip grip, cv::Point d, cv::Size page,
                  const FrameLines* lines, int reach);

// The box spanned by a drag from `a` to `b`, on the page, its edges snapped as above.
cv::Rect drawn_box(cv::Point a, cv::Point b, cv::Size page, const FrameLines* lines, int reach);

// The topmost box containing `p` (the last drawn wins), or -1.
int box_at(const std::vector<EditBox>& boxes, cv::Point p);

// Remembers the state for undo before an edit and forgets what could be redone.
void begin_edit(EditPage& page);
bool undo(EditPage& page);
bool redo(EditPage& page);

// The boxes clicked (indices, in click order) first, then the rest in their old order.
std::vector<EditBox> renumbered(const std::vector<EditBox>& boxes, const std::vector<int>& clicked);

// The page's entry put into (or, when dropped, taken out of) the file's entries.
void store_page(koma_tour::PanelsFile& file, const EditPage& page);

// Writes the page's entry into the panels file of its folder, keeping the file's other entries
// and unknown keys. Throws base::InputError when the file cannot be read, base::RunFailure when
// it cannot be written.
void save_page(const EditPage& page);

// Per-panel effects of the page `label` moved along with their panels: `page` was opened with
// `page.start_n` panels, and effects written for that count follow each box's id to its new
// index; effects of deleted panels go.
void carry_panel_fx(koma_video::PanelFx& fx, const std::string& label, const EditPage& page);

}  // namespace koma_gui
