// Bounds on the data files other tools and editors write beside the pages (scripts, narration
// timing files, chapter files, the window's settings). None of them is ever large or deeply
// nested when it is real, so a reader refuses what lies beyond these bounds instead of spending
// minutes, gigabytes or its stack on it, and refuses anything that is not a regular file: a FIFO
// or a device given where a file is meant would block the reader for ever or never end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

// Larger than any script or timing file a real book has (a 300-page script is well under 1 MB).
inline constexpr std::size_t DATA_FILE_MAX_BYTES = 16u << 20;

// Lists and maps inside lists and maps: real files nest a handful of levels.
inline constexpr int DATA_MAX_DEPTH = 64;

// Why a data file is refused; the codes' messages are the user's words.
enum class DataFileError { not_regular = 1, too_large, too_deep };
const std::error_category& data_file_category();
std::error_code make_error_code(DataFileError e);

// Reads a whole data file as bytes. Anything but a regular file (links followed) is refused
// without blocking: a FIFO is opened without waiting for a writer and never read. Throws
// std::filesystem::filesystem_error: the system's code when it cannot be opened or read, a
// DataFileError when it is not a regular file or holds more than `max_bytes`; a folder gives
// EISDIR.
std::string read_data_file(const std::filesystem::path& p,
                           std::size_t max_bytes = DATA_FILE_MAX_BYTES);

// Checks without blocking that `p` is a regular file that may be opened for reading (links
// followed): a FIFO is opened without waiting for a writer. Throws
// std::filesystem::filesystem_error as read_data_file does.
void require_regular_file(const std::filesystem::path& p);

// Whether the arrays and objects of JSON text nest no deeper than `max_depth` (strings are
// skipped). Linear and without recursion; text that is not JSON may pass, the parser refuses it.
// JSON values are copied and printed recursively, so deeper text is refused before parsing.
bool json_depth_within(std::string_view text, int max_depth = DATA_MAX_DEPTH);

}  // namespace base

template <>
struct std::is_error_code_enum<base::DataFileError> : std::true_type {};
