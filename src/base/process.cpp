#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/errors.hpp"

extern char** environ;

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

// The pipe size asked for; Linux grants up to /proc/sys/fs/pipe-max-size (1 MiB by default).
constexpr int PIPE_BYTES = 1 << 20;

[[noreturn]] void throw_errno(int err, const char* what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Our process must survive a child that closes its input early; the write then fails with
// EPIPE instead. Children get the default disposition back (see child_exec).
void ignore_sigpipe_once() {
    static const bool done = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// A file in memory: a child's error output then needs no temporary folder at all, so a
// read-only or full one cannot fail a build.
int anonymous_file() {
    const int fd = ::memfd_create("sorvane_stderr", MFD_CLOEXEC);
    if (fd < 0) throw_errno(errno, "memfd_create");
    return fd;
}

// What the child does between vfork and exec. It shares our memory and must only make system
// calls: no allocation, no locks. Any failure is written to `report` (closed on exec) as the
// errno value and the child ends.
struct ChildSetup {
    const char* path = nullptr;
    char* const* argv = nullptr;
    int fd_in = -1, fd_out = -1, fd_err = -1;  // -1: /dev/null
    bool own_group = false;
    pid_t parent = 0;
    int report = -1;
};

[[noreturn]] void child_exec(const ChildSetup& c) {
    // Signals we handle get their default action back before they are unblocked (the parent
    // blocked all of them around vfork), so no handler of ours runs in the child.
    // Signals we ignore on purpose (as nohup leaves SIGHUP) stay ignored, SIGPIPE apart.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &now) != 0) continue;
        if (sig == SIGPIPE || now.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    // The child dies with us: a build killed outright (kill -9) leaves no encoder behind.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != c.parent)
        err = errno ? errno : ESRCH;
    if (!err && c.own_group && ::setpgid(0, 0) != 0) err = errno;
    const int fds[3] = {c.fd_in, c.fd_out, c.fd_err};
    for (int target = 0; target < 3 && !err; ++target) {
        int fd = fds[target];
        if (fd < 0) fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
        if (fd < 0 || ::dup2(fd, target) < 0) err = errno;
    }
    if (!err) {
        ::execve(c.path, c.argv, environ);
        err = errno;
    }
    while (::write(c.report, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The program file argv[0] names: as it is when it has a slash, else the first match in PATH.
std::string program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path_env = std::getenv("PATH");
    std::string dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    throw_errno(ENOENT, name.c_str());
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
    return -1;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const SpawnOptions& opts) {
    if (argv.empty()) throw_errno(EINVAL, "spawn");
    ignore_sigpipe_once();

    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in_pipe, out_pipe})
            for (int k = 0; k < 2; ++k) close_fd(p[k]);
        close_fd(stderr_fd_);
    };
    try {
        if (opts.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
        if (opts.stdout_pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
        // Video frames are megabytes each: a larger pipe moves them in far fewer system calls
        // and wake-ups than the default 64 KiB. Failing to enlarge it is harmless.
        if (opts.stdin_pipe) ::fcntl(in_pipe[1], F_SETPIPE_SZ, PIPE_BYTES);
        if (opts.stdout_pipe) ::fcntl(out_pipe[0], F_SETPIPE_SZ, PIPE_BYTES);
        if (opts.stderr_capture) stderr_fd_ = anonymous_file();
    } catch (...) {
        cleanup();
        throw;
    }

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::string path;
    int report[2] = {-1, -1};
    try {
        path = program_path(argv[0]);
        if (::pipe2(report, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
    } catch (...) {
        cleanup();
        throw;
    }
    ChildSetup setup;
    setup.path = path.c_str();
    setup.argv = args.data();
    setup.fd_in = opts.stdin_pipe ? in_pipe[0] : -1;
    setup.fd_out = opts.stdout_pipe ? out_pipe[1] : -1;
    setup.fd_err = opts.stderr_capture ? stderr_fd_ : -1;
    setup.own_group = opts.own_process_group;
    setup.parent = ::getpid();
    setup.report = report[1];

    // No signal handler may run in the child while it still shares our memory.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::vfork();
    if (pid == 0) child_exec(setup);
    const int spawn_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close_fd(report[1]);
    int rc = pid < 0 ? spawn_errno : 0;
    if (pid > 0) {
        int child_err = 0;
        ssize_t n;
        while ((n = ::read(report[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof child_err)) {
            rc = child_err;
            int raw = 0;
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        } else {
            pid_ = pid;
        }
    }
    close_fd(report[0]);
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    if (rc != 0) {
        pid_ = -1;
        cleanup();
        throw_errno(rc, argv[0].c_str());
    }
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
}

Child::~Child() {
    if (pid_ > 0 && !status_) kill();
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
}

bool Child::write_stdin(const void* data, std::size_t size) {
    if (stdin_fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(stdin_fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // EPIPE: the child is gone or stopped reading
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Child::lend_stdin(const void* data, std::size_t size) {
    if (stdin_fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        iovec v{const_cast<char*>(p), size};
        const ssize_t n = ::vmsplice(stdin_fd_, &v, 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL || errno == ENOSYS || errno == EPERM)
                return write_stdin(p, size);  // no page lending here (a filter or another kernel)
            return false;                     // EPIPE: the child is gone or stopped reading
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t Child::stdin_pipe_bytes() const {
    if (stdin_fd_ < 0) return 0;
    const int n = ::fcntl(stdin_fd_, F_GETPIPE_SZ);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void Child::close_stdin() {
    close_fd(stdin_fd_);
}

std::string Child::read_stdout_all() {
    std::string out;
    if (stdout_fd_ < 0) return out;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close_fd(stdout_fd_);
    return out;
}

bool Child::try_reap(bool block) {
    if (status_) return true;
    int raw = 0;
    while (true) {
        const pid_t r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
        if (r == pid_) {
            status_ = decode_status(raw);
            return true;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        // ECHILD: someone else reaped it; treat as ended with an unknown status.
        status_ = -1;
        return true;
    }
}

int Child::wait() {
    close_stdin();
    try_reap(true);
    return *status_;
}

std::optional<int> Child::wait_for(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    auto pause = std::chrono::microseconds(200);
    while (!try_reap(false)) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    return *status_;
}

void Child::kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    try_reap(true);
}

std::string Child::stderr_text() const {
    std::string out;
    if (stderr_fd_ < 0) return out;
    char buf[65536];
    off_t off = 0;
    while (true) {
        const ssize_t n = ::pread(stderr_fd_, buf, sizeof buf, off);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        off += n;
    }
    return out;
}

RunResult run_process(const std::vector<std::string>& argv, std::string_view input,
                      double timeout_sec, bool capture_stdout, const std::atomic<bool>* cancel) {
    SpawnOptions opts;
    opts.stdin_pipe = !input.empty();
    opts.stdout_pipe = capture_stdout;
    Child child(argv, opts);
    RunResult res;

    const bool has_deadline = timeout_sec > 0;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_sec);

    // Feed and drain together so neither side can fill a pipe and stall the other; the input
    // end is non-blocking so a write never waits for more room than poll promised.
    if (opts.stdin_pipe)
        ::fcntl(child.stdin_fd(), F_SETFL, ::fcntl(child.stdin_fd(), F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    bool in_open = opts.stdin_pipe;
    bool out_open = capture_stdout;
    std::string& out = res.out;
    char buf[65536];
    // A cancel is looked at this often while the program runs.
    constexpr int CANCEL_POLL_MS = 100;
    auto cancelled = [&] {
        if (!cancel || !cancel->load()) return false;
        child.kill();
        return true;
    };
    while (in_open || out_open) {
        if (cancelled()) throw Cancelled();
        pollfd fds[2];
        int nfds = 0;
        int in_idx = -1, out_idx = -1;
        if (in_open) {
            in_idx = nfds;
            fds[nfds++] = {child.stdin_fd(), POLLOUT, 0};
        }
        if (out_open) {
            out_idx = nfds;
            fds[nfds++] = {child.stdout_fd(), POLLIN, 0};
        }
        int wait_ms = -1;
        if (has_deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) {
                child.kill();
                res.timed_out = true;
                res.status = -1;
                res.err = child.stderr_text();
                return res;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 1000));
        }
        if (cancel) wait_ms = wait_ms < 0 ? CANCEL_POLL_MS : std::min(wait_ms, CANCEL_POLL_MS);
        const int pr = ::poll(fds, static_cast<nfds_t>(nfds), wait_ms);
        if (pr < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, "poll");
        }
        if (in_idx >= 0 && fds[in_idx].revents) {
            if (fds[in_idx].revents & (POLLERR | POLLHUP)) {
                child.close_stdin();
                in_open = false;
            } else {
                const std::size_t chunk = std::min<std::size_t>(input.size() - written, 65536);
                const ssize_t n = ::write(child.stdin_fd(), input.data() + written, chunk);
                if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    child.close_stdin();
                    in_open = false;
                } else if (n > 0) {
                    written += static_cast<std::size_t>(n);
                    if (written == input.size()) {
                        child.close_stdin();
                        in_open = false;
                    }
                }
            }
        }
        if (out_idx >= 0 && fds[out_idx].revents) {
            const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                out_open = false;
            }
        }
    }

    if (has_deadline || cancel) {
        child.close_stdin();
        std::optional<int> st;
        while (!st) {
            if (cancelled()) throw Cancelled();
            const double left =
                has_deadline ? std::chrono::duration<double>(deadline - Clock::now()).count() : 1e9;
            st = child.wait_for(std::clamp(left, 0.0, CANCEL_POLL_MS / 1000.0));
            if (!st && has_deadline && left <= CANCEL_POLL_MS / 1000.0) break;
        }
        if (!st) {
            child.kill();
            res.timed_out = true;
            res.status = -1;
            res.err = child.stderr_text();
            return res;
        }
        res.status = *st;
    } else {
        res.status = child.wait();
    }
    res.err = child.stderr_text();
    return res;
}

bool process_alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace base
