#pragma once

#include <filesystem>
#include <string_view>

namespace clipwise {

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and renames it over
// the target in one step, so that a crash or power loss leaves either the old or the new file,
// never a truncated one. Missing parent folders are created. Throws FileWriteError.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same, through a temporary file of the caller's choosing (a receipt's fixed ".tmp" twin,
// which a folder check must recognise). The temporary file is removed when the write fails.
void write_file_atomic_via(const std::filesystem::path& target,
                           const std::filesystem::path& temporary, std::string_view bytes);

}  // namespace clipwise
