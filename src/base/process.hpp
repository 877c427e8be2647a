// Child processes (ffmpeg, fc-list, xdg-open) started from an argument vector, never through a
// shell, so no file name or user text can change what runs. The child's standard error goes to
// an anonymous temporary file, so a chatty child can never block on a full pipe.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct SpawnOptions {
    bool stdin_pipe = false;     // else the child reads /dev/null
    bool stdout_pipe = false;    // else the child's output is discarded
    bool stderr_capture = true;  // else discarded
    // Start the child in a process group of its own, so a Ctrl-C typed at the terminal reaches
    // only us and we decide how the child ends (the encoder is killed and its file removed).
    bool own_process_group = false;
};

// A running child. Not copyable; the destructor kills and reaps a child still running.
// One Child is used by one thread at a time.
class Child {
public:
    // Starts argv[0] (looked up in PATH when it has no slash). Throws std::system_error when the
    // program cannot be started (for example ENOENT when it does not exist).
    Child(const std::vector<std::string>& argv, const SpawnOptions& opts);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Writes every byte to the child's standard input; false when the child has closed it
    // (broken pipe). Never raises SIGPIPE.
    bool write_stdin(const void* data, std::size_t size);
    // Like write_stdin, but lends the memory pages to the pipe instead of copying them into it
    // (vmsplice): the child reads straight from the caller's memory. The bytes must therefore
    // stay unchanged until the child has read them, which is certain once stdin_pipe_bytes()
    // more bytes have been given to the pipe after them, or once the child has ended. Copies
    // where the system cannot lend pages.
    bool lend_stdin(const void* data, std::size_t size);
    // How many bytes the pipe to the child's input holds at most (0 without that pipe).
    std::size_t stdin_pipe_bytes() const;
    void close_stdin();

    // Reads the child's standard output to its end.
    std::string read_stdout_all();

    // Waits for the child to end; returns its exit status (negative signal number when killed
    // by a signal). With a time-out, returns nullopt when the child is still running after it.
    int wait();
    std::optional<int> wait_for(double seconds);

    // Kills the child (SIGKILL) and reaps it. Harmless when it has already ended.
    void kill();

    bool finished() const { return status_.has_value(); }

    // The parent's ends of the pipes (-1 when closed or not piped), for polling.
    int stdin_fd() const { return stdin_fd_; }
    int stdout_fd() const { return stdout_fd_; }

    // What the child wrote to its standard error so far (all of it, as bytes).
    std::string stderr_text() const;

private:
    bool try_reap(bool block);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;  // the anonymous file the child writes its standard error into
    std::optional<int> status_;
};

struct RunResult {
    int status = -1;         // exit status, negative signal number, or -1 after a time-out
    bool timed_out = false;  // killed because the time-out passed
    std::string out;         // standard output (when captured)
    std::string err;         // standard error
};

// Runs a program to its end: feeds `input` to its standard input, captures its standard output
// and standard error, and kills it when `timeout_sec` (> 0) passes. Throws std::system_error
// when the program cannot be started. When `cancel` (null: none) is set while the program runs,
// it is killed within a tenth of a second and base::Cancelled is thrown.
RunResult run_process(const std::vector<std::string>& argv, std::string_view input = {},
                      double timeout_sec = 0.0, bool capture_stdout = true,
                      const std::atomic<bool>* cancel = nullptr);

// True while a process with this id exists, ours to signal or not (a process of another user
// answers EPERM but is alive).
bool process_alive(pid_t pid);

// CPU time the calling thread has used, in seconds.
double thread_cpu_seconds();

}  // namespace base
