#include "koma_gui/worker.hpp"

#include <thread>

namespace koma_gui {

std::shared_ptr<Worker> Worker::start(std::function<void()> job) {
    auto w = std::make_shared<Worker>();
    std::thread([w, job = std::move(job)] {
        // A job reports its own failures through the queue; nothing may escape the thread.
        try {
            job();
        } catch (...) {
        }
        {
            std::lock_guard lock(w->mu_);
            w->done_ = true;
        }
        w->cv_.notify_all();
    }).detach();
    return w;
}

bool Worker::alive() const {
    std::lock_guard lock(mu_);
    return !done_;
}

bool Worker::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return done_; });
}

}  // namespace koma_gui
