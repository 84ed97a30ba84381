#pragma once

// Overall percentages of the two setup tasks that download several files one after the other.
// Each stage of a setup owns a fixed slice of the bar; the core reports (stage, current, total)
// per stage, and the slice is filled by the ratio current / max(1, total), capped at 1. The
// result is truncated and capped at 100.

#include <cstdint>
#include <string_view>

namespace clipwise::ui::workers {

// Local AI setup: runner 0–5, its CUDA runtime 5–10, the model 10–90, everything after the
// downloads (smoke test, CPU fallback, completion) 90–100. A hashing pass ("verify_" + stage)
// shares the slice of its download.
int local_ai_setup_percent(std::string_view stage, std::int64_t current, std::int64_t total);

// Advanced diarization setup: the segmentation model 0–15, everything else 15–100.
int diarization_setup_percent(std::string_view stage, std::int64_t current, std::int64_t total);

}  // namespace clipwise::ui::workers
