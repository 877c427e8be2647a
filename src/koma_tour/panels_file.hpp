// The panels file: panels set by hand, kept beside the pages as "koma_panels.json" so that every
// tool and the window read the same correction. Per page file name it holds the page's pixel
// size, a content hash of the file and either the panels in reading order (full-size pixels) or
// "whole": true. Detection never writes it; the window's panel editor and `detect_panels
// --write-panels` do.
//
// Reading keeps the whole document, so keys this program does not know survive a rewrite.
// Every function here may be called from several threads at once; the caches are guarded.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace koma_tour {

inline constexpr const char* PANELS_FILE_NAME = "koma_panels.json";
// The reason given to a page the user chose to show whole.
inline constexpr const char* REASON_HAND_WHOLE = "手動でページ全体";

// One page's entry.
struct HandPanels {
    cv::Size size;                 // the page's full-size pixels
    std::string hash;              // page_hash() of the file the boxes were set on
    bool whole = false;            // show the page whole; `panels` is then empty
    std::vector<cv::Rect> panels;  // reading order, inside `size`

    bool operator==(const HandPanels&) const = default;
};

struct PanelsFile {
    std::map<std::string, HandPanels> pages;  // page file name → entry
    std::vector<std::string> notes;           // boxes clipped or dropped while reading
    // The document as read, written back with `pages` merged into it.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
};

// The panels file of the folder holding `page`.
std::filesystem::path panels_file_path(const std::filesystem::path& page);

// The panels file page `page` reads under the user's `choice`: empty for the one in the page's
// folder, "none" for none (an empty path), otherwise the file named.
std::filesystem::path panels_file_for(const std::filesystem::path& page, const std::string& choice);

// The page's hand-set entry when its panels file (under `choice`) has one whose hash matches the
// file as it is now. Throws base::InputError for a panels file that cannot be used.
std::optional<HandPanels> hand_panels(const std::filesystem::path& page, const std::string& choice);

// The file's contents read from its bytes; `name` is the file named in messages. Boxes reaching
// outside the page are clipped and empty ones dropped, each with a note. Throws base::InputError
// naming the file and the entry for anything else that cannot be used.
PanelsFile parse_panels_file(const std::string& bytes, const std::string& name);

// The file at `path`; an empty one when no file is there. Throws base::InputError as above or
// when the file cannot be read.
PanelsFile read_panels_file(const std::filesystem::path& path);

// As read_panels_file, through a cache keyed by (path, modification time); null when no file is
// there. The result is shared and never changed.
std::shared_ptr<const PanelsFile> load_panels_file(const std::filesystem::path& path);

// The text written for `file`: its document with the entries of `pages` put in (known keys
// replaced, unknown keys kept, entries no longer in `pages` removed), boxes one per line.
std::string panels_file_text(const PanelsFile& file);

// Writes panels_file_text() atomically. Throws base::RunFailure naming the file on failure.
void write_panels_file(const std::filesystem::path& path, const PanelsFile& file);

// The content hash of a file's bytes: 64-bit FNV-1a as 16 lower-case hex digits.
std::string bytes_hash(const std::string& bytes);

// bytes_hash() of the file, cached by (path, modification time). Empty when it cannot be read.
std::string page_hash(const std::filesystem::path& page);

}  // namespace koma_tour
