// One run of the encoder for a build: frames go to ffmpeg's standard input from a writer
// thread, so the next frame is composed while the previous one is written. The frames' pages
// are lent to the pipe rather than copied into it (ffmpeg reads straight from our memory), so a
// frame stays referenced until the pipe can no longer hold any of it; ffmpeg's error
// output is kept in an anonymous file; a failed or cancelled build kills the encoder and
// removes the half-written output. Both video builders use it.
//
// Thread safety: one EncoderRun is driven by one building thread; the writer thread is its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"

namespace page_flip_video {

// `folder` joined with `prefix` and the local time, as "koma_20250131_235959.mp4" for the
// prefix "koma_": the builders' automatic output name.
std::string auto_output_path(const std::filesystem::path& folder, const std::string& prefix);

// Where one build writes its video. The encoder writes a private working file beside the final
// name (".{name}.sorvane-{pid}-{n}{ext}"), which replaces the final file only when the build is
// finished: a cancelled, failed or killed build never leaves a half video under the final name,
// and two builds to one name each write a whole file (the later one wins). Working files left by
// processes that no longer exist are removed when the next build reserves a name in the folder.
//
// Thread safety: one OutputFile is used by one thread; reserving names is safe between threads
// and processes (the folder is locked while a name is chosen).
class OutputFile {
public:
    // With an empty `out_path` the name is automatic (`auto_output_path(folder, prefix)`), with
    // "_2", "_3", … added when that name is taken by a file or by another build's working file.
    // Throws base::RunFailure when the working file cannot be created in the output folder.
    OutputFile(const std::string& out_path, const std::filesystem::path& folder,
               const std::string& prefix);
    // Removes the working file unless committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& final_path() const { return final_; }
    const std::string& work_path() const { return work_; }

    // Renames the finished working file over the final name. Throws base::RunFailure.
    void commit();

private:
    std::string final_, work_;
    bool committed_ = false;
};

// Removes the working files in `folder` whose process no longer exists; returns how many.
int remove_stale_work_files(const std::filesystem::path& folder);

class EncoderRun {
public:
    // Starts `cmd` (the encoder's argument list) writing to `out_path`; frames must be
    // `width` × `height` RGB. Throws base::RunFailure when ffmpeg cannot be started. While a
    // call waits for the encoder, `cancel` (null: none) is looked at every tenth of a second: once
    // set, the run is aborted and base::Cancelled thrown, even when the encoder has stopped
    // reading (an input that never delivers data must not make the build unstoppable).
    EncoderRun(const std::vector<std::string>& cmd, std::string out_path, int width, int height,
               const std::atomic<bool>* cancel = nullptr, std::size_t queue_frames = 3);
    // A run that was not finished is aborted: the encoder killed, the output removed.
    ~EncoderRun();
    EncoderRun(const EncoderRun&) = delete;
    EncoderRun& operator=(const EncoderRun&) = delete;

    // Queues one frame (RGB, width × height); the picture is shared with the writer thread, so
    // the caller must not draw into it afterwards. Blocks while the queue is full (a cancel
    // ends the wait). When the encoder
    // has stopped reading, fails with "ffmpeg が途中で止まりました:" and the end of its error
    // output.
    void write(const cv::Mat& frame);

    // Sends the last frame, closes the input and waits. A non-zero exit fails with
    // "ffmpeg が失敗しました:" and the end of its error output.
    void finish();

    // Kills the encoder and removes the output file (errors ignored). Safe to call twice.
    void abort() noexcept;

    long long frames_written() const;

    // CPU seconds the writer thread has spent handing frames to the encoder, once it has ended
    // (after finish() or abort()); 0 before.
    double writer_cpu_seconds() const;

private:
    void writer_loop();
    [[noreturn]] void fail_broken_pipe();
    // Aborts and throws base::Cancelled when the cancel flag is set.
    void check_cancel();

    std::unique_ptr<base::Child> child_;
    std::string out_path_;
    const std::atomic<bool>* cancel_;
    std::size_t frame_bytes_;
    std::size_t queue_limit_;

    mutable std::mutex
        mutex_;  // guards queue_, closing_, broken_, written_, writer_done_, writer_cpu_
    std::condition_variable changed_;
    std::deque<cv::Mat> queue_;
    bool closing_ = false;      // no more frames will come
    bool broken_ = false;       // a write to the encoder failed
    long long written_ = 0;     // frames handed to the encoder
    bool writer_done_ = false;  // the writer thread has left its loop
    double writer_cpu_ = 0;     // its CPU seconds, set as it leaves

    // Frames whose pages the pipe may still be reading, each with the count of bytes handed
    // over up to its end; the writer thread's while it runs, then the building thread's.
    std::deque<std::pair<cv::Mat, std::uint64_t>> lent_;
    std::uint64_t handed_ = 0;
    std::size_t pipe_bytes_ = 0;

    std::thread writer_;  // drains queue_ into the encoder's input
    bool done_ = false;   // finished or aborted; touched by the building thread only
};

}  // namespace page_flip_video
