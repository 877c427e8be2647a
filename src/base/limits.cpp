/*
 * Reads data files and checks JSON nesting within the bounds declared beside them. open_regular
 * opens a path without blocking, refuses anything that is not a regular file, and hands its
 * descriptor to an Fd that closes it. read_data_file then reads to end of file under a size cap,
 * while require_regular_file only opens and closes. Every refusal is thrown as a filesystem_error
 * carrying either errno in the generic category or a DataFileError in data_file_category.
 */
#include "base/limits.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace base {

namespace fs = std::filesystem;

namespace {

class DataFileCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "sorvane.data_file"; }
    std::string message(int code) const override {
        switch (static_cast<DataFileError>(code)) {
            case DataFileError::not_regular:
                return "普通のファイルではありません";
            case DataFileError::too_large:
                // Shifting right by 20 gives whole mebibytes: 16 << 20 comes back as 16.
                return "ファイルが大きすぎます（" + std::to_string(DATA_FILE_MAX_BYTES >> 20) +
                       " MB まで）";
            case DataFileError::too_deep:
                return "入れ子が深すぎます（" + std::to_string(DATA_MAX_DEPTH) + " 段まで）";
        }
        return "読めないファイルです";
    }
};

// Closes the descriptor on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void fail(const char* what, const fs::path& p, std::error_code ec) {
    throw fs::filesystem_error(what, p, ec);
}

std::error_code last_errno() {
    return {errno, std::generic_category()};
}

}  // namespace

const std::error_category& data_file_category() {
    // A function-local static gives one category object for the whole program, built on first use,
    // so error codes compare equal by category.
    static const DataFileCategory category;
    return category;
}

std::error_code make_error_code(DataFileError e) {
    return {static_cast<int>(e), data_file_category()};
}

namespace {

// Opens `p` for reading without blocking and checks that it is a regular file.
int open_regular(const fs::path& p, struct stat& st) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd f{::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) fail("open", p, last_errno());
    if (::fstat(f.fd, &st) != 0) fail("stat", p, last_errno());
    if (S_ISDIR(st.st_mode)) fail("open", p, std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) fail("open", p, DataFileError::not_regular);
    const int fd = f.fd;
    // Setting fd to -1 takes ownership from the guard, so its destructor leaves the returned
    // descriptor open; any throw above closes it instead.
    f.fd = -1;
    return fd;
}

}  // namespace

void require_regular_file(const fs::path& p) {
    struct stat st {};
    const Fd f{open_regular(p, st)};
}

std::string read_data_file(const fs::path& p, std::size_t max_bytes) {
    struct stat st {};
    const Fd f{open_regular(p, st)};
    if (static_cast<unsigned long long>(st.st_size) > max_bytes)
        fail("read", p, DataFileError::too_large);

    std::string data;
    // The buffer starts at the size fstat reported. A file that shrinks simply ends when read
    // returns 0, and one that grows goes through the resize step.
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    for (;;) {
        // The file may grow while it is read: one byte past the limit tells it is too large.
        if (have == data.size()) {
            if (data.size() > max_bytes) fail("read", p, DataFileError::too_large);
            // Growth doubles with a floor of 4096 and a ceiling of max_bytes + 1: from size 0 it
            // becomes 4096, then 8192.
            data.resize(std::min(max_bytes + 1, std::max<std::size_t>(4096, data.size() * 2)));
        }
        const ssize_t n = ::read(f.fd, data.data() + have, data.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", p, last_errno());
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    // have exceeds max_bytes only when the one spare byte was filled.
    if (have > max_bytes) fail("read", p, DataFileError::too_large);
    data.resize(have);
    return data;
}

bool json_depth_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character, a quote included
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace base
