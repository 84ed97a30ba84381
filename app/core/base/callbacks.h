#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/interrupts.h"

namespace clipwise {

// One line of status for the user, e.g. "Loading model…".
using StatusFn = std::function<void(const std::string& text)>;

// Progress of a stage in units of the stage (bytes for downloads, seconds for media). A hashing
// pass reports the stage "verify_" + the download's stage. `total` is 0 when unknown.
using ProgressFn =
    std::function<void(const std::string& stage, std::int64_t current, std::int64_t total)>;

// Polled by long-running core functions; returns true when the task is to stop.
using CancelFn = std::function<bool()>;

// Whether the task is to stop: its caller asked for it, or the whole program was asked to end
// (Ctrl+C), which stops every task however it was started.
inline bool cancel_requested(const CancelFn& cancel) {
    return interrupts::requested() || (cancel && cancel());
}

}  // namespace clipwise
