/*
 * Takes in one output stream piece by piece: append stores a bounded part of the text, passes the
 * raw piece to the data callback and then cuts it into lines. finish delivers a last line that had
 * no ending, and take_text hands over the stored text. An exception from a callback is kept
 * instead of thrown, and no callback runs after it, while text is still collected.
 */
#include "core/base/process_output.h"

#include <algorithm>
#include <utility>

namespace clipwise::process::detail {

namespace {

// Tail mode lets the text grow this far past the limit before it drops the front, so that
// dropping costs amortised constant time per byte.
std::size_t tail_slack(std::size_t max_bytes) {
    // With a limit of 1000 bytes the text may reach 66536 before it is cut back to 1000.
    return std::max<std::size_t>(max_bytes, 64 * 1024);
}

}  // namespace

OutputCollector::OutputCollector(const OutputLimit& limit, LineFn on_line, DataFn on_data)
    : limit_(limit), on_line_(std::move(on_line)), on_data_(std::move(on_data)) {}

void OutputCollector::append(std::string_view piece) {
    if (piece.empty()) {
        return;
    }
    keep(piece);
    if (on_data_ && !callback_failure_) {
        try {
            on_data_(piece);
        } catch (...) {
            // The caller's own failure: the run ends and run_process passes it on.
            callback_failure_ = std::current_exception();
            stop_wanted_.store(true, std::memory_order_release);
        }
    }
    if (on_line_) {
        split_lines(piece);
    }
}

void OutputCollector::finish() {
    if (!partial_line_.empty()) {
        deliver(partial_line_);
        partial_line_.clear();
    }
}

std::string OutputCollector::take_text() {
    // The slack may have left more than the limit, so the final cut happens here.
    if (limit_.keep_tail && text_.size() > limit_.max_bytes) {
        text_.erase(0, text_.size() - limit_.max_bytes);
    }
    return std::move(text_);
}

void OutputCollector::keep(std::string_view piece) {
    if (limit_.keep_tail) {
        // Set as soon as the total passes the limit, even if the slack delays the cut: 6 bytes
        // kept plus 5 new ones overflow a limit of 10.
        if (text_.size() + piece.size() > limit_.max_bytes) {
            overflowed_ = true;
        }
        if (piece.size() >= limit_.max_bytes) {
            text_.assign(piece.substr(piece.size() - limit_.max_bytes));
        } else {
            text_.append(piece);
            if (text_.size() > limit_.max_bytes + tail_slack(limit_.max_bytes)) {
                text_.erase(0, text_.size() - limit_.max_bytes);
            }
        }
    } else {
        // With a limit of 10 and 8 bytes kept, a piece of 5 has room for 2; the other 3 are
        // dropped and count as overflow.
        const std::size_t room = limit_.max_bytes - std::min(limit_.max_bytes, text_.size());
        text_.append(piece.substr(0, std::min(room, piece.size())));
        if (piece.size() > room) {
            overflowed_ = true;
        }
    }
    if (overflowed_ && limit_.stop_on_overflow) {
        stop_wanted_.store(true, std::memory_order_release);
    }
}

// The carriage return flag outlives the call, so "a\r" followed by "\nb\n" gives "a" and "b" with
// no empty line between them.
void OutputCollector::split_lines(std::string_view piece) {
    while (!piece.empty()) {
        if (after_carriage_return_ && piece.front() == '\n') {
            // The second half of a CR LF pair: the line was delivered at the CR.
            piece.remove_prefix(1);
            after_carriage_return_ = false;
            continue;
        }
        after_carriage_return_ = false;
        const std::size_t end = piece.find_first_of("\r\n");
        const std::size_t take = std::min(end, piece.size());
        const std::size_t room = kMaxLineBytes - partial_line_.size();
        // A line of exactly the maximum is not cut here, so its ending adds no empty line. The
        // partial line never exceeds the maximum, which keeps the subtraction above from wrapping.
        if (take > room) {
            partial_line_.append(piece.substr(0, room));
            deliver(partial_line_);
            partial_line_.clear();
            piece.remove_prefix(room);
            continue;
        }
        partial_line_.append(piece.substr(0, take));
        if (end == std::string_view::npos) {
            return;
        }
        after_carriage_return_ = piece[end] == '\r';
        deliver(partial_line_);
        partial_line_.clear();
        piece.remove_prefix(end + 1);
    }
}

void OutputCollector::deliver(const std::string& line) {
    if (!on_line_ || callback_failure_) {
        return;
    }
    try {
        on_line_(line);
    } catch (...) {
        // The caller's own failure: the run ends and run_process passes it on.
        callback_failure_ = std::current_exception();
        stop_wanted_.store(true, std::memory_order_release);
    }
}

}  // namespace clipwise::process::detail
