// Prepared pages: a page picture scaled to fit a frame (the body) over a separate full-frame
// background. Everything that shows a page works on Page values; the page-turn moves only the
// body while the backgrounds cross-fade, which is why the two are kept apart.
//
// Pages are immutable once made and may share their background image; no function here
// changes a page, its `bg` or its `body`, so pages may be read from several threads at once.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <variant>

namespace page_flip_engine {

// Background modes.
inline constexpr const char* BG_BLUR = "blur";
inline constexpr const char* BG_BLACK = "black";
inline constexpr const char* BG_WHITE = "white";
// Reading directions: a right-opening book turns its pages about their right edge.
inline constexpr const char* DIR_RTL = "rtl";
inline constexpr const char* DIR_LTR = "ltr";
// Page-turn styles.
inline constexpr const char* STYLE_CURL = "curl";
inline constexpr const char* STYLE_DOOR = "door";

struct Page {
    cv::Mat bg;    // RGB, exactly the frame size the page was prepared for
    cv::Mat body;  // RGB, the page picture at display size
    cv::Rect box;  // where the body's top-left corner sits on the frame, and its size; x and y
                   // may be negative or push the body partly off the frame (moved pages)
    cv::Mat src;   // RGB, the full-resolution source picture, or empty

    // A new frame-sized RGB picture: `bg` with `body` pasted at `box`, clipped to the frame.
    cv::Mat canvas() const;
};

// What prepare_page takes: the path of an image file, or an RGB picture in memory (a rendered
// PDF page; grey and RGBA pictures are converted).
using PageInput = std::variant<std::string, cv::Mat>;

// A new W×H RGB background: black, white, or (for "blur" and any other mode) the picture
// enlarged to cover the frame, centre-cut, blurred at one eighth of the frame size and shown at
// 55 % brightness. The blur needs a frame of at least 8 × 8 pixels. `scale` is the frame's size
// relative to the video's when a smaller copy is made to preview it: the blur's width, fixed in
// pixels, shrinks with it so the copy looks like the video shrunk.
cv::Mat make_background(const cv::Mat& img, int W, int H, const std::string& mode,
                        double scale = 1.0);

// Where a picture of `size` lands when fitted inside W×H and centred: its size rounded half to
// even (at least one pixel) and its top-left corner.
cv::Rect fit_box(cv::Size size, int W, int H);

// The picture fitted inside W×H and centred (Lanczos), over make_background of the full-size
// picture (at `scale`, see there). `src` stays empty. Throws raster::ImageError when the file
// cannot be read.
Page prepare_page(const PageInput& input, int W, int H, const std::string& bg_mode = BG_BLUR,
                  double scale = 1.0);

// The page with its body enlarged by z about its centre and cut to what the frame can show,
// centred on the frame, sharing the background. For z ≤ 1.0001 the page itself (sharing every
// image) is returned.
Page zoom_page(const Page& page, double z);

// The frame of zoom_page(page, z) with its box moved by `shift`: the same pixels as its
// canvas(), made without the intermediate body picture.
cv::Mat zoom_canvas(const Page& page, double z, cv::Point shift = {});

}  // namespace page_flip_engine
