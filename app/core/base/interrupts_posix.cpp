#include "core/base/interrupts.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace clipwise::interrupts {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The self-pipe: the handler writes a byte, the watcher thread reads it. Written before the
// handlers are installed and never closed.
int g_wake_read = -1;
int g_wake_write = -1;

// Only async-signal-safe work: an atomic store and a write().
extern "C" void on_signal(int signal) {
    const int saved = errno;
    detail::record(signal);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_wake_write, &byte, 1);
    errno = saved;
}

// Waits for requests on the pipe: how many arrived, 0 when `timeout_ms` passed first (-1: no
// limit).
int wait_for_requests(int timeout_ms) {
    for (;;) {
        pollfd ready{g_wake_read, POLLIN, 0};
        const int result = ::poll(&ready, 1, timeout_ms);
        if (result > 0) {
            char bytes[16];
            const ssize_t count = ::read(g_wake_read, bytes, sizeof bytes);
            if (count > 0) {
                return static_cast<int>(count);
            }
        } else if (result == 0 || errno != EINTR) {
            return 0;
        }
    }
}

// The first request runs the handler while the work stops by the cancel checks. Then either
// the program ends by itself, or GRACE passes or a second request comes, and the children are
// killed and the program ends here.
void watch() {
    int seen = 0;
    while (seen == 0) {
        seen = wait_for_requests(-1);
    }
    if (seen == 1) {
        detail::call_handler();
        const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(GRACE);
        wait_for_requests(static_cast<int>(grace.count()));
    }
    detail::end_now(128 + detail::recorded_signal());
}

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        // A full pipe already holds a wake-up; the handler must never block on it.
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        g_wake_read = fds[0];
        g_wake_write = fds[1];
        try {
            std::thread(watch).detach();
        } catch (const std::system_error&) {
            return;  // without the watcher the default actions stay
        }
        for (const int signal : kSignals) {
            struct sigaction previous {};
            ::sigaction(signal, nullptr, &previous);
            if (previous.sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = on_signal;
            sigfillset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(signal, &action, nullptr);
        }
    });
}

void end_as_requested() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int signal = detail::recorded_signal();
    if (signal != 0) {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        ::sigaction(signal, &default_action, nullptr);
        sigset_t just_this;
        sigemptyset(&just_this);
        sigaddset(&just_this, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
        ::kill(::getpid(), signal);
    }
    std::_Exit(128 + signal);
}

}  // namespace clipwise::interrupts
