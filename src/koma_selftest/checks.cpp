// The checks that need no ffmpeg: the font, panel detection, cut-out and transitions, text
// bands, the phone frame, cards and effects, each run on synthetic material whose right answer
// is known.
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "koma_engine/bands.hpp"
#include "koma_engine/cut.hpp"
#include "koma_engine/effects.hpp"
#include "koma_engine/transition.hpp"
#include "koma_selftest/checks_internal.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/plan.hpp"
#include "koma_video/chapters.hpp"
#include "page_flip_engine/cards.hpp"
#include "page_flip_engine/phone.hpp"
#include "raster/image.hpp"
#include "raster/text.hpp"

namespace koma_selftest {

namespace {

// Every picture check works at the smallest frame the window offers.
constexpr int W = 360;
// Every picture check renders 360 × 640 frames.
constexpr int H = 640;

using base::RunFailure;

// Formats rectangles as "[(x, y, w, h), …]" for failure messages; an empty list gives "[]".
std::string rects_text(const std::vector<cv::Rect>& rects) {
    std::string s = "[";
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const cv::Rect& r = rects[i];
        if (i) s += ", ";
        s += "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " +
             std::to_string(r.width) + ", " + std::to_string(r.height) + ")";
    }
    return s + "]";
}

// True when at least one pixel has a nonzero grey value.
bool has_non_black(const cv::Mat& rgb) {
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    return cv::countNonZero(grey) > 0;
}

}  // namespace

// A 600 × 840 white page with three panels stacked top to bottom, 30 pixels apart and from the
// edges: 540 × 230, 540 × 230 and 540 × 260.
cv::Mat synthetic_page() {
    cv::Mat page(840, 600, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Rect panels[] = {cv::Rect(cv::Point(30, 30), cv::Point(570, 260)),
                               cv::Rect(cv::Point(30, 290), cv::Point(570, 520)),
                               cv::Rect(cv::Point(30, 550), cv::Point(570, 810))};
    for (const cv::Rect& r : panels) {
        cv::rectangle(page, r, cv::Scalar(90, 120, 170), cv::FILLED);
        // The 6-pixel black outline drawn over each fill gives each panel a border against the
        // white gutter.
        cv::rectangle(page, r, cv::Scalar(0, 0, 0), 6);
    }
    return page;
}

std::string check_font() {
    // The font cards fall back on: the bundled one, else the first system candidate present.
    const std::string path = page_flip_engine::_first_font_path();
    if (path.empty())
        throw RunFailure(
            "日本語フォントが見つかりません（同梱フォントも、システムの日本語フォントもありません"
            "）");
    // Opening the face at size 40 proves the file can be loaded, not just that it exists.
    raster::Font::open(path, 0, 40);
    return fs::path(path).filename().string();
}

std::string check_panels() {
    if (!koma_tour::available()) throw RunFailure("OpenCV が読めず、コマ検出が使えません");
    const std::vector<cv::Rect> rects = koma_tour::detect_panels(synthetic_page());
    // The check passes only for exactly three panels whose tops strictly increase, that is, in
    // top-to-bottom reading order.
    bool ordered = rects.size() == 3;
    for (std::size_t i = 1; ordered && i < rects.size(); ++i) ordered = rects[i].y > rects[i - 1].y;
    if (!ordered) throw RunFailure("コマを3つ読む順に見つけられません: " + rects_text(rects));
    return "検出3コマ OK";
}

std::string check_cutout(const CheckContext& c) {
    const cv::Mat img = synthetic_page();
    const koma_engine::Page page = koma_engine::prepare(img, W, H);
    // The page is written into the work folder as P001.png because `plan_page` takes a file path,
    // not an image.
    const fs::path copy = c.work / "P001.png";
    raster::write_image(copy.string(), img);
    const koma_tour::PagePlan plan = koma_tour::plan_page(1, copy, nullptr);
    const std::vector<cv::Rect2d> rects = koma_tour::rects_in_body(plan, page.body.cols);
    // At least two panels are needed to cut a "from" and a "to"; the failure shows the plan's
    // reason, or the count when no reason is given.
    if (rects.size() < 2)
        throw RunFailure(
            "見本のページにコマの計画が立ちません: " +
            (plan.reason.empty() ? std::to_string(rects.size()) + "コマ" : plan.reason));
    const cv::Mat a = koma_engine::cut_page(page, rects[0], W, H, 1.0).canvas();
    const cv::Mat b = koma_engine::cut_page(page, rects[1], W, H, 0.0).canvas();
    // Each transition kind must produce a W × H frame at its midpoint, 0.5.
    for (const char* kind : koma_engine::TRANSITION_KINDS) {
        const cv::Mat frame = koma_engine::transition(a, b, 0.5, kind, {0, 1});
        if (frame.cols != W || frame.rows != H)
            throw RunFailure(std::string("切り替え「") + kind + "」の1コマの大きさが不正です");
    }
    return std::to_string(koma_engine::TRANSITION_KINDS.size()) + "種類の切り替え OK";
}

std::string check_bands() {
    const koma_engine::BandPtr band =
        koma_engine::render_band("タイトル", koma_engine::TextStyle{}, W, H, true);
    const cv::Mat black(H, W, CV_8UC3, cv::Scalar(0, 0, 0));
    // A null band leaves the frame all black, so it fails the same way as a band that draws
    // nothing.
    const cv::Mat framed = band ? koma_engine::apply_bands(black, {band}) : black;
    if (!has_non_black(framed)) throw RunFailure("上下の文字を描けません");
    const koma_video::ChapterList chapters = koma_video::parse_chapters("1 序章\n12 第1章");
    // Page 5 lies after chapter 序章 (page 1) and before 第1章 (page 12), so it gets 序章; page 12 is
    // the first page of 第1章.
    if (koma_video::chapter_text(chapters, 5) != "序章" ||
        koma_video::chapter_text(chapters, 12) != "第1章")
        throw RunFailure("現在地の文字を選べません");
    return "ヘッダー・フッター OK";
}

std::string check_phone() {
    const auto lay = page_flip_engine::phone_layout(W, H, "white");
    const cv::Mat screen(lay->sh, lay->sw, CV_8UC3, cv::Scalar(200, 80, 80));
    const cv::Mat framed = page_flip_engine::phone_wrap(screen, *lay);
    // The framed result must keep the full 360 × 640 size, and the screen inside must be at least
    // 300 × 540.
    if (framed.cols != W || framed.rows != H || lay->sw < 300 || lay->sh < 540)
        throw RunFailure("スマホの枠のはめ込みが正しくありません");
    return "スマホの枠 OK（画面 " + std::to_string(lay->sw) + "×" + std::to_string(lay->sh) + "）";
}

std::string check_vertical_card() {
    if (!page_flip_engine::can_vertical()) throw RunFailure("縦書きの部品が読めません");
    // Only making the card is checked: it has to return without throwing.
    page_flip_engine::make_card_page("テスト\n縦書き", W, H, "black", "", 0, 0.0, true);
    return "縦書きカード OK";
}

std::string check_qr_card() {
    const page_flip_engine::Page card = page_flip_engine::make_card_page(
        "続きはこちら", W, H, "navy", "", 0, 0.0, false, "https://example.com/next");
    cv::Mat grey;
    cv::cvtColor(card.canvas(), grey, cv::COLOR_RGB2GRAY);
    double darkest = 255;
    // Finds the darkest grey value in the area from (60, 420) to (300, 620), where the QR code
    // must appear on the navy card.
    cv::minMaxLoc(grey(cv::Rect(cv::Point(60, 420), cv::Point(300, 620))), &darkest);
    if (darkest > 20) throw RunFailure("QRコードが置かれていません");
    return "QRコード OK";
}

std::string check_effects() {
    const cv::Mat img(200, 120, CV_8UC3, cv::Scalar(200, 120, 60));
    for (const char* kind : koma_engine::EFFECT_KINDS) {
        // Each effect runs at strength 100 on a 120 × 200 image and must keep its size.
        const cv::Mat out = koma_engine::apply_effect(img, kind, 100.0, 0.2, 0.1);
        if (out.size() != img.size())
            throw RunFailure(std::string("効果 ") + kind + " で大きさが変わりました");
        if (std::string(kind) == "mono") {
            const cv::Vec3b px = out.at<cv::Vec3b>(3, 3);
            // For "mono", the first two channels of pixel (3, 3) must be equal.
            if (px[0] != px[1]) throw RunFailure("モノクロが灰色になっていません");
        }
    }
    return std::to_string(koma_engine::EFFECT_KINDS.size()) + "種 OK";
}

}  // namespace koma_selftest
