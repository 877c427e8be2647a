#include "page_flip_video/encode_run.hpp"

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/errors.hpp"
#include "base/text.hpp"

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

// The encoder's complaint as users see it: its last 800 characters.
std::string tail_of(const base::Child& child) {
    return base::utf8_tail(child.stderr_text(), 800);
}

}  // namespace

EncoderRun::EncoderRun(const std::vector<std::string>& cmd, std::string out_path, int width,
                       int height, std::size_t queue_frames)
    : out_path_(std::move(out_path)),
      frame_bytes_(static_cast<std::size_t>(width) * height * 3),
      queue_limit_(std::max<std::size_t>(1, queue_frames)) {
    base::SpawnOptions opts;
    opts.stdin_pipe = true;
    opts.own_process_group = true;
    try {
        child_ = std::make_unique<base::Child>(cmd, opts);
    } catch (const std::system_error& e) {
        throw base::RunFailure("ffmpeg を起動できません: " + std::string(e.what()));
    }
    writer_ = std::thread([this] { writer_loop(); });
}

EncoderRun::~EncoderRun() {
    if (!done_) abort();
}

void EncoderRun::writer_loop() {
    while (true) {
        cv::Mat frame;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;  // closing and drained
            frame = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
        }
        const bool ok = child_->write_stdin(frame.data, frame_bytes_);
        std::lock_guard lock(mutex_);
        if (!ok) {
            broken_ = true;
            queue_.clear();
            changed_.notify_all();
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
    changed_.wait(lock, [&] { return queue_.size() < queue_limit_ || broken_; });
    if (broken_) {
        lock.unlock();
        fail_broken_pipe();
    }
    queue_.push_back(mine);
    changed_.notify_all();
}

void EncoderRun::finish() {
    if (done_) return;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    writer_.join();
    bool broken;
    {
        std::lock_guard lock(mutex_);
        broken = broken_;
    }
    if (broken) fail_broken_pipe();
    child_->close_stdin();
    const int status = child_->wait();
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
    std::error_code ec;
    std::filesystem::remove(out_path_, ec);
}

long long EncoderRun::frames_written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

}  // namespace page_flip_video
