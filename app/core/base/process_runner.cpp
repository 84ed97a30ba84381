#include "core/base/process_runner.h"

#include <algorithm>
#include <exception>

#include "core/base/path_text.h"
#include "core/base/process_child.h"

namespace clipwise::process {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the stream threads may still take once everything in the child's group is gone.
constexpr milliseconds kStreamsAfterKill{1000};

milliseconds elapsed_since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Waits until the child has exited or `limit` has passed, whatever else wakes the wait.
bool wait_for_exit(detail::Child& child, milliseconds limit) {
    const auto deadline = detail::deadline_after(limit);
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (child.wait_for_exit(std::max(left, milliseconds(0)))) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

std::string stuck_message(const std::filesystem::path& program) {
    return "The program " + paths::to_utf8(program.filename()) + " (" + paths::to_utf8(program) +
           ") did not end after it was stopped and killed. It may be waiting for a drive or "
           "network share that no longer answers.";
}

// Kills the child and waits `kill_wait` for it to end; a child that is still there then fails
// the run (the caller gives it up to the system).
void kill_child(detail::Child& child, const ProcessOptions& options) {
    child.kill_tree();
    if (!wait_for_exit(child, std::max(options.kill_wait, milliseconds(0)))) {
        throw ProcessStuckError(stuck_message(options.program));
    }
}

// Ends a child that is still running: terminate, wait for the grace period, kill, wait for the
// kill. Whatever the child left behind in its group is killed once the child itself is gone.
void end_child(detail::Child& child, const ProcessOptions& options, ProcessResult& result) {
    child.terminate_tree();
    if (!wait_for_exit(child, std::max(options.terminate_grace, milliseconds(0)))) {
        result.killed = true;
        kill_child(child, options);
    }
    child.kill_tree();
}

// Waits for the child while polling the stop request, the time limit and the collectors.
void supervise(detail::Child& child, const ProcessOptions& options,
               const detail::OutputStreams& streams, Clock::time_point start,
               ProcessResult& result) {
    const milliseconds poll = std::max(options.poll_interval, milliseconds(1));
    const bool limited = options.timeout > milliseconds(0);
    for (;;) {
        if (cancel_requested(options.cancel)) {
            result.cancelled = true;
            break;
        }
        const milliseconds used = elapsed_since(start);
        if (limited && used >= options.timeout) {
            result.timed_out = true;
            break;
        }
        if (streams.stop_wanted()) {
            break;
        }
        const milliseconds step = limited ? std::min(poll, options.timeout - used) : poll;
        if (child.wait_for_exit(step)) {
            return;
        }
    }
    end_child(child, options, result);
}

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
    const auto start = Clock::now();
    if (options.program.empty() || !options.program.is_absolute()) {
        ProcessResult result;
        result.start_error =
            "The program path is not absolute: \"" + paths::to_utf8(options.program) + "\"";
        return result;
    }

    detail::OutputStreams streams{
        detail::OutputCollector(options.stdout_limit, options.on_stdout_line,
                                options.on_stdout_data),
        detail::OutputCollector(options.stderr_limit, options.on_stderr_line,
                                options.on_stderr_data)};
    std::string error;
    std::unique_ptr<detail::Child> child = detail::start_child(options, streams, error);
    if (!child) {
        ProcessResult result;
        result.start_error = error.empty() ? "The program could not be started." : error;
        result.elapsed = elapsed_since(start);
        return result;
    }
    return detail::supervise_child(std::move(child), options, streams, start);
}

namespace detail {

ProcessResult supervise_child(std::unique_ptr<Child> child, const ProcessOptions& options,
                              OutputStreams& streams, Clock::time_point start) {
    ProcessResult result;
    result.started = true;

    std::exception_ptr failure;
    try {
        try {
            supervise(*child, options, streams, start, result);
        } catch (const ProcessStuckError&) {
            throw;
        } catch (...) {
            // `cancel` threw: the child must not outlive the call either way.
            failure = std::current_exception();
            kill_child(*child, options);
            child->kill_tree();
        }
    } catch (const ProcessStuckError&) {
        // Nothing more can be done for it here; the system ends it when it can.
        child->abandon();
        throw;
    }

    // The child has exited. A process it left behind may still hold the output pipes open.
    if (!child->wait_for_streams(std::max(options.output_drain, milliseconds(0)))) {
        child->kill_tree();
        child->wait_for_streams(kStreamsAfterKill);
    }
    child->finish(result);
    child.reset();

    result.stdout_overflow = streams.standard_output.overflowed();
    result.stderr_overflow = streams.standard_error.overflowed();
    result.stdout_text = streams.standard_output.take_text();
    result.stderr_text = streams.standard_error.take_text();
    result.elapsed = elapsed_since(start);

    if (!failure) {
        failure = streams.standard_output.callback_failure();
    }
    if (!failure) {
        failure = streams.standard_error.callback_failure();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

}  // namespace detail

}  // namespace clipwise::process
