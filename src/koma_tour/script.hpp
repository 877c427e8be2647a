// The side files that may lie near the page images: the manga script ("script.yaml", panel by
// panel with its dialogue) and the chapter files ("pacing_plan.json", "chapters.json").
// Other tools write them; this module only reads them.
//
// Every function may be called from several threads; `load_script_cached` shares one guarded
// cache, the others keep no state.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace koma_tour {

// Page number → its panels in file order, each as the character count of all its dialogue
// (white space not counted).
using ScriptMap = std::map<int, std::vector<int>>;

// The script as the panel video reads it: structured YAML, document by document, with a
// line-by-line reading for the pages of a file the YAML reader refuses (the pages of the
// documents before a broken one are kept). Empty when the file cannot be read, is not a regular
// file, or is refused as not plain data: a file larger than base::DATA_FILE_MAX_BYTES, not
// UTF-8, with an alias, or nested deeper than base::DATA_MAX_DEPTH.
ScriptMap load_script(const std::filesystem::path& path);

// `load_script` through a one-entry cache keyed by (path, modification time). An empty path or
// a file whose status cannot be read gives an empty map.
std::shared_ptr<const ScriptMap> load_script_cached(const std::filesystem::path& path);

// "script.yaml" in `folder`, its parent or its grandparent; empty when there is none.
std::filesystem::path find_script(const std::filesystem::path& folder);

// One line of dialogue as the typesetting tool reads it.
struct Dialogue {
    std::string text;
    std::string speaker;
    std::optional<std::string> panel;    // the panel's "panel_id" as written
    std::string bubble_type = "Normal";  // only `load_dialogue_typed` reads it

    bool operator==(const Dialogue&) const = default;
};

// The dialogue of page `page`, line breaks removed from each text; nullopt when the page is not
// in the script. Accepts both the one-page-per-document and the "pages" list shapes. Throws
// base::InputError with the user's message when the file cannot be read or parsed, or is
// refused as `load_script` refuses it.
std::optional<std::vector<Dialogue>> load_dialogue(const std::filesystem::path& path, int page);

// As `load_dialogue`, keeping the line breaks and reading "bubble_type".
std::optional<std::vector<Dialogue>> load_dialogue_typed(const std::filesystem::path& path,
                                                         int page);

// A chapter: its first page and its title.
struct Chapter {
    int first_page = 1;
    std::string title;

    bool operator==(const Chapter&) const = default;
};

// The chapter file near the given places (each one or its folder, its parent and grandparent):
// a "pacing_plan.json" anywhere among them before a "chapters.json" anywhere. Empty when none.
std::filesystem::path find_chapter_file(const std::vector<std::filesystem::path>& places);

// The chapters of a chapter file; empty when it cannot be read, is not a regular file, or is
// larger or more deeply nested than the bounds of base/limits.hpp. With `short_title` a title is
// cut at its first white space ("第1話　出会い" → "第1話").
std::vector<Chapter> load_chapters(const std::filesystem::path& path, bool short_title = true);

}  // namespace koma_tour
