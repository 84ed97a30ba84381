#include "core/base/interrupts.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/base/process_runner.h"

namespace clipwise::interrupts {

namespace {

// Written from a signal handler: it has to be lock-free there.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_signal{0};

std::mutex& handler_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& handler() {
    static std::function<void()> on_request;
    return on_request;
}

}  // namespace

bool requested() noexcept {
    return g_signal.load(std::memory_order_relaxed) != 0;
}

void set_handler(std::function<void()> on_request) {
    std::lock_guard lock(handler_mutex());
    handler() = std::move(on_request);
}

namespace detail {

bool record(int signal) noexcept {
    int none = 0;
    return g_signal.compare_exchange_strong(none, signal);
}

int recorded_signal() noexcept {
    return g_signal.load();
}

void call_handler() {
    std::lock_guard lock(handler_mutex());
    if (handler()) {
        try {
            handler()();
        } catch (...) {
            // The work still stops through the cancel checks; GRACE bounds the rest.
        }
    }
}

void end_now(int exit_code) {
    process::kill_running_children();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

}  // namespace detail

}  // namespace clipwise::interrupts
