// Japanese font discovery: the font that ships with the program, one usable font for the
// balloon typesetting tool, and the list of every installed face that can set Japanese (あ and
// 漢 both mapped), face by face in collection files, for the window's font choices.
//
// Thread safety: every function may be called from any thread; nothing is remembered between
// calls. The constants are filled once at start-up (static initialisation) and never changed;
// code that runs during another file's static initialisation must call `_resource_dir()`
// instead of reading them, since the order of initialisation between files is not fixed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace typeset_bubbles {

// The folder holding the program's data files (base::resource_dir, where the rule lives).
inline std::filesystem::path _resource_dir() {
    return base::resource_dir();
}

// The font that ships with the program: resource folder / fonts / GenEiAntiqueNv6-M.ttf.
extern const std::filesystem::path BUNDLED_FONT;

// Font files tried in order by `find_font`: the bundled font, the usual macOS and Windows
// places, then the Japanese fonts a Linux setup installs (Noto Sans CJK, IPAex Gothic).
extern const std::vector<std::filesystem::path> FONT_CANDIDATES;

// Path of one usable Japanese font file: `explicit_path` when given (it must exist), else the
// first existing candidate, else the first Japanese font `fc-list` names. Throws
// base::RunFailure with the user's message when there is none.
std::string find_font(const std::optional<std::string>& explicit_path = std::nullopt);

// The first Japanese font file (.otf, .ttf, .ttc) that `fc-list :lang=ja file` names and that
// exists; nullopt when the command is missing, fails, takes over 10 seconds or names none.
std::optional<std::string> _fc_list_font();

// The existing font folders, in search order, each once.
std::vector<std::filesystem::path> _font_dirs();

// One face that can set Japanese: its display name, the file as found in its folder, and the
// face number within the file (0 for single-face files).
struct FontEntry {
    std::string name;
    std::string path;
    int index = 0;

    bool operator==(const FontEntry&) const = default;
};

// Where the listing looks: the existing font folders, those of them searched with their
// subfolders, and the program's own font. A plain value, so that a listing on another thread
// can work on its own copy: a window's background scan may still be running while the program
// ends and its globals are destroyed.
struct FontSearch {
    std::vector<std::filesystem::path> dirs;
    std::vector<std::filesystem::path> tree_dirs;
    std::filesystem::path bundled;
};
FontSearch font_search();

// Every Japanese-capable face in the font folders, sorted by name without regard to case; with
// `bundled_first` the program's own font leads. Unreadable files and faces are skipped; never
// throws for a bad font.
std::vector<FontEntry> list_japanese_fonts(bool bundled_first = true);
// The same over the places `where` names; touches no global of its own.
std::vector<FontEntry> list_japanese_fonts(const FontSearch& where, bool bundled_first = true);

// The same listing over the given folders, with `bundled` as the program's own font. Folders in
// `tree_dirs` are searched with their subfolders (the Linux layout, fonts sorted into
// subfolders); the others hold their fonts directly.
std::vector<FontEntry> _list_japanese_fonts_in(
    const std::vector<std::filesystem::path>& dirs, const std::filesystem::path& bundled,
    bool bundled_first, const std::vector<std::filesystem::path>& tree_dirs = {});

}  // namespace typeset_bubbles
