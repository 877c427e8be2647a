// The balloon typesetting tool: letters generated manga pages whose speech balloons were left
// empty and painted magenta. It paints the magenta over and sets the page's dialogue from the
// manga script vertically into the balloons, first line into the first balloon in reading
// order. Works on one image or on a folder of "P001.jpg"-style pages, and can write a second
// image showing what was detected.
//
// Thread safety: `typeset` and `page_from_name` keep no state; `main` is for the program's one
// thread.
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace typeset_bubbles {

// The page number in a file name: the first run of one to three digits in the name without its
// extension ("P012.jpg" → 12, "P1234.jpg" → 123); nullopt without digits.
std::optional<int> page_from_name(const std::string& path);

// What happened to one balloon that was given a line of dialogue.
struct ReportLine {
    int n = 0;                         // 1-based, in reading order
    std::string text;                  // the dialogue line
    std::optional<int> size;           // font size in pixels; nullopt when the text did not fit
    std::string note;                  // "{cols}列 × 最大{rows}字", or why it stayed blank
    std::vector<std::string> columns;  // the columns as set, first = rightmost; none if blank

    bool operator==(const ReportLine&) const = default;
};

// The order balloons take lines in: panel by panel (the page's panels in reading order, then
// the balloons within each), or over the whole page at once, in bands top to bottom and right to
// left within a band.
enum class BalloonOrder { panels, page };

// "panel" or "page", as the command line names them; nothing for another name.
std::optional<BalloonOrder> parse_order(const std::string& name);

// Letters one page: detects the balloons, paints the magenta over (white, the outline's
// antialiased edge as grey), sets `texts[i]` into the i-th balloon in `order` with the font
// file `font_path`, and writes the page to `out_path` (JPEG at quality 95 for .jpg/.jpeg). With
// `debug`, also writes the cleared page next to it (`_debug_path`) showing every balloon: the
// lettered ones with their boxes and numbers, the blank ones in orange with the reason, and
// the panels that ordered them. Progress and the report go to `out` when `verbose`; a
// balloon/line count mismatch is always warned about on `err`. The panels come from the page's
// panels file (koma_tour::hand_panels under `panels_file`) when it holds the page, otherwise from
// detection. Throws raster::ImageError when the image cannot be read or written, and
// base::InputError for a panels file that cannot be used.
std::vector<ReportLine> typeset(const std::string& image_path,
                                const std::vector<std::string>& texts, const std::string& font_path,
                                const std::string& out_path, bool debug = false,
                                bool verbose = true, std::ostream& out = std::cout,
                                std::ostream& err = std::cerr,
                                BalloonOrder order = BalloonOrder::panels,
                                const std::string& panels_file = {});

// The command: `typeset_bubbles (--image file | --image-dir folder) --yaml script.yaml …`.
// `args` without the program name. Returns the exit status: 0 done (pages without a number or
// without dialogue are reported and skipped), 2 for a usage error, 1 for any other failure.
int main(const std::vector<std::string>& args);

}  // namespace typeset_bubbles
