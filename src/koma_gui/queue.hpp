// The window's message queue: background threads (panel planning, the font scan, the build's
// preparation and the build) never touch a widget; they post one of these messages, and the
// window drains the queue on its 100 ms poll, in arrival order.
//
// Thread safety: `post` may be called from any thread, `take_all` from the window thread; the
// mutex guards `items_`.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "koma_gui/panel_edit_logic.hpp"
#include "koma_options/options.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_video/sources.hpp"
#include "typeset_bubbles/fonts.hpp"

namespace koma_gui {

// Build progress: frames done, frames in all, and the build's message.
struct ProgMsg {
    long long done = 0;
    long long total = 0;
    std::string text;
};
// The preview's background planning has ended (the detection cache now holds its pages).
struct PlansMsg {};
// The font scan's result: the installed Japanese fonts.
struct FontsMsg {
    std::vector<typeset_bubbles::FontEntry> fonts;
};
// A progress text of the build's preparation (panel detection of pages not yet examined).
struct PrepMsgMsg {
    std::string text;
};
// The preparation succeeded: what the build will use.
struct PrepMsg {
    koma_video::KomaOptions options;
    page_flip_video::PageList pages;
    koma_video::Timeline timeline;
};
// The preparation failed with this message.
struct PrepErrMsg {
    std::string text;
};
// A PDF page the preview asked for, rendered on a thread of its own: its picture, or the reason
// it could not be rendered.
struct PdfPageMsg {
    page_flip_video::PdfSrc src;
    int width = 0;
    int height = 0;
    cv::Mat picture;
    std::string error;
};
// The build finished and wrote this file.
struct DoneMsg {
    std::string path;
};
// The build was cancelled and left no file.
struct StoppedMsg {};
// The build failed with this message.
struct ErrMsg {
    std::string text;
};

// A page prepared for the panel editor.
struct PanelPageMsg {
    PreparedEditPage page;
};

using Msg = std::variant<ProgMsg, PlansMsg, FontsMsg, PrepMsgMsg, PrepMsg, PrepErrMsg, PdfPageMsg,
                         DoneMsg, StoppedMsg, ErrMsg, PanelPageMsg>;

class MessageQueue {
public:
    void post(Msg m) {
        std::lock_guard lock(mu_);
        items_.push_back(std::move(m));
    }
    // Everything waiting, oldest first; never blocks on an empty queue.
    std::deque<Msg> take_all() {
        std::lock_guard lock(mu_);
        std::deque<Msg> out;
        out.swap(items_);
        return out;
    }

private:
    std::mutex mu_;
    std::deque<Msg> items_;  // guarded by mu_
};

}  // namespace koma_gui
