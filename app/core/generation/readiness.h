#pragma once

// Whether the selected local text model can be used: the backend state (READY means runner and
// model passed the smoke test on the selected device and nothing changed since) and the
// user-facing component state that gates local generation and fills the status panels. Both are
// derived on demand from what is on disk. Also removes an installed model with its receipt.

#include <string>
#include <string_view>

#include "core/generation/local_ai_setup.h"
#include "core/generation/text_models.h"

namespace clipwise::generation {

inline constexpr std::string_view NOT_INSTALLED = "not_installed";
inline constexpr std::string_view INVALID = "invalid";
inline constexpr std::string_view DETECTED = "detected";
inline constexpr std::string_view READY = "ready";

struct LlmStatus {
    std::string state;
    std::string model_id;
    std::string detail;
    std::string model_path;
    bool runner_available = false;
};

inline constexpr std::string_view COMPONENT_READY = "ready";
inline constexpr std::string_view COMPONENT_NOT_INSTALLED = "not_installed";
inline constexpr std::string_view COMPONENT_MISSING_RUNNER = "missing_runner";
inline constexpr std::string_view COMPONENT_MISSING_MODEL = "missing_model";
inline constexpr std::string_view COMPONENT_INVALID_MODEL = "invalid_model";
inline constexpr std::string_view COMPONENT_VALIDATION_REQUIRED = "validation_required";

struct LocalAiComponentReport {
    std::string state;
    std::string model_path;   // absolute
    std::string runner_path;  // absolute or empty
    bool model_present = false;
    bool runner_present = false;
    std::string device = "CPU";
    std::string gpu_status = "not_available";
    std::string runner_type = "cpu_only";
};

// Deletes the model file and its receipt when the file lies inside the text models folder;
// true when the file no longer exists. The model's folder goes too when it is left empty.
bool remove_model(const TextModel& model = get_model());

LlmStatus resolve_status(const TextModel& model = get_model(),
                         std::string_view device_mode = "auto",
                         const LocalAiEnvironment& env = LocalAiEnvironment::current());

LocalAiComponentReport component_report(
    const TextModel& model = get_model(), std::string_view device_mode = "auto",
    const LocalAiEnvironment& env = LocalAiEnvironment::current());

}  // namespace clipwise::generation
