#pragma once

// The one way the program starts child processes (ffmpeg, ffprobe, the media downloader, the
// llama.cpp runner, the diarization child). Arguments are passed as a list, never through a
// shell. On Windows the child starts without a console window.
//
// Both output pipes are drained by collector threads while the caller's thread polls for a
// stop request and the time limit; a stop or time-out ends the child with terminate → wait →
// kill → wait. A child that does not end even after it was killed fails the run. A request to
// end the whole program (Ctrl+C, see interrupts.h) counts as a stop of every run.
//
// No child outlives the program, however the program ends: on Linux the system kills a child
// whose parent is gone, and on Windows each child runs in a job that ends with the program.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/callbacks.h"
#include "core/base/errors.h"

namespace clipwise::process {

// How much of one output stream is kept in memory.
struct OutputLimit {
    std::size_t max_bytes = 8 * 1024 * 1024;
    // Keep the last `max_bytes` (error text: the end matters) instead of the first.
    bool keep_tail = false;
    // End the child once the stream has produced more than `max_bytes`.
    bool stop_on_overflow = false;
};

// Called from a collector thread with each complete line (without its line ending; "\r" also
// ends a line, so progress bars that redraw in place arrive as lines).
using LineFn = std::function<void(const std::string& line)>;

// Called from a collector thread with each piece of output as it is read, before any line
// splitting: for a reader that cannot wait for a line end (the tokens of a language model).
using DataFn = std::function<void(std::string_view piece)>;

struct ProcessOptions {
    std::filesystem::path program;  // absolute path of the executable
    std::vector<std::string> arguments;
    std::filesystem::path working_directory;  // empty: inherit
    // Variables set (or, with an empty optional, removed) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::optional<std::string> standard_input;  // written, then closed; none: the null device
    std::chrono::milliseconds timeout{0};       // 0: no limit
    CancelFn cancel;                            // polled every `poll_interval`
    std::chrono::milliseconds poll_interval{100};
    std::chrono::milliseconds terminate_grace{3000};  // between terminate and kill
    std::chrono::milliseconds kill_wait{3000};        // after the kill, before giving up
    // After the child exits, how long a process it left behind may keep the output pipes open
    // before that process is ended too.
    std::chrono::milliseconds output_drain{5000};
    OutputLimit stdout_limit;
    OutputLimit stderr_limit{.max_bytes = 1024 * 1024, .keep_tail = true};
    LineFn on_stdout_line;
    LineFn on_stderr_line;
    DataFn on_stdout_data;
    DataFn on_stderr_data;
};

struct ProcessResult {
    bool started = false;
    std::string start_error;  // why the program could not be started
    int exit_code = -1;       // valid when `exited` is true
    bool exited = false;      // the child ended by itself with an exit status
    int signal = 0;           // POSIX: the signal that ended the child, 0 otherwise
    bool cancelled = false;   // ended because `cancel` returned true
    bool timed_out = false;   // ended because `timeout` passed
    bool killed = false;      // had to be killed after the grace period
    bool stdout_overflow = false;
    bool stderr_overflow = false;
    std::string stdout_text;
    std::string stderr_text;
    std::chrono::milliseconds elapsed{0};

    bool succeeded() const {
        return started && exited && exit_code == 0 && !cancelled && !timed_out;
    }
};

// A child that was killed but had not ended `kill_wait` later: one stuck in the kernel, for
// example on a network share that no longer answers, does not end on a kill. The message names
// the program.
class ProcessStuckError : public Error {
public:
    using Error::Error;
};

// Runs the program to completion (or until stopped). Never throws for a failed start: the
// result says so. An exception thrown by `cancel` or a line callback ends the child and is
// passed on once the child has been reaped. Throws ProcessStuckError when an ended child does
// not go away; it is then left to the system.
ProcessResult run_process(const ProcessOptions& options);

// Kills every child that run_process is running at this moment, with everything each one
// started, and returns without waiting: the last step of a program that has to end at once
// (a second Ctrl+C). Any thread may call it.
void kill_running_children() noexcept;

}  // namespace clipwise::process
