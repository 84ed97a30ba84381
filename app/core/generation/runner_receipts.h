#pragma once

// Runner folders against their pinned manifest: file validation, the runner receipt, and the
// process-wide cache that keeps later checks down to one folder listing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_io.h"
#include "core/generation/runner_pins.h"

namespace clipwise::generation {

std::filesystem::path runner_receipt_path(const std::filesystem::path& folder);
// The parsed receipt; an empty object when missing, unreadable, not JSON or not an object.
json::Json load_runner_receipt(const std::filesystem::path& folder);

// The regular files of the folder (the receipt aside) are exactly the manifest's files of
// `runner_type`, each with its pinned size and SHA-256. Sub-folders are ignored; a link, a
// stray temporary file or any other extra entry fails.
bool validate_runner_files(const std::filesystem::path& folder, std::string_view runner_type,
                           const RunnerPins& pins = platform_runner_pins());

// Writes the receipt after checking the archive digest against the pin of `runner_type` and
// every file against the manifest. Throws GenerationError when either does not match, and
// FileWriteError when the receipt cannot be written.
void write_runner_receipt(const std::filesystem::path& folder, std::string_view archive_sha256,
                          std::string_view runner_type,
                          const RunnerPins& pins = platform_runner_pins());

// The receipt matches the pins (of `runner_type` when given) and the folder passes file
// validation. File validation runs once per distinct state of the folder's listing.
bool validate_runner_receipt(const std::filesystem::path& folder,
                             std::optional<std::string_view> runner_type = std::nullopt,
                             const RunnerPins& pins = platform_runner_pins());

std::string runner_manifest_fingerprint(std::string_view runner_type,
                                        const RunnerPins& pins = platform_runner_pins());

// How many folder states have been hashed in this run (to show that checks are cached).
std::size_t runner_file_validations_run();

}  // namespace clipwise::generation
