/*
 * Turns UTF-8 strings into grey coverage masks and lays them onto 8-bit RGB or RGBA images,
 * through either a FreeType face or OpenCV's Hershey stroke font. Font::open and Font::builtin
 * fill a Font::Impl with the font's metrics. For a FreeType face, render hands text to ft_pieces,
 * which loads, kerns and renders each glyph (and an optional stroked copy) under the Impl's mutex,
 * and assemble merges those pieces into one mask pair. For the built-in font, hershey_masks draws
 * the text with putText into padded masks. draw_masks lays the stroke mask, then the fill mask, at
 * the rounded anchor, and ink_box scans the masks for their painted extent.
 */
#include "raster/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "base/errors.hpp"
#include "base/limits.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"

namespace raster {

namespace {

// Builds the FontError message with the error code in hex, so error 1 reads "0x01".
std::string ft_message(const std::string& path, FT_Error err) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(err));
    return "フォントを開けません: " + path + " (FreeType エラー " + code + ")";
}

// A library and one face, released together; every Font and every one-off query owns its own
// pair so that no FreeType state is shared between threads.
struct FaceHandle {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;

    // Steps run in this order: file check, then library, then face. A failed face frees the
    // library here because the destructor does not run for a constructor that throws.
    FaceHandle(const std::string& path, FT_Long index) {
        // FreeType opens whatever it is given and waits on a FIFO for ever.
        try {
            base::require_regular_file(path);
        } catch (const std::filesystem::filesystem_error& e) {
            throw FontError("フォントを開けません: " + path + "（" +
                            base::describe_error(e.code()) + "）");
        }
        if (FT_Error err = FT_Init_FreeType(&lib)) throw FontError(ft_message(path, err));
        if (FT_Error err = FT_New_Face(lib, path.c_str(), index, &face)) {
            FT_Done_FreeType(lib);
            throw FontError(ft_message(path, err));
        }
    }
    ~FaceHandle() {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    FaceHandle(const FaceHandle&) = delete;
    FaceHandle& operator=(const FaceHandle&) = delete;
};

// One rendered glyph bitmap and where its top-left pixel lies relative to the anchor.
struct Piece {
    cv::Mat coverage;
    cv::Point at;
    bool outline = false;
};

// A negative pitch means rows are stored bottom-up, so image row r is read from stored row rows −
// 1 − r. Rows are copied one at a time because the pitch may exceed the width.
cv::Mat copy_bitmap(const FT_Bitmap& bm) {
    cv::Mat out(static_cast<int>(bm.rows), static_cast<int>(bm.width), CV_8UC1);
    for (unsigned r = 0; r < bm.rows; ++r) {
        const unsigned char* row =
            bm.pitch >= 0 ? bm.buffer + r * bm.pitch
                          : bm.buffer + (bm.rows - 1 - r) * static_cast<unsigned>(-bm.pitch);
        std::copy(row, row + bm.width, out.ptr<unsigned char>(static_cast<int>(r)));
    }
    return out;
}

// Renders a glyph (consumed) to a grey bitmap and records it with the pen at `pen_x` pixels.
void add_piece(std::vector<Piece>& pieces, FT_Glyph glyph, int pen_x, int ascent, bool outline) {
    // With destroy set to 1, a successful conversion replaces `glyph` with the bitmap glyph and
    // frees the outline, so the single FT_Done_Glyph below frees whichever glyph is held. Empty
    // bitmaps (a space) and non-grey bitmaps add no piece.
    if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
        auto* bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
        if (bg->bitmap.width > 0 && bg->bitmap.rows > 0 &&
            bg->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
            pieces.push_back(
                {copy_bitmap(bg->bitmap), {pen_x + bg->left, ascent - bg->top}, outline});
    }
    FT_Done_Glyph(glyph);
}

// The masks cover the union of all pieces. For pieces at (0,5) 10×12 and (8,3) 9×14, the union is
// (0,3) 17×14 and origin (0,3). No pieces give a 0×0 fill with origin (0,0).
TextMasks assemble(const std::vector<Piece>& pieces, bool with_stroke) {
    TextMasks m;
    if (pieces.empty()) {
        m.fill = cv::Mat::zeros(0, 0, CV_8UC1);
        if (with_stroke) m.stroke = m.fill;
        return m;
    }
    cv::Rect all(pieces[0].at, pieces[0].coverage.size());
    for (const Piece& p : pieces) all |= cv::Rect(p.at, p.coverage.size());
    m.origin = all.tl();
    m.fill = cv::Mat::zeros(all.size(), CV_8UC1);
    if (with_stroke) m.stroke = cv::Mat::zeros(all.size(), CV_8UC1);
    for (const Piece& p : pieces) {
        // Outline pieces come only from a stroker, which ft_pieces makes only when render passes
        // stroke > 0, so m.stroke is allocated whenever one arrives.
        cv::Mat& dst = p.outline ? m.stroke : m.fill;
        cv::Mat roi = dst(cv::Rect(p.at - all.tl(), p.coverage.size()));
        cv::max(roi, p.coverage, roi);  // overlapping glyphs keep the stronger coverage
    }
    return m;
}

// Lays `colour` through `mask` over `img` with the mask's top-left at `at`: straight-alpha
// "over", which on an opaque RGB image is the plain weighted mix.
void lay(cv::Mat& img, const cv::Mat& mask, const cv::Scalar& colour, cv::Point at) {
    // `d` is the mask rectangle clipped to the image, and the mask is read at d's offset from
    // `at`. Only the first three colour components are used, each clamped to 0..255.
    const cv::Rect d = cv::Rect(at, mask.size()) & cv::Rect(0, 0, img.cols, img.rows);
    if (d.empty()) return;
    const int ch = img.channels();
    const int c[3] = {static_cast<int>(std::clamp(colour[0], 0.0, 255.0)),
                      static_cast<int>(std::clamp(colour[1], 0.0, 255.0)),
                      static_cast<int>(std::clamp(colour[2], 0.0, 255.0))};
    for (int y = 0; y < d.height; ++y) {
        std::uint8_t* o = img.ptr<std::uint8_t>(d.y + y) + d.x * ch;
        const std::uint8_t* mrow = mask.ptr<std::uint8_t>(d.y + y - at.y) + (d.x - at.x);
        for (int x = 0; x < d.width; ++x, o += ch) {
            const int sa = mrow[x];
            if (sa == 0) continue;
            const int da = ch == 4 ? o[3] : 255;
            // With sa 128 over an opaque pixel, out is 65025 and each channel becomes about
            // 128/255 colour plus 127/255 background. Over a pixel with alpha 0, the channel
            // becomes the colour itself and the alpha becomes sa.
            const int out = sa * 255 + da * (255 - sa);  // resulting opacity × 255
            for (int k = 0; k < 3; ++k)
                o[k] = static_cast<std::uint8_t>(
                    (c[k] * sa * 255 + o[k] * da * (255 - sa) + out / 2) / out);
            if (ch == 4) o[3] = static_cast<std::uint8_t>((out + 127) / 255);
        }
    }
}

// The built-in font is OpenCV's simplex stroke font; its capitals stand about 22 units tall at
// scale 1, which puts them at 70 % of the em like a typical typeface.
constexpr int HERSHEY = cv::FONT_HERSHEY_SIMPLEX;

// Each decoded code point outside 0x20..0x7E becomes one '?', so "é" gives a single '?', not two.
std::string ascii_only(std::string_view text) {
    std::string out;
    for (char32_t c : base::utf8_decode(text))
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

struct Font::Impl {
    std::string path;
    int index = 0;
    int px = 0;
    bool builtin = false;
    int ascent = 0;
    int descent = 0;
    // Built-in font drawing parameters.
    double hershey_scale = 1.0;
    int hershey_thickness = 1;

    // Guards `face` (and its library): loading a glyph writes into the face's glyph slot.
    mutable std::mutex mutex;
    std::unique_ptr<FaceHandle> face;

    // A non-null `advance` means measuring only: glyphs are loaded for their advances but nothing
    // is rendered. The stroke width in pixels becomes 26.6 units by ×64. If no stroker can be
    // made, the text is drawn without an outline.
    std::vector<Piece> ft_pieces(std::string_view text, int stroke, double* advance) const {
        std::lock_guard lock(mutex);
        FT_Face f = face->face;
        FT_Stroker stroker = nullptr;
        if (stroke > 0) {
            if (FT_Stroker_New(face->lib, &stroker))
                stroke = 0;
            else
                FT_Stroker_Set(stroker, static_cast<FT_Fixed>(stroke) * 64,
                               FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        }
        std::vector<Piece> pieces;
        FT_Pos pen = 0;  // 26.6 fixed point
        FT_UInt prev = 0;
        for (char32_t c : base::utf8_decode(text)) {
            const FT_UInt gi = FT_Get_Char_Index(f, c);
            // Kerning applies only between two mapped glyphs. `prev` is updated even when the
            // glyph then fails to load.
            if (prev && gi && FT_HAS_KERNING(f)) {
                FT_Vector k;
                if (FT_Get_Kerning(f, prev, gi, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
            }
            prev = gi;
            // A glyph that fails to load adds neither ink nor advance.
            if (FT_Load_Glyph(f, gi, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP)) continue;
            // The pen rounds to the nearest pixel: pen 300 (4.6875 px) gives (332 >> 6) = 5.
            const int x = static_cast<int>((pen + 32) >> 6);
            if (!advance) {
                FT_Glyph glyph;
                if (FT_Get_Glyph(f->glyph, &glyph) == 0) {
                    if (stroker) {
                        FT_Glyph outline;
                        // The outline is stroked from a copy before add_piece consumes the
                        // original, and its piece is pushed first.
                        if (FT_Glyph_Copy(glyph, &outline) == 0) {
                            if (FT_Glyph_Stroke(&outline, stroker, 1) == 0)
                                add_piece(pieces, outline, x, ascent, true);
                            else
                                FT_Done_Glyph(outline);
                        }
                    }
                    add_piece(pieces, glyph, x, ascent, false);
                }
            }
            pen += f->glyph->advance.x;
        }
        if (stroker) FT_Stroker_Done(stroker);
        if (advance) *advance = static_cast<double>(pen) / 64.0;
        return pieces;
    }

    // Padding covers the line thickness, the widening done by the stroke and two spare pixels.
    // With origin (−pad, −pad) and the baseline at pad + ascent, the anchor keeps the
    // ascender-line convention. Example: px 31, thickness 2, stroke 3 gives pad 7.
    TextMasks hershey_masks(std::string_view text, int stroke) const {
        const std::string s = ascii_only(text);
        TextMasks m;
        if (s.empty()) {
            m.fill = cv::Mat::zeros(0, 0, CV_8UC1);
            if (stroke > 0) m.stroke = m.fill;
            return m;
        }
        int baseline = 0;
        const cv::Size sz =
            cv::getTextSize(s, HERSHEY, hershey_scale, hershey_thickness, &baseline);
        const int pad = hershey_thickness + stroke + 2;
        const cv::Size area(sz.width + 2 * pad, ascent + descent + 2 * pad);
        m.origin = {-pad, -pad};
        m.fill = cv::Mat::zeros(area, CV_8UC1);
        const cv::Point org(pad, pad + ascent);
        cv::putText(m.fill, s, org, HERSHEY, hershey_scale, cv::Scalar(255), hershey_thickness,
                    cv::LINE_AA);
        if (stroke > 0) {
            // The outline is the same text drawn 2·stroke thicker, so it reaches `stroke` pixels
            // beyond each side of the glyph lines.
            m.stroke = cv::Mat::zeros(area, CV_8UC1);
            cv::putText(m.stroke, s, org, HERSHEY, hershey_scale, cv::Scalar(255),
                        hershey_thickness + 2 * stroke, cv::LINE_AA);
        }
        return m;
    }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;

std::shared_ptr<const Font> Font::open(const std::string& path, int face_index, int px) {
    // The size is checked before any file is opened.
    if (px < 1) throw std::invalid_argument("Font::open: size below one pixel");
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->index = face_index;
    impl->px = px;
    impl->face = std::make_unique<FaceHandle>(path, face_index);
    FT_Face f = impl->face->face;
    if (!FT_IS_SCALABLE(f)) throw FontError(ft_message(path, FT_Err_Invalid_Face_Handle));
    if (FT_Error err = FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px)))
        throw FontError(ft_message(path, err));
    // The metrics are in 26.6 units and are rounded half to even. The descender is negative, so it
    // is negated to give a positive descent.
    impl->ascent = static_cast<int>(base::round_half_even(f->size->metrics.ascender / 64.0));
    impl->descent = static_cast<int>(base::round_half_even(-f->size->metrics.descender / 64.0));
    return std::shared_ptr<const Font>(new Font(std::move(impl)));
}

std::shared_ptr<const Font> Font::builtin(int px) {
    auto impl = std::make_unique<Impl>();
    // px 14 gives scale 14/31, thickness max(1, round(1.0)) = 1, ascent round(12.32) = 12 and
    // descent 2.
    impl->px = std::max(1, px);
    impl->builtin = true;
    impl->hershey_scale = impl->px / 31.0;
    impl->hershey_thickness = std::max(1, static_cast<int>(base::round_half_even(px / 14.0)));
    impl->ascent = static_cast<int>(base::round_half_even(0.88 * impl->px));
    impl->descent = impl->px - impl->ascent;
    return std::shared_ptr<const Font>(new Font(std::move(impl)));
}

const std::string& Font::path() const {
    return impl_->path;
}
int Font::face_index() const {
    return impl_->index;
}
int Font::size() const {
    return impl_->px;
}
bool Font::is_builtin() const {
    return impl_->builtin;
}
int Font::ascent() const {
    return impl_->ascent;
}
int Font::descent() const {
    return impl_->descent;
}

bool Font::has_char(char32_t c) const {
    if (impl_->builtin) return c >= 0x20 && c < 0x7f;
    std::lock_guard lock(impl_->mutex);
    // Glyph index 0 is FreeType's missing glyph, so a non-zero index means the face has a glyph of
    // its own.
    return FT_Get_Char_Index(impl_->face->face, c) != 0;
}

// For the built-in font this is getTextSize's width of the ASCII-mapped text. For a face it is the
// pen's end position after ft_pieces has run in measuring mode.
double Font::advance(std::string_view text) const {
    if (impl_->builtin) {
        const std::string s = ascii_only(text);
        if (s.empty()) return 0.0;
        int baseline = 0;
        return cv::getTextSize(s, HERSHEY, impl_->hershey_scale, impl_->hershey_thickness,
                               &baseline)
            .width;
    }
    double adv = 0.0;
    impl_->ft_pieces(text, 0, &adv);
    return adv;
}

TextMasks Font::render(std::string_view text, int stroke) const {
    stroke = std::max(0, stroke);
    if (impl_->builtin) return impl_->hershey_masks(text, stroke);
    return assemble(impl_->ft_pieces(text, stroke, nullptr), stroke > 0);
}

cv::Rect Font::ink_box(std::string_view text, int stroke) const {
    // Renders the whole string and then scans the masks. A caller that will also draw can call
    // render once and use draw_masks.
    return raster::ink_box(render(text, stroke));
}

void Font::draw(cv::Mat& img, cv::Point2d anchor, std::string_view text, const cv::Scalar& colour,
                int stroke, const cv::Scalar& stroke_colour) const {
    draw_masks(img, anchor, render(text, stroke), colour, stroke_colour);
}

// The stroke is merged into a new matrix by per-pixel max. Each row's first and last inked columns
// widen the box, which is finally shifted by the origin: ink at (2,5)–(9,12) with origin (0,−3)
// gives (2,2) 8×8.
cv::Rect ink_box(const TextMasks& m) {
    if (m.fill.empty()) return {};
    cv::Mat any;  // a new matrix: the masks are left as they are
    if (m.stroke.empty())
        any = m.fill;
    else
        cv::max(m.fill, m.stroke, any);
    int top = any.rows, bottom = -1, left = any.cols, right = -1;
    for (int r = 0; r < any.rows; ++r) {
        const std::uint8_t* p = any.ptr<std::uint8_t>(r);
        int first = 0, last = any.cols - 1;
        while (first < any.cols && p[first] == 0) ++first;
        if (first == any.cols) continue;
        while (p[last] == 0) --last;
        top = std::min(top, r), bottom = r;
        left = std::min(left, first), right = std::max(right, last);
    }
    if (bottom < 0) return {};
    return cv::Rect(cv::Point(left, top), cv::Point(right + 1, bottom + 1)) + m.origin;
}

void draw_masks(cv::Mat& img, cv::Point2d anchor, const TextMasks& m, const cv::Scalar& colour,
                const cv::Scalar& stroke_colour) {
    // The image format is checked before the empty case, so a wrong image throws even for empty
    // text.
    if (img.depth() != CV_8U || (img.channels() != 3 && img.channels() != 4))
        throw std::invalid_argument("Font::draw: expects an 8-bit RGB or RGBA image");
    if (m.fill.empty()) return;
    // The anchor rounds half to even: x 2.5 goes to 2 and 3.5 goes to 4.
    const cv::Point at(static_cast<int>(base::round_half_even(anchor.x)) + m.origin.x,
                       static_cast<int>(base::round_half_even(anchor.y)) + m.origin.y);
    // The stroke is laid first so that the fill covers its inner part.
    if (!m.stroke.empty()) lay(img, m.stroke, stroke_colour, at);
    lay(img, m.fill, colour, at);
}

std::vector<char32_t> unicode_charmap(const std::string& path, int face_index) {
    FaceHandle h(path, face_index);
    // The map checked is the one active after FT_New_Face.
    if (!h.face->charmap || h.face->charmap->encoding != FT_ENCODING_UNICODE)
        throw FontError("フォントに Unicode の文字表がありません: " + path);
    std::vector<char32_t> codes;
    FT_UInt gi = 0;
    // Iteration ends when FT_Get_Next_Char returns glyph index 0. Sorting and dedup give a
    // strictly increasing list.
    for (FT_ULong c = FT_Get_First_Char(h.face, &gi); gi != 0; c = FT_Get_Next_Char(h.face, c, &gi))
        codes.push_back(static_cast<char32_t>(c));
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

int face_count(const std::string& path) {
    // Face 0 is opened only to read num_faces, which covers the whole file.
    FaceHandle h(path, 0);
    return static_cast<int>(h.face->num_faces);
}

}  // namespace raster
