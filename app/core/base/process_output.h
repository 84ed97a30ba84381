#pragma once

// One output stream of a child process as the runner collects it: at most the configured amount
// of text is kept (the start or the end), and complete lines go to the caller's callback. The
// platform runners feed it from their collector threads.

#include <atomic>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "core/base/process_runner.h"

namespace clipwise::process::detail {

class OutputCollector {
public:
    // A line that grows past this without a line ending is delivered in pieces of this size.
    static constexpr std::size_t kMaxLineBytes = 1024 * 1024;

    OutputCollector(const OutputLimit& limit, LineFn on_line, DataFn on_data = {});

    // Collector thread: the next piece of the stream, and the end of the stream.
    void append(std::string_view piece);
    void finish();

    // Any thread: whether the child is to be ended (the stream overflowed with
    // `stop_on_overflow`, or the line callback threw).
    bool stop_wanted() const { return stop_wanted_.load(std::memory_order_acquire); }

    // Only after the collector thread has been joined.
    bool overflowed() const { return overflowed_; }
    std::exception_ptr callback_failure() const { return callback_failure_; }
    std::string take_text();

private:
    void keep(std::string_view piece);
    void split_lines(std::string_view piece);
    void deliver(const std::string& line);

    OutputLimit limit_;
    LineFn on_line_;
    DataFn on_data_;
    std::string text_;
    std::string partial_line_;
    bool after_carriage_return_ = false;
    bool overflowed_ = false;
    std::exception_ptr callback_failure_;
    std::atomic<bool> stop_wanted_{false};
};

}  // namespace clipwise::process::detail
