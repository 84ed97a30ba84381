#pragma once

// Brings the local AI components onto the computer and proves that they work: the runner
// archives (downloaded, safely extracted, installed as exactly the manifest's files with a
// runner receipt), the GGUF model (downloaded or repaired, verified byte for byte), and a real
// smoke-test completion whose result is recorded in the model receipt. Also answers whether that
// receipt still holds, the last condition of the READY state.
//
// Everything here runs on a worker thread, reports through `progress` and stops when `cancel`
// says so. Failures are the setup errors of core/net/setup_errors.h; writing a runner receipt
// and the smoke test can also raise GenerationError / GenerationCancelled.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/callbacks.h"
#include "core/generation/runner_runtime.h"
#include "core/generation/text_models.h"
#include "core/net/verified_download.h"

namespace clipwise::generation {

inline constexpr std::string_view MODEL_RECEIPT_NAME = ".validation-receipt.json";
inline constexpr std::string_view SMOKE_VERSION = "smoke-1";
inline constexpr std::int64_t MODEL_SPACE_MARGIN = 536'870'912;   // 512 MiB
inline constexpr std::int64_t RUNNER_SPACE_MARGIN = 268'435'456;  // 256 MiB
inline constexpr const char* SMOKE_PROMPT =
    "/no_think\nReturn only a JSON object with status set to ready.";

// What a setup reaches outside itself. `current()` is the program's own; tests describe a
// loopback server, their own runner pins and folders.
struct LocalAiEnvironment {
    RunnerEnvironment runner;
    net::DownloadPolicy downloads;
    // Read-only resources holding the licence files that are copied at installation.
    std::filesystem::path resource_dir;
    // Time limit of the smoke-test completion, in seconds.
    double smoke_timeout_seconds = 180.0;

    static LocalAiEnvironment current();
};

// The model file path a call works on: `target_path` when given, else the model's path; made
// absolute with the home folder expanded and links resolved.
std::filesystem::path resolved_model_path(const TextModel& model,
                                          const std::optional<std::filesystem::path>& target_path);

// Replaces `target` by `prepared`: the old folder moves to `backup`, `prepared` takes its name,
// the backup is deleted. When a step fails the old folder is moved back and the failure passed
// on, so the runner folder is either the old set or the new one, never a mix.
void swap_into_place(const std::filesystem::path& prepared, const std::filesystem::path& target,
                     const std::filesystem::path& backup);

std::filesystem::path install_runner(const ProgressFn& progress = {}, const CancelFn& cancel = {},
                                     std::string_view device_mode = "auto",
                                     const LocalAiEnvironment& env = LocalAiEnvironment::current());

std::filesystem::path model_receipt_path(
    const TextModel& model = get_model(),
    const std::optional<std::filesystem::path>& target_path = std::nullopt);
// Deletes the receipt (a missing one is fine) and forgets the model's recorded digest.
void clear_model_receipt(const TextModel& model = get_model(),
                         const std::optional<std::filesystem::path>& target_path = std::nullopt);

// Whether the installed file is exactly the pinned model (size and "GGUF" magic; with
// `full_hash`, also the SHA-256 of an unchanged file). Cancellation passes through as
// DownloadCancelled; file-system errors give false.
bool verify_model_file(const TextModel& model = get_model(), bool full_hash = true,
                       const ProgressFn& progress = {}, const CancelFn& cancel = {},
                       const std::optional<std::filesystem::path>& target_path = std::nullopt);

std::filesystem::path download_model(
    const TextModel& model = get_model(), const ProgressFn& progress = {},
    const CancelFn& cancel = {},
    const std::optional<std::filesystem::path>& target_path = std::nullopt,
    const LocalAiEnvironment& env = LocalAiEnvironment::current());
std::filesystem::path repair_model(
    const TextModel& model = get_model(), const ProgressFn& progress = {},
    const CancelFn& cancel = {},
    const std::optional<std::filesystem::path>& target_path = std::nullopt,
    const LocalAiEnvironment& env = LocalAiEnvironment::current());

// The READY question: a current smoke-test receipt for this model file and the runner that the
// device mode selects.
bool validation_receipt_valid(
    const TextModel& model = get_model(),
    const std::optional<std::filesystem::path>& target_path = std::nullopt,
    std::string_view device_mode = "auto",
    const LocalAiEnvironment& env = LocalAiEnvironment::current());

// The model's speed on this computer with the runner type ("cpu" or "gpu"), as the smoke test
// measured it and its receipt keeps it; none when the receipt holds no measure for the type.
std::optional<RunnerSpeed> measured_runner_speed(
    const TextModel& model, std::string_view runner_type,
    const std::optional<std::filesystem::path>& target_path = std::nullopt);

// Also measures the model's prompt and answer speed on the device and keeps it in the receipt.
std::filesystem::path run_smoke_test(
    const TextModel& model = get_model(), const CancelFn& cancel = {},
    const ProgressFn& progress = {},
    const std::optional<std::filesystem::path>& target_path = std::nullopt,
    std::string_view device_mode = "auto",
    const LocalAiEnvironment& env = LocalAiEnvironment::current());

// The whole setup or repair the user starts.
void setup_local_ai(bool repair = false, const ProgressFn& progress = {},
                    const CancelFn& cancel = {}, const TextModel& model = get_model(),
                    const std::optional<std::filesystem::path>& target_path = std::nullopt,
                    std::string_view device_mode = "auto",
                    const LocalAiEnvironment& env = LocalAiEnvironment::current());

}  // namespace clipwise::generation
