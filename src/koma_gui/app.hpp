// The editor window: one controller, `App`, that is also the main window. It holds the control
// table, the state of the window's parts and its widgets, builds the frame (header, the eight
// tabs, the right column with the summary and preview, the footer with progress and the run
// buttons), drains the queue that background threads post to, and closes without leaving a
// half-written video behind.
//
// Window thread only, except the queue and the cancel flag, which the build thread shares.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "koma_gui/collect.hpp"
#include "koma_gui/controls.hpp"
#include "koma_gui/dialogs.hpp"
#include "koma_gui/fx_logic.hpp"
#include "koma_gui/labels.hpp"
#include "koma_gui/panel_editor.hpp"
#include "koma_gui/preview.hpp"
#include "koma_gui/queue.hpp"
#include "koma_gui/worker.hpp"
#include "koma_options/options.hpp"
#include "koma_tour/plan.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_theme/theme.hpp"
#include "page_flip_video/sources.hpp"
#include "typeset_bubbles/fonts.hpp"

class QComboBox;
class QListWidget;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace koma_gui {

inline constexpr const char* WINDOW_TITLE = "Sorvane";
inline constexpr int WINDOW_W = 1240;
inline constexpr int WINDOW_H = 800;
inline constexpr int WINDOW_MIN_W = 1200;
inline constexpr int WINDOW_MIN_H = 780;
inline constexpr int PREVIEW_W = 270;
// The preview box's smallest height, when warnings fill the right column.
inline constexpr int PREVIEW_MIN_H = 200;
// The warnings keep at least this many lines in view before they scroll.
inline constexpr int WARN_MIN_LINES = 4;
// The right column's labels wrap at this width.
inline constexpr int RIGHT_WRAP = 270;
// The refresh runs this long after the last change of a control.
inline constexpr int REFRESH_MS = 220;
// Queue poll interval.
inline constexpr int POLL_MS = 100;
// How long closing waits for a cancelled build to stop its encoder and remove its file.
inline constexpr std::chrono::milliseconds CLOSE_WAIT{5000};

inline constexpr const char* STATUS_IDLE = "待機中";

// The tab titles in order; the voice tab (index VOICE_TAB) is shown only with "adv_on".
inline constexpr const char* TAB_TITLES[] = {"📁素材", "🎞切替", "✨個別",         "🎬カード",
                                             "🔤上下", "🔊音",        "🎙声連動", "⚙出力"};
inline constexpr int VOICE_TAB = 6;

// The preview range choices, and the one selected at start.
inline constexpr const char* RANGE_CHOICES[] = {"1場面", "3場面", "5場面", "全部（最初から）"};
inline constexpr const char* RANGE_DEFAULT = "3場面";

// Where the window opens on a screen of the given size: centred across, a little above the
// middle, never above y = 30 or left of x = 0.
QRect initial_geometry(int screen_w, int screen_h);

// The theme's size step for the window: −2 on macOS, −1 elsewhere.
int theme_scale();

// The length label's text for a video of `sec` seconds: "約 62 秒", "約 4.3 秒".
std::string length_text(double sec);
// The pages label: "使うページ: " and the labels, shortened to 8, " … " and the last after 10.
std::string pages_text(const std::vector<std::string>& labels);

// What a window is made with; the defaults are those of the program.
struct AppSetup {
    std::optional<Dialogs> dialogs;                      // none: Qt's message boxes
    std::optional<std::filesystem::path> settings_file;  // none: the program's settings location
};

class App : public QMainWindow {
    Q_OBJECT
public:
    explicit App(AppSetup setup = {});
    ~App() override;

    // The control variables.
    Controls v;

    // State of the window's parts.
    std::shared_ptr<MessageQueue> q = std::make_shared<MessageQueue>();
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Worker> worker;       // the build thread, none before the first build
    std::string last_out;                 // the last finished video
    page_flip_video::PageList pages;      // pages of the image folder
    page_flip_video::PageList pdf_pages;  // pages of the PDF
    std::optional<std::pair<std::string, std::string>> _scanned;  // (folder, PDF) last scanned
    // Font display name → font; the standard font first, the scan adds the installed ones.
    FontMap font_map;
    bool _can_v = false;                              // vertical card text is possible
    std::vector<std::pair<std::string, int>> _trans;  // (display text, segment index)
    koma_video::PanelFx panel_fx;                     // per-panel effect specs by page label
    std::set<std::string> skip_pages;                 // labels of left-out pages
    page_flip_video::PageList _chosen_all;            // selected pages before leaving any out
    bool _playing = false;
    bool _plans_busy = false;

    // The widgets later parts fill or read.
    struct Widgets {
        QTabWidget* notebook = nullptr;
        QWidget* tabs[std::size(TAB_TITLES)] = {};  // content frame of each tab
        QWidget* voice_page = nullptr;              // the voice tab's page, to hide and show
        QLabel* length = nullptr;
        QLabel* info = nullptr;
        QLabel* warn = nullptr;
        QWidget* warn_area = nullptr;  // scrolls the warnings; see _set_warnings
        QLabel* pages = nullptr;
        QComboBox* trans = nullptr;
        QComboBox* range = nullptr;
        QLabel* position = nullptr;
        QFrame* preview_box = nullptr;
        QLabel* preview = nullptr;
        QFrame* strip = nullptr;
        QPushButton* play = nullptr;
        QPushButton* prev = nullptr;
        QPushButton* next = nullptr;
        page_flip_theme::Slider* slider = nullptr;
        QProgressBar* progress = nullptr;
        QLabel* status = nullptr;
        QPushButton* run = nullptr;
        QPushButton* stop = nullptr;
        QPushButton* reveal = nullptr;
        // The four text boxes saved with the controls: title card, last card, header, footer.
        QPlainTextEdit* intro_text = nullptr;
        QPlainTextEdit* outro_text = nullptr;
        QPlainTextEdit* header_text = nullptr;
        QPlainTextEdit* footer_text = nullptr;
    } w;

    page_flip_theme::Fonts fonts;
    // The preview's slider position (not saved).
    page_flip_theme::RealVar preview_pos{1.0};
    // The preview range choice (not saved).
    TextVar preview_range{RANGE_DEFAULT};

    // Groups of controls that _sync enables, disables, shows or hides; each tab registers the
    // ones it builds (a group not built yet is left alone).
    struct Groups {
        QWidget* folder_box = nullptr;
        QWidget* pdf_box = nullptr;
        QWidget* count_box = nullptr;
        QWidget* count_box_more = nullptr;  // the start-mode box under the count
        QWidget* start_page = nullptr;
        QWidget* random_box = nullptr;
        QWidget* voice_volume = nullptr;
        QWidget* door_row = nullptr;
        QWidget* per_row = nullptr;
        QWidget* total_row = nullptr;
        QWidget* panel_sec = nullptr;
        QWidget* total_sec = nullptr;
        QWidget* panel_zoom = nullptr;
        QWidget* read_speed = nullptr;
        QWidget* script_row = nullptr;
        QWidget* phone_box = nullptr;
        QLabel* page_seconds = nullptr;
        QWidget* page_action = nullptr;
        QWidget* header_box = nullptr;
        QWidget* footer_box = nullptr;
        QWidget* intro_box = nullptr;
        QWidget* outro_box = nullptr;
        QWidget* intro_text_group = nullptr;
        QWidget* intro_file_group = nullptr;
        QWidget* outro_text_group = nullptr;
        QWidget* outro_file_group = nullptr;
        QWidget* card_text = nullptr;
        QWidget* card_size = nullptr;
        QWidget* vertical_seg = nullptr;
        QLabel* voice_info = nullptr;
        QLabel* found_label = nullptr;  // what the image folder holds
        QLabel* pdf_label = nullptr;    // what the PDF holds
    } g;

    // Brings enabled states and visibility in line with the controls.
    void _sync();
    // The reaction to any change of a control: _sync, then the refresh 220 ms after the last
    // change.
    void _changed();
    // The refresh of the summary; how many have run (a burst of changes gives one).
    void _refresh();
    // Empties what the last timeline put on show: transitions, position, strip and the
    // per-panel list, for a source that gives no pages.
    void _forget_shown();
    // Shows the warnings under the summary, their area as tall as they need while there is room.
    void _set_warnings(const QString& text);
    int refreshes = 0;

    // The texts of the four text boxes, and putting texts into them.
    TextBoxes text_boxes() const;
    void set_text_boxes(const TextBoxes& t);

    // The settings file: read at start-up, written at each build start and at closing.
    void _load_settings();
    void _save_settings();
    const std::filesystem::path& settings_file() const { return settings_file_; }

    // Rescans the image folder and the PDF into `pages` and `pdf_pages`.
    void _scan();
    // The usable sources: the folder's pages when "use_dir" is on and it has any, then the
    // PDF's when "use_pdf" is on and it has any.
    page_flip_video::SourceList _sources() const;
    // The highest page number found by the last scan of both sources (0 for none).
    int footer_total() const;
    // Everything _collect reads besides the controls.
    CollectInputs collect_inputs() const;
    // The options and the pages to use; throws base::InputError with the message to show.
    std::pair<koma_video::KomaOptions, page_flip_video::PageList> _selected();

    // ---- Sources tab, pickers and the refresh (tab_source.cpp) ----
    void _tab_source(QWidget* page);
    // Shows the narration candidates line above the selection row, or hides it when empty.
    void _set_cand(const std::string& text);
    QLabel* cand_label = nullptr;
    // The page plans when every page can be planned at once, else none after starting (at most
    // one) background planning that posts PlansMsg when it ends.
    std::optional<std::vector<koma_tour::PagePlan>> _tour_plans(
        const page_flip_video::PageList& used, const koma_video::KomaOptions& o);
    std::string _tour_note(const koma_video::KomaOptions& o,
                           const std::vector<koma_tour::PagePlan>& plans) const;
    void _pick_folder();
    void _pick_pdf();
    void _pick_script();
    void _pick_bgm();
    void _pick_sfx();
    void _pick_voice();
    void _pick_card_image(const std::string& card);  // "intro" or "outro"
    void _pick_out();
    // Results of the last refresh that reached its end (none before the first).
    std::optional<koma_video::KomaOptions> _opts;
    std::optional<koma_video::Timeline> _tl;
    std::vector<koma_tour::PagePlan> _plans;
    int _off = 0;                     // 1 when the timeline starts with a title card
    page_flip_video::PageList _used;  // the pages of that timeline

    // ---- The panel editor (panel_editor.cpp holds the editor itself) ----
    // Opens the editor (or brings it forward) on the folder's pages, at the page `path` (the
    // first page when empty or not among them).
    void _open_panel_editor(const std::string& path = {});
    QPointer<PanelEditor> panel_editor;

    // ---- Timing, voice, audio and output tabs (tab_timing.cpp) ----
    void _tab_timing(QWidget* page);
    void _tab_voice(QWidget* page);
    void _tab_audio(QWidget* page);
    void _tab_output(QWidget* page);
    void _voice_info();
    QLabel* tour_note_label = nullptr;  // the script note of the timing tab
    // The total-length chips of the timing tab, in seconds.
    static constexpr int TOTAL_PRESETS[] = {15, 30, 60, 90};

    // ---- Cards and bands tabs, fonts (tab_cards_bands.cpp) ----
    void _tab_cards(QWidget* page);
    void _tab_bands(QWidget* page);
    void _scan_fonts();
    void _set_fonts(const std::vector<typeset_bubbles::FontEntry>& fonts);
    std::vector<std::string> _band_warnings(const koma_video::KomaOptions& o,
                                            const page_flip_video::PageList& used) const;
    std::string _glyph_warning(const koma_video::KomaOptions& o,
                               const koma_video::Timeline& tl) const;
    void _auto_chapters();
    QLabel* glyph_label = nullptr;  // the glyph warning of the cards tab
    // A card block ("intro" or "outro") and a band block ("header" or "footer").
    void _card_block(QWidget* page, const QString& switch_text, const std::string& p);
    void _band_block(QWidget* page, const std::string& p, const QString& switch_text);
    // The font comboboxes of the card, header and footer looks, and the count of fonts offered.
    QComboBox* card_font_combo = nullptr;
    QComboBox* header_font_combo = nullptr;
    QComboBox* footer_font_combo = nullptr;
    QLabel* font_count_label = nullptr;
    std::shared_ptr<Worker> font_scan;  // the start-up font scan (it reports through q)

    // ---- Per-panel effects editor (fx_editor.cpp) ----
    void _tab_fx(QWidget* page);
    // Rebuilds the list from the last refresh (dropping specs of pages whose panel count
    // changed), keeping the selected row by label and panel index.
    void _fx_refresh();
    // The list when every page is left out: one dimmed row per page.
    void _fx_refresh_pages_only();
    void _fx_set_rows(std::vector<FxRow> rows);
    // Loads the selected row into the fields; from the list it also moves the preview there.
    void _fx_pick(bool from_list);
    // The preview's transition selector chose an entry: select the scene it leaves.
    void _trans_picked();
    void _fx_edit();
    void _fx_clear();
    void _fx_page_all();
    void _fx_page_toggle();
    void _fx_toggle_selected();
    // A press on the list at `pos` (viewport coordinates); true when it hit a tick box.
    bool _fx_click(const QPoint& pos);
    void _fx_listen();
    void _fx_pick_sfx();
    void _fx_sync_state();
    // The selected row, or null.
    const FxRow* _fx_selected() const;
    FxFields _fx_fields() const;
    void _fx_show_fields(const FxFields& f);

    std::vector<FxRow> _fx_rows;
    std::optional<std::pair<std::string, int>> _fx_force_key;  // row to select after a rebuild
    std::string _fx_was_kind;  // the effect value the fields showed last
    bool _fx_loading = false;  // fields are being filled by the program: edits are not stored
    // The editor fields (not saved).
    TextVar fx_action{FX_DEFAULT}, fx_effect{"なし"}, fx_strength{"100"}, fx_color{"白"},
        fx_dir{"左 → 右"}, fx_sfx{""}, fx_sfx_vol{"100"}, fx_sfx_at{"effect"};
    BoolVar fx_sfx_cut{true}, fx_sfx_full{false}, fx_on{true};
    QListWidget* fx_list = nullptr;
    QLabel* fx_note = nullptr;
    QWidget* fx_box = nullptr;        // the editor box
    QWidget* fx_on_switch = nullptr;  // the in-video switch with its label

    // ---- Preview (preview.cpp) ----
    // Wires the selectors, slider, strip, buttons and arrow keys; called once after _build.
    void _wire_preview();
    // Composes and shows the frame at the current position; works out the range, keeps the
    // slider's bounds and moves the position when the range key changed.
    void _render_preview();
    // Renders once, 90 ms after the last call (the preview box's size changes).
    void _schedule_preview();
    // Shows the text in the preview box instead of the picture.
    void _show_text(const std::string& text);
    // The range of the chosen transition and range choice.
    PreviewRange _preview_range() const;
    // The picture of frame g at width × height (before any phone frame) and its segment index.
    // `scale` is that size relative to the video's: what the video draws in fixed pixels (the
    // background's blur, the QR code's modules) is drawn to look the same shrunk.
    std::pair<cv::Mat, int> _pv_frame(long long g, int width, int height, double scale = 1.0);
    // The still state of segment i at progress u, with or without its colour effects.
    cv::Mat _pv_state(int i, double u, bool fx, int width, int height, double scale = 1.0);
    // The item's prepared page, from the cache.
    std::shared_ptr<const page_flip_engine::Page> _page(const koma_video::Item& item, int width,
                                                        int height,
                                                        const koma_video::KomaOptions& o,
                                                        const std::string& qr, double scale = 1.0);
    void _draw_strip(long long g);
    // The window holds a spec for segment i's panel.
    bool _has_spec(int i) const;
    void _strip_click(int x);
    void _jump(int d);
    // An arrow key pressed in the window while `focus` has the focus; false (the key is left
    // to that widget) for text entries, text boxes, spin boxes, comboboxes and lists.
    bool _step_key(const QWidget* focus, int d);
    void _on_scrub();
    void _play();
    void _stop_play();
    void _play_step();
    // The next render moves the position as for a newly chosen transition (or to `_fx_seek`).
    void _forget_range_key() { _rng_key.reset(); }

    PreviewRange _rng;
    std::optional<std::pair<int, std::string>> _rng_key;  // (transition position, range label)
    std::optional<int> _fx_seek;  // segment to show once the range key changes
    bool _settle_next = false;    // show it after its transition in, not in its middle
    std::vector<StripCell> _strip_cells;
    std::map<PreviewPageKey, std::shared_ptr<const page_flip_engine::Page>> _cache;
    // PDF pages are never rendered on the window's thread: one that could take seconds (or be
    // made never to finish) would freeze the window. They are rendered on threads of their own;
    // the results by (page, width, height), with the reason when one failed.
    using PdfPageKey = std::tuple<page_flip_video::PdfSrc, int, int>;
    std::map<PdfPageKey, std::pair<cv::Mat, std::string>> _pdf_pages;
    std::set<PdfPageKey> _pdf_pending;  // asked for, not yet back
    // Set when the window closes: renders still running stop.
    std::shared_ptr<std::atomic<bool>> _pdf_cancel = std::make_shared<std::atomic<bool>>(false);
    // The rendered picture of a PDF page, or nothing while it is being rendered (asked for
    // here when it is not yet); throws base::RunFailure when it could not be rendered.
    std::optional<cv::Mat> _pdf_picture(const page_flip_video::PdfSrc& src, int width, int height);
    cv::Mat _photo;       // the fitted picture on show (RGB); empty while text is shown
    long long _pv_g = 0;  // the frame last rendered
    QTimer _prev_after;   // the pending render after resizes
    QTimer _play_after;   // the next playback step
    // Playback runs on the clock: the wall time and position it started at, and the frame rate.
    std::chrono::steady_clock::time_point _play_t0;
    double _play_g0 = 1.0;
    int _play_fps = 30;

    // The run button: chooses the pages and starts the preparation thread.
    void _start();
    // The second half of the start, on the window thread: the checks, then the build.
    void _start_continue(const PrepMsg& prep);
    // The reveal button: shows the last video's folder in the file manager.
    void _reveal();

    // Starts the build thread on copies of the options and pages: clears the cancel flag,
    // resets the progress bar and puts the buttons into their building state.
    void start_build(const koma_video::KomaOptions& options,
                     const page_flip_video::PageList& pages);
    // The stop button: asks the running build to stop.
    void _stop();
    // The buttons after a build: run enabled, stop disabled.
    void _finish_ui();
    // Handles every waiting message in arrival order; one that fails does not stop the others.
    void _poll();

    // Whether the close handler has let the window close.
    bool closed() const { return closed_; }

    // The window asked to end from outside (SIGTERM, the session closing): a build is cancelled
    // without asking, the settings are saved and the window closes.
    void end_without_asking();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void _build();
    QWidget* _build_header();
    QWidget* _build_right();
    QWidget* _build_foot();
    void handle(const Msg& m);
    // The close request: asks when a build runs, cancels it when told to, stops the timers.
    bool _on_close(bool ask = true);

    Dialogs dialogs_;
    std::filesystem::path settings_file_;
    QTimer poll_timer_;
    QTimer refresh_timer_;
    bool closed_ = false;
};

}  // namespace koma_gui
