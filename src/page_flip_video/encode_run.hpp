// One run of the encoder for a build: frames go to ffmpeg's standard input from a writer
// thread, so the next frame is composed while the previous one is written; ffmpeg's error
// output is kept in an anonymous file; a failed or cancelled build kills the encoder and
// removes the half-written output. Both video builders use it.
//
// Thread safety: one EncoderRun is driven by one building thread; the writer thread is its own.
#pragma once

#include <condition_variable>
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

class EncoderRun {
public:
    // Starts `cmd` (the encoder's argument list) writing to `out_path`; frames must be
    // `width` × `height` RGB. Throws base::RunFailure when ffmpeg cannot be started.
    EncoderRun(const std::vector<std::string>& cmd, std::string out_path, int width, int height,
               std::size_t queue_frames = 3);
    // A run that was not finished is aborted: the encoder killed, the output removed.
    ~EncoderRun();
    EncoderRun(const EncoderRun&) = delete;
    EncoderRun& operator=(const EncoderRun&) = delete;

    // Queues one frame (RGB, width × height); the picture is shared with the writer thread, so
    // the caller must not draw into it afterwards. Blocks while the queue is full. When the encoder
    // has stopped reading, fails with "ffmpeg が途中で止まりました:" and the end of its error
    // output.
    void write(const cv::Mat& frame);

    // Sends the last frame, closes the input and waits. A non-zero exit fails with
    // "ffmpeg が失敗しました:" and the end of its error output.
    void finish();

    // Kills the encoder and removes the output file (errors ignored). Safe to call twice.
    void abort() noexcept;

    long long frames_written() const;

private:
    void writer_loop();
    [[noreturn]] void fail_broken_pipe();

    std::unique_ptr<base::Child> child_;
    std::string out_path_;
    std::size_t frame_bytes_;
    std::size_t queue_limit_;

    mutable std::mutex mutex_;  // guards queue_, closing_, broken_, written_
    std::condition_variable changed_;
    std::deque<cv::Mat> queue_;
    bool closing_ = false;   // no more frames will come
    bool broken_ = false;    // a write to the encoder failed
    long long written_ = 0;  // frames handed to the encoder

    std::thread writer_;  // drains queue_ into the encoder's input
    bool done_ = false;   // finished or aborted; touched by the building thread only
};

}  // namespace page_flip_video
