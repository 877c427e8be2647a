#include "page_flip_video/encode_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/errors.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "raster/frames.hpp"

namespace page_flip_video {

std::string auto_output_path(const std::filesystem::path& folder, const std::string& prefix) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return (folder / (prefix + stamp + ".mp4")).string();
}

namespace {

namespace fs = std::filesystem;

constexpr const char* WORK_TAG = ".sorvane-";

// The most bytes of the final name a working name repeats: with the tag, a process id, a serial
// number and ".mp4" it stays within the 255 bytes a file name may have, however long the
// final name is.
constexpr std::size_t WORK_NAME_BYTES = 200;

// ".{name}.sorvane-" for a final file name (a long name cut at a character's start): every
// working file for it starts so.
std::string work_prefix(const fs::path& final_path) {
    std::string name = final_path.filename().string();
    if (name.size() > WORK_NAME_BYTES) {
        std::size_t cut = WORK_NAME_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + WORK_TAG;
}

// Whether the name ends in ".mp4", in any case.
bool names_mp4(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".mp4" && p.stem() != "";
}

// The process id in a working file's name, or 0 when the name is not one of ours.
pid_t work_owner(const std::string& name) {
    if (name.empty() || name[0] != '.') return 0;
    const auto tag = name.rfind(WORK_TAG);
    if (tag == std::string::npos) return 0;
    const char* p = name.c_str() + tag + std::strlen(WORK_TAG);
    char* end = nullptr;
    errno = 0;
    const long long pid = std::strtoll(p, &end, 10);
    if (errno != 0 || end == p || *end != '-' || pid <= 0 || pid > INT32_MAX) return 0;
    return static_cast<pid_t>(pid);
}

// Holds an exclusive lock on a folder while a name is chosen in it, so two builds (threads or
// processes) cannot pick the same name; a folder that cannot be locked is used unlocked.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder)
        : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// Whether a live build is writing a working file for `final_path`.
bool has_live_work_file(const fs::path& final_path) {
    const std::string prefix = work_prefix(final_path);
    std::error_code ec;
    const fs::path dir = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const pid_t owner = work_owner(name);
        if (owner > 0 && base::process_alive(owner)) return true;
    }
    return false;
}

// How often a wait for the encoder looks at the cancel flag.
constexpr double CANCEL_SECONDS = 0.1;
constexpr auto CANCEL_POLL = std::chrono::milliseconds(100);

// The encoder's complaint as users see it: its last 800 characters.
std::string tail_of(const base::Child& child) {
    return base::utf8_tail(child.stderr_text(), 800);
}

}  // namespace

int remove_stale_work_files(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        const pid_t owner = work_owner(it->path().filename().string());
        std::error_code rm;
        if (owner > 0 && !base::process_alive(owner) && it->is_regular_file(rm) &&
            fs::remove(it->path(), rm))
            ++removed;
    }
    return removed;
}

OutputFile::OutputFile(const std::string& out_path, const fs::path& folder,
                       const std::string& prefix) {
    static std::atomic<unsigned> serial{0};
    const fs::path first =
        out_path.empty() ? fs::path(auto_output_path(folder, prefix)) : fs::path(out_path);
    // The video is always an MP4 (ffmpeg is told so): a name of another kind would pass for a
    // picture, a playlist or a pattern of numbered files that it is not.
    if (!names_mp4(first))
        throw base::RunFailure("出力ファイルの名前は .mp4 で終わるようにしてください: " +
                               first.string());
    const fs::path dir = first.has_parent_path() ? first.parent_path() : fs::path(".");
    std::error_code dir_ec;
    const auto dir_status = fs::status(dir, dir_ec);
    if (!fs::exists(dir_status))
        throw base::RunFailure("出力先のフォルダがありません: " + dir.string() +
                               "。フォルダを作るか、別の出力先を指定してください");
    if (!fs::is_directory(dir_status))
        throw base::RunFailure("出力先がフォルダではありません: " + dir.string());
    FolderLock lock(dir);
    remove_stale_work_files(dir);

    fs::path chosen = first;
    if (out_path.empty()) {
        // A name is taken by a file or by a build that is still writing it.
        const std::string stem = first.stem().string(), ext = first.extension().string();
        for (int n = 2; fs::exists(chosen) || has_live_work_file(chosen); ++n)
            chosen = dir / (stem + "_" + std::to_string(n) + ext);
    }
    final_ = chosen.string();
    const fs::path work =
        dir / (work_prefix(chosen) + std::to_string(::getpid()) + "-" +
               std::to_string(serial.fetch_add(1) + 1) + chosen.extension().string());
    const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const std::error_code ec(errno, std::generic_category());
        throw base::RunFailure("出力先に書き込めません: " + final_ + "（" +
                               base::describe_error(ec) + "）");
    }
    ::close(fd);
    work_ = work.string();
}

OutputFile::~OutputFile() {
    if (!committed_) {
        std::error_code ec;
        fs::remove(work_, ec);
    }
}

void OutputFile::commit() {
    std::error_code ec;
    fs::rename(work_, final_, ec);
    if (ec)
        throw base::RunFailure("動画を出力先に置けません: " + final_ + "（" +
                               base::describe_error(ec) + "）");
    committed_ = true;
}

EncoderRun::EncoderRun(const std::vector<std::string>& cmd, std::string out_path, int width,
                       int height, const std::atomic<bool>* cancel, std::size_t queue_frames)
    : out_path_(std::move(out_path)),
      cancel_(cancel),
      frame_bytes_(static_cast<std::size_t>(width) * height * 3),
      queue_limit_(std::max<std::size_t>(1, queue_frames)) {
    // The frames this run is handed are lent to the pipe page by page: in huge pages that is
    // far cheaper, for us and for the encoder copying them out.
    raster::use_huge_pages_for_frames();
    base::SpawnOptions opts;
    opts.stdin_pipe = true;
    opts.own_process_group = true;
    try {
        child_ = std::make_unique<base::Child>(cmd, opts);
    } catch (const std::system_error& e) {
        throw base::RunFailure("ffmpeg を起動できません: " + std::string(e.what()));
    }
    pipe_bytes_ = child_->stdin_pipe_bytes();
    writer_ = std::thread([this] { writer_loop(); });
}

EncoderRun::~EncoderRun() {
    if (!done_) abort();
}

void EncoderRun::writer_loop() {
    auto leave = [&] {
        writer_cpu_ = base::thread_cpu_seconds();
        writer_done_ = true;
        changed_.notify_all();
    };
    while (true) {
        cv::Mat frame;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) {  // closing and drained
                leave();
                return;
            }
            frame = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
        }
        // A 6 MB frame copied into the pipe cost the writer as much as the encoder's own read
        // of it; lent, it costs a tenth. The pipe holds at most pipe_bytes_ of lent pages, so a
        // frame is surely read once that much has been handed over after it. Without that size
        // the frame is copied.
        const bool lend = pipe_bytes_ > 0;
        const bool ok = lend ? child_->lend_stdin(frame.data, frame_bytes_)
                             : child_->write_stdin(frame.data, frame_bytes_);
        if (ok && lend) {
            handed_ += frame_bytes_;
            lent_.emplace_back(std::move(frame), handed_);
            while (handed_ - lent_.front().second >= pipe_bytes_) lent_.pop_front();
        }
        std::lock_guard lock(mutex_);
        if (!ok) {
            broken_ = true;
            queue_.clear();
            leave();
            return;
        }
        ++written_;
    }
}

void EncoderRun::fail_broken_pipe() {
    // The encoder ended while frames were still coming: let it finish writing its complaint.
    child_->wait_for(5.0);
    const std::string text = tail_of(*child_);
    abort();
    throw base::RunFailure("ffmpeg が途中で止まりました:\n" + text);
}

void EncoderRun::write(const cv::Mat& frame) {
    if (done_) throw std::logic_error("EncoderRun::write after finish");
    if (frame.type() != CV_8UC3 || frame.total() * 3 != frame_bytes_)
        throw std::invalid_argument("frame size differs from the encoder's");
    // The writer thread may still be reading the previous frame's pixels, so the queue holds
    // its own continuous copy unless the caller's picture is already one we can share.
    cv::Mat mine = frame.isContinuous() ? frame : frame.clone();
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, CANCEL_POLL,
                              [&] { return queue_.size() < queue_limit_ || broken_; })) {
        lock.unlock();
        check_cancel();
        lock.lock();
    }
    if (broken_) {
        lock.unlock();
        fail_broken_pipe();
    }
    queue_.push_back(mine);
    changed_.notify_all();
}

void EncoderRun::finish() {
    if (done_) return;
    bool broken;
    {
        std::unique_lock lock(mutex_);
        closing_ = true;
        changed_.notify_all();
        while (!changed_.wait_for(lock, CANCEL_POLL, [&] { return writer_done_; })) {
            lock.unlock();
            check_cancel();
            lock.lock();
        }
        broken = broken_;
    }
    writer_.join();
    if (broken) fail_broken_pipe();
    child_->close_stdin();
    std::optional<int> exited;
    while (!(exited = child_->wait_for(CANCEL_SECONDS))) check_cancel();
    lent_.clear();  // the encoder has read everything
    const int status = *exited;
    if (status != 0) {
        const std::string text = tail_of(*child_);
        abort();
        throw base::RunFailure("ffmpeg が失敗しました:\n" + text);
    }
    done_ = true;
}

void EncoderRun::abort() noexcept {
    if (done_) return;
    done_ = true;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        queue_.clear();
        changed_.notify_all();
    }
    // Kill first: a writer blocked on a full pipe returns once the reader is gone.
    child_->kill();
    if (writer_.joinable()) writer_.join();
    child_->close_stdin();
    lent_.clear();  // no reader is left
    std::error_code ec;
    std::filesystem::remove(out_path_, ec);
}

void EncoderRun::check_cancel() {
    if (cancel_ && cancel_->load()) {
        abort();
        throw base::Cancelled();
    }
}

long long EncoderRun::frames_written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

double EncoderRun::writer_cpu_seconds() const {
    std::lock_guard lock(mutex_);
    return writer_cpu_;
}

}  // namespace page_flip_video
