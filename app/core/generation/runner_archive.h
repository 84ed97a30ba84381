#pragma once

// Safe extraction of the runner archives (ZIP): the whole inventory is checked before anything
// is written, every entry lands below the extraction folder, and nothing but regular files and
// folders is ever created.

#include <cstdint>
#include <filesystem>
#include <string>

namespace clipwise::generation {

inline constexpr std::size_t MAX_RUNNER_ARCHIVE_ENTRIES = 500;
inline constexpr std::size_t MAX_CUDA_RUNTIME_ARCHIVE_ENTRIES = 20;
inline constexpr std::int64_t MAX_RUNNER_ARCHIVE_BYTES = 734'003'200;  // 700 MiB

// Extracts the runner archive into `destination` (which must not exist yet) and returns the
// payload folder: the folder of the first of "llama-cli.exe", "llama-cli", "main.exe", "main"
// found at any depth. Throws VerificationError with the refusal's message.
std::filesystem::path extract_runner_archive(const std::filesystem::path& archive,
                                             const std::filesystem::path& destination);

// Extracts the CUDA runtime archive into `destination` (which must not exist yet). Throws
// VerificationError.
void extract_cuda_runtime_archive(const std::filesystem::path& archive,
                                  const std::filesystem::path& destination);

}  // namespace clipwise::generation
