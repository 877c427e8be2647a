/*
 * Computes what the panel editor needs, without widgets. prepare_edit_page reads a page, shrinks
 * it to the editor's view width, finds its frame lines through frame_lines, and takes its boxes
 * from a matching panels-file entry or else from detection. grip_at, drag_box, drawn_box and
 * box_at turn presses and drags in page pixels into boxes, pulling edges onto those lines through
 * snap_to. begin_edit must run before a change is applied, so that undo and redo can swap whole
 * EditState snapshots. store_page, save_page and carry_panel_fx then carry the result into the
 * panels file and the per-panel effects.
 */
#include "koma_gui/panel_edit_logic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <opencv2/imgproc.hpp>

#include "base/errors.hpp"
#include "koma_tour/panels.hpp"
#include "raster/image.hpp"

namespace koma_gui {

namespace fs = std::filesystem;

namespace {

// The nearest line to `v` within `reach`, else `v`.
int snap_to(int v, const std::vector<int>& lines, int reach) {
    // dist starts one past reach, so a line exactly reach away still wins; the strict test keeps
    // the earlier line on ties. E.g. v 100, lines {95, 104}, reach 6: 95 is 5 away and is taken,
    // then 104 is 4 away and wins.
    int best = v, dist = reach + 1;
    for (int l : lines) {
        if (std::abs(l - v) < dist) {
            dist = std::abs(l - v);
            best = l;
        }
    }
    return best;
}

// The longest run of non-zero values in each row of a 0/1 picture.
std::vector<int> longest_runs(const cv::Mat& dark) {
    std::vector<int> out(dark.rows, 0);
    for (int y = 0; y < dark.rows; ++y) {
        const unsigned char* row = dark.ptr<unsigned char>(y);
        int run = 0, best = 0;
        for (int x = 0; x < dark.cols; ++x) {
            // A zero pixel resets the run, so only unbroken dark stretches count: a row
            // 1,1,0,1,1,1 gives 3.
            run = row[x] ? run + 1 : 0;
            best = std::max(best, run);
        }
        out[y] = best;
    }
    return out;
}

// Page coordinates of the rows whose runs reach `need`, one per group of neighbouring rows
// (a frame drawn a few pixels thick is one line: its middle).
std::vector<int> line_positions(const std::vector<int>& runs, int need, double scale) {
    std::vector<int> out;
    // y advances inside the body, either by one row or past a whole group.
    for (int y = 0; y < static_cast<int>(runs.size());) {
        if (runs[y] < need) {
            ++y;
            continue;
        }
        int end = y;
        while (end + 1 < static_cast<int>(runs.size()) && runs[end + 1] >= need) ++end;
        // The middle of the group, mapped back to page pixels: rows 40..43 at scale 0.5 give 41.5
        // / 0.5 = 83.
        out.push_back(static_cast<int>(std::lround((y + end) / 2.0 / scale)));
        y = end + 1;
    }
    return out;
}

}  // namespace

FrameLines frame_lines(const cv::Mat& grey, double scale) {
    FrameLines out;
    // An empty picture or a scale of zero or below gives no lines, which also keeps line_positions
    // from dividing by zero.
    if (grey.empty() || scale <= 0) return out;
    cv::Mat dark;
    // Pixels at or below 128 become 1 and the rest 0, so runs measure dark ink.
    cv::threshold(grey, dark, 128, 1, cv::THRESH_BINARY_INV);
    // Horizontal lines need a run of a tenth of the width, and at least 8 pixels: a 1000-wide view
    // needs 100.
    out.ys = line_positions(longest_runs(dark), std::max(8, grey.cols / 10), scale);
    cv::Mat columns;
    // Transposing turns columns into rows, so the same row scan finds vertical lines, measured
    // against a tenth of the height.
    cv::transpose(dark, columns);
    out.xs = line_positions(longest_runs(columns), std::max(8, grey.rows / 10), scale);
    return out;
}

PreparedEditPage prepare_edit_page(const std::string& path, const koma_video::KomaOptions& o) {
    PreparedEditPage out;
    out.path = path;
    out.page.path = path;
    try {
        // Any exception from reading, hashing, detection or OpenCV lands in the catch below;
        // fields set before it keep their values.
        const cv::Mat full = raster::read_rgb(path);
        out.page.size = full.size();
        out.page.hash = koma_tour::page_hash(path);
        // View pixels per page pixel, never above 1: a 2500-wide page gives 1000 / 2500 = 0.4,
        // while a 700-wide page stays at 1.
        out.scale = std::min(1.0, static_cast<double>(EDIT_VIEW_WIDTH) / full.cols);
        // INTER_AREA averages pixels when shrinking; an unshrunk page shares the full picture's
        // data instead of copying it.
        if (out.scale < 1.0)
            cv::resize(full, out.view, {}, out.scale, out.scale, cv::INTER_AREA);
        else
            out.view = full;
        cv::Mat grey;
        cv::cvtColor(out.view, grey, cv::COLOR_RGB2GRAY);
        // The lines come out in page pixels, because frame_lines divides by this same scale.
        out.lines = frame_lines(grey, out.scale);

        std::vector<cv::Rect> rects;
        const auto hand = koma_tour::hand_panels(path, o.panels_file);
        // A hand entry is used only when its recorded size equals the picture's size; otherwise
        // the page falls back to detection.
        if (hand && hand->size == full.size()) {
            out.page.hand = true;
            out.page.state.whole = hand->whole;
            rects = hand->panels;
        } else {
            // The direction flag passed on is true only when the option is exactly "ltr".
            rects = koma_tour::_detect_cached(path, koma_tour::detect_mode(o.detect),
                                              o.direction == "ltr")
                        .rects;
        }
        // Each box's id is its index in the plan as opened; carry_panel_fx follows it through
        // later edits.
        for (std::size_t i = 0; i < rects.size(); ++i)
            out.page.state.boxes.push_back({rects[i], static_cast<int>(i)});
        // Effects are kept per panel only on toured pages; their panel count is the box count.
        out.page.start_n = static_cast<int>(rects.size());
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

Grip grip_at(const cv::Rect& r, cv::Point p, int reach) {
    // The press must fall within reach of the box on both axes, or nothing is gripped.
    const bool in_x = p.x >= r.x - reach && p.x <= r.x + r.width + reach;
    const bool in_y = p.y >= r.y - reach && p.y <= r.y + r.height + reach;
    if (!in_x || !in_y) return Grip::none;
    const bool left = std::abs(p.x - r.x) <= reach;
    // right is tested only when left is not (likewise bottom after top), so on a box narrower than
    // twice reach the left or top edge wins.
    const bool right = !left && std::abs(p.x - (r.x + r.width)) <= reach;
    const bool top = std::abs(p.y - r.y) <= reach;
    const bool bottom = !top && std::abs(p.y - (r.y + r.height)) <= reach;
    // Corners are tested before single edges. E.g. box (100,100,200,150), reach 6, press (303,98):
    // right (3 away) and top (2 away) give top_right.
    if (top && left) return Grip::top_left;
    if (top && right) return Grip::top_right;
    if (bottom && left) return Grip::bottom_left;
    if (bottom && right) return Grip::bottom_right;
    if (left) return Grip::left;
    if (right) return Grip::right;
    if (top) return Grip::top;
    if (bottom) return Grip::bottom;
    return r.contains(p) ? Grip::inside : Grip::none;
}

cv::Rect drag_box(const cv::Rect& start, Grip grip, cv::Point d, cv::Size page,
                  const FrameLines* lines, int reach) {
    // With no grip the box comes back unchanged.
    if (grip == Grip::none) return start;
    if (grip == Grip::inside) {
        // A move keeps the size; snapping then shifts the whole box rather than either edge alone.
        cv::Rect r = start + d;
        if (lines) {
            // Whichever edge lands nearer a line pulls the box onto it.
            const auto pull = [&](int lo, int hi, const std::vector<int>& at) {
                // a and b are the shifts that would put each edge on its nearest line (zero when
                // none is in reach); the smaller non-zero one wins, ties going to the left or top
                // edge. E.g. lo 98, hi 305, lines {100, 300}, reach 6: a 2, b −5, so the shift is
                // 2.
                const int a = snap_to(lo, at, reach) - lo, b = snap_to(hi, at, reach) - hi;
                if (a == 0) return b;
                if (b == 0) return a;
                return std::abs(a) <= std::abs(b) ? a : b;
            };
            r.x += pull(r.x, r.x + r.width, lines->xs);
            r.y += pull(r.y, r.y + r.height, lines->ys);
        }
        // The clamps keep the moved box on the page; a box wider than the page is pinned at 0.
        r.x = std::clamp(r.x, 0, std::max(0, page.width - r.width));
        r.y = std::clamp(r.y, 0, std::max(0, page.height - r.height));
        return r;
    }
    // Resizing works on edge coordinates; x1 and y1 are the exclusive ends.
    int x0 = start.x, y0 = start.y, x1 = start.x + start.width, y1 = start.y + start.height;
    const bool l = grip == Grip::left || grip == Grip::top_left || grip == Grip::bottom_left;
    const bool r = grip == Grip::right || grip == Grip::top_right || grip == Grip::bottom_right;
    const bool t = grip == Grip::top || grip == Grip::top_left || grip == Grip::top_right;
    const bool b = grip == Grip::bottom || grip == Grip::bottom_left || grip == Grip::bottom_right;
    // The edge is snapped first and clamped after, so a snap cannot carry it off the page.
    const auto place = [&](int v, const std::vector<int>* at, int max) {
        if (at) v = snap_to(v, *at, reach);
        return std::clamp(v, 0, max);
    };
    // Each moved edge stays at least MIN_BOX from the opposite one: a left edge dragged past the
    // right one stops at x1 − 8.
    if (l) x0 = std::min(place(x0 + d.x, lines ? &lines->xs : nullptr, page.width), x1 - MIN_BOX);
    if (r) x1 = std::max(place(x1 + d.x, lines ? &lines->xs : nullptr, page.width), x0 + MIN_BOX);
    if (t) y0 = std::min(place(y0 + d.y, lines ? &lines->ys : nullptr, page.height), y1 - MIN_BOX);
    if (b) y1 = std::max(place(y1 + d.y, lines ? &lines->ys : nullptr, page.height), y0 + MIN_BOX);
    // The intersection with the page trims anything the MIN_BOX limits pushed outside it.
    return cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1)) & cv::Rect({0, 0}, page);
}

cv::Rect drawn_box(cv::Point a, cv::Point b, cv::Size page, const FrameLines* lines, int reach) {
    const auto place = [&](int v, const std::vector<int>* at, int max) {
        if (at) v = snap_to(v, *at, reach);
        return std::clamp(v, 0, max);
    };
    const std::vector<int>* xs = lines ? &lines->xs : nullptr;
    const std::vector<int>* ys = lines ? &lines->ys : nullptr;
    // Corners are ordered first, so a drag in any direction spans the same box; each edge snaps on
    // its own, and the result may be empty.
    const int x0 = place(std::min(a.x, b.x), xs, page.width);
    const int x1 = place(std::max(a.x, b.x), xs, page.width);
    const int y0 = place(std::min(a.y, b.y), ys, page.height);
    const int y1 = place(std::max(a.y, b.y), ys, page.height);
    return cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1));
}

int box_at(const std::vector<EditBox>& boxes, cv::Point p) {
    // Scanning from the end makes the later box win where boxes overlap.
    for (int i = static_cast<int>(boxes.size()) - 1; i >= 0; --i)
        if (boxes[i].r.contains(p)) return i;
    return -1;
}

void begin_edit(EditPage& page) {
    // The snapshot must be taken before the caller changes the state. Clearing dropped means an
    // edit made after "back to detection" writes an entry again.
    page.undo.push_back(page.state);
    page.redo.clear();
    page.changed = true;
    page.dropped = false;
}

bool undo(EditPage& page) {
    if (page.undo.empty()) return false;
    page.redo.push_back(page.state);
    // The current state goes onto redo before the snapshot replaces it; the selection is cleared
    // because its index may not exist in the restored boxes.
    page.state = page.undo.back();
    page.undo.pop_back();
    page.selected = -1;
    page.changed = true;
    return true;
}

bool redo(EditPage& page) {
    if (page.redo.empty()) return false;
    page.undo.push_back(page.state);
    page.state = page.redo.back();
    page.redo.pop_back();
    page.selected = -1;
    page.changed = true;
    return true;
}

std::vector<EditBox> renumbered(const std::vector<EditBox>& boxes,
                                const std::vector<int>& clicked) {
    std::vector<EditBox> out;
    std::vector<bool> taken(boxes.size(), false);
    for (int i : clicked) {
        // Out-of-range and repeated clicks are skipped, so every box appears exactly once. E.g.
        // four boxes clicked 2, 0 give the order 2, 0, 1, 3.
        if (i < 0 || i >= static_cast<int>(boxes.size()) || taken[i]) continue;
        taken[i] = true;
        out.push_back(boxes[i]);
    }
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (!taken[i]) out.push_back(boxes[i]);
    return out;
}

void store_page(koma_tour::PanelsFile& file, const EditPage& page) {
    // Entries are keyed by the file name alone, within the panels file of the page's folder.
    const std::string name = fs::path(page.path).filename().string();
    if (page.dropped) {
        file.pages.erase(name);
        return;
    }
    // A whole-page entry keeps no panels; otherwise the boxes go in reading order.
    koma_tour::HandPanels h{page.size, page.hash, page.state.whole, {}};
    if (!h.whole)
        for (const EditBox& b : page.state.boxes) h.panels.push_back(b.r);
    file.pages[name] = std::move(h);
}

void save_page(const EditPage& page) {
    const fs::path where = koma_tour::panels_file_path(page.path);
    // Read the whole file, change one entry, write it back, so entries of other pages survive.
    koma_tour::PanelsFile file = koma_tour::read_panels_file(where);
    store_page(file, page);
    koma_tour::write_panels_file(where, file);
}

void carry_panel_fx(koma_video::PanelFx& fx, const std::string& label, const EditPage& page) {
    const auto it = fx.find(label);
    // Effects move only when they were written for the panel count the page opened with; an entry
    // for any other count is left alone.
    if (it == fx.end() || it->second.n != page.start_n) return;
    koma_video::EffectEntry moved;
    // The new count is the number of boxes, or 0 for a whole page.
    moved.n = page.state.whole ? 0 : static_cast<int>(page.state.boxes.size());
    if (page.dropped) return;  // detection decides again; the entry's count check sorts it out
    // Each box takes the effect stored under its old id, keyed now by its new index; drawn boxes
    // (id −1) and deleted panels bring none. E.g. boxes with ids 2, 0 move effect "2" to "0" and
    // "0" to "1".
    for (std::size_t j = 0; j < page.state.boxes.size() && !page.state.whole; ++j) {
        const int id = page.state.boxes[j].id;
        const auto spec = it->second.panels.find(std::to_string(id));
        if (id >= 0 && spec != it->second.panels.end())
            moved.panels[std::to_string(j)] = spec->second;
    }
    // When no effect is left, the entry is removed rather than kept empty.
    if (moved.panels.empty())
        fx.erase(it);
    else
        it->second = std::move(moved);
}

}  // namespace koma_gui
