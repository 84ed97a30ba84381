#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "core/base/process_child.h"

extern char** environ;

namespace clipwise::process::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string system_message(int code) {
    return std::generic_category().message(code);
}

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends close on exec, so no other child inherits them; the started child duplicates its
// ends onto its standard streams, which clears that flag for them alone.
bool open_pipe(Pipe& pipe, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = system_message(errno);
        return false;
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    return true;
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A level-triggered wake-up that poll() can wait on together with other descriptors.
class WakePipe {
public:
    bool open(std::string& error) {
        if (!open_pipe(pipe_, error)) {
            return false;
        }
        set_nonblocking(pipe_.read.get());
        set_nonblocking(pipe_.write.get());
        return true;
    }
    int fd() const { return pipe_.read.get(); }
    void raise() const {
        const char byte = 1;
        // A full pipe is already raised.
        [[maybe_unused]] auto ignored = ::write(pipe_.write.get(), &byte, 1);
    }
    void clear() const {
        char buffer[64];
        while (::read(pipe_.read.get(), buffer, sizeof buffer) > 0) {
        }
    }

private:
    Pipe pipe_;
};

int poll_timeout(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Process-wide environment plus the caller's changes, as "NAME=value" entries.
std::vector<std::string> merged_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        if (!changes.contains(name)) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What the child needs between the fork and the exec, prepared beforehand: a process forked
// from a threaded one may only make async-signal-safe calls until it runs the program (no
// allocation, no locks, no logging).
struct ExecPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_directory;  // nullptr: this process's
    int input;                      // the child's standard input; -1: the null device
    int output;
    int errors;
    int report;  // close-on-exec: receives errno when a step fails, nothing when the exec works
    pid_t parent;
};

// A close-on-exec copy of `fd` above the standard streams, so that putting one stream in place
// can never close the source of another (this process may run with a standard stream closed,
// and then a pipe can get its number).
int lift(int fd) {
    return fd < 0 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

[[noreturn]] void fail_in_child(int report) {
    const int reason = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(report, &reason, sizeof reason);
    ::_exit(127);
}

[[noreturn]] void run_in_child(const ExecPlan& plan) {
    // Default dispositions first: a handler of this program (the one that asks it to end) must
    // never run in the child. Every signal stays blocked until then.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &default_action, nullptr);  // refused for KILL, STOP: harmless
    }
    const int report = lift(plan.report);
    if (report < 0) {
        ::_exit(127);
    }
    // Its own process group, so that terminate and kill reach what it starts.
    if (::setpgid(0, 0) != 0) {
        fail_in_child(report);
    }
#ifdef __linux__
    // Killed when this program ends, however it ends (a kill -9 or a crash included), so that
    // no ffmpeg or runner goes on working for nobody. The signal follows the thread that
    // started the child; that thread waits in run_process until the child is gone.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        fail_in_child(report);
    }
    // A parent that ended before the request was made would never send it.
    if (::getppid() != plan.parent) {
        ::_exit(127);
    }
#endif
    const int input =
        plan.input >= 0 ? lift(plan.input) : lift(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int output = lift(plan.output);
    const int errors = lift(plan.errors);
    if (input < 0 || output < 0 || errors < 0 || ::dup2(input, STDIN_FILENO) < 0 ||
        ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0) {
        fail_in_child(report);
    }
    if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0) {
        fail_in_child(report);
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    fail_in_child(report);
}

using RunningGroups = RunningChildren<pid_t>;

class PosixChild final : public Child {
public:
    PosixChild(pid_t pid, WakePipe events, WakePipe abandon)
        : pid_(pid), events_(std::move(events)), abandon_(std::move(abandon)) {
        RunningGroups::instance().add(pid_);
#ifdef SYS_pidfd_open
        // Lets the waits sleep until the child exits; without it they fall back to short naps.
        pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
#endif
    }

    ~PosixChild() override {
        if (!reaped_ && !abandoned_) {
            kill_tree();
            ProcessResult ignored;
            finish(ignored);
        }
    }

    // Starts the collector threads and, with input text, the writer; the descriptors are
    // the parent's ends of the pipes.
    void start_threads(Fd output, Fd errors, Fd input, const std::optional<std::string>& text,
                       OutputStreams& streams) {
        threads_.start([this, fd = std::move(output), &streams]() mutable {
            collect(fd, streams.standard_output);
        });
        threads_.start([this, fd = std::move(errors), &streams]() mutable {
            collect(fd, streams.standard_error);
        });
        if (input.valid()) {
            threads_.start([this, fd = std::move(input), &text]() mutable { feed(fd, *text); });
        }
    }

    bool wait_for_exit(milliseconds limit) override {
        const auto deadline = deadline_after(limit);
        milliseconds nap{1};
        for (;;) {
            if (has_exited()) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            pollfd fds[2] = {{events_.fd(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
            int timeout = poll_timeout(deadline);
            if (!pidfd_.valid()) {
                timeout = timeout < 0 ? static_cast<int>(nap.count())
                                      : std::min(timeout, static_cast<int>(nap.count()));
                nap = std::min(nap * 2, milliseconds(50));
            }
            const int ready = ::poll(fds, pidfd_.valid() ? 2 : 1, timeout);
            if (ready > 0 && fds[0].revents != 0) {
                events_.clear();
                return has_exited();
            }
        }
    }

    void terminate_tree() override {
        signal_group(SIGTERM);
    }
    void kill_tree() override {
        signal_group(SIGKILL);
    }

    bool wait_for_streams(milliseconds limit) override {
        return threads_.wait_for(limit);
    }

    void finish(ProcessResult& result) override {
        abandon_.raise();
        threads_.join();
        if (reaped_) {
            return;
        }
        RunningGroups::instance().remove(pid_);
        int status = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(pid_, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        reaped_ = true;
        if (reaped != pid_) {
            return;  // reaped elsewhere (SIGCHLD ignored): the status is lost
        }
        if (WIFEXITED(status)) {
            result.exited = true;
            result.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }

    void abandon() override {
        abandoned_ = true;
        RunningGroups::instance().remove(pid_);
        abandon_.raise();
        threads_.join();
        // Whenever it does end, it is reaped here rather than left a zombie.
        std::thread([pid = pid_] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

private:
    bool has_exited() {
        if (exited_) {
            return true;
        }
        siginfo_t info{};
        info.si_pid = 0;
        // WNOWAIT leaves the child a zombie: its id, and so its group's, stays ours to signal.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            exited_ = info.si_pid == pid_;
        } else if (errno == ECHILD) {
            exited_ = true;
        }
        return exited_;
    }

    void signal_group(int signal) {
        if (!reaped_) {
            ::kill(-pid_, signal);
        }
    }

    // Stream threads: waits until `fd` is ready for `events`. False when told to give up.
    bool wait_until_ready(int fd, short events) const {
        for (;;) {
            pollfd fds[2] = {{fd, events, 0}, {abandon_.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) >= 0) {
                return fds[1].revents == 0;
            }
            if (errno != EINTR) {
                return false;
            }
        }
    }

    // Collector thread: reads the stream until its end or until told to give up.
    void collect(Fd& fd, OutputCollector& sink) {
        set_nonblocking(fd.get());
        std::vector<char> buffer(64 * 1024);
        bool asked = false;
        for (;;) {
            if (!wait_until_ready(fd.get(), POLLIN)) {
                break;
            }
            const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
            if (count > 0) {
                sink.append(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
                if (!asked && sink.stop_wanted()) {
                    asked = true;
                    events_.raise();
                }
                continue;
            }
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            break;
        }
        fd.reset();
        sink.finish();
        if (!asked && sink.stop_wanted()) {
            events_.raise();
        }
    }

    // Writer thread: writes the input text, then closes the pipe so that the child reads its
    // end. SIGPIPE stays blocked here, so a child that stops reading only fails the write.
    void feed(Fd& fd, const std::string& text) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        set_nonblocking(fd.get());
        std::size_t offset = 0;
        bool broken = false;
        while (offset < text.size()) {
            if (!wait_until_ready(fd.get(), POLLOUT)) {
                break;
            }
            const std::size_t piece = std::min<std::size_t>(text.size() - offset, 64 * 1024);
            const ssize_t written = ::write(fd.get(), text.data() + offset, piece);
            if (written > 0) {
                offset += static_cast<std::size_t>(written);
            } else if (written < 0 && errno != EINTR && errno != EAGAIN) {
                broken = errno == EPIPE;
                break;
            }
        }
        fd.reset();
        if (broken) {
            const timespec no_wait{};
            ::sigtimedwait(&pipe_signal, nullptr, &no_wait);
        }
    }

    pid_t pid_;
    Fd pidfd_;
    WakePipe events_;   // a collector asks the supervisor for attention
    WakePipe abandon_;  // the supervisor tells the stream threads to give up
    bool exited_ = false;
    bool reaped_ = false;
    bool abandoned_ = false;
    StreamThreads threads_;  // last: joined before the pipes above close
};

}  // namespace

std::unique_ptr<Child> start_child(const ProcessOptions& options, OutputStreams& streams,
                                   std::string& error) {
    Pipe output;
    Pipe errors;
    Pipe input;
    WakePipe events;
    WakePipe abandon;
    if (!open_pipe(output, error) || !open_pipe(errors, error) || !events.open(error) ||
        !abandon.open(error)) {
        return nullptr;
    }
    if (options.standard_input && !open_pipe(input, error)) {
        return nullptr;
    }

    Pipe report;
    if (!open_pipe(report, error)) {
        return nullptr;
    }

    std::vector<std::string> arguments;
    arguments.reserve(options.arguments.size() + 1);
    arguments.push_back(options.program.native());
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (!options.environment.empty()) {
        environment = merged_environment(options.environment);
        envp = pointers_to(environment);
    }

    const ExecPlan plan{
        .program = options.program.c_str(),
        .argv = argv.data(),
        .envp = envp.empty() ? environ : envp.data(),
        .working_directory =
            options.working_directory.empty() ? nullptr : options.working_directory.c_str(),
        .input = options.standard_input ? input.read.get() : -1,
        .output = output.write.get(),
        .errors = errors.write.get(),
        .report = report.write.get(),
        .parent = ::getpid(),
    };
    // Blocked across the fork, so that no handler of this program runs in the child before the
    // child has put the default ones back.
    sigset_t all_signals;
    sigset_t previous;
    sigfillset(&all_signals);
    ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        run_in_child(plan);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        error = system_message(fork_error);
        return nullptr;
    }
    // The report pipe closes at the exec; a number on it is the reason the program did not run.
    report.write.reset();
    int reason = 0;
    ssize_t got;
    do {
        got = ::read(report.read.get(), &reason, sizeof reason);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof reason)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = system_message(reason);
        return nullptr;
    }

    // The child holds its own ends now; closing ours lets the streams reach their end.
    output.write.reset();
    errors.write.reset();
    input.read.reset();

    auto child = std::make_unique<PosixChild>(pid, std::move(events), std::move(abandon));
    try {
        child->start_threads(std::move(output.read), std::move(errors.read), std::move(input.write),
                             options.standard_input, streams);
    } catch (const std::system_error& failure) {
        error = failure.what();
        return nullptr;  // the destructor ends the child and reaps it
    }
    return child;
}

}  // namespace clipwise::process::detail

namespace clipwise::process {

void kill_running_children() noexcept {
    try {
        detail::RunningGroups::instance().end_all([](pid_t group) { ::kill(-group, SIGKILL); });
    } catch (...) {
        // A lock that cannot be taken: the children end with the program anyway.
    }
}

}  // namespace clipwise::process
