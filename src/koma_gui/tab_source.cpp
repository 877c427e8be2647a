// The sources tab (image folder, PDF, which pages), the file pickers of every tab, and the
// refresh: 220 ms after the user stops changing things it selects the pages, plans them
// (handing never-examined pages to a background thread so the window never freezes), builds
// the timeline and updates the right column, the transition list and the preview.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/gui_internal.hpp"
#include "koma_gui/labels.hpp"
#include "koma_gui/layout.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_file.hpp"
#include "koma_tour/plan.hpp"
#include "koma_tour/script.hpp"
#include "koma_video/planning.hpp"
#include "page_flip_video/voice_pages.hpp"

namespace koma_gui {

namespace fs = std::filesystem;
using page_flip_theme::use_style;

namespace {

// Creates the label under the parent with the "Sub.TLabel" style but does not add it to any
// layout; callers such as the folder and PDF boxes add it themselves.
QLabel* small_label(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    use_style(l, "Sub.TLabel");
    return l;
}

// The row must already have a box layout, because the cast is unchecked. A gap of zero adds no
// spacing, so add(row, w) places the widget flush, left-aligned and centred vertically.
void add(QWidget* row, QWidget* w, int gap_before = 0, int gap_after = 0) {
    auto* l = static_cast<QBoxLayout*>(row->layout());
    if (gap_before) l->addSpacing(gap_before);
    l->addWidget(w, 0, Qt::AlignLeft | Qt::AlignVCenter);
    if (gap_after) l->addSpacing(gap_after);
}

// A null label is ignored. Text and style are set together, so a label that goes from a warning
// back to a plain note also loses the warning style.
void set_label(QLabel* label, const std::string& text, const char* style) {
    if (!label) return;
    label->setText(qs(text));
    page_flip_theme::use_style(label, style);
}

}  // namespace

// The length label: whole seconds from 10 s on, one decimal below.
std::string length_text(double sec) {
    // Example: 12.5 s rounds half-to-even to 12 and gives "約 12 秒", while 9.44 s keeps one decimal
    // and gives "約 9.4 秒".
    if (sec >= 10.0) return "約 " + std::to_string(base::round_half_even(sec)) + " 秒";
    return "約 " + base::fmt_fixed(sec, 1) + " 秒";
}

// The pages label: every label up to 10, else the first 8, " … " and the last.
std::string pages_text(const std::vector<std::string>& labels) {
    // Example: with 12 labels the result lists labels 1 to 8, then " … ", then label 12, so nine
    // labels are shown.
    std::string out = "使うページ: ";
    auto join = [](auto first, auto last) {
        std::string s;
        // The separator goes before every item except the first one appended.
        for (auto it = first; it != last; ++it) s += (s.empty() ? "" : ", ") + *it;
        return s;
    };
    // Exactly 10 labels are still listed in full; the cut starts at 11.
    if (labels.size() <= 10) return out + join(labels.begin(), labels.end());
    return out + join(labels.begin(), labels.begin() + 8) + " … " + labels.back();
}

// Builds the sources tab from top to bottom. The folder and PDF switches and the selection buttons
// call _sync when clicked, while the detection and reading-direction buttons pass an empty
// callback. The boxes whose visibility or enabled state depends on these choices are stored in g.
void App::_tab_source(QWidget* page) {
    auto sync = [this] { _sync(); };
    _sec(page, "素材");
    _switch(page, v.flag("use_dir"), "画像フォルダ（マンガのページ）", sync);

    auto* folder_box = new QWidget(page);
    auto* fl = new QVBoxLayout(folder_box);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->setSpacing(0);
    // The page's layout is assumed to be a box layout, as in every other cast in this file.
    static_cast<QBoxLayout*>(page->layout())->addWidget(folder_box);
    QWidget* frow = _row(folder_box, 4);
    // Clears the row's alignment so that the line edit, added with stretch 1, can take the row's
    // spare width instead of staying at its preferred size.
    static_cast<QBoxLayout*>(frow->layout())->setAlignment(Qt::Alignment());
    auto* folder_edit = new QLineEdit(frow);
    bind_line_edit(folder_edit, v.text("folder"));
    auto* folder_btn = new QPushButton("参照…", frow);
    connect(folder_btn, &QPushButton::clicked, this, &App::_pick_folder);
    static_cast<QBoxLayout*>(frow->layout())->addWidget(folder_edit, 1);
    add(frow, folder_btn, 6);
    // _scan puts this same text back whenever the folder yields no pages, so the two strings must
    // be kept in step.
    g.found_label =
        small_label(folder_box, "P001.jpg のような画像だけが対象（P005a.jpg で差し込みも可）");
    g.found_label->setContentsMargins(4, 0, 0, 2);
    fl->addWidget(g.found_label);
    g.folder_box = folder_box;

    _switch(page, v.flag("use_pdf"), "PDF（小説など。1ページずつ画像にして使います）", sync);
    auto* pdf_box = new QWidget(page);
    auto* pl = new QVBoxLayout(pdf_box);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);
    static_cast<QBoxLayout*>(page->layout())->addWidget(pdf_box);
    QWidget* prow = _row(pdf_box, 4);
    static_cast<QBoxLayout*>(prow->layout())->setAlignment(Qt::Alignment());
    auto* pdf_edit = new QLineEdit(prow);
    bind_line_edit(pdf_edit, v.text("pdf"));
    auto* pdf_btn = new QPushButton("選ぶ…", prow);
    connect(pdf_btn, &QPushButton::clicked, this, &App::_pick_pdf);
    static_cast<QBoxLayout*>(prow->layout())->addWidget(pdf_edit, 1);
    add(prow, pdf_btn, 6);
    g.pdf_label = small_label(pdf_box, "小説などのPDFを選んでください");
    g.pdf_label->setContentsMargins(4, 0, 0, 2);
    pl->addWidget(g.pdf_label);
    g.pdf_box = pdf_box;

    _hint(page, "両方ONなら、画像とPDFから交互に選びます。");

    // How the folder's pages are cut into panels, and correcting it by hand.
    QWidget* detect_row = _row(page);
    add(detect_row, new QLabel("コマの検出:", detect_row), 0, 6);
    _seg(detect_row, "標準", v.text("detect"), "standard", {}, 6);
    _seg(detect_row, "精密", v.text("detect"), "precise", {}, 6);
    add(detect_row, new QLabel("読む向き:", detect_row), 16, 6);
    // The stored value is the label text from DIR_LABELS, not a short code, so readers of "dir"
    // compare against those labels.
    _seg(detect_row, "右から左", v.text("dir"), qs(DIR_LABELS[0].label), {}, 8);
    _seg(detect_row, "左から右", v.text("dir"), qs(DIR_LABELS[1].label), {}, 8);
    auto* edit_btn = new QPushButton("✂ コマ割りを直す", detect_row);
    connect(edit_btn, &QPushButton::clicked, this, [this] { _open_panel_editor(); });
    add(detect_row, edit_btn, 16);
    _sec(page, "使うページ");

    // Hidden until _set_cand receives non-empty text.
    cand_label = new QLabel(page);
    use_style(cand_label, "Ok.TLabel");
    cand_label->setWordWrap(true);
    cand_label->setMaximumWidth(640);
    cand_label->setContentsMargins(0, 0, 0, 3);
    static_cast<QBoxLayout*>(page->layout())->addWidget(cand_label);
    cand_label->hide();

    QWidget* sel = _row(page);
    _seg(sel, "全部", v.text("sel"), "all", sync, 8);
    _seg(sel, "指定した枚数だけ", v.text("sel"), "count", sync, 0, 6);
    auto* count_box = new QWidget(sel);
    auto* cl = new QHBoxLayout(count_box);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    _spin(count_box, v.text("count"), 1, 999, 1, 5);
    add(count_box, new QLabel("枚", count_box), 4);
    add(sel, count_box, 12);

    // The start-mode box belongs to the count: disabled together with the count spin box.
    auto* start_box = new QWidget(page);
    auto* sl = new QVBoxLayout(start_box);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(0);
    static_cast<QBoxLayout*>(page->layout())->addWidget(start_box);
    QWidget* srow = _row(start_box, 4);
    _seg(srow, "指定ページから連続", v.text("start"), "seq", sync, 16);
    add(srow, new QLabel("　開始 P", srow));
    // Page 0 is allowed as a start page, up to 999.
    auto* start_page = _spin(srow, v.text("start_page"), 0, 999, 1, 5);
    _seg(srow, "ランダム", v.text("start"), "random", sync, 10, 16);

    auto* random_box = new QWidget(start_box);
    auto* rl = new QHBoxLayout(random_box);
    rl->setContentsMargins(4, 2, 0, 2);
    rl->setSpacing(0);
    rl->setAlignment(Qt::AlignLeft);
    sl->addWidget(random_box);
    add(random_box, new page_flip_theme::Toggle(random_box, v.flag("keep_first")));
    add(random_box, new QLabel("  先頭ページは必ず入れる", random_box));
    add(random_box, new QLabel("　乱数の種", random_box));
    auto* seed = new QLineEdit(random_box);
    // The field is six characters wide plus 12 px for the frame.
    seed->setFixedWidth(char_px(seed, 6) + 12);
    bind_line_edit(seed, v.text("seed"));
    add(random_box, seed);
    add(random_box, small_label(random_box, "同じ数字＝同じ選び方"), 6);

    g.count_box = count_box;
    g.count_box_more = start_box;
    g.start_page = start_page;
    g.random_box = random_box;
}

// Empty text also hides the label, so a refresh without voice candidates leaves no stale line
// behind.
void App::_set_cand(const std::string& text) {
    if (!cand_label) return;
    cand_label->setText(qs(text));
    cand_label->setVisible(!text.empty());
}

// Records the folder and PDF paths in _scanned before doing any work. _refresh compares against
// this pair, so the same paths are not scanned again on the next refresh.
void App::_scan() {
    const std::string folder = base::trim(v.text("folder").get());
    const std::string pdf = base::trim(v.text("pdf").get());
    // This is true on the first scan. A change to the PDF alone leaves it false, so the script
    // search below runs only when the folder changes.
    const bool folder_changed = !_scanned || _scanned->first != folder;
    _scanned = std::make_pair(folder, pdf);

    // A new folder brings its script along, unless one is already chosen.
    if (folder_changed && base::is_dir(folder) &&
        !base::is_file(base::trim(v.text("script").get()))) {
        // The found script is only filled in; whether it is switched on is left to "script_on".
        const fs::path found = koma_tour::find_script(folder);
        if (!found.empty()) v.text("script").set(found.string());
    }

    // Cleared first, so a folder that no longer exists or was emptied leaves no pages from before.
    pages.clear();
    if (base::is_dir(folder)) {
        try {
            pages = page_flip_video::list_pages(folder);
        } catch (const std::exception&) {
            pages.clear();  // an unreadable folder counts as empty
        }
    }
    if (!pages.empty()) {
        // The lowest and highest numbers are taken by scanning, so the list order does not matter.
        // Example: pages numbered 3, 1 and 10 give lo 1 and hi 10, and the label says there are 3
        // images.
        int lo = pages.front().n, hi = pages.front().n;
        for (const auto& p : pages) {
            lo = std::min(lo, p.n);
            hi = std::max(hi, p.n);
        }
        set_label(g.found_label,
                  base::page_tag(lo) + "〜" + base::page_tag(hi) + "　" +
                      std::to_string(pages.size()) + "枚の画像が見つかりました",
                  "Ok.TLabel");
    } else {
        set_label(g.found_label, "P001.jpg のような画像だけが対象（P005a.jpg で差し込みも可）",
                  "Sub.TLabel");
    }

    pdf_pages.clear();
    std::string pdf_error;
    // A path that is not an existing file skips the listing, so pdf_error stays empty and the
    // label below reports the file as missing.
    if (base::is_file(pdf)) {
        try {
            pdf_pages = page_flip_video::list_pdf_pages(pdf);
        } catch (const std::exception& e) {
            pdf_error = e.what();
            pdf_pages.clear();
        }
    }
    // Label cases in priority order: the page count, then the listing error, then a path that is
    // given but not found, then the plain prompt for an empty path.
    if (!pdf_pages.empty()) {
        set_label(g.pdf_label, "全 " + std::to_string(pdf_pages.size()) + " ページ", "Ok.TLabel");
    } else if (!pdf_error.empty()) {
        // Long error texts are cut to 70 by base::utf8_head so the label stays short.
        set_label(g.pdf_label, "⚠ " + base::utf8_head(pdf_error, 70), "Warn.TLabel");
    } else if (!pdf.empty()) {
        set_label(g.pdf_label, "⚠ PDFが見つかりません", "Warn.TLabel");
    } else {
        set_label(g.pdf_label, "小説などのPDFを選んでください", "Sub.TLabel");
    }
}

// The folder comes before the PDF. A source that is switched on but has no pages is left out, so
// an empty result means nothing usable is selected.
page_flip_video::SourceList App::_sources() const {
    page_flip_video::SourceList out;
    if (v.flag("use_dir").get() && !pages.empty()) {
        out.emplace_back(page_flip_video::SOURCE_FOLDER, pages);
    }
    if (v.flag("use_pdf").get() && !pdf_pages.empty()) {
        out.emplace_back(page_flip_video::SOURCE_PDF, pdf_pages);
    }
    return out;
}

// Returns the highest page number across both lists, or 0 when both are empty. Example: folder
// pages up to 128 and a 40-page PDF give 128.
int App::footer_total() const {
    int hi = 0;
    for (const auto* list : {&pages, &pdf_pages}) {
        for (const auto& p : *list) hi = std::max(hi, p.n);
    }
    return hi;
}

// Returns plans at once when every used page can be planned without detection work. Otherwise it
// starts at most one background job, guarded by _plans_busy, and returns nullopt so the caller
// stops and waits.
std::optional<std::vector<koma_tour::PagePlan>> App::_tour_plans(
    const page_flip_video::PageList& used, const koma_video::KomaOptions& o) {
    const koma_tour::DetectMode mode = koma_tour::detect_mode(o.detect);
    // A page with panels set by hand is never detected, so it never waits.
    const bool all_known = std::all_of(used.begin(), used.end(), [&](const auto& p) {
        // PDF pages have no file path and are counted as known, so they never cause a wait.
        const auto* path = std::get_if<std::string>(&p.src);
        return !path || koma_tour::is_cached(*path, mode) ||
               koma_tour::hand_panels(*path, o.panels_file);
    });
    if (all_known) return koma_video::plan_pages(used, o);
    if (!_plans_busy) {
        _plans_busy = true;
        // The plans are dropped: planning fills the detection cache, and the refresh that the
        // message triggers plans again from it at once.
        Worker::start([queue = q, used, o] {
            // Errors are swallowed so that PlansMsg is always posted; any error will surface again
            // in the synchronous planning of the next refresh.
            try {
                koma_video::plan_pages(used, o);
            } catch (...) {
            }
            queue->post(PlansMsg{});
        });
    }
    return std::nullopt;
}

// Returns only the missing-OpenCV warning when detection is unavailable. Otherwise it counts pages
// that got no panels, and counts separately those whose reason mentions the script. Example: 3
// whole pages, 1 of them mentioning the script, add "ページ全体で見せる 3枚（台本とコマ数が違う 1）" and the hint line.
std::string App::_tour_note(const koma_video::KomaOptions& o,
                            const std::vector<koma_tour::PagePlan>& plans) const {
    if (!koma_tour::available()) return "⚠ OpenCV が無く、コマを見つけられません";
    std::string note = o.script.empty() ? "台本なし" : "台本あり";
    int whole = 0, mismatch = 0;
    for (const auto& p : plans) {
        if (!p.panels.empty()) continue;
        ++whole;
        if (p.reason.find("台本") != std::string::npos) ++mismatch;
    }
    if (whole > 0) {
        note += "　ページ全体で見せる " + std::to_string(whole) + "枚";
        if (mismatch > 0) note += "（台本とコマ数が違う " + std::to_string(mismatch) + "）";
        note +=
            "\n→ コマがあるのに全体になるページは、📁素材タブの「コマの検出: 精密」か"
            "「✂ コマ割りを直す」で直せます";
    }
    return note;
}

// Stopping the timer first means a refresh called directly is not followed by a second, queued
// one. The steps run in order: scan if the paths changed, select, drop skipped pages, plan, build
// the timeline, then publish. Each input error shows a warning and returns.
void App::_refresh() {
    refresh_timer_.stop();
    ++refreshes;
    const std::pair<std::string, std::string> paths{base::trim(v.text("folder").get()),
                                                    base::trim(v.text("pdf").get())};
    // A rescan happens only when the trimmed folder or PDF path differs from the last scanned
    // pair.
    if (!_scanned || *_scanned != paths) _scan();
    const page_flip_video::SourceList sources = _sources();
    // With no usable source, every output and all shown state are cleared, so nothing from an
    // earlier folder stays editable.
    if (sources.empty()) {
        w.length->setText("—");
        _set_cand("");
        w.info->setText("素材（画像フォルダかPDF）を選んでください");
        _set_warnings("");
        w.pages->setText("");
        _forget_shown();
        _show_text(PREVIEW_PLACEHOLDER);
        return;
    }

    koma_video::KomaOptions o;
    page_flip_video::PageList used;
    std::vector<std::string> notes;
    try {
        // _collect can throw InputError for bad field values; that is caught below and shown as a
        // warning.
        o = _collect(v, collect_inputs());
        _set_cand("");
        if (!o.voice_json.empty()) {
            const std::vector<int> cand = page_flip_video::voice_candidates(sources, o);
            if (!cand.empty()) {
                _set_cand("🔊 選べるのは音声と画像の両方にあるページ（" +
                          base::page_tag(cand.front()) + "〜" + base::page_tag(cand.back()) + "・" +
                          std::to_string(cand.size()) + "枚）");
            }
        }
        auto [chosen, sel_notes] = page_flip_video::select_pages_multi(sources, o);
        notes = sel_notes;
        if (chosen.empty()) {
            // Nothing of the previous folder may stay on show, nor be edited.
            w.length->setText("—");
            w.info->setText("素材（画像フォルダかPDF）を選んでください");
            w.pages->setText("");
            _forget_shown();
            _show_text(PREVIEW_PLACEHOLDER);
            std::string msg;
            for (const auto& n : notes) msg += (msg.empty() ? "" : "\n") + n;
            throw base::InputError(msg.empty() ? "使うページがありません" : msg);
        }
        // Saved before skipped pages are dropped, so _chosen_all still includes them and they can
        // be put back.
        _chosen_all = chosen;
        used = koma_video::drop_skipped(chosen, o);
        if (used.empty()) {
            _fx_refresh_pages_only();  // so the pages can be put back
            throw base::InputError(
                "全部のページが外れています。✨個別タブで、ページを入れてください");
        }
    } catch (const base::InputError& e) {
        _set_warnings(qs(std::string("⚠ ") + e.what()));
        return;
    }

    std::optional<std::vector<koma_tour::PagePlan>> plans;
    std::vector<std::string> hand_notes;
    try {
        plans = _tour_plans(used, o);
        hand_notes = koma_video::hand_panel_notes(used, o);
    } catch (const base::InputError& e) {
        _set_warnings(qs(std::string("⚠ ") + e.what()));
        return;
    }
    // The previous preview stays as it is; the worker's message brings another refresh once the
    // cache is filled.
    if (!plans) {
        w.info->setText("コマを調べています…（初回だけ少しかかります）");
        return;
    }
    koma_video::Timeline tl;
    try {
        tl = koma_video::timeline(used, o, &*plans);
    } catch (const base::InputError& e) {
        _set_warnings(qs(std::string("⚠ ") + e.what()));
        return;
    }

    w.length->setText(qs(length_text(tl.total_sec)));
    w.info->setText(qs(std::to_string(used.size()) + "枚　・　コマで見せる " +
                       std::to_string(tl.tour_pages) + "ページ　・　" +
                       std::to_string(tl.segs.size()) + "場面"));
    if (tour_note_label) tour_note_label->setText(qs(_tour_note(o, *plans)));
    const std::string glyph = _glyph_warning(o, tl);
    if (glyph_label) glyph_label->setText(glyph.empty() ? QString() : qs("⚠ " + glyph));

    // Warnings are collected in a fixed order: timeline, bands, selection notes, hand-panel notes,
    // unreadable pages, then the missing glyphs.
    std::vector<std::string> warn = tl.warnings;
    for (const auto& b : _band_warnings(o, used)) warn.push_back(b);
    warn.insert(warn.end(), notes.begin(), notes.end());
    warn.insert(warn.end(), hand_notes.begin(), hand_notes.end());
    // A page that cannot be read is shown whole; the user hears of it before the preview
    // reaches it.
    const std::string unreadable = koma_tour::REASON_UNREADABLE;
    // rfind(prefix, 0) == 0 tests whether the reason starts with the prefix; the prefix is then
    // cut off, leaving only the detail. The loop is bounded by both sizes in case the lists differ
    // in length.
    for (std::size_t i = 0; i < used.size() && i < plans->size(); ++i)
        if ((*plans)[i].reason.rfind(unreadable, 0) == 0)
            warn.push_back(page_flip_video::page_label(used[i].n, used[i].src) +
                           " の画像を読めません: " + (*plans)[i].reason.substr(unreadable.size()) +
                           "。ファイルを確かめてください");
    if (!glyph.empty()) warn.push_back(glyph);
    std::string warn_text;
    // Each warning gets its own line, each line starting with "⚠ ".
    for (const auto& line : warn) warn_text += (warn_text.empty() ? "⚠ " : "\n⚠ ") + line;
    _set_warnings(qs(warn_text));

    std::vector<std::string> labels;
    for (const auto& p : used) labels.push_back(page_flip_video::page_label(p.n, p.src));
    w.pages->setText(qs(pages_text(labels)));

    // The transition list: one entry per transition, kept at the same position if it can be.
    _trans.clear();
    // Entry i describes the change from segment i-1 to segment i and stores i. Example: three
    // scenes give entries for 1 and 2.
    for (std::size_t i = 1; i < tl.segs.size(); ++i) {
        const auto& s = tl.segs[i];
        const auto label = label_of(ACTION_LABELS, s.action);
        const std::string act = label ? short_label(*label) : s.action;
        // The transition's name first: a long pair of labels is cut at the selector's edge.
        _trans.emplace_back("［" + act + "］ " + tl.segs[i - 1].label + " → " + s.label,
                            static_cast<int>(i));
    }
    // A single scene has no transition, so one entry with index 0 stands in for it.
    if (tl.segs.size() == 1) _trans.emplace_back(tl.segs[0].label + "（1場面のみ）", 0);
    // An empty selector reports -1, which becomes 0. The index is then clamped to the last entry;
    // with no entries it becomes -1.
    const int keep = std::max(0, w.trans->currentIndex());
    {
        // Blocks the selector's signals, so clearing and refilling it does not fire the selection
        // handlers with indexes that are only halfway built.
        const QSignalBlocker block(w.trans);
        w.trans->clear();
        for (const auto& [text, idx] : _trans) {
            w.trans->addItem(qs(text));
            w.trans->setItemData(w.trans->count() - 1, qs(text), Qt::ToolTipRole);
        }
        w.trans->setCurrentIndex(std::min(keep, static_cast<int>(_trans.size()) - 1));
    }

    // The state is stored only after every step has succeeded. _off is 1 when an intro card is the
    // first segment, so the page segments start after it.
    _opts = o;
    _tl = std::move(tl);
    _plans = *plans;
    _off = _tl->intro ? 1 : 0;
    _used = used;
    _fx_refresh();
    _render_preview();
}

// Clears every piece of state that _refresh publishes, plus the transition selector, the position
// text, the strip and the effect rows, so nothing of an earlier selection can still be shown or
// edited.
void App::_forget_shown() {
    _trans.clear();
    {
        const QSignalBlocker block(w.trans);
        w.trans->clear();
    }
    w.position->setText("");
    _tl.reset();
    _opts.reset();
    _plans.clear();
    _used.clear();
    _chosen_all.clear();
    _draw_strip(0);
    w.strip->update();
    if (fx_list) _fx_set_rows({});
}

// The editor is built once from the folder's file pages and reused by later calls. Only folder
// pages take part, because a PDF page has no file to edit.
void App::_open_panel_editor(const std::string& path) {
    if (!panel_editor) {
        std::vector<std::pair<std::string, std::string>> list;
        for (const auto& p : pages)
            if (const auto* file = std::get_if<std::string>(&p.src))
                list.emplace_back(page_flip_video::page_label(p.n, p.src), *file);
        if (list.empty()) {
            dialogs_.warning("コマ割りを直す",
                             "画像フォルダを選んでから開いてください（PDFのページは直せません）");
            return;
        }
        PanelEditor::Hooks hooks;
        // If the options cannot be collected, only the detection mode is kept, and any value other
        // than "precise" counts as "standard". The page is then prepared on a worker thread and
        // posted back as PanelPageMsg.
        hooks.prepare = [this](const std::string& page) {
            koma_video::KomaOptions o;
            try {
                o = _collect(v, collect_inputs());
            } catch (const base::InputError&) {
                o.detect = v.text("detect").get() == "precise" ? "precise" : "standard";
            }
            Worker::start(
                [queue = q, page, o] { queue->post(PanelPageMsg{prepare_edit_page(page, o)}); });
        };
        // Matches the saved file against the folder pages by path and carries that page's effects
        // over under its label, then schedules a refresh.
        hooks.saved = [this](const EditPage& page) {
            for (const auto& p : pages)
                if (const auto* file = std::get_if<std::string>(&p.src); file && *file == page.path)
                    carry_panel_fx(panel_fx, page_flip_video::page_label(p.n, p.src), page);
            _changed();
        };
        hooks.warn = [this](const std::string& title, const std::string& text) {
            dialogs_.warning(title, text);
        };
        panel_editor = new PanelEditor(this, std::move(list), std::move(hooks));
        panel_editor->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Finds the page's position in pages by pointer difference, which relies on pages being
    // contiguous. An empty path or an unknown path leaves it at 0.
    int at = 0;
    for (const auto& p : pages)
        if (const auto* file = std::get_if<std::string>(&p.src); file && *file == path)
            at = static_cast<int>(&p - pages.data());
    panel_editor->show();
    panel_editor->raise();
    // Jumps to the page only when one was asked for or the editor has no page shown yet, so
    // reopening it from the button keeps its current page.
    if (!path.empty() || panel_editor->index() < 0) panel_editor->show_page(at);
}

// ---- File pickers ----

void App::_pick_folder() {
    const std::string cur = base::trim(v.text("folder").get());
    // The dialog starts in the current folder only if that folder still exists.
    const std::string start = base::is_dir(cur) ? cur : std::string();
    const std::string path = dialogs_.choose_folder("画像フォルダを選ぶ", start);
    if (!path.empty()) v.text("folder").set(path);
}

void App::_pick_pdf() {
    // An empty path means the dialog was cancelled, and the setting is left unchanged; every
    // picker below follows this rule.
    const std::string path = dialogs_.open_file("PDFを選ぶ", {{"PDF", "*.pdf"}, {"すべて", "*.*"}});
    if (!path.empty()) v.text("pdf").set(path);
}

void App::_pick_script() {
    const std::string path = dialogs_.open_file("台本（script.yaml）を選ぶ",
                                                {{"YAML", "*.yaml *.yml"}, {"すべて", "*.*"}});
    if (path.empty()) return;
    // Choosing a script also switches it on.
    v.text("script").set(path);
    v.flag("script_on").set(true);
}

void App::_pick_bgm() {
    const std::string path = dialogs_.open_file("BGMを選ぶ", AUDIO_FILTERS);
    if (!path.empty()) v.text("bgm").set(path);
}

void App::_pick_sfx() {
    const std::string path = dialogs_.open_file("切り替えの効果音を選ぶ", AUDIO_FILTERS);
    if (!path.empty()) v.text("sfx").set(path);
}

void App::_pick_voice() {
    const std::string path =
        dialogs_.open_file("読み上げ音声のコマ用の時間割（*_panel_timeline.json）を選ぶ",
                           {{"時間割", "*_timeline.json *.json"}, {"すべて", "*.*"}});
    if (!path.empty()) v.text("voice").set(path);
}

void App::_pick_card_image(const std::string& card) {
    // The file filter depends on the card's kind, but images and videos are both stored in the
    // same "_image" setting.
    const bool video = v.text(card + "_kind").get() == "video";
    const std::string path =
        video
            ? dialogs_.open_file("カードに使う動画を選ぶ",
                                 {{"動画", "*.mp4 *.mov *.m4v *.webm *.mkv"}, {"すべて", "*.*"}})
            : dialogs_.open_file("カードに使う画像を選ぶ",
                                 {{"画像", "*.png *.jpg *.jpeg *.webp *.bmp"}, {"すべて", "*.*"}});
    if (!path.empty()) v.text(card + "_image").set(path);
}

void App::_pick_out() {
    // ".mp4" is passed as the default suffix.
    const std::string path = dialogs_.save_file("保存先", {{"MP4", "*.mp4"}}, ".mp4");
    if (!path.empty()) v.text("out").set(path);
}

}  // namespace koma_gui
