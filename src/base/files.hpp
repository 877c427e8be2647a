// Temporary files and folders that are removed on every path out, and small file-system
// helpers (modification times, the program's own folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace base {

namespace fs = std::filesystem;

// A fresh, empty temporary file (created, closed) removed when the object dies.
class TempFile {
public:
    // `suffix` such as ".wav"; the file is created in the system temporary folder.
    explicit TempFile(const std::string& suffix = "", const std::string& prefix = "sorvane_");
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const fs::path& path() const { return path_; }
    // Gives up ownership: the file is no longer removed.
    fs::path release();

private:
    fs::path path_;
};

// A fresh temporary folder removed with everything inside it when the object dies.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "sorvane_");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Removes the temporary files and folders made by TempFile and TempDir (names starting with
// "sorvane_") in `folder` (empty: the system temporary folder) whose process no longer exists,
// as a killed run leaves them. Returns how many were removed. Never throws.
int remove_stale_temp_files(const fs::path& folder = {});

// Modification time in nanoseconds since the epoch; follows links. Throws fs::filesystem_error
// when the file cannot be examined (missing file included).
std::int64_t mtime_ns(const fs::path& p);

// The folder holding the running executable.
fs::path executable_dir();

// The installed application's resource folder for an executable in `exe_dir`, or nullopt when
// the program does not run from an installed tree: on Linux `<prefix>/bin/<program>` beside
// `<prefix>/share/sorvane/`; on macOS `X.app/Contents/MacOS` beside `Contents/Resources`; on
// Windows a `resources` folder beside the executable. A build tree has none of these.
std::optional<fs::path> packaged_resource_dir(const fs::path& exe_dir);

// The folder holding the program's data files (fonts/, …): the installed tree's resource folder
// when the program runs packaged, otherwise the program's own source tree (the nearest of the
// executable's folder, its parent and its grandparent that holds a "fonts" folder, links
// resolved), or the executable's folder when none does. Safe during static initialisation.
fs::path resource_dir();

// A regular file or a folder (links followed); false for an empty path or one that cannot be
// examined. Never throws.
bool is_file(const fs::path& p);
bool is_dir(const fs::path& p);

// A regular file this process may run (on Windows every regular file: it has no executable bit).
bool is_executable_file(const fs::path& p);

// The first executable `name` in the folders of `path_env` (written like PATH). Empty entries
// are skipped rather than read as the current folder, so a file dropped into whatever folder the
// program was started from is never picked up.
std::optional<fs::path> find_on_path(const std::string& name, const std::string& path_env);

// Reads a whole file as bytes; throws fs::filesystem_error when it cannot be read.
std::string read_file(const fs::path& p);

// Writes bytes to `p` through a sibling temporary file renamed into place, so a reader never
// sees half a file. The data is synced before the rename, a replaced file keeps its mode, and a
// symbolic link is written through to its target. Throws fs::filesystem_error on failure.
void write_file_atomic(const fs::path& p, const std::string& data);

}  // namespace base
