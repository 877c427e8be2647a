// The three ways a run can fail. Library code throws these; only the command lines and the
// window decide what to show. Messages are Japanese UTF-8 text meant for the user as they are.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>

namespace base {

// Bad or inconsistent settings or data. The window shows it as a warning; builders turn it into
// a RunFailure with the same text.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends a build or a run; the message is shown to the user unchanged.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when the user's cancel flag is seen set.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error(MESSAGE) {}
    static constexpr const char* MESSAGE = "中止しました";
};

// Raises Cancelled when `cancel` (null: none) is set; builders call it before every frame.
inline void check_cancel(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load()) throw Cancelled();
}

// A short Japanese description of a file-system error code ("見つかりません" for a missing
// file), for messages that name the file themselves.
std::string describe_error(const std::error_code& ec);

}  // namespace base
