// Splitting row loops over OpenCV's worker threads, and a way for one thread to do its own
// work serially.
//
// A video build streams its frames to an encoder that keeps every core busy: dividing a
// frame's work over threads then gains no time, while waking, synchronising and spinning the
// workers costs CPU the encoder needs. The building thread therefore holds a SerialScope while
// it composes; the window's preview, which waits for its pictures, keeps the threads.
//
// Thread safety: the serial request belongs to the thread that makes it.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

namespace raster {

namespace detail {
inline bool& serial_flag() {
    thread_local bool serial = false;
    return serial;
}
}  // namespace detail

// While alive, parallel_rows called on this thread runs on this thread alone. Scopes nest.
class SerialScope {
public:
    SerialScope() : before_(detail::serial_flag()) { detail::serial_flag() = true; }
    ~SerialScope() { detail::serial_flag() = before_; }
    SerialScope(const SerialScope&) = delete;
    SerialScope& operator=(const SerialScope&) = delete;

private:
    bool before_;
};

// Whether parallel_rows on this thread runs serially.
inline bool serial_work() {
    return detail::serial_flag();
}

// Calls `body` on pieces of `range` that together cover it once: over OpenCV's worker
// threads, or with the whole range on this thread inside a SerialScope. The body must not
// depend on how the range is divided.
template <typename Body>
void parallel_rows(const cv::Range& range, Body&& body) {
    if (range.empty()) return;
    if (serial_work()) {
        body(range);
        return;
    }
    cv::parallel_for_(range, [&](const cv::Range& piece) { body(piece); });
}

}  // namespace raster
