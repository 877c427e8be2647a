// The tabs "🎬カード" (title and last card, and the look of text cards) and "🔤上下" (header and
// footer bands), the installed fonts they offer, the warnings about bands that show nothing and
// characters a chosen font cannot draw, and filling the footer from a chapter file.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "koma_gui/app.hpp"
#include "koma_gui/gui_internal.hpp"
#include "koma_gui/labels.hpp"
#include "koma_gui/layout.hpp"
#include "koma_gui/tabs_internal.hpp"
#include "koma_tour/script.hpp"
#include "koma_video/chapters.hpp"
#include "page_flip_engine/cards.hpp"

namespace koma_gui {

namespace {

namespace fs = std::filesystem;
namespace t = tabs;

constexpr const char* SUB = "Sub.TLabel";
constexpr const char* WARN = "Warn.TLabel";

// The standard font's own file: a scan that finds it must not offer it a second time under its
// installed name, since the standard entry already stands for it.
constexpr const char* STANDARD_FONT_FILE = "GenEiAntiqueNv6-M.ttf";

// A multi-line text box placed with margins, whose every key release restarts the refresh.
QPlainTextEdit* text_box(QWidget* parent, const QFont& font, int left, int top, int bottom,
                         std::function<void()> on_key) {
    QWidget* holder = t::box(parent, left, top, 0, bottom);
    QPlainTextEdit* text = page_flip_theme::make_text(holder, 2, &font);
    // Two lines high for good: an expanding box would be handed the page's spare height.
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    holder->layout()->addWidget(text);
    new t::KeyReleaseWatch(text, std::move(on_key));
    return text;
}

}  // namespace

void App::_tab_cards(QWidget* page) {
    auto sync = [this] { _sync(); };
    _card_block(page, "冒頭カード：動画の最初にタイトルを出す", "intro");
    _card_block(page, "ラストカード：動画の最後に「続きは…」などを出す", "outro");

    t::Column col(8);
    g.card_text = t::box(page);
    _sec(g.card_text, "文字カードの文字");
    QWidget* r = _row(g.card_text, 4);
    col.add(r, "フォント");
    card_font_combo = t::combo(r, v.text("card_font"), {FONT_DEFAULT}, 34);
    font_count_label = t::label(r, "", SUB, 8);

    r = _row(g.card_text, 4);
    col.add(r, "向き");
    _seg(r, "横書き", v.text("card_dir"), "h", sync, 7);
    g.vertical_seg = _seg(r, "縦書き", v.text("card_dir"), "v", sync, 7, 6);
    // Asked once at start: without it a saved "v" still builds horizontal cards.
    if (!_can_v) t::label(r, "（縦書き不可）", WARN);
    t::label(r, "　背景色");
    t::combo(r, v.text("card_style"), t::labels_of(CARD_LABELS), 6, 6);

    r = _row(g.card_text, 4);
    col.add(r, "大きさ");
    _seg(r, "自動", v.text("card_size_mode"), "auto", sync, 7);
    _seg(r, "指定", v.text("card_size_mode"), "manual", sync, 7, 6);
    t::gap(r, 10);
    g.card_size = _spin(r, v.text("card_size"), 2, 30, 1, 5);
    t::gap(r, 4);
    t::label(r, "%（画面の高さに対して）", SUB);

    glyph_label = _hint(g.card_text, "");
    page_flip_theme::use_style(glyph_label, WARN);
    col.align();
}

void App::_card_block(QWidget* page, const QString& switch_text, const std::string& p) {
    auto sync = [this] { _sync(); };
    auto changed = [this] { _changed(); };
    const bool intro = p == "intro";
    if (!intro) t::separator(page, 5, 3);
    _switch(page, v.flag(p + "_on"), switch_text, sync);

    QWidget* card = t::box(page);
    (intro ? g.intro_box : g.outro_box) = card;
    QWidget* r = _row(card, 4);
    TextVar& kind = v.text(p + "_kind");
    _seg(r, "文字", kind, "text", sync, 7);
    _seg(r, "画像", kind, "image", sync, 7, 6);
    _seg(r, "動画", kind, "video", sync, 7, 6);
    t::label(r, "　表示");
    t::gap(r, 6);
    _spin(r, v.text(p + "_sec"), 0.5, 10, 0.5, 5);
    t::gap(r, 6);
    t::label(r, "秒");

    // Only one of the two groups is in the layout at a time (_sync swaps them by the kind).
    QWidget* text_group = t::box(card);
    QPlainTextEdit* text = text_box(text_group, fonts.base, 4, 0, 0, changed);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    r = _row(text_group);
    t::label(r, "QRコード", nullptr, 4);
    QLineEdit* url = t::entry(r, v.text(p + "_url"), 6);
    new t::KeyReleaseWatch(url, changed);
    t::label(r, "URL（空なら置かない）", SUB, 6);

    QWidget* file_group = t::box(card);
    _picker(file_group, v.text(p + "_image"), [this, p] { _pick_card_image(p); });
    _hint(file_group,
          "動画のときは、できあがった動画の前（冒頭）／後ろ（ラスト）につなぎます。"
          "大きさ・コマ数はこちらの指定に合わせます（プレビューには出ません）");

    if (intro) {
        w.intro_text = text;
        g.intro_text_group = text_group;
        g.intro_file_group = file_group;
    } else {
        w.outro_text = text;
        g.outro_text_group = text_group;
        g.outro_file_group = file_group;
    }
}

void App::_tab_bands(QWidget* page) {
    _band_block(page, "header",
                "上のタイトル：画面の上に動画のタイトルを出す（カードには出ません）");
    _band_block(page, "footer",
                "下のタイトル：画面の下に「第3章」などを出す（カードには出ません）");
}

void App::_band_block(QWidget* page, const std::string& p, const QString& switch_text) {
    auto sync = [this] { _sync(); };
    auto changed = [this] { _changed(); };
    const bool header = p == "header";
    if (!header) t::separator(page, 5, 3);
    _switch(page, v.flag(p + "_on"), switch_text, sync);

    QWidget* band = t::box(page);
    (header ? g.header_box : g.footer_box) = band;
    if (!header) {
        QWidget* r = _row(band, 4);
        t::button(r, "📖 章を自動で入れる", [this] { _auto_chapters(); });
        t::toggle(r, v.flag("footer_page"), changed, 16);
        t::label(r, "  ページ番号も出す（12 / 128）");
        _hint(band,
              "手で書くなら、1行に「ページ番号 文字」。例）12 第1章 ＝12ページから。"
              "番号なしなら全ページ同じ。",
              4);
    }
    QPlainTextEdit* text = text_box(band, fonts.base, 4, 2, 2, changed);
    (header ? w.header_text : w.footer_text) = text;

    t::Column col(8);
    QWidget* r = _row(band, 4);
    col.add(r, "フォント");
    (header ? header_font_combo : footer_font_combo) =
        t::combo(r, v.text(p + "_font"), {FONT_DEFAULT}, 34);

    r = _row(band, 4);
    col.add(r, "大きさ");
    _spin(r, v.text(p + "_size"), 0.8, 12, 0.2, 5);
    t::label(r, "%　位置");
    t::gap(r, 6);
    _spin(r, v.text(p + "_pos"), 0, 40, 0.5, 5);
    t::label(r, header ? "%（上端から）　横" : "%（下端から）　横");
    t::combo(r, v.text(p + "_align"), t::labels_of(ALIGN_LABELS), 6, 6);

    r = _row(band, 4);
    col.add(r, "色");
    t::combo(r, v.text(p + "_color"), t::labels_of(COLOR_LABELS), 4);
    t::toggle(r, v.flag(p + "_outline"), changed, 12);
    t::label(r, "  縁取り　　先頭の");
    t::gap(r, 6);
    _spin(r, v.text(p + "_skip"), 0, 99, 1, 4);
    t::gap(r, 2);
    t::label(r, "ページには出さない（表紙など）");
    col.align();
}

void App::_scan_fonts() {
    // The scan opens every font file, which takes a while on a machine with many fonts; the
    // thread hands its list to the window through the queue and touches no widget. It works on
    // its own copy of where to look: the window does not wait for it, and a program that ends
    // while it runs destroys its globals under it.
    font_scan = Worker::start([queue = q, where = typeset_bubbles::font_search()] {
        std::vector<typeset_bubbles::FontEntry> found;
        try {
            found = typeset_bubbles::list_japanese_fonts(where);
        } catch (...) {
            found.clear();  // only the standard font is offered
        }
        queue->post(FontsMsg{std::move(found)});
    });
}

void App::_set_fonts(const std::vector<typeset_bubbles::FontEntry>& found) {
    font_map.assign(1, {FONT_DEFAULT, FontChoice{}});
    for (const auto& f : found) {
        if (fs::path(f.path).filename() == STANDARD_FONT_FILE) continue;
        bool seen = false;
        for (const auto& entry : font_map) seen |= entry.first == f.name;
        if (!seen) font_map.emplace_back(f.name, FontChoice{f.path, f.index});
    }

    const std::pair<QComboBox*, const char*> combos[] = {{card_font_combo, "card_font"},
                                                         {header_font_combo, "header_font"},
                                                         {footer_font_combo, "footer_font"}};
    for (const auto& [combo, key] : combos) {
        TextVar& var = v.text(key);
        bool offered = false;
        for (const auto& entry : font_map) offered |= entry.first == var.get();
        if (!combo) {
            if (!offered) var.set(FONT_DEFAULT);
            continue;
        }
        combo->clear();
        for (const auto& entry : font_map) combo->addItem(qs(entry.first));
        // A saved font that is not installed here goes back to the standard one.
        if (!offered) var.set(FONT_DEFAULT);
        combo->setCurrentIndex(combo->findText(qs(var.get())));
    }
    if (font_count_label) font_count_label->setText(QString("%1種類").arg(font_map.size()));
    _changed();
}

std::vector<std::string> App::_band_warnings(const koma_video::KomaOptions& o,
                                             const page_flip_video::PageList& used) const {
    std::vector<std::string> out;
    if (o.header_on && base::trim(o.header_text).empty()) {
        out.emplace_back("上のタイトルがONですが、文字が空です（何も出ません）");
    }
    if (o.footer_on) {
        const koma_video::ChapterList chapters = koma_video::parse_chapters(o.footer_chapters);
        if (chapters.empty() && !o.footer_page) {
            out.emplace_back("下のタイトルがONですが、文字が空です（何も出ません）");
        } else if (!chapters.empty() && !o.footer_page) {
            bool hits = false;
            for (const auto& p : used) hits |= !koma_video::chapter_text(chapters, p.n).empty();
            if (!hits) {
                out.emplace_back(
                    "下のタイトル：選んだページのどれにも当たりません（ページ番号を確認）");
            }
        }
    }
    return out;
}

std::string App::_glyph_warning(const koma_video::KomaOptions& o,
                                const koma_video::Timeline& tl) const {
    std::set<char32_t> missing;
    auto check = [&missing](const std::string& text, const std::string& font, int index) {
        if (text.empty()) return;
        for (char32_t c : base::utf8_decode(page_flip_engine::missing_glyphs(text, font, index)))
            missing.insert(c);
    };
    // Image and video cards draw no text, so their text box is never checked.
    if (tl.intro && o.intro_kind == "text") check(o.intro_text, o.card_font, o.card_font_index);
    if (tl.outro && o.outro_kind == "text") check(o.outro_text, o.card_font, o.card_font_index);
    if (o.header_on) check(o.header_text, o.header_font, o.header_font_index);
    if (o.footer_on) {
        std::string all;
        for (const auto& [page, text] : koma_video::parse_chapters(o.footer_chapters)) all += text;
        check(all, o.footer_font, o.footer_font_index);
    }
    if (missing.empty()) return {};
    std::u32string chars(missing.begin(), missing.end());
    return "このフォントでは「" + base::utf8_encode(chars) +
           "」を表示できません（□になります）。別のフォントを選んでください";
}

void App::_auto_chapters() {
    std::vector<fs::path> places;
    for (const char* key : {"script", "folder"}) {
        const std::string p = base::trim(v.text(key).get());
        if (!p.empty()) places.emplace_back(p);
    }
    const fs::path file = koma_tour::find_chapter_file(places);
    const std::vector<koma_tour::Chapter> chapters =
        file.empty() ? std::vector<koma_tour::Chapter>{} : koma_tour::load_chapters(file);
    if (chapters.empty()) {
        dialogs_.info("章の自動入力",
                      "章の情報（pacing_plan.json か chapters.json）が見つかりませんでした。\n"
                      "台本や画像フォルダの近くに置くか、手で「12 第1章」のように書いてください。");
        return;
    }
    std::vector<std::string> lines;
    for (const auto& c : chapters) lines.push_back(std::to_string(c.first_page) + " " + c.title);
    w.footer_text->setPlainText(qs(base::join(lines, "\n")));
    v.flag("footer_on").set(true);
    w.status->setText(QString("章を %1 件入れました（%2）")
                          .arg(chapters.size())
                          .arg(QString::fromStdString(file.filename().string())));
    _changed();
}

}  // namespace koma_gui
