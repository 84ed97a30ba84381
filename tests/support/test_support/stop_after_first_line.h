#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/process_runner.h"

namespace clipwise::test_support {

// A cancel callback that turns true once the child has printed its first line, so that the
// child is known to have set itself up; the line's leading number (a process id the child
// printed, say) is kept.
struct StopAfterFirstLine {
    std::atomic<bool> seen{false};
    std::atomic<std::int64_t> first_number{0};

    void attach(process::ProcessOptions& options) {
        options.on_stdout_line = [this](const std::string& line) {
            if (!seen.exchange(true)) {
                first_number = std::atoll(line.c_str());
            }
        };
        options.cancel = [this] { return seen.load(); };
    }
};

}  // namespace clipwise::test_support
