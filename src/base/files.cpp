#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/file_errors.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace base {

namespace {

// Temporary names carry the creating process's id ("sorvane_p1234_Ab3xYz.wav"), so a later run
// can tell the leftovers of a killed process from files still in use.
std::string pid_tag() {
    return "p" + std::to_string(::getpid()) + "_";
}

// Why `dir` cannot hold temporary files, or nothing when it can.
std::optional<std::error_code> unusable_folder(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::error_code(errno, std::generic_category());
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    // access() answers EROFS for a read-only file system and EACCES without write permission.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return std::error_code(errno, std::generic_category());
    return std::nullopt;
}

fs::path make_temp(const std::string& prefix, const std::string& suffix, bool dir) {
    std::string templ = (temp_dir() / (prefix + pid_tag() + "XXXXXX")).string();
    if (!dir) templ += suffix;
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (dir) {
        if (!mkdtemp(buf.data()))
            throw RunFailure(
                file_error(templ, FileAccess::write, {errno, std::generic_category()}));
        return fs::path(buf.data());
    }
    const int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        throw RunFailure(file_error(templ, FileAccess::write, {errno, std::generic_category()}));
    ::close(fd);
    return fs::path(buf.data());
}

}  // namespace

fs::path temp_dir() {
    std::vector<std::pair<fs::path, std::error_code>> tried;
    const char* env = std::getenv("TMPDIR");
    if (env && *env) {
        const auto why = unusable_folder(env);
        if (!why) return env;
        tried.emplace_back(env, *why);
    }
    for (const char* dir : {"/tmp", "/var/tmp"}) {
        const auto why = unusable_folder(dir);
        if (!why) return dir;
        tried.emplace_back(dir, *why);
    }
    std::string list;
    for (const auto& [dir, why] : tried)
        list += (list.empty() ? "" : "、") + dir.string() + "（" + describe_error(why) + "）";
    throw RunFailure("一時ファイルを置けるフォルダがありません: " + list +
                     "。書き込めるフォルダを環境変数 TMPDIR に指定してください");
}

TempFile::TempFile(const std::string& suffix, const std::string& prefix)
    : path_(make_temp(prefix, suffix, false)) {}

TempFile::~TempFile() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove(path_, ec);
    }
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

fs::path TempFile::release() {
    fs::path p = std::move(path_);
    path_.clear();
    return p;
}

TempDir::TempDir(const std::string& prefix) : path_(make_temp(prefix, "", true)) {}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

int remove_stale_temp_files(const fs::path& folder) {
    // "sorvane_" and an optional word, "p" and the process id, "_" and six random characters.
    static const std::regex NAME(R"(^sorvane_(?:[a-z]+_)?p([0-9]{1,10})_[A-Za-z0-9]{6}(\..*)?$)");
    fs::path dir = folder;
    if (dir.empty()) {
        try {
            dir = temp_dir();
        } catch (const RunFailure&) {
            return 0;
        }
    }
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::smatch m;
        if (!std::regex_match(name, m, NAME)) continue;
        const long long pid = std::stoll(m[1].str());
        if (pid <= 0 || pid > INT32_MAX || pid == ::getpid()) continue;
        if (process_alive(static_cast<pid_t>(pid))) continue;
        std::error_code rm;
        if (fs::remove_all(it->path(), rm) > 0 && !rm) ++removed;
    }
    return removed;
}

std::int64_t mtime_ns(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        throw fs::filesystem_error("stat", p, std::error_code(errno, std::generic_category()));
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path();
    return exe.parent_path();
}

std::optional<fs::path> packaged_resource_dir(const fs::path& exe_dir) {
#if defined(__APPLE__)
    if (exe_dir.filename() != "MacOS" || exe_dir.parent_path().filename() != "Contents")
        return std::nullopt;
    const fs::path res = exe_dir.parent_path() / "Resources";
#elif defined(_WIN32)
    const fs::path res = exe_dir / "resources";
#else
    const fs::path res = exe_dir.parent_path() / "share" / "sorvane";
#endif
    std::error_code ec;
    if (!fs::is_directory(res, ec)) return std::nullopt;
    return res;
}

fs::path resource_dir() {
    std::error_code ec;
    fs::path exe_dir = fs::canonical(executable_dir(), ec);
    if (ec) exe_dir = executable_dir();
    if (auto res = packaged_resource_dir(exe_dir)) return *res;
    // Run from a build folder (build/, build/tests, build/bench): the source tree above it.
    fs::path d = exe_dir;
    for (int up = 0; up < 3 && !d.empty(); ++up, d = d.parent_path()) {
        if (is_dir(d / "fonts")) return d;
        if (d == d.parent_path()) break;
    }
    return exe_dir;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool is_executable_file(const fs::path& p) {
    if (!is_file(p)) return false;
#ifdef _WIN32
    return true;  // the test run decides
#else
    return ::access(p.c_str(), X_OK) == 0;
#endif
}

std::optional<fs::path> find_on_path(const std::string& name, const std::string& path_env) {
#ifdef _WIN32
    constexpr const char* SEPARATOR = ";";
#else
    constexpr const char* SEPARATOR = ":";
#endif
    for (const std::string& dir : split(path_env, SEPARATOR)) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw fs::filesystem_error(
            "open", p, std::error_code(errno ? errno : ENOENT, std::generic_category()));
    // One read of the size the file has (one byte more, to see its end), rather than a character
    // at a time into a string that grows by copying itself. A file larger than it said (one
    // growing meanwhile, or a kernel file that says 0) is read on in doubling steps.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(p, ec);
    std::string data(ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        in.read(data.data() + got, static_cast<std::streamsize>(data.size() - got));
        got += static_cast<std::size_t>(in.gcount());
        if (!in) break;
        data.resize(data.size() * 2);
    }
    data.resize(got);
    if (in.bad())
        throw fs::filesystem_error("read", p, std::error_code(EIO, std::generic_category()));
    return data;
}

namespace {

// The file a path finally names: a settings file the user linked elsewhere is updated where it
// lives, the link stays. A dangling link names its (missing) target.
fs::path follow_links(fs::path p) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return p;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    throw fs::filesystem_error("open", p, std::error_code(ELOOP, std::generic_category()));
}

}  // namespace

void write_file_atomic(const fs::path& target, const std::string& data) {
    const fs::path p = follow_links(target);
    const fs::path tmp = p.parent_path() / ("." + p.filename().string() + ".part");
    // A file being replaced keeps its permissions (a settings file made private stays private);
    // a new one gets the usual ones under the umask.
    struct stat old {};
    const bool keep_mode = ::stat(p.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    auto fail = [&](const char* what, int err) {
        std::error_code ignore;
        fs::remove(tmp, ignore);
        throw fs::filesystem_error(what, tmp, std::error_code(err, std::generic_category()));
    };
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw fs::filesystem_error(
            "open", tmp, std::error_code(errno ? errno : EACCES, std::generic_category()));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            fail("write", err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (keep_mode && ::fchmod(fd, old.st_mode & 07777) != 0) {
        const int err = errno;
        ::close(fd);
        fail("chmod", err);
    }
    // The data reaches the disk before the name does: after a crash the file is the old one or
    // the new one, never an empty one.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        fail("fsync", err);
    }
    if (::close(fd) != 0) fail("write", errno);
    std::error_code ec;
    fs::rename(tmp, p, ec);
    if (ec) {
        // The target cannot be replaced (a folder of that name, a read-only folder entry): the
        // written copy must not stay behind as a stray hidden file.
        std::error_code ignore;
        fs::remove(tmp, ignore);
        throw fs::filesystem_error("rename", tmp, p, ec);
    }
}

}  // namespace base
