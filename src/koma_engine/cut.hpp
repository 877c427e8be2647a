// Panel cut-out: a page prepared so that panels can be cut from its full-resolution picture,
// one panel cut out and centred on the frame at a size that grows slowly through its stay, and
// the two small helpers the transitions share (smoothstep and a centred enlargement).
//
// Every function returns new images and changes none of its inputs; a cut-out page shares its
// background with the page it was cut from. Safe to call from several threads at once.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "page_flip_engine/page.hpp"

namespace koma_engine {

using page_flip_engine::Page;
using page_flip_engine::PageInput;

// Whether a prepared page gets the pixels of its frame-sized body. Panels are cut from `src`,
// so a page that is only ever toured panel by panel needs the body's place and size alone, and
// fitting the body is a fifth of preparing a page.
enum class Body { pixels, place_only };

// Like page_flip_engine::prepare_page, and the page keeps its RGB picture at full resolution as
// `src` so that panels are cut from it rather than from the frame-sized body. With
// Body::place_only, `body` stays empty and `box` still says where and how large it would be:
// such a page can be cut (cut_page, cut_frame) but not shown whole. Throws raster::ImageError
// when the file cannot be read. `scale` as for page_flip_engine::make_background.
Page prepare(const PageInput& input, int W, int H,
             const std::string& bg_mode = page_flip_engine::BG_BLUR, Body body = Body::pixels,
             double scale = 1.0);

// The panel `rect` (body coordinates, fractions allowed) at progress `u` through its stay: it
// starts at most 96 % of the frame wide, `max_h` of it high and three times its size on the
// body, grows by `push` (never past three times), is resampled in one bicubic step from the
// page's `src` (its `body` when it has none) and is centred on the frame; a panel larger than
// the frame keeps its centre and its edges leave the frame. The growth stops where it would push
// one of `words` (boxes in body coordinates; their parts inside the panel count) past the
// frame's edges. The result shares `page`'s background and has no `src`.
Page cut_page(const Page& page, const cv::Rect2d& rect, int W, int H, double u = 0.0,
              double push = 0.15, double max_h = 0.8, const std::vector<cv::Rect2d>& words = {});

// The frame cut_page shows, its box moved by `shift`: the same pixels as moving the returned
// page's box by `shift` and taking its canvas(), made without the intermediate picture and
// without resampling what falls outside the frame.
cv::Mat cut_frame(const Page& page, const cv::Rect2d& rect, int W, int H, double u, double push,
                  double max_h, cv::Point shift = {}, const std::vector<cv::Rect2d>& words = {});

}  // namespace koma_engine
