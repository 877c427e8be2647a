// The one wording of a file that cannot be used, and the one temporary folder of the process.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace base {

// Whether a file was being read or written when it failed.
enum class FileAccess { read, write };

// "ファイルを読めません: {path}（{reason}）" or "ファイルに書き込めません: {path}（{reason}）",
// the reason in Japanese for the usual causes (missing, no permission, read-only file system,
// disk full, not a folder, a folder; describe_error's words).
std::string file_error(const std::string& path, FileAccess access, const std::error_code& ec);

// The folder temporary files go to, the one choice of the whole process: $TMPDIR when it names
// a folder we may write into, else /tmp, else /var/tmp, as the C library falls back. Throws
// RunFailure naming the folders tried and why each failed when none can be used.
std::filesystem::path temp_dir();

}  // namespace base
