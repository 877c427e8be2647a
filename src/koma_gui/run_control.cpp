// The run button and what follows it: choosing the pages, the preparation thread, the checks
// and confirmations on the window thread, the build thread, stopping and showing the result.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <filesystem>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/gui_internal.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_video/ffmpeg.hpp"
#include "page_flip_video/items.hpp"
#include "page_flip_video/voice.hpp"

namespace koma_gui {

namespace fs = std::filesystem;

// Turns the run button into a video in three hops. _selected checks the chosen sources and picks
// the pages on the window thread. A worker thread then plans the panels, builds the timeline and
// posts the result to the message queue. _start_continue receives that PrepMsg on the window
// thread and runs the remaining checks and confirmations before calling start_build. _start
// disables the run button before the worker starts, and _start_continue enables it again when the
// prepared result arrives. _reveal shows the last written file in the platform's file manager.
CollectInputs App::collect_inputs() const {
    return {text_boxes(), font_map, panel_fx, skip_pages, footer_total(), _can_v};
}

// The checks run in order: source switches first, then each chosen path, and only then the options
// and the page rescan, so a missing folder is reported before any scanning. Every failure throws
// base::InputError, whose text becomes the warning.
std::pair<koma_video::KomaOptions, page_flip_video::PageList> App::_selected() {
    const bool use_dir = v.flag("use_dir").get();
    const bool use_pdf = v.flag("use_pdf").get();
    if (!use_dir && !use_pdf) {
        throw base::InputError("素材（画像フォルダかPDF）をONにしてください");
    }
    if (use_dir && !base::is_dir(base::trim(v.text("folder").get()))) {
        throw base::InputError("画像フォルダを選んでください");
    }
    if (use_pdf && !base::is_file(base::trim(v.text("pdf").get()))) {
        throw base::InputError("PDFを選んでください");
    }
    koma_video::KomaOptions o = _collect(v, collect_inputs());
    _scan();
    o.footer_total = footer_total();  // the rescan may have found other pages
    auto [chosen, notes] = page_flip_video::select_pages_multi(_sources(), o);
    // When nothing is selected, the selection notes are joined one per line; with no notes, the
    // generic message is used.
    if (chosen.empty()) {
        std::string msg;
        for (const auto& n : notes) msg += (msg.empty() ? "" : "\n") + n;
        throw base::InputError(msg.empty() ? "使うページがありません" : msg);
    }
    // drop_skipped removes the pages the user turned off, so an empty result means every chosen
    // page was excluded.
    page_flip_video::PageList kept = koma_video::drop_skipped(chosen, o);
    if (kept.empty()) {
        throw base::InputError("全部のページが外れています。✨個別タブで、ページを入れてください");
    }
    return {std::move(o), std::move(kept)};
}

void App::_start() {
    koma_video::KomaOptions o;
    page_flip_video::PageList chosen;
    try {
        // Only InputError is caught here; any other exception from the checks leaves _start
        // uncaught.
        std::tie(o, chosen) = _selected();
    } catch (const base::InputError& e) {
        dialogs_.warning("確認", e.what());
        return;
    }
    w.run->setEnabled(false);
    w.status->setText("準備中…（コマを調べています）");
    // The preparation cannot be cancelled; it only reports through the queue.
    Worker::start([queue = q, o = std::move(o), p = std::move(chosen)] {
        try {
            // The progress counts are ignored; only the message text is posted.
            auto progress = [&queue](long long, long long, const std::string& msg) {
                queue->post(PrepMsgMsg{msg});
            };
            const auto plans = koma_video::plan_pages(p, o, progress);
            // The timeline is built from the plans just made, so it matches this detection.
            koma_video::Timeline tl = koma_video::timeline(p, o, &plans);
            // o and p are copied, not moved, because the captures of a non-mutable lambda are
            // const.
            queue->post(PrepMsg{o, p, std::move(tl)});
        } catch (const base::InputError& e) {
            queue->post(PrepErrMsg{e.what()});
        } catch (const std::exception& e) {
            queue->post(PrepErrMsg{std::string("準備に失敗しました: ") + e.what()});
        }
    });
}

void App::_start_continue(const PrepMsg& prep) {
    w.run->setEnabled(true);
    w.status->setText(STATUS_IDLE);
    const koma_video::KomaOptions& o = prep.options;
    const koma_video::Timeline& tl = prep.timeline;

    // Card holds references into tl and o, both of which live in prep for the whole check.
    struct Card {
        bool used;
        const std::string& kind;
        const std::string& image;
        const char* label;
    };
    for (const Card& c :
         {Card{tl.intro, o.intro_kind, o.intro_image, page_flip_video::card_name(true)},
          Card{tl.outro, o.outro_kind, o.outro_image, page_flip_video::card_name(false)}}) {
        // Only an intro or outro that the timeline uses and that is of the image kind needs its
        // file; a missing one stops the run with no way to go on.
        if (c.used && c.kind == "image" && !base::is_file(c.image)) {
            dialogs_.warning("確認", std::string(c.label) + "カードの画像が見つかりません");
            return;
        }
    }
    // Timeline warnings and the glyph warning are advisory: they are joined one per line, and the
    // user may still go ahead.
    std::vector<std::string> warnings = tl.warnings;
    if (const std::string glyph = _glyph_warning(o, tl); !glyph.empty()) warnings.push_back(glyph);
    if (!warnings.empty()) {
        std::string text;
        for (const auto& line : warnings) text += line + "\n";
        text += "\nこのまま作りますか？";
        if (!dialogs_.ask_yes_no("確認", text)) return;
    }
    if (!o.bgm.empty() && !base::is_file(o.bgm)) {
        dialogs_.warning("確認", "BGMファイルが見つかりません");
        return;
    }
    if (!o.sfx.empty() && !base::is_file(o.sfx)) {
        dialogs_.warning("確認", "効果音ファイルが見つかりません");
        return;
    }
    // The voice audio is found through the timing file, and loading that file may throw.
    if (!o.voice_json.empty()) {
        bool audio_ok = false;
        try {
            audio_ok = base::is_file(page_flip_video::load_voice(o.voice_json)->audio);
        } catch (const std::exception&) {
            audio_ok = false;  // a timing file that cannot be read counts as missing audio
        }
        if (!audio_ok) {
            dialogs_.warning("確認",
                             "読み上げ音声（wav・mp3など）が、時間割（JSON）の隣に見つかりません");
            return;
        }
    }
    if (!page_flip_video::find_ffmpeg()) {
        dialogs_.error("ffmpeg", std::string("ffmpeg が見つかりません。\nターミナルで  ") +
                                     page_flip_video::FFMPEG_INSTALL_COMMAND +
                                     "  を実行してください。");
        return;
    }
    // Settings are saved only once every check has passed, just before the build starts.
    _save_settings();
    start_build(o, prep.pages);
}

void App::_reveal() {
    // No file has been written yet, so there is nothing to show.
    if (last_out.empty()) return;
    const fs::path file(last_out);
#if defined(__APPLE__)
    const std::vector<std::string> argv{"open", "-R", file.string()};
#elif defined(_WIN32)
    const std::vector<std::string> argv{"explorer", "/select,", file.string()};
#else
    // This opener cannot select a file, so the containing folder is opened instead.
    const std::vector<std::string> argv{"xdg-open", file.parent_path().string()};
#endif
    try {
        // xdg-open hands the folder to the file manager and returns; the limit keeps a hung
        // opener from freezing the window.
        base::run_process(argv, {}, 10.0, false);
    } catch (const std::exception&) {
        // Showing the folder is a convenience; a missing opener is not worth a message.
    }
}

}  // namespace koma_gui
