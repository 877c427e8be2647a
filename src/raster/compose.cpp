/*
 * Places and mixes 8-bit pictures. The pasting functions first clip the placed picture against dst
 * through overlap, which yields matching rectangles in both, and then copy or mix only those
 * pixels. overlay_colour builds a solid picture the size of dst and sends it through paste_masked
 * at the origin. copy_around, blend and scale_truncate return new pictures and leave their inputs
 * as they are.
 */
#include "raster/compose.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <stdexcept>

namespace raster {

cv::Rect clip_rect(const cv::Rect& rect, cv::Size size) {
    return rect & cv::Rect(0, 0, size.width, size.height);
}

namespace {

// The overlapping parts of dst and of an image of `size` placed at `at`, or false when none.
bool overlap(const cv::Mat& dst, cv::Size size, cv::Point at, cv::Rect& in_dst, cv::Rect& in_src) {
    // Shifting the clipped rectangle back by `at` finds the same pixels in the source: a 10×10
    // source at (−3, 2) on an 8×8 dst gives in_dst (0, 2, 7×6) and in_src (3, 0, 7×6).
    in_dst = clip_rect(cv::Rect(at, size), dst.size());
    if (in_dst.empty()) return false;
    in_src = in_dst - at;
    return true;
}

}  // namespace

void paste(cv::Mat& dst, const cv::Mat& src, cv::Point at) {
    if (src.type() != dst.type()) throw std::invalid_argument("paste: image types differ");
    cv::Rect d, s;
    if (overlap(dst, src.size(), at, d, s)) src(s).copyTo(dst(d));
}

cv::Mat copy_around(const cv::Mat& bg, const cv::Rect& hole) {
    const cv::Rect h = clip_rect(hole, bg.size());
    // With none of the hole inside the picture, every pixel is copied.
    if (h.empty()) return bg.clone();
    // Left uninitialised: the hole's pixels hold whatever the fresh memory held until the caller
    // fills them.
    cv::Mat out(bg.size(), bg.type());
    const int top = h.y, bottom = h.y + h.height;
    if (top > 0) bg.rowRange(0, top).copyTo(out.rowRange(0, top));
    if (bottom < bg.rows) bg.rowRange(bottom, bg.rows).copyTo(out.rowRange(bottom, bg.rows));
    const std::size_t px = bg.elemSize();
    // Byte offsets within a row: for 3 channels and a hole at x = 10 that is 5 wide, left is 30
    // and right is 45, so bytes 30 to 44 of each hole row are skipped.
    const std::size_t left = h.x * px, right = (h.x + h.width) * px, end = bg.cols * px;
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* b = bg.ptr<std::uint8_t>(y);
        std::uint8_t* o = out.ptr<std::uint8_t>(y);
        std::memcpy(o, b, left);
        std::memcpy(o + right, b + right, end - right);
    }
    return out;
}

void paste_masked(cv::Mat& dst, const cv::Mat& src, const cv::Mat& mask, cv::Point at) {
    if (src.type() != dst.type() || src.depth() != CV_8U || mask.type() != CV_8UC1 ||
        mask.size() != src.size())
        throw std::invalid_argument("paste_masked: unexpected image types or sizes");
    cv::Rect d, s;
    if (!overlap(dst, src.size(), at, d, s)) return;
    const int cn = dst.channels();
    for (int y = 0; y < d.height; ++y) {
        std::uint8_t* o = dst.ptr<std::uint8_t>(d.y + y) + d.x * cn;
        const std::uint8_t* p = src.ptr<std::uint8_t>(s.y + y) + s.x * cn;
        // The grey mask has one byte per pixel, so its column offset is not multiplied by the
        // channel count.
        const std::uint8_t* m = mask.ptr<std::uint8_t>(s.y + y) + s.x;
        for (int x = 0; x < d.width; ++x) {
            const int a = m[x];
            for (int c = 0; c < cn; ++c) {
                // Mixing over 255 and adding 127 rounds to nearest: a = 0 keeps o, and a = 255
                // gives p exactly. For example, o = 0, p = 255, a = 128 gives (32640 + 127) / 255
                // = 128. v is at most 65025, which fits in an int.
                const int v = o[x * cn + c] * (255 - a) + p[x * cn + c] * a;
                o[x * cn + c] = static_cast<std::uint8_t>((v + 127) / 255);
            }
        }
    }
}

void overlay_colour(cv::Mat& dst, const cv::Scalar& colour, const cv::Mat& mask) {
    if (mask.type() != CV_8UC1 || mask.size() != dst.size())
        throw std::invalid_argument("overlay_colour: mask must be grey and of the image's size");
    // Because the solid picture is the size of dst, pasting it at the origin covers all of dst and
    // the mask lines up pixel for pixel.
    const cv::Mat solid(dst.size(), dst.type(), colour);
    paste_masked(dst, solid, mask, {0, 0});
}

void alpha_composite(cv::Mat& dst, const cv::Mat& rgba, cv::Point at) {
    if (dst.type() != CV_8UC3 || rgba.type() != CV_8UC4)
        throw std::invalid_argument("alpha_composite: expects RGBA over RGB");
    cv::Rect d, s;
    if (!overlap(dst, rgba.size(), at, d, s)) return;
    for (int y = 0; y < d.height; ++y) {
        std::uint8_t* o = dst.ptr<std::uint8_t>(d.y + y) + d.x * 3;
        const std::uint8_t* p = rgba.ptr<std::uint8_t>(s.y + y) + s.x * 4;
        for (int x = 0; x < d.width; ++x) {
            // Text layers are mostly clear: a clear pixel leaves the picture as it is and an
            // opaque one replaces it, exactly as the mix below would.
            const int a = p[x * 4 + 3];
            if (a == 0) continue;
            if (a == 255) {
                std::memcpy(o + x * 3, p + x * 4, 3);
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const int v = o[x * 3 + c] * (255 - a) + p[x * 4 + c] * a;
                o[x * 3 + c] = static_cast<std::uint8_t>((v + 127) / 255);
            }
        }
    }
}

cv::Mat blend(const cv::Mat& a, const cv::Mat& b, double t) {
    if (a.size() != b.size() || a.type() != b.type())
        throw std::invalid_argument("blend: images differ in size or type");
    cv::Mat out;
    // For 8-bit pictures addWeighted rounds and saturates, so a t outside 0…1 clips to 0…255
    // rather than wrapping.
    cv::addWeighted(a, 1.0 - t, b, t, 0.0, out);
    return out;
}

cv::Mat scale_truncate(const cv::Mat& img, double f) {
    if (img.depth() != CV_8U) throw std::invalid_argument("scale_truncate: expects 8-bit");
    cv::Mat lut(1, 256, CV_8U);
    // There is one entry per byte value, applied to every channel by LUT. With f = 1.5, 200 gives
    // 300, which is clipped to 255. A negative f maps every value to 0.
    for (int v = 0; v < 256; ++v) {
        // The epsilon keeps products that are whole in exact arithmetic (100 × 0.55) whole.
        const double s = std::floor(v * f + 1e-9);
        lut.at<std::uint8_t>(v) = static_cast<std::uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
    }
    cv::Mat out;
    cv::LUT(img, lut, out);
    return out;
}

}  // namespace raster
