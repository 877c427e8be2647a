#include "page_flip_engine/flip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "page_flip_engine/flip_internal.hpp"

namespace {

using namespace page_flip_engine;
using cv::Vec3b;
constexpr double PI = std::numbers::pi;

// Two plain pages for figures worked out by hand: page a's body is grey 200 and page b's
// white-ish 250, both 1080×1512 at (0, 204) on grey-100 backgrounds in a 1080×1920 frame.
Page plain_page(int value) {
    Page p;
    p.bg = cv::Mat(1920, 1080, CV_8UC3, cv::Scalar(100, 100, 100));
    p.body = cv::Mat(1512, 1080, CV_8UC3, cv::Scalar::all(value));
    p.box = cv::Rect(0, 204, 1080, 1512);
    return p;
}

// Real page content, small frame: for comparisons where every pixel counts.
Page drawn_page(int seed, int W = 360, int H = 640) {
    return prepare_page(fixtures::draw_page(fixtures::manga_layout(1000, 1400, seed), seed), W, H);
}

Page mirrored(const Page& p) {
    Page m;
    cv::flip(p.bg, m.bg, 1);
    cv::flip(p.body, m.body, 1);
    m.box = p.box;
    m.box.x = p.bg.cols - p.box.x - p.box.width;
    return m;
}

int grey(const cv::Mat& img, int y, int x) {
    return img.at<Vec3b>(y, x)[0];
}

TEST(FlipProgress, EaseAndHumanise) {
    EXPECT_DOUBLE_EQ(ease_in_out(0.25), 0.15625);
    struct Case {
        double t, bias, expected;
    };
    const Case cases[] = {
        {0.5, 1.0, 0.54},  {0.5, 0.0, 0.5},
        {0.5, -1.0, 0.46}, {-0.2, 0.7, 0.0},
        {1.3, -0.7, 1.0},  {0.0, 1.0, 0.0},
        {1.0, -1.0, 1.0},  {0.25, -1.0, 0.15625 - 0.04 * std::sin(PI / 4)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(humanize_progress(c.t, c.bias), c.expected, 1e-12) << c.t << " " << c.bias;
}

TEST(FlipParamsDraws, FiveDrawsAlwaysAndScaledVariation) {
    Rng rng(42), reference(42);
    const FlipParams still = make_flip_params(rng, 0.0, 0.7, 0.1, 0.03);
    EXPECT_EQ(still, (FlipParams{0.12, 0.0, 0.7, 0.1, 0.0, 0.03}));
    reference.discard(5);
    EXPECT_EQ(rng(), reference());  // the generator moved on by exactly five draws

    Rng a(7), b(7);
    for (int i = 0; i < 50; ++i) {
        const FlipParams p = make_flip_params(a, 1.0, 1.1, 0.18);
        EXPECT_EQ(p, make_flip_params(b, 1.0, 1.1, 0.18));  // same seed, same turns
        EXPECT_LE(std::abs(p.lift - 0.12), 0.04);
        EXPECT_LE(std::abs(p.tilt), 0.05);
        EXPECT_LE(std::abs(p.shadow - 1.1), 0.2);  // variation scales with the base value
        EXPECT_LE(std::abs(p.radius - 0.18), 0.05);
        EXPECT_LE(std::abs(p.angle), 0.1);
        EXPECT_EQ(p.overhang, 0.06);
    }
    Rng c(7);
    EXPECT_NE(make_flip_params(c, 1.0), make_flip_params(c, 1.0));
}

TEST(FlipGeometry, HomographyMapsTheCorners) {
    const std::array<cv::Point2d, 4> dst = {
        cv::Point2d(1080, 204), {316.3, 140}, {316.3, 1780}, {1080, 1716}};
    const std::array<cv::Point2d, 4> src = {
        cv::Point2d(1080, 204), {0, 204}, {0, 1716}, {1080, 1716}};
    const auto h = _homography(dst, src);
    for (int i = 0; i < 4; ++i) {
        const double x = dst[i].x, y = dst[i].y, w = h[6] * x + h[7] * y + 1;
        EXPECT_NEAR((h[0] * x + h[1] * y + h[2]) / w, src[i].x, 1e-6);
        EXPECT_NEAR((h[3] * x + h[4] * y + h[5]) / w, src[i].y, 1e-6);
    }
    EXPECT_THROW(_homography({cv::Point2d(0, 0), {1, 1}, {2, 2}, {3, 3}}, src),
                 std::invalid_argument);
}

TEST(FlipGeometry, CurlFigures) {
    const CurlGeometry mid = _curl_geometry(1080, 0.5, FlipParams{});
    EXPECT_NEAR(mid.r, 97.2, 1e-9);
    EXPECT_NEAR(mid.c, 487.4, 1e-9);
    EXPECT_NEAR(mid.q, 1.0, 1e-12);
    EXPECT_NEAR(mid.a_f, 200.2, 0.05);
    EXPECT_NEAR(mid.ls, 213.8, 0.05);
    const CurlGeometry early = _curl_geometry(1080, 0.1, FlipParams{});
    EXPECT_GT(early.a_f, early.c);  // nothing of the flap lies flat yet
    EXPECT_NEAR(early.q, 116.576 / (PI * 77.76), 1e-9);
}

TEST(FlipRender, EndsAreExactlyTheCanvases) {
    const Page a = drawn_page(1), b = drawn_page(2);
    for (const char* style : {STYLE_CURL, STYLE_DOOR})
        for (const char* dir : {DIR_RTL, DIR_LTR}) {
            for (double t : {-0.3, 0.0})
                EXPECT_TRUE(fixtures::images_match(render_flip(a, b, t, dir, std::nullopt, style),
                                                   a.canvas()));
            for (double t : {1.0, 1.7})
                EXPECT_TRUE(fixtures::images_match(render_flip(a, b, t, dir, std::nullopt, style),
                                                   b.canvas()));
        }
}

TEST(FlipRender, DoorFiguresAtMidTurn) {
    const Page a = plain_page(200), b = plain_page(250);
    const cv::Mat f = render_flip(a, b, 0.5, DIR_RTL, std::nullopt, STYLE_DOOR);
    // Free edge at 1080 − 1080·cos 45° ≈ 316.3; the strip 0…315 of the lower page darkens
    // towards it.
    const double xf = 1080 - 1080 * std::cos(PI / 4);
    EXPECT_NEAR(grey(f, 960, 315) / 250.0, 0.453, 0.004);
    EXPECT_NEAR(grey(f, 960, 0) / 250.0, 0.855, 0.004);
    EXPECT_EQ(grey(f, 960, 200),
              static_cast<int>(250 * (1 - 0.55 * std::exp(-(xf - 200) / 237.6))));
    // Outside the body's rows the strip is not shadowed: the background is cross-faded.
    EXPECT_EQ(grey(f, 100, 200), 100);
    // The leaf is darkened to 1 − 0.28·sin 45° ≈ 0.802.
    EXPECT_EQ(grey(f, 960, 700), static_cast<int>(200 * (1 - 0.28 * std::sin(PI / 4))));
    // Its free edge grows to about 1640 pixels: count the leaf's rows just inside it.
    int rows = 0;
    for (int y = 0; y < 1920; ++y) rows += std::abs(grey(f, y, 318) - 160) <= 2;
    const double expected = 1512 + 1512 * 0.12 * std::sin(PI / 4) * (1080 - 318.0) / (1080 - xf);
    EXPECT_NEAR(rows, expected, 3);
    EXPECT_NEAR(1512 * (1 + 0.12 * std::sin(PI / 4)), 1640, 1);
}

TEST(FlipRender, DoorLeafMatchesADirectPerspectiveResampling) {
    // The leaf is resampled in two passes; a plain per-pixel perspective warp (OpenCV's,
    // bilinear) of the darkened body through the same corners must give the same picture. A
    // wavy pattern shows any shift of the mapping, even by half a pixel.
    Page a = plain_page(0), b = plain_page(250);
    for (int y = 0; y < a.body.rows; ++y)
        for (int x = 0; x < a.body.cols; ++x)
            a.body.at<Vec3b>(y, x) = Vec3b::all(
                static_cast<unsigned char>(127.5 + 100 * std::sin(x * 0.4) * std::cos(y * 0.3)));
    FlipParams prm;
    prm.tilt = 0.04;
    for (double t : {0.2, 0.6}) {
        const cv::Mat f = render_flip(a, b, t, DIR_LTR, prm, STYLE_DOOR);
        const double th = t * PI / 2, st = std::sin(th), xf = 1080 * std::cos(th);
        const double g = 1 + prm.lift * st, cy = 204 + 756.0;
        const cv::Point2f src[4] = {{0, 204}, {1080, 204}, {1080, 1716}, {0, 1716}};
        const cv::Point2f dst[4] = {{0, 204},
                                    {float(xf), float(cy - 1512 * g * (1 + prm.tilt * st) / 2)},
                                    {float(xf), float(cy + 1512 * g * (1 - prm.tilt * st) / 2)},
                                    {0, 1716}};
        // Pixel centres at half-integers on both sides, as the renderer has them.
        const cv::Matx33d centre(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1),
            back(1, 0, -0.5, 0, 1, -0.5, 0, 0, 1);
        cv::Mat leaf = a.body * (1 - 0.28 * st);
        cv::Mat layer(1920, 1080, CV_8UC3, cv::Scalar::all(0));
        cv::Mat(cv::Mat_<Vec3b>(leaf)).copyTo(layer(a.box));
        const cv::Matx33d m = back * cv::Matx33d(cv::getPerspectiveTransform(dst, src)) * centre;
        cv::Mat expected;
        cv::warpPerspective(layer, expected, cv::Mat(m), layer.size(),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        // Compare well inside the leaf, away from its edges.
        const cv::Rect inside(10, 300, static_cast<int>(xf) - 20, 1300);
        cv::Mat diff;
        cv::absdiff(f(inside), expected(inside), diff);
        EXPECT_LT(cv::mean(diff)[0], 1.5) << t;
        double worst;
        cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
        EXPECT_LE(worst, 12) << t;
    }
}

TEST(FlipRender, DoorEdgeOnShowsNoLeaf) {
    const Page a = plain_page(200), b = plain_page(250);
    const cv::Mat f = render_flip(a, b, 0.999, DIR_RTL, std::nullopt, STYLE_DOOR);
    cv::Mat leaf;
    cv::inRange(f, cv::Scalar::all(150), cv::Scalar::all(170), leaf);
    EXPECT_EQ(cv::countNonZero(leaf), 0);
    EXPECT_EQ(grey(f, 960, 1079), 250);
    EXPECT_GE(grey(f, 960, 500), 249);  // the strip shadow has almost faded out
}

TEST(FlipRender, DoorLeafEdgesLeaveNoDarkSeam) {
    // All white: the leaf is white darkened by the turn, and where its top, bottom and hinge
    // edges cross pixels they mix it with the white canvas, never with anything darker. (Away
    // from the free edge, where the lower page's shadow lies.)
    Page a = plain_page(255), b = plain_page(255);
    a.bg.setTo(cv::Scalar::all(255)), b.bg.setTo(cv::Scalar::all(255));
    for (double t : {0.1, 0.4, 0.7})
        for (double tilt : {-0.05, 0.05})
            for (const char* dir : {DIR_RTL, DIR_LTR}) {
                FlipParams prm;
                prm.tilt = tilt;
                const cv::Mat f = render_flip(a, b, t, dir, prm, STYLE_DOOR);
                const double th = t * PI / 2, xf = 1080 * std::cos(th);
                const int leaf = static_cast<int>(255 * (1 - 0.28 * std::sin(th)));
                const bool rtl = std::string(dir) == DIR_RTL;
                const int from = rtl ? static_cast<int>(1080 - xf) + 12 : 0;
                const int to = rtl ? 1080 : static_cast<int>(xf) - 12;
                double least;
                cv::minMaxLoc(f.colRange(from, to).reshape(1), &least);
                EXPECT_GE(least, leaf - 1) << dir << " t=" << t << " tilt " << tilt;
            }
}

TEST(FlipRender, CurlFiguresAtMidTurn) {
    const Page a = plain_page(200), b = plain_page(250);
    const cv::Mat f = render_flip(a, b, 0.5, DIR_LTR, std::nullopt, STYLE_CURL);
    const double c = 487.4, r = 97.2, af = 2 * c - 1080 + PI * r, ls = 2.2 * r;
    const int y = 204 + 756;  // the page's middle row: p is the column, v about 0
    // Beyond the roll, b's body in the roll's shadow.
    EXPECT_EQ(grey(f, y, 700), static_cast<int>(250 * (1 - 0.55 * std::exp(-(700 - c - r) / ls))));
    // Left of the flap's free edge, a's flat body in the flap's shadow.
    EXPECT_EQ(grey(f, y, 100), static_cast<int>(200 * (1 - 0.55 * std::exp(-(af - 100) / ls))));
    // The flap's white back shows the print faintly (0.93·255 + 0.07·200), with the thin dark
    // line along its free edge.
    const double back = 0.93 * 255 + 0.07 * 200;
    EXPECT_EQ(grey(f, y, 300), static_cast<int>(back));
    const double d = (202 - af) / 2.2;
    EXPECT_NEAR(grey(f, y, 202), back * (1 - 0.28 * std::exp(-d * d)), 1.0);
    EXPECT_LT(grey(f, y, 202), grey(f, y, 210));
    // In the cylinder band the back (with its shade and highlight) covers the front.
    const double u = (540 - c) / r, phi = std::asin(u), shade = 0.55 + 0.45 * std::cos(phi);
    const double e = (PI - phi - 2.25) / 0.32;
    EXPECT_NEAR(grey(f, y, 540), back * shade + 255 * 0.2 * std::exp(-e * e), 1.0);
    // Lifted paper looks nearer: the flap reaches beyond the page's top edge (k = 1.12),
    // where the flat part does not.
    EXPECT_EQ(grey(f, 204 - 40, 300), static_cast<int>(back));
    EXPECT_EQ(grey(f, 204 - 40, 100), 100);
}

TEST(FlipRender, CurlEarlyHasNoFlatFlap) {
    const Page a = plain_page(200), b = plain_page(250);
    const cv::Mat f = render_flip(a, b, 0.1, DIR_LTR, std::nullopt, STYLE_CURL);
    const CurlGeometry g = _curl_geometry(1080, 0.1, FlipParams{});
    const int y = 204 + 756;
    // Everything left of the curl line is a's flat body under the flap's shadow: no white
    // back, no edge line.
    for (int x = 0; x < static_cast<int>(g.c); x += 7)
        EXPECT_EQ(grey(f, y, x),
                  static_cast<int>(200 * (1 - 0.55 * g.q * std::exp(-(g.a_f - x) / g.ls))))
            << x;
    // On the cylinder only the front shows (the back would come from beyond the page).
    const int x = static_cast<int>(g.c + 0.5 * g.r);
    const double u = (x - g.c) / g.r;
    EXPECT_NEAR(grey(f, y, x), 200 * (0.55 + 0.45 * std::sqrt(1 - u * u)), 1.0);
}

TEST(FlipRender, TiltedCurlDrawsItsEdgeLineAndShadowAlongTheFlapsOutline) {
    // With the curl line tilted, the flap's free edge (the page's far edge folded over) is not
    // parallel to the curl line. Row by row: the flat page just beyond the flap's outline lies
    // in the flap's shadow at its darkest, the thin dark line sits on the outline and fades
    // inwards, and deeper inside the flap shows plain paper.
    Page a = plain_page(60), b = plain_page(120);
    const int paper = static_cast<int>(0.93 * 255 + 0.07 * 60);  // 241
    for (double angle : {0.1, -0.1})
        for (const char* dir : {DIR_LTR, DIR_RTL}) {
            FlipParams prm;
            prm.angle = angle;
            cv::Mat f = render_flip(a, b, 0.5, dir, prm, STYLE_CURL);
            if (std::string(dir) == DIR_RTL) cv::flip(f, f, 1);  // the mirror image: same rows
            const CurlGeometry g = _curl_geometry(1080, 0.5, prm);
            const std::string what = std::string(dir) + " angle " + std::to_string(angle);
            for (int y = 204 + 100; y < 204 + 1512 - 100; y += 20) {
                // The flap's outline: where the row turns from the shadowed page to paper.
                int edge = 0;
                while (edge < 1080 && grey(f, y, edge) < 150) ++edge;
                const double Y = y - (204 + 756.0);
                const int curl =
                    static_cast<int>((g.c - Y * std::sin(angle)) / std::cos(angle));  // p = c
                ASSERT_LT(edge + 20, curl) << what << " row " << y;
                // The cast shadow is at its darkest next to the outline: about 0.45 of the page.
                EXPECT_LE(grey(f, y, edge - 2), 28) << what << " row " << y;
                // The line: darkest on the outline, lighter inwards.
                EXPECT_LT(grey(f, y, edge + 1), 0.92 * paper) << what << " row " << y;
                for (int x = edge + 1; x < edge + 14; ++x)
                    EXPECT_LE(grey(f, y, x), grey(f, y, x + 1)) << what << " row " << y << " " << x;
                // No line further in.
                for (int x = edge + 14; x < curl - 3; ++x)
                    ASSERT_EQ(grey(f, y, x), paper) << what << " row " << y << " column " << x;
            }
        }
}

TEST(FlipRender, TheFoldShowsNoneOfThePageUnderTheFlap) {
    // Where the flap meets the cylinder's back, both white, nothing of the dark page lying flat
    // beneath may show through: row by row, from a few pixels inside the flap to a pixel beyond
    // the curl line, no pixel is darker than the flap's back by more than a few levels.
    const Page a = plain_page(60), b = plain_page(120);
    const int paper = static_cast<int>(0.93 * 255 + 0.07 * 60);  // 241
    for (double angle : {0.1, 0.06, 0.013, 0.0, -0.04, -0.1})
        for (double t : {0.35, 0.5, 0.7})
            for (const char* dir : {DIR_LTR, DIR_RTL}) {
                FlipParams prm;
                prm.angle = angle;
                cv::Mat f = render_flip(a, b, t, dir, prm, STYLE_CURL);
                if (std::string(dir) == DIR_RTL) cv::flip(f, f, 1);
                const CurlGeometry g = _curl_geometry(1080, t, prm);
                int darker = 0, darkest = 255;
                for (int y = 204 + 60; y < 204 + 1512 - 60; ++y) {
                    const double Y = y - (204 + 756.0);
                    const double curl = (g.c - Y * std::sin(angle)) / std::cos(angle);  // p = c
                    for (int x = static_cast<int>(curl) - 4; x <= static_cast<int>(curl) + 1; ++x)
                        for (int ch = 0; ch < 3; ++ch) {
                            const int v = f.at<Vec3b>(y, x)[ch];
                            darker += v < paper - 3;
                            darkest = std::min(darkest, v);
                        }
                }
                EXPECT_EQ(darker, 0)
                    << dir << " angle " << angle << " t " << t << ": darkest " << darkest;
            }
}

TEST(FlipRender, TheCurlsShadowFadesOverTheLastFramesOfTheTurn) {
    // Beyond the roll, b's body lies in the roll's shadow; as the page lands the shadow fades
    // instead of vanishing with the last frame.
    const Page a = plain_page(200), b = plain_page(250);
    const int y = 204 + 756;
    auto shade_at = [&](double t) {
        const cv::Mat f = render_flip(a, b, t, DIR_LTR, std::nullopt, STYLE_CURL);
        const CurlGeometry g = _curl_geometry(1080, t, FlipParams{});
        return 250 - grey(f, y, static_cast<int>(g.c + g.r) + 3);  // just beyond the roll
    };
    EXPECT_NEAR(_curl_shadow_fade(0.5), 1.0, 0.0);
    EXPECT_NEAR(_curl_shadow_fade(0.9), 1.0, 0.0);
    EXPECT_EQ(_curl_shadow_fade(1.0), 0.0);
    int previous = shade_at(0.88);
    EXPECT_GT(previous, 60);
    for (double t : {0.92, 0.95, 0.97, 0.99}) {
        const int shade = shade_at(t);
        EXPECT_LT(shade, previous) << t;
        EXPECT_GT(shade, 0) << t;  // still there a frame before the end
        previous = shade;
    }
    EXPECT_LT(previous, 10);
}

TEST(FlipRender, TheDoorLeafsEdgeRowsAreNoBrighterThanTheLeaf) {
    // The resampling's weights that fall off the body must not brighten the leaf's top and
    // bottom rows: every leaf pixel stays within a level of the leaf's own grey.
    const Page a = plain_page(200), b = plain_page(40);
    for (double tilt : {0.0, 0.05, -0.05})
        for (double t : {0.2, 0.5, 0.8}) {
            FlipParams prm;
            prm.tilt = tilt;
            const cv::Mat f = render_flip(a, b, t, DIR_LTR, prm, STYLE_DOOR);
            const int leaf = grey(f, 204 + 756, 20);  // well inside the leaf
            ASSERT_GT(leaf, 100);
            int brightest = 0;
            for (int y = 0; y < f.rows; ++y)
                for (int x = 0; x < 1080; ++x) brightest = std::max(brightest, grey(f, y, x));
            EXPECT_LE(brightest, leaf + 1) << "t " << t << " tilt " << tilt;
        }
}

TEST(FlipRender, AtLargeTiltTheFlapShadowsThePageBesideItsTopAndBottomEdges) {
    // Tilted far (as a strong human touch gives), the flap's top or bottom edge crosses the
    // flat page. The page just outside that edge lies in the flap's shadow like the page just
    // beyond its free edge, not lit as if the flap were not there.
    const Page a = plain_page(200), b = plain_page(250);
    for (double angle : {0.3, -0.3})
        for (const char* dir : {DIR_LTR, DIR_RTL}) {
            FlipParams prm;
            prm.angle = angle;
            cv::Mat f = render_flip(a, b, 0.5, dir, prm, STYLE_CURL);
            if (std::string(dir) == DIR_RTL) cv::flip(f, f, 1);
            const CurlGeometry g = _curl_geometry(1080, 0.5, prm);
            int checked = 0;
            for (int x = 0; x < 1080; x += 5) {
                // Left of the curl line at the page's top and bottom rows.
                const double top = -756.0, bottom = 755.0;
                const double curl =
                    std::min((g.c - top * std::sin(angle)), (g.c - bottom * std::sin(angle))) /
                    std::cos(angle);
                if (x > curl - 4) break;
                for (int down : {1, -1}) {
                    int y = down > 0 ? 204 : 204 + 1511;
                    const int end = down > 0 ? 204 + 1512 : 203;
                    if (grey(f, y, x) >= 235) continue;  // the flap overhangs the page here
                    while (y != end && grey(f, y, x) < 235) y += down;
                    if (y == end || std::abs(y - (down > 0 ? 204 : 204 + 1511)) < 14) continue;
                    // The flap's paper starts at row y; twelve rows before it (past the dark
                    // line along the free edge) lies the page, in the shadow of whichever edge
                    // of the flap is there, never in full light (200).
                    ++checked;
                    EXPECT_LT(grey(f, y - 12 * down, x), 190)
                        << dir << " angle " << angle << " column " << x << " edge row " << y;
                }
            }
            EXPECT_GE(checked, 10) << dir << " angle " << angle;
        }
}

TEST(FlipRender, RightToLeftIsTheMirrorImage) {
    // A right-opening turn of two pages is the mirror image of a left-opening turn of their
    // mirror images, for both looks and with a tilted curl line.
    const Page a = drawn_page(3), b = drawn_page(4);
    FlipParams prm;
    prm.angle = 0.07;
    prm.tilt = 0.03;
    for (const char* style : {STYLE_CURL, STYLE_DOOR})
        for (double t : {0.15, 0.5, 0.85}) {
            const cv::Mat rtl = render_flip(a, b, t, DIR_RTL, prm, style);
            cv::Mat ltr;
            cv::flip(render_flip(mirrored(a), mirrored(b), t, DIR_LTR, prm, style), ltr, 1);
            cv::Mat diff;
            cv::absdiff(rtl, ltr, diff);
            cv::Mat big;
            cv::threshold(diff.reshape(1), big, 2, 255, cv::THRESH_BINARY);
            EXPECT_LE(cv::countNonZero(big), 360 * 4) << style << " t=" << t;
            EXPECT_LT(cv::mean(diff)[0], 0.3) << style << " t=" << t;
        }
}

TEST(FlipRender, UnknownStyleIsTheDoorAndBadPagesAreRefused) {
    const Page a = drawn_page(5), b = drawn_page(6);
    EXPECT_TRUE(fixtures::images_match(render_flip(a, b, 0.4, DIR_RTL, std::nullopt, "origami"),
                                       render_flip(a, b, 0.4, DIR_RTL, std::nullopt, STYLE_DOOR)));
    const Page other = drawn_page(6, 540, 960);
    EXPECT_THROW(render_flip(a, other, 0.4), std::invalid_argument);
    Page off = a;
    off.box.x = -20;
    EXPECT_THROW(render_flip(off, b, 0.4), std::invalid_argument);
}

}  // namespace
