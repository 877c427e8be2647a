// A background job of the window: a detached thread that reports its end through a latch, so
// that the window never waits for it unless it chooses to (closing gives a running build a
// short, bounded wait to kill its encoder and remove its unfinished file) and a job still
// running when the process ends does not keep it alive or abort it.
//
// Thread safety: every member may be used from any thread. The job owns copies of what it
// uses; shared state (the queue, the cancel flag) is held by shared_ptr so it outlives the
// window if the job does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace koma_gui {

class Worker {
public:
    // Starts `job` on a new thread at once.
    static std::shared_ptr<Worker> start(std::function<void()> job);

    bool alive() const;
    // Waits at most `limit` for the job to end; true when it has ended.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool done_ = false;  // guarded by mu_
};

}  // namespace koma_gui
