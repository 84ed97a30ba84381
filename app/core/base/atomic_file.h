#pragma once

#include <filesystem>
#include <string_view>

namespace clipwise {

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and renames it over
// the target in one step, so that a crash, a power loss or a full disk leaves either the old or
// the new file, never a truncated one. Every failed step (a write, the flush, the close, the
// rename) stops before the rename, removes the temporary file and throws FileWriteError with
// the reason; the target stays as it was. Missing parent folders are created. A link is
// followed to the file it names (the link stays). A target that exists but is no regular file
// (a terminal, a pipe, a device) is written through and never replaced; a folder or a read-only
// file is refused.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same, through a temporary file of the caller's choosing (a receipt's fixed ".tmp" twin,
// which a folder check must recognise). The temporary file is removed when the write fails.
void write_file_atomic_via(const std::filesystem::path& target,
                           const std::filesystem::path& temporary, std::string_view bytes);

}  // namespace clipwise
