#include "koma_gui/preview.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/hostile.hpp"
#include "koma_engine/bands.hpp"
#include "koma_engine/cut.hpp"
#include "koma_engine/transition.hpp"
#include "koma_gui/app.hpp"
#include "koma_video/chapters.hpp"
#include "koma_video/compose.hpp"
#include "koma_video/planning.hpp"
#include "page_flip_engine/cards.hpp"
#include "page_flip_engine/phone.hpp"
#include "page_flip_theme/theme.hpp"
#include "page_flip_video/sources.hpp"

namespace {

namespace fs = std::filesystem;
using koma_gui::App;
using koma_gui::PreviewRange;
using koma_gui::StripCell;
using koma_video::Seg;

Seg seg_of(int frames, int tr = 0, std::string kind = "panel", std::string label = "") {
    Seg s;
    s.frames = frames;
    s.tr = tr;
    s.kind = std::move(kind);
    s.label = std::move(label);
    if (tr > 0) s.action = "slide";
    return s;
}

// ---------------------------------------------------------------------------------------------
// The arithmetic

TEST(PreviewMath, RangesBeginUpToFourSecondsBeforeTheTransition) {
    // Five scenes of 30, 20, 40, 10 and 50 frames: starts 0, 30, 50, 90, 100, 150.
    const std::vector<Seg> five = {seg_of(30), seg_of(20), seg_of(40), seg_of(10), seg_of(50)};
    struct Case {
        const char* what;
        std::vector<Seg> segs;
        int j;
        std::string label;
        int fps;
        long long f0, f1;
    } cases[] = {
        {"all, whatever the transition", five, 2, "全部（最初から）", 10, 0, 150},
        {"one scene: the lead is the whole scene left", five, 2, "1場面", 10, 30, 90},
        {"one scene: the lead stops at four seconds", five, 2, "1場面", 4, 34, 90},
        {"three scenes from the second", five, 1, "3場面", 10, 0, 100},
        {"five scenes end with the video", five, 3, "5場面", 10, 50, 150},
        {"the first entry has no lead", five, 0, "1場面", 10, 0, 30},
        {"an unknown label means three scenes", five, 1, "7場面", 10, 0, 100},
        {"a one-scene timeline", {seg_of(25)}, 0, "1場面", 30, 0, 25},
    };
    for (const auto& c : cases) {
        const PreviewRange r = koma_gui::preview_range(c.segs, c.j, c.label, c.fps);
        EXPECT_EQ(r.f0, c.f0) << c.what;
        EXPECT_EQ(r.f1, c.f1) << c.what;
        EXPECT_EQ(r.starts.size(), c.segs.size() + 1) << c.what;
    }
    // The slider's bounds: lo = f0 + 1, and hi at least one above it even for a one-frame video.
    EXPECT_EQ(koma_gui::slider_bounds({30, 90, {}}), (koma_gui::SliderBounds{31, 90}));
    EXPECT_EQ(
        koma_gui::slider_bounds(koma_gui::preview_range({seg_of(1)}, 0, "全部（最初から）", 30)),
        (koma_gui::SliderBounds{1, 2}));
}

TEST(PreviewMath, FramesMapToSegmentsTransitionsAndHolds) {
    // 10 frames still, 8 frames entered by a 3-frame transition, 6 frames entered by a cut.
    const std::vector<Seg> segs = {seg_of(10), seg_of(8, 3), seg_of(6)};
    const auto starts = koma_gui::frame_starts(segs);
    ASSERT_EQ(starts, (std::vector<long long>{0, 10, 18, 24}));
    struct Case {
        long long g;
        int seg;
        long long jf;
        bool transition;
        double p, u;
    } cases[] = {
        {1, 0, 1, false, 1.0, 0.1},      {10, 0, 10, false, 1.0, 1.0}, {11, 1, 1, true, 0.25, 0.0},
        {13, 1, 3, true, 0.75, 0.0},     {14, 1, 4, false, 1.0, 0.2},  {18, 1, 8, false, 1.0, 1.0},
        {19, 2, 1, false, 1.0, 1 / 6.0},
    };
    for (const auto& c : cases) {
        const auto f = koma_gui::frame_choice(segs, starts, c.g);
        EXPECT_EQ(f.seg, c.seg) << c.g;
        EXPECT_EQ(f.jf, c.jf) << c.g;
        EXPECT_EQ(f.transition, c.transition) << c.g;
        EXPECT_DOUBLE_EQ(f.p, c.p) << c.g;
        if (!c.transition) {
            EXPECT_DOUBLE_EQ(f.u, c.u) << c.g;
        }
        EXPECT_EQ(koma_gui::segment_of(starts, c.g), c.seg) << c.g;
    }
    EXPECT_EQ(koma_gui::segment_of(starts, 0), -1);
    EXPECT_EQ(koma_gui::segment_of(starts, 25), -1);

    // A new transition choice lands in the middle of it; a settled seek just after it.
    const PreviewRange all = koma_gui::preview_range(segs, 0, "全部（最初から）", 10);
    EXPECT_EQ(koma_gui::key_position(all, segs, 1, std::nullopt, false), 12.0);
    EXPECT_EQ(koma_gui::key_position(all, segs, 0, std::nullopt, false), 1.0);
    EXPECT_EQ(koma_gui::key_position(all, segs, 1, 1, true), 15.0);
    EXPECT_EQ(koma_gui::key_position(all, segs, 1, 2, true), 20.0);
    EXPECT_EQ(koma_gui::key_position(all, segs, 1, 1, false), 12.0);  // no settle, no seek
    // Positions are held inside the range and rounded to whole frames.
    EXPECT_EQ(koma_gui::frame_at(30.0, {1, 24}), 24);
    EXPECT_EQ(koma_gui::frame_at(-3.0, {1, 24}), 1);
    EXPECT_EQ(koma_gui::frame_at(7.5, {1, 24}), 8);
}

TEST(PreviewMath, JumpHeadsAndStripCells) {
    const std::vector<Seg> segs = {seg_of(10, 0, "panel", "P001 コマ1"),
                                   seg_of(8, 3, "panel", "P001 コマ2"),
                                   seg_of(6, 3, "page", "P002")};
    PreviewRange r{5, 24, koma_gui::frame_starts(segs)};
    const auto heads = koma_gui::jump_heads(r);
    EXPECT_EQ(heads, (std::vector<long long>{11, 19}));  // scene 0 began before the range
    struct Case {
        long long g;
        int d;
        long long want;
    } moves[] = {{6, 1, 11}, {11, 1, 19}, {19, 1, 19}, {19, -1, 11}, {11, -1, 11}, {6, -1, 11}};
    for (const auto& m : moves)
        EXPECT_EQ(koma_gui::jump_target(heads, m.g, m.d), m.want) << m.g << " " << m.d;
    EXPECT_EQ(koma_gui::jump_heads({2, 8, r.starts}), (std::vector<long long>{3}));

    // Cells share the strip by frames: 5, 8 and 6 of the range's 19 frames over 96 pixels.
    const auto cells = koma_gui::strip_cells(r, 100);
    ASSERT_EQ(cells.size(), 3u);
    const double x[] = {2.0, 2 + 96 * 5 / 19.0, 2 + 96 * 13 / 19.0, 98.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(cells[i].x0, x[i]) << i;
        EXPECT_DOUBLE_EQ(cells[i].x1, x[i + 1]) << i;
        EXPECT_EQ(cells[i].seg, i);
        EXPECT_EQ(cells[i].start, r.starts[i]);
    }
    // A strip narrower than 60 pixels is drawn as if it had 60; scenes outside get no cell.
    const auto narrow = koma_gui::strip_cells({12, 18, r.starts}, 30);
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_DOUBLE_EQ(narrow[0].x0, 2.0);
    EXPECT_DOUBLE_EQ(narrow[0].x1, 58.0);

    EXPECT_EQ(koma_gui::strip_label(segs[1]), "P001 2");
    EXPECT_EQ(koma_gui::strip_label(segs[2]), "P002");
    EXPECT_EQ(koma_gui::position_text(15, 10, 12.34, "P001 コマ2"),
              "1.5秒 / 全体 12.3秒　・　P001 コマ2");
    // Fitting: the box less 4 pixels, never below 80 × 80, proportions kept.
    EXPECT_EQ(koma_gui::fit_size({360, 640}, {274, 364}), cv::Size(202, 360));
    EXPECT_EQ(koma_gui::fit_size({360, 640}, {50, 50}), cv::Size(45, 80));
    EXPECT_EQ(koma_gui::fit_size({960, 540}, {274, 500}), cv::Size(270, 152));
}

// ---------------------------------------------------------------------------------------------
// Through the window

struct QuietDialogs {
    std::vector<std::string> shown;
    koma_gui::Dialogs make() {
        koma_gui::Dialogs d;
        d.ask_yes_no = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
            return false;
        };
        auto note = [this](const std::string& t, const std::string& x) {
            shown.push_back(t + "|" + x);
        };
        d.warning = d.error = d.info = note;
        return d;
    }
};

cv::Mat to_mat(const QPixmap& pm) {
    const QImage img = pm.toImage().convertToFormat(QImage::Format_RGB888);
    cv::Mat out(img.height(), img.width(), CV_8UC3);
    for (int y = 0; y < img.height(); ++y)
        std::copy_n(img.constScanLine(y), img.width() * 3, out.ptr<uchar>(y));
    return out;
}

double mean_diff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size()) return 1e9;
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3.0;
}

// The build's picture for frame g, made as its frame loop makes it: the item prepared afresh,
// the previous segment's last picture, the incoming state without effects, the bands laid on
// last. A second path to the same frame, to hold the preview to what the video shows; at
// `scale` for a copy smaller than the video.
cv::Mat build_frame(const koma_video::Timeline& tl, const koma_video::KomaOptions& o,
                    const std::vector<koma_tour::PagePlan>& plans,
                    const page_flip_video::PageList& used, long long g, int W, int H,
                    double scale = 1.0) {
    std::vector<long long> starts{0};
    for (const Seg& s : tl.segs) starts.push_back(starts.back() + s.frames);
    int k = 0;
    while (starts[k + 1] < g) ++k;
    const long long j = g - starts[k];
    auto page_of = [&](const Seg& s) {
        const koma_video::Item& item = tl.items[s.item];
        if (item.kind == "card")
            return page_flip_engine::make_card_page(
                item.text, W, H, o.card_style, o.card_font, o.card_font_index, o.card_size,
                o.card_vertical, item.label == koma_video::TITLE_LABEL ? o.intro_url : o.outro_url,
                scale);
        const page_flip_video::PageSource src =
            item.kind == "page" ? item.src : page_flip_video::PageSource(item.text);
        return koma_engine::prepare(page_flip_video::load_source(src, W, H), W, H, o.bg_mode,
                                    koma_engine::Body::pixels, scale);
    };
    auto plan_of = [&](const Seg& s) -> const koma_tour::PagePlan* {
        return s.page_idx >= 0 ? &plans[s.page_idx] : nullptr;
    };
    std::function<cv::Mat(int, long long)> picture = [&](int s, long long jj) -> cv::Mat {
        const Seg& seg = tl.segs[s];
        const auto page = page_of(seg);
        if (s > 0 && jj <= seg.tr) {
            const cv::Mat prev = picture(s - 1, tl.segs[s - 1].frames);
            const cv::Mat in = koma_video::seg_state(seg, page, plan_of(seg), o, W, H, 0.0, false);
            return koma_engine::transition(prev, in, static_cast<double>(jj) / (seg.tr + 1),
                                           seg.action, seg.dir);
        }
        const double u = std::clamp(
            static_cast<double>(jj - seg.tr) / std::max(1, seg.frames - seg.tr), 0.0, 1.0);
        return koma_video::seg_state(seg, page, plan_of(seg), o, W, H, u);
    };
    const Seg& seg = tl.segs[k];
    cv::Mat pic = picture(k, j).clone();
    const auto chapters = koma_video::parse_chapters(o.footer_chapters);
    int total = o.footer_total;
    if (total == 0)
        for (const auto& e : used) total = std::max(total, e.n);
    std::vector<std::pair<koma_engine::BandPtr, double>> layers;
    if (k > 0 && j <= seg.tr) {
        layers = koma_video::transition_pairs(
            &tl.segs[k - 1], seg, static_cast<double>(j) / (seg.tr + 1), o, W, H, &chapters, total);
    } else {
        for (const auto& b : koma_video::bands_for(seg, o, W, H, &chapters, total))
            layers.emplace_back(b, 1.0);
    }
    koma_engine::lay_layers(pic, layers);
    return pic;
}

// A window on three sample pages (four with the inserted door page) at 720 × 1280 and 10 fps,
// with the refresh results set as the refresh sets them, from the window's own controls.
class PreviewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() / "pages";
        files = fixtures::write_sample_pages(folder, 3, 500, 700);
        // Sample pages are grey; a warm paper on the first one makes a swap of red and blue
        // show.
        cv::Mat bgr = cv::imread(files.front().string());
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        rgb.forEach<cv::Vec3b>([](cv::Vec3b& px, const int*) {
            px[1] = cv::saturate_cast<uchar>(px[1] * 0.9);
            px[2] = cv::saturate_cast<uchar>(px[2] * 0.7);
        });
        fixtures::write_image(files.front(), rgb);
        app = std::make_unique<App>(koma_gui::AppSetup{dialogs.make(), dir.path() / "s.json"});
        app->show();
        app->v.text("folder").set(folder.string());
        app->v.text("size").set("縦型 720×1280（軽い）");
        app->v.text("fps").set("10");
    }

    // The refresh's results for the controls as they are now, then a render.
    void refresh() {
        auto [o, used] = app->_selected();
        plans = koma_video::plan_pages(used, o);
        // With every page's panels known, the window's refresh runs to its end at once and
        // leaves no timer or background planning that could render later in the test.
        app->_refresh();
        tl = koma_video::timeline(used, o, &plans);
        int off = 0;
        koma_video::make_items(used, o, &off);
        app->_opts = o;
        app->_tl = tl;
        app->_plans = plans;
        app->_off = off;
        app->_used = used;
        app->_trans.clear();
        app->w.trans->clear();
        for (std::size_t k = 1; k < tl.segs.size(); ++k) {
            const std::string text = tl.segs[k - 1].label + " → " + tl.segs[k].label;
            app->_trans.emplace_back(text, static_cast<int>(k));
            app->w.trans->addItem(QString::fromStdString(text));
        }
        app->w.trans->setCurrentIndex(0);
        starts = koma_gui::frame_starts(tl.segs);
        app->_render_preview();
    }

    void choose_transition(int k) {
        app->w.trans->setCurrentIndex(k);
        emit app->w.trans->activated(k);
    }
    void show_all() {
        app->preview_range.set(koma_gui::RANGE_ALL);
        emit app->w.range->activated(app->w.range->currentIndex());
    }
    void go(long long g) {
        app->preview_pos.set(static_cast<double>(g));
        app->_render_preview();
    }
    cv::Mat shown() const { return to_mat(app->w.preview->pixmap()); }
    std::string text() const { return app->w.preview->text().toStdString(); }
    int seg_at(long long g) const { return koma_gui::segment_of(starts, g); }

    // The build's frame g at half size, fitted like the shown picture.
    cv::Mat expected(long long g) const {
        const auto& o = *app->_opts;
        int W = o.width / 2, H = o.height / 2;
        const double scale = static_cast<double>(W) / o.width;
        std::shared_ptr<const page_flip_engine::PhoneLayout> phone;
        if (o.phone_frame) {
            phone = page_flip_engine::phone_layout(W, H, o.phone_outside, scale);
            W = phone->sw;
            H = phone->sh;
        }
        cv::Mat pic = build_frame(tl, o, plans, app->_used, g, W, H, scale);
        if (phone) pic = page_flip_engine::phone_wrap(pic, *phone);
        const QSize box = app->w.preview_box->size();
        return koma_gui::fit_picture(pic,
                                     koma_gui::fit_size(pic.size(), {box.width(), box.height()}));
    }

    base::TempDir dir;
    fs::path folder;
    std::vector<fs::path> files;
    QuietDialogs dialogs;
    std::unique_ptr<App> app;
    std::vector<koma_tour::PagePlan> plans;
    koma_video::Timeline tl;
    std::vector<long long> starts;
};

TEST_F(PreviewWindow, ChoosingATransitionShowsItsMiddleAsABlend) {
    refresh();
    ASSERT_GE(tl.segs.size(), 4u);
    ASSERT_FALSE(app->w.preview->pixmap().isNull()) << text();
    // A transition of at least two frames, not the first entry.
    int k = 1;
    while (k < static_cast<int>(app->_trans.size()) && tl.segs[app->_trans[k].second].tr < 2) ++k;
    ASSERT_LT(k, static_cast<int>(app->_trans.size()));
    const int j = app->_trans[k].second;
    const Seg& s = tl.segs[j];
    choose_transition(k);
    const long long middle = starts[j] + 1 + s.tr / 2;
    EXPECT_EQ(app->preview_pos.get(), static_cast<double>(middle));
    EXPECT_EQ(app->w.position->text().toStdString(),
              koma_gui::position_text(middle, 10, tl.total_sec, s.label));
    // "3場面": from up to 4 s before the transition to the end of the third scene from it.
    const long long lead = std::min<long long>(tl.segs[j - 1].frames, 40);
    const long long f1 = starts[std::min<std::size_t>(tl.segs.size(), j + 3)];
    EXPECT_EQ(app->w.slider->lo(), static_cast<double>(starts[j] - lead + 1));
    EXPECT_EQ(app->w.slider->hi(), static_cast<double>(f1));

    const cv::Mat blend = shown();
    go(starts[j]);  // the scene it leaves, still
    const cv::Mat before = shown();
    go(starts[j] + s.tr + 1);  // the scene it enters, still
    const cv::Mat after = shown();
    EXPECT_GT(mean_diff(blend, before), 2.0);
    EXPECT_GT(mean_diff(blend, after), 2.0);

    // Choosing the same entry again keeps the position; another range label moves it.
    go(starts[j] + s.tr + 1);
    choose_transition(k);
    EXPECT_EQ(app->preview_pos.get(), static_cast<double>(starts[j] + s.tr + 1));

    // The effect editor's settled seek: just after the transition into the scene has ended.
    app->_fx_seek = j;
    app->_settle_next = true;
    app->_forget_range_key();
    app->_render_preview();
    EXPECT_EQ(app->preview_pos.get(), static_cast<double>(starts[j] + 2 + s.tr));
    EXPECT_FALSE(app->_fx_seek.has_value());
    EXPECT_FALSE(app->_settle_next);
}

TEST_F(PreviewWindow, ShowsWhatTheBuildComposesAtHalfSize) {
    // A title card with a QR code, a header and a footer with page numbers: cards, bands that
    // fade in from the card, and panels with their transitions.
    app->v.flag("intro_on").set(true);
    app->w.intro_text->setPlainText("はじまり");
    app->v.text("intro_url").set("https://example.com/a");
    app->v.flag("header_on").set(true);
    app->w.header_text->setPlainText("見出し");
    app->v.flag("footer_on").set(true);
    app->v.flag("footer_page").set(true);
    app->v.flag("outro_on").set(true);  // an image card last
    app->v.text("outro_kind").set("image");
    app->v.text("outro_image").set(files[1].string());
    refresh();
    ASSERT_EQ(tl.segs[0].kind, "card");
    ASSERT_EQ(tl.items.back().kind, "cardimg");
    ASSERT_GE(tl.segs.size(), 4u);
    show_all();
    EXPECT_EQ(app->w.slider->lo(), 1.0);
    EXPECT_EQ(app->w.slider->hi(), static_cast<double>(tl.total_frames));

    int panel_tr = 2;  // a transition between panels
    while (panel_tr < static_cast<int>(tl.segs.size()) &&
           (tl.segs[panel_tr].tr < 1 || tl.segs[panel_tr].kind != "panel"))
        ++panel_tr;
    ASSERT_LT(panel_tr, static_cast<int>(tl.segs.size()));
    const long long frames[] = {
        2,                                                // the card
        starts[1] + 1 + tl.segs[1].tr / 2,                // card → first page, bands fading in
        starts[panel_tr] + 1,                             // into a panel
        starts[panel_tr] + tl.segs[panel_tr].frames - 1,  // that panel's hold
        tl.total_frames,                                  // the image card's last frame
    };
    for (long long g : frames) {
        go(g);
        ASSERT_FALSE(app->w.preview->pixmap().isNull()) << g << ": " << text();
        const cv::Mat want = expected(g);
        const cv::Mat got = shown();
        ASSERT_EQ(got.size(), want.size()) << g;
        EXPECT_LT(mean_diff(got, want), 0.5) << g;
    }
}

TEST_F(PreviewWindow, ThePhoneFrameSurroundsThePicture) {
    app->v.flag("phone_on").set(true);
    app->v.text("phone_out").set("白");
    refresh();
    ASSERT_TRUE(app->_opts->phone_frame);
    const long long g = starts[1] + 1;
    go(g);
    const cv::Mat got = shown();
    const cv::Mat want = expected(g);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LT(mean_diff(got, want), 0.5);
    // Outside the handset: white corners; the whole frame keeps the video's proportions.
    EXPECT_EQ(got.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(got.at<cv::Vec3b>(got.rows - 1, got.cols - 1), cv::Vec3b(255, 255, 255));
    EXPECT_NEAR(static_cast<double>(got.cols) / got.rows, 720.0 / 1280.0, 0.01);
}

TEST_F(PreviewWindow, LooksLikeTheVideoFrameShrunk) {
    // The handset, a QR code on the title card and the blurred background beside a page shown
    // whole: each drawn with sizes fixed in pixels, which the half-size preview scales.
    app->v.flag("phone_on").set(true);
    app->v.flag("intro_on").set(true);
    app->w.intro_text->setPlainText("はじまり");
    app->v.text("intro_url").set("https://example.com/a");
    refresh();
    const auto& o = *app->_opts;
    const int hw = o.width / 2, hh = o.height / 2;
    const double scale = static_cast<double>(hw) / o.width;
    auto wrapped = [&](int W, int H, double s, const std::function<cv::Mat(int, int)>& draw) {
        const auto phone = page_flip_engine::phone_layout(W, H, o.phone_outside, s);
        return page_flip_engine::phone_wrap(draw(phone->sw, phone->sh), *phone);
    };
    int whole = 0;  // a segment showing a page whole, over its blurred background
    while (whole < static_cast<int>(tl.segs.size()) && tl.segs[whole].kind != "page") ++whole;
    ASSERT_LT(whole, static_cast<int>(tl.segs.size()));
    for (long long g : {2LL, starts[whole] + tl.segs[whole].frames}) {
        const cv::Mat video = wrapped(o.width, o.height, 1.0, [&](int W, int H) {
            return build_frame(tl, o, plans, app->_used, g, W, H);
        });
        cv::Mat shrunk;
        cv::resize(video, shrunk, {hw, hh}, 0, 0, cv::INTER_AREA);
        // The recipe at half size as it is, and with its pixel sizes scaled.
        const cv::Mat plain =
            wrapped(hw, hh, 1.0, [&](int W, int H) { return app->_pv_frame(g, W, H, 1.0).first; });
        const cv::Mat scaled = wrapped(
            hw, hh, scale, [&](int W, int H) { return app->_pv_frame(g, W, H, scale).first; });
        const double before = mean_diff(plain, shrunk), after = mean_diff(scaled, shrunk);
        std::printf(
            "frame %lld: mean difference from the shrunk video %.2f unscaled, %.2f "
            "scaled\n",
            g, before, after);
        EXPECT_LT(after, 0.75 * before) << g;
    }
}

TEST_F(PreviewWindow, PlaybackRestartsAtTheEndAndStopsThere) {
    refresh();
    show_all();
    const double lo = app->w.slider->lo(), hi = app->w.slider->hi();
    ASSERT_EQ(lo, 1.0);
    ASSERT_EQ(hi, static_cast<double>(tl.total_frames));

    go(tl.total_frames);
    QTest::mouseClick(app->w.play, Qt::LeftButton);
    EXPECT_TRUE(app->_playing);
    EXPECT_EQ(app->w.play->text().toStdString(), "■ 停止");
    EXPECT_LT(app->preview_pos.get(), lo + 1.0);  // from the first frame again
    QTest::mouseClick(app->w.play, Qt::LeftButton);
    EXPECT_FALSE(app->_playing);
    EXPECT_EQ(app->w.play->text().toStdString(), "▶ 再生");

    // A few frames before the end it plays on and stops by itself at the range's end.
    go(tl.total_frames - 3);
    app->_play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->_playing; }, 20000));
    EXPECT_EQ(app->preview_pos.get(), hi);
    EXPECT_EQ(app->w.play->text().toStdString(), "▶ 再生");
    EXPECT_EQ(app->_pv_g, tl.total_frames);
}

TEST_F(PreviewWindow, TheStripShowsTheRangeAndAClickMovesToItsScene) {
    refresh();
    choose_transition(1);
    const std::vector<StripCell> cells = app->_strip_cells;
    ASSERT_GE(cells.size(), 3u);
    const int current = seg_at(app->_pv_g);
    for (const StripCell& c : cells)
        EXPECT_EQ(c.fill == StripCell::Current, c.seg == current) << c.seg;

    // Painted: the current scene in the accent colour, the others raised.
    auto colour_at = [&](const StripCell& c) {
        const QImage img = app->w.strip->grab().toImage();
        return QColor(img.pixel(static_cast<int>((c.x0 + c.x1) / 2), 5)).name().toStdString();
    };
    for (const StripCell& c : cells) {
        EXPECT_EQ(colour_at(c),
                  c.seg == current ? page_flip_theme::ACCENT : page_flip_theme::RAISED)
            << c.seg;
    }

    const StripCell target = cells.back();
    QTest::mouseClick(app->w.strip, Qt::LeftButton, {},
                      QPoint(static_cast<int>((target.x0 + target.x1) / 2), 13));
    EXPECT_EQ(app->preview_pos.get(), static_cast<double>(target.start + 1));
    EXPECT_EQ(seg_at(app->_pv_g), target.seg);
    EXPECT_EQ(colour_at(app->_strip_cells.back()), page_flip_theme::ACCENT);

    // A scene with an effect is marked.
    koma_video::EffectSpec spec;
    spec.effect = "mono";
    const int marked = cells.front().seg;
    app->_tl->segs[marked].fx = spec;
    app->_render_preview();
    EXPECT_EQ(app->_strip_cells.front().fill, StripCell::Marked);
    EXPECT_EQ(colour_at(app->_strip_cells.front()), page_flip_theme::WARN);

    // So is a panel scene for which the window holds a spec, an effect or not.
    const StripCell& other = cells[1];
    const Seg& panel = tl.segs[other.seg];
    ASSERT_EQ(panel.kind, "panel");
    koma_video::EffectSpec fade;
    fade.action = "fade";
    app->panel_fx[tl.items[panel.item].label].panels[std::to_string(panel.panel)] = fade;
    app->_render_preview();
    EXPECT_EQ(app->_strip_cells[1].fill, StripCell::Marked);

    // The jump buttons go from scene head to scene head.
    QTest::mouseClick(app->w.prev, Qt::LeftButton);
    EXPECT_EQ(seg_at(app->_pv_g), cells[cells.size() - 2].seg);
    EXPECT_EQ(app->_pv_g, cells[cells.size() - 2].start + 1);
}

TEST_F(PreviewWindow, ArrowKeysStepOneFrameUnlessATextEntryHasTheFocus) {
    refresh();
    show_all();
    go(5);
    app->w.play->setFocus();
    QTest::keyClick(app->w.play, Qt::Key_Right);
    EXPECT_EQ(app->preview_pos.get(), 6.0);
    EXPECT_EQ(app->_pv_g, 6);
    QTest::keyClick(app->w.play, Qt::Key_Left);
    QTest::keyClick(app->w.play, Qt::Key_Left);
    EXPECT_EQ(app->_pv_g, 4);

    auto* edit = new QLineEdit("abc", app->w.tabs[0]);
    edit->show();
    edit->setFocus();
    edit->setCursorPosition(3);
    QTest::keyClick(edit, Qt::Key_Left);
    EXPECT_EQ(app->_pv_g, 4);
    EXPECT_EQ(edit->cursorPosition(), 2);  // the entry had the key

    // The position may run past the range; the frame shown stays inside it.
    app->w.play->setFocus();
    go(1);
    QTest::keyClick(app->w.play, Qt::Key_Left);
    EXPECT_EQ(app->preview_pos.get(), 0.0);
    EXPECT_EQ(app->_pv_g, 1);
}

TEST_F(PreviewWindow, AFailureShowsItsReasonAndTheNextRenderTriesAgain) {
    refresh();
    ASSERT_FALSE(app->w.preview->pixmap().isNull());
    app->_cache.clear();
    const fs::path first = files.front();
    const fs::path aside = dir.path() / "aside";
    fs::rename(first, aside);
    app->_render_preview();
    EXPECT_EQ(text().rfind("プレビューを作れません\n", 0), 0u) << text();
    EXPECT_GT(text().size(), std::string("プレビューを作れません\n").size());
    EXPECT_TRUE(app->w.preview->pixmap().isNull());
    EXPECT_TRUE(app->_photo.empty());
    // The text wraps at 250 pixels, centred in the box.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect r = app->w.preview->geometry();
    EXPECT_EQ(r.width(), 250);
    EXPECT_NEAR(r.center().x(), app->w.preview_box->width() / 2, 2);

    fs::rename(aside, first);
    app->_render_preview();
    EXPECT_FALSE(app->w.preview->pixmap().isNull());
}

TEST_F(PreviewWindow, PreparedPagesAreCachedUntilMoreThanTwelve) {
    refresh();
    app->_cache.clear();
    const koma_video::Item item = tl.items[app->_off];
    for (int k = 0; k < 13; ++k) app->_page(item, 100 + 2 * k, 160, *app->_opts, "");
    EXPECT_EQ(app->_cache.size(), 13u);
    const auto again = app->_page(item, 100, 160, *app->_opts, "");
    EXPECT_EQ(app->_cache.size(), 13u);  // a hit adds nothing
    app->_page(item, 200, 160, *app->_opts, "");
    EXPECT_EQ(app->_cache.size(), 1u);  // emptied before the fourteenth
    EXPECT_EQ(again->bg.size(), cv::Size(100, 160));
}

TEST_F(PreviewWindow, PdfPagesAreRenderedAwayFromTheWindowsThread) {
    refresh();
    // A page drawing forms within forms forty levels deep never finishes: asking for it must
    // not hold the window.
    const fs::path bomb = dir.path() / "bomb.pdf";
    fixtures::write_form_bomb_pdf(bomb);
    const koma_video::Item never{"page", "PDF p.1", "", page_flip_video::PdfSrc{bomb.string(), 0}};
    EXPECT_THROW(app->_page(never, 100, 160, *app->_opts, ""), std::runtime_error);
    EXPECT_EQ(app->_pdf_pending.size(), 1u);

    // A plain page arrives through the queue and is then prepared like any other.
    const fs::path pdf = dir.path() / "book.pdf";
    fixtures::write_pdf(pdf, {{}});
    const koma_video::Item plain{"page", "PDF p.1", "", page_flip_video::PdfSrc{pdf.string(), 0}};
    EXPECT_THROW(app->_page(plain, 100, 160, *app->_opts, ""), std::runtime_error);
    for (int i = 0; i < 200 && app->_pdf_pages.empty(); ++i) {
        QTest::qWait(50);
        app->_poll();
    }
    const auto page = app->_page(plain, 100, 160, *app->_opts, "");
    EXPECT_EQ(page->bg.size(), cv::Size(100, 160));
    // Closing stops the render that never ends.
    app->close();
    EXPECT_TRUE(app->_pdf_cancel->load());
}

TEST_F(PreviewWindow, AResizedBoxIsRefittedAfterAPause) {
    refresh();
    const cv::Size before = app->_photo.size();
    app->resize(app->width(), app->height() + 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->_photo.rows > before.height; }, 5000));
    const QSize box = app->w.preview_box->size();
    EXPECT_EQ(app->_photo.size(), koma_gui::fit_size({360, 640}, {box.width(), box.height()}));

    // And the box really shows it, centred: its middle is the picture's middle.
    const cv::Mat seen = to_mat(app->w.preview_box->grab());
    const cv::Rect mid(seen.cols / 2 - 10, seen.rows / 2 - 10, 20, 20);
    const cv::Rect pic_mid(app->_photo.cols / 2 - 10, app->_photo.rows / 2 - 10, 20, 20);
    EXPECT_LT(mean_diff(seen(mid), app->_photo(pic_mid)), 8.0);
}

}  // namespace
