/*
 * Maps a stage's byte counts to a bar position by a capped ratio and a fixed slice, keeping no
 * state between calls.
 */
#include "ui/workers/setup_progress.h"

#include <algorithm>
#include <cmath>

namespace clipwise::ui::workers {

namespace {

// The floor of 1 avoids dividing by zero: 0 of 0 gives 0, and 5 of 0 gives 5, capped to 1.
double stage_ratio(std::int64_t current, std::int64_t total) {
    const double ratio =
        static_cast<double>(current) / static_cast<double>(std::max<std::int64_t>(1, total));
    return std::min(ratio, 1.0);
}

int slice_percent(double start, double span, double ratio) {
    return std::min(100, static_cast<int>(std::trunc(start + ratio * span)));
}

}  // namespace

// For "verify_model" at 30 of 40 the result is 10 + 0.75 * 80 = 70. A hashing pass that starts
// from zero moves the bar back to its slice's start.
int local_ai_setup_percent(std::string_view stage, std::int64_t current, std::int64_t total) {
    const double ratio = stage_ratio(current, total);
    if (stage == "runner" || stage == "verify_runner") {
        return slice_percent(0, 5, ratio);
    }
    if (stage == "runner_cuda_runtime" || stage == "verify_runner_cuda_runtime") {
        return slice_percent(5, 5, ratio);
    }
    if (stage == "model" || stage == "verify_model") {
        return slice_percent(10, 80, ratio);
    }
    return slice_percent(90, 10, ratio);
}

int diarization_setup_percent(std::string_view stage, std::int64_t current, std::int64_t total) {
    const double ratio = stage_ratio(current, total);
    if (stage.find("segmentation") != std::string_view::npos) {
        return slice_percent(0, 15, ratio);
    }
    return slice_percent(15, 85, ratio);
}

}  // namespace clipwise::ui::workers
