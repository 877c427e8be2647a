// Text through FreeType: a font face opened from a file (a face index picks one face of a
// collection such as .ttc) at a pixel size, advance widths, ink boxes as drawn, and drawing in a
// colour with an optional outline made by FreeType's stroker.
//
// Positions are anchored like a line of type set from its top-left: the anchor is the left end
// of the line's ascender line, so a line drawn at y has its baseline at y + ascent(). Glyphs are
// hinted and antialiased (256 grey levels); the pen moves by hinted whole-pixel advances, so a
// string's advance is exactly the distance the next string would start at.
//
// Thread safety: a Font may be shared between threads (a font cache hands the same one to the
// window and the build); its calls serialise on an internal mutex, because a FreeType face keeps
// per-call state. Distinct fonts never share FreeType state.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace raster {

// A font file that cannot be opened or a face it does not hold; the message names the file.
class FontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Coverage masks of a drawn string, as draw() lays them.
struct TextMasks {
    cv::Mat fill;      // grey coverage of the glyphs (CV_8UC1)
    cv::Mat stroke;    // grey coverage of the outline, same size; empty without an outline
    cv::Point origin;  // where the masks' top-left pixel lies relative to the anchor
};

class Font {
public:
    // Face `face_index` of the font file at `path`, with an em size of `px` pixels (px ≥ 1).
    // Throws FontError when the file cannot be opened, does not hold that face, or the face is
    // not scalable.
    static std::shared_ptr<const Font> open(const std::string& path, int face_index, int px);

    // OpenCV's built-in stroke font at roughly `px` pixels: the last resort when no font file
    // opens. It draws ASCII only; every other character is drawn as "?".
    static std::shared_ptr<const Font> builtin(int px);

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& path() const;  // empty for the built-in font
    int face_index() const;
    int size() const;  // the em size in pixels
    bool is_builtin() const;

    // Pixels from the ascender line down to the baseline, and from the baseline down to the
    // descender line (positive).
    int ascent() const;
    int descent() const;

    // Whether the face maps the character to a glyph of its own.
    bool has_char(char32_t c) const;

    // Advance width of a UTF-8 string in pixels: the sum of the glyphs' advances and kerning,
    // not its ink.
    double advance(std::string_view text) const;

    // Box of the pixels the string paints (glyphs and outline) relative to the anchor; an empty
    // rectangle when nothing would be painted (spaces only, empty text).
    cv::Rect ink_box(std::string_view text, int stroke = 0) const;

    // The string rendered into coverage masks; `stroke` > 0 adds an outline that far round
    // the glyphs.
    TextMasks render(std::string_view text, int stroke = 0) const;

    // Draws the string into `img` (RGB or RGBA, 8-bit) with its anchor at `anchor` (rounded to
    // the nearest pixel, halves to even), clipped to the image. With `stroke` > 0 the outline is
    // laid first in `stroke_colour`, the glyphs over it in `colour`. On RGBA the text is laid
    // over what is there (straight alpha), so a transparent layer takes the text's own colours
    // and coverage. Colours are in the image's channel order; a fourth component is ignored.
    void draw(cv::Mat& img, cv::Point2d anchor, std::string_view text, const cv::Scalar& colour,
              int stroke = 0, const cv::Scalar& stroke_colour = cv::Scalar()) const;

    struct Impl;

private:
    explicit Font(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Box of the pixels the masks paint, relative to their anchor; empty when they paint none.
cv::Rect ink_box(const TextMasks& masks);

// Lays masks made by Font::render into `img` exactly as Font::draw lays the string, with the
// anchor at `anchor`: a caller that measures a string's ink first draws it without rendering
// it again.
void draw_masks(cv::Mat& img, cv::Point2d anchor, const TextMasks& masks, const cv::Scalar& colour,
                const cv::Scalar& stroke_colour = cv::Scalar());

// The code points of the face's Unicode character map (the one FreeType prefers: the full
// UCS-4 table when the font has one), sorted. Throws FontError when the face cannot be opened
// or has no Unicode map.
std::vector<char32_t> unicode_charmap(const std::string& path, int face_index);

// The number of faces in a font file (1 for a single font). Throws FontError.
int face_count(const std::string& path);

}  // namespace raster
